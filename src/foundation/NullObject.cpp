#include "Zedra/NullObject.h"

namespace Zedra
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(NullObject)

NullObject::~NullObject() = default;

NullObject* NullObject::defaultNullObject()
{
    // The reference taken here is never released.
    static NullObject* instance = []
    {
        NullObject* object = new NullObject;
        object->addRef();
        return object;
    }();
    return instance;
}

bool NullObject::isEqualTo(const Object* other) const
{
    return Object::isEqualTo(other);
}

void NullObject::hash(MurmurHash& h) const
{
    Object::hash(h);
}

void NullObject::copyFrom(const Object* other, CopyContext* context)
{
    Object::copyFrom(other, context);
}

void NullObject::save(SaveContext* context) const
{
    Object::save(context);
}

void NullObject::load(LoadContextPtr context)
{
    Object::load(context);
}

void NullObject::memoryUsage(MemoryAccumulator& accumulator) const
{
    Object::memoryUsage(accumulator);
}

} // namespace Zedra
