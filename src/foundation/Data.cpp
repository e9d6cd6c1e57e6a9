/*
 * Supplies the defaults of the abstract data base, including a null valueHolder, which sharesValue
 * treats as no shared value.
 */
#include "Zedra/Data.h"

namespace Zedra
{

ZEDRA_DEFINE_ABSTRACT_OBJECT_TYPE_DESCRIPTION(Data)

Data::~Data() = default;

const RefCounted* Data::valueHolder() const
{
    return nullptr;
}

ZEDRA_DEFINE_OBJECT_WITHOUT_MEMBERS(Data)

} // namespace Zedra
