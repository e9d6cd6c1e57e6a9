#pragma once

// Preparation shared by the curve operators that read variables by position: the curves evaluator
// and the extrusion address data directly, so indexed variables are expanded first and short ones
// refused before any reading.

#include "ZedraScene/CurvesPrimitive.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <string>

namespace ZedraScene
{
namespace Detail
{

/// Uniform, Vertex, Varying and FaceVarying: the interpolations with values per curve or finer.
inline bool isSampledInterpolation(PrimitiveVariable::Interpolation interpolation)
{
    return interpolation == PrimitiveVariable::Uniform || interpolation == PrimitiveVariable::Vertex ||
           interpolation == PrimitiveVariable::Varying || interpolation == PrimitiveVariable::FaceVarying;
}

/// The curves with every indexed variable that `selected(name, variable)` picks replaced by its
/// expanded values; the curves themselves when there is none. The copy shares all other payloads.
template <typename Selected>
ConstCurvesPrimitivePtr expandIndexedVariables(const CurvesPrimitive* curves, Selected&& selected)
{
    CurvesPrimitivePtr expanded;
    for (const auto& [name, variable] : curves->variables)
    {
        if (!variable.indices || !selected(name, variable))
        {
            continue;
        }
        if (!expanded)
        {
            expanded = curves->copy();
        }
        expanded->variables[name] = PrimitiveVariable(variable.interpolation, variable.expandedData());
    }
    return expanded ? ConstCurvesPrimitivePtr(expanded) : ConstCurvesPrimitivePtr(curves);
}

/// Throws `Zedra::InvalidArgumentException` when an unindexed sampled variable holds fewer values
/// than its interpolation needs on `curves`. Longer data is accepted: the extra values are not read.
inline void checkVariableSize(const CurvesPrimitive* curves, const std::string& name,
                              const PrimitiveVariable& variable, const char* function)
{
    const size_t needed = curves->variableSize(variable.interpolation);
    const size_t held = variable.data ? Zedra::size(variable.data.get()) : 0;
    if (held < needed)
    {
        throw Zedra::InvalidArgumentException(
            boost::str(boost::format("%s: Primitive variable \"%s\" holds %d values where %d are needed.") %
                       function % name % held % needed));
    }
}

} // namespace Detail
} // namespace ZedraScene
