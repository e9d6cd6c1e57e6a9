#pragma once

// The choice of flag type that every deletion by flags makes: faces, curves and points are deleted
// by int, bool or float vector data (or a class derived from one), each through its own
// instantiation of the deletion functors.

#include "Zedra/Data.h"
#include "Zedra/TypedData.h"

namespace ZedraScene
{
namespace Detail
{

/// Calls `withFlags` with a value of the element type of `flags` (`int`, `bool` or `float`) and
/// returns its result; for null data or data of any other type returns `refuse()`, which throws
/// the caller's own message.
template <typename WithFlags, typename Refuse>
auto dispatchFlagType(const Zedra::Data* flags, WithFlags&& withFlags, Refuse&& refuse)
{
    if (flags)
    {
        if (flags->isInstanceOf(Zedra::IntVectorData::staticTypeId()))
        {
            return withFlags(int());
        }
        if (flags->isInstanceOf(Zedra::BoolVectorData::staticTypeId()))
        {
            return withFlags(bool());
        }
        if (flags->isInstanceOf(Zedra::FloatVectorData::staticTypeId()))
        {
            return withFlags(float());
        }
    }
    return refuse();
}

} // namespace Detail
} // namespace ZedraScene
