#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/PrimitiveVariable.h"

#include "Zedra/Canceller.h"
#include "Zedra/CubicBasis.h"
#include "Zedra/Data.h"

#include <vector>

namespace ZedraScene
{

/// Algorithms on curves. Each takes its curves read-only and returns new ones, except
/// `resamplePrimitiveVariable`, which rewrites the variable it is given.
///
/// Every function keeps this contract:
/// - The canceller may be null. It is polled between steps of the work, and a triggered one
///   throws `Zedra::Cancelled`.
/// - A function that throws, `Zedra::Cancelled` included, has changed nothing: the curves given are
///   never written, and `resamplePrimitiveVariable` stores its result only once it is complete.
/// - The results do not depend on the number of threads: the parallel work computes each value
///   from its own inputs and puts it in its own place.
/// - Null curves throw `Zedra::InvalidArgumentException` (except for a resampling that has nothing
///   to do), as do the other bad arguments that each function lists.
namespace CurvesAlgo
{

// --- Deletion, segmentation and end-point multiplicity -------------------------------------------

/// New curves without the curves whose Uniform int, bool or float flag (read through its indices)
/// is set, not zero (a float NaN is set), or with `invert` only those. Every variable is cut to the
/// kept curves: Uniform by curve, Vertex by each curve's run of vertices, Varying and FaceVarying by
/// each curve's run of segment ends; indexed variables stay indexed with the values still referred
/// to, in order of first reference. Constant variables are shared with the input. The basis and
/// the periodic flag are kept, blind data is not. The canceller is polled before each variable.
///
/// Throws `Zedra::InvalidArgumentException` for null curves, a flag variable that is not Uniform
/// int, bool or float vector data or that gives no flag for some curve, and an invalid variable;
/// `Zedra::Cancelled` when cancelled.
ZEDRASCENE_API CurvesPrimitivePtr deleteCurves(const CurvesPrimitive* curves,
                                               const PrimitiveVariable& curvesToDelete, bool invert = false,
                                               const Zedra::Canceller* canceller = nullptr);

/// One curves primitive per key: entry i holds the curves whose value of `variable` (found among
/// the curves' own variables by value, the last equal one) is keys[i], cut as by `deleteCurves`,
/// and empty curves when none carries it. Null keys segment by every distinct value of the
/// variable's data. No entry is ever `curves` itself. The work runs as a tree of tasks; the results
/// do not depend on the number of threads, and NaN matches only NaN.
///
/// Throws `Zedra::InvalidArgumentException` for null curves, a variable that is not among the
/// curves' variables or is not Uniform, keys of another type than the variable's data and data
/// of an unknown type; `Zedra::Exception` for data that cannot key a segmentation (only numbers,
/// half, strings and interned strings can); the first exception of any task (`Zedra::Cancelled`
/// included) with its own type.
ZEDRASCENE_API std::vector<CurvesPrimitivePtr> segment(const CurvesPrimitive* curves,
                                                       const PrimitiveVariable& variable,
                                                       const Zedra::Data* keys = nullptr,
                                                       const Zedra::Canceller* canceller = nullptr);

/// The curves converted to `basis`, one of linear, Catmull-Rom and B-spline, whose end points
/// carry 1, 2 and 3 copies of their first and last vertex: the difference is added to (or taken
/// from) both ends of every curve, in the vertex counts and in every Vertex, Varying and
/// FaceVarying variable, indexed ones through their indices alone. Periodic curves are padded in
/// the same way. Other variables are shared with the input. An unchanged basis gives a deep copy;
/// a converted result holds no blind data. Each converted variable, and the counts, is one task.
///
/// Throws `Zedra::Exception` for a basis that is none of the three (either side, tested first),
/// for converted variables of single values and for counts the target basis refuses;
/// `Zedra::InvalidArgumentException` for null curves and, before any task starts, a converted
/// variable that is not valid on the curves; `Zedra::Cancelled` when cancelled, also by an
/// enclosing task group. The first exception of a task reaches the caller with its own type.
ZEDRASCENE_API CurvesPrimitivePtr updateEndpointMultiplicity(const CurvesPrimitive* curves,
                                                             const Zedra::CubicBasisf& basis,
                                                             const Zedra::Canceller* canceller = nullptr);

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
ZEDRASCENE_API void resamplePrimitiveVariable(const CurvesPrimitive* curves, PrimitiveVariable& variable,
                                              PrimitiveVariable::Interpolation interpolation,
                                              const Zedra::Canceller* canceller = nullptr);

} // namespace CurvesAlgo

} // namespace ZedraScene
