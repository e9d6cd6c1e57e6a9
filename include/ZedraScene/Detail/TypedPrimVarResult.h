#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/PrimitiveEvaluator.h"

#include <string>

namespace ZedraScene
{
namespace Detail
{

/// The seven typed variable accessors of an evaluator's result, written once for every kind of
/// result. `Derived` supplies `primVar<T, Blend>(variable)`, the value of a numeric variable at
/// the result's position, and `stringValue(variable)`. Results that blend values do so in `Blend`:
/// ints and halves are blended as floats, an int then truncated towards zero and a half rounded
/// once from the float sum. Not API: the accessors are defined, and made once for each result,
/// beside the evaluators, and a derived result's documentation says what they give.
template <typename Derived> class ZEDRASCENE_API TypedPrimVarResult : public PrimitiveEvaluator::Result
{
public:
    Imath::V3f vectorPrimVar(const PrimitiveVariable& variable) const override;
    Imath::V2f vec2PrimVar(const PrimitiveVariable& variable) const override;
    float floatPrimVar(const PrimitiveVariable& variable) const override;
    int intPrimVar(const PrimitiveVariable& variable) const override;
    const std::string& stringPrimVar(const PrimitiveVariable& variable) const override;
    Imath::Color3f colorPrimVar(const PrimitiveVariable& variable) const override;
    Imath::half halfPrimVar(const PrimitiveVariable& variable) const override;

private:
    const Derived& derived() const { return static_cast<const Derived&>(*this); }
};

} // namespace Detail
} // namespace ZedraScene
