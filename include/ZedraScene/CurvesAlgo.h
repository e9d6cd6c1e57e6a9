#pragma once

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/PrimitiveVariable.h"

#include "Zedra/Canceller.h"

namespace ZedraScene
{

/// Algorithms on curves. Each takes its curves read-only.
namespace CurvesAlgo
{

// --- Resampling ----------------------------------------------------------------------------------

/// Rewrites `variable` so that it fits `interpolation` on `curves`: averaged to one value
/// (Constant) or one value per curve (Uniform), broadcast from a Constant value or from each
/// curve's value, or sampled along the curves by the curves evaluator between vertex values and
/// segment-end values (float, int, V3f and Color3f data; open curves sample vertex i at
/// v = i / (n - 1), periodic ones at i / n, and segment ends at even steps). Varying and
/// FaceVarying share their values. An indexed variable keeps its data and has its indices
/// converted on the moves that copy values one to one (upwards, and FaceVarying to Varying); it is
/// expanded on the others. Geometric data keeps its interpretation. The canceller is polled at
/// each curve.
///
/// Throws `Zedra::InvalidArgumentException`, leaving the variable exactly as it was, for an Invalid
/// source or target, a variable without data, a Constant value that cannot be broadcast, a mean
/// of no values, a source with fewer values or indices than the curves need or with indices
/// outside its data, a curve without vertices, indexed Vertex to Varying or FaceVarying and back,
/// and data of a type the conversion does not take. `Zedra::Cancelled` leaves it as it was too.
void resamplePrimitiveVariable(const CurvesPrimitive* curves, PrimitiveVariable& variable,
                               PrimitiveVariable::Interpolation interpolation,
                               const Zedra::Canceller* canceller = nullptr);

} // namespace CurvesAlgo

} // namespace ZedraScene
