#pragma once

// The start that the curves and points resamplers of primitive variables share: the checks made
// before anything is computed, and the broadcast of a Constant value, which needs nothing of the
// primitive but its element counts.

#include "ZedraScene/PrimitiveVariable.h"

#include "PrimitiveAlgoUtils.h"

#include "Zedra/Data.h"

namespace ZedraScene
{
namespace Detail
{

/// Moves `variable` to `interpolation` on `primitive` as far as every resampler does, in this
/// order, and answers whether it is done: nothing to do when it already has that interpolation;
/// refuses a null primitive when `noPrimitive` gives a reason for it, a move to or from Invalid,
/// and a variable without data unless `dataOptional`; repeats a Constant value (`createArrayData`)
/// and refuses one that cannot be repeated. `refuse(reason)` throws the caller's own error, so the
/// variable is unchanged by every refusal.
template <typename P, typename Refuse>
bool startResample(const P* primitive, PrimitiveVariable& variable,
                   PrimitiveVariable::Interpolation interpolation, const char* noPrimitive, bool dataOptional,
                   Refuse&& refuse)
{
    const PrimitiveVariable::Interpolation source = variable.interpolation;
    if (source == interpolation)
    {
        return true;
    }
    if (!primitive && noPrimitive)
    {
        refuse(noPrimitive);
    }
    const auto isValid = [](PrimitiveVariable::Interpolation i)
    { return i >= PrimitiveVariable::Constant && i <= PrimitiveVariable::FaceVarying; };
    if (!isValid(source) || !isValid(interpolation))
    {
        refuse("Cannot resample to or from an Invalid interpolation.");
    }
    if (!variable.data && !dataOptional)
    {
        refuse("The primitive variable has no data.");
    }

    // Everything is computed aside and stored at the end, so that a failure or a cancellation
    // leaves the variable as it was.
    if (source == PrimitiveVariable::Constant)
    {
        Zedra::DataPtr array =
            variable.indices ? nullptr : createArrayData(variable, primitive, interpolation);
        if (!array)
        {
            refuse("Only unindexed float, int, string, V2f, V3f and Color3f Constant values can be "
                   "resampled.");
        }
        variable = PrimitiveVariable(interpolation, array);
        return true;
    }
    return false;
}

} // namespace Detail
} // namespace ZedraScene
