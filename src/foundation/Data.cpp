#include "Zedra/Data.h"

namespace Zedra
{

ZEDRA_DEFINE_ABSTRACT_OBJECT_TYPE_DESCRIPTION(Data)

Data::~Data() = default;

bool Data::isEqualTo(const Object* other) const
{
    return Object::isEqualTo(other);
}

void Data::hash(MurmurHash& h) const
{
    Object::hash(h);
}

void Data::copyFrom(const Object* other, CopyContext* context)
{
    Object::copyFrom(other, context);
}

void Data::save(SaveContext* context) const
{
    Object::save(context);
}

void Data::load(LoadContextPtr context)
{
    Object::load(context);
}

void Data::memoryUsage(MemoryAccumulator& accumulator) const
{
    Object::memoryUsage(accumulator);
}

} // namespace Zedra
