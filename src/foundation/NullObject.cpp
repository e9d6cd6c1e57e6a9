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

ZEDRA_DEFINE_OBJECT_WITHOUT_MEMBERS(NullObject)

} // namespace Zedra
