#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/PointsPrimitive.h"
#include "ZedraScene/PrimitiveVariable.h"

#include "Zedra/Canceller.h"
#include "Zedra/Data.h"

#include <vector>

namespace ZedraScene
{

/// Algorithms on point clouds. Each takes its clouds read-only and returns new ones, except
/// `resamplePrimitiveVariable`, which rewrites the variable it is given.
///
/// Every function keeps this contract:
/// - The canceller may be null. It is polled between steps of the work, where each function says,
///   and a triggered one throws `Zedra::Cancelled`.
/// - A function that throws, `Zedra::Cancelled` included, has changed nothing: the clouds given are
///   never written, and `resamplePrimitiveVariable` stores its result only once it is complete.
/// - The results do not depend on the number of threads: only `segment` runs in parallel, and
///   each of its results is the one that `deletePoints` gives.
/// - Bad arguments throw `Zedra::InvalidArgumentException`, unless a function says otherwise. The
///   cloud arguments must not be null; `mergePoints` refuses null entries of its list.
namespace PointsAlgo
{

/// Moves `variable` to `interpolation` on `points`, in place. On a cloud Constant and Uniform hold
/// one value and the per-point interpolations one per point, so the moves average (to Constant
/// or Uniform), repeat (from Uniform or Constant) or relabel (between Vertex, Varying and
/// FaceVarying, keeping the data). An indexed variable moving up keeps its data and converts only
/// its indices; moving down it is expanded first and comes out unindexed.
///
/// Throws `Zedra::InvalidArgumentException`, leaving the variable exactly as it was, for a move to
/// or from Invalid, a Constant value that cannot be repeated (only unindexed float, int, string,
/// V2f, V3f and Color3f values can), the mean of no values, a converting move of a variable
/// without data, a per-point variable with fewer values (or indices) than points or with indices
/// outside its data, an empty Uniform variable on a cloud with points, and data that cannot be
/// averaged or repeated. Integer and half means do not wrap. The canceller is polled before an
/// indexed variable is expanded.
ZEDRASCENE_API void resamplePrimitiveVariable(const PointsPrimitive* points, PrimitiveVariable& variable,
                                              PrimitiveVariable::Interpolation interpolation,
                                              const Zedra::Canceller* canceller = nullptr);

/// A new cloud of the points whose Vertex flag (int, bool or float data, possibly indexed) is not
/// set, or with `invert` only of those whose flag is set; a flag is set when it is not zero (a
/// float NaN is set). Per-point variables keep the values of the kept points, indexed ones stay
/// indexed and compacted; Invalid, Constant and Uniform variables are shared as they are. The
/// point count is the number of kept points. The canceller is polled before each variable.
///
/// Throws `Zedra::InvalidArgumentException`, in this order, for flags that are not Vertex, flag
/// data that is not int, bool or float vector data, fewer flags than points, flag indices outside
/// the flag data, and a per-point variable that is not valid on the cloud.
ZEDRASCENE_API PointsPrimitivePtr deletePoints(const PointsPrimitive* points, const PrimitiveVariable& flags,
                                               bool invert = false,
                                               const Zedra::Canceller* canceller = nullptr);

/// One cloud of the points of `pointsPrimitives`, in order, with one variable per name that the
/// inputs carry as Constant (the first input's, as it is) or as Vertex (every input's values in
/// its range, converted to the type of the first input that carries it, and the element type's
/// zero where an input lacks it; the first contributor's interpretation). Indexed Vertex
/// variables are expanded; other interpolations take no part. The inputs are never changed and
/// share nothing with the result. The canceller is polled before each conversion and before each
/// input's part of each Vertex variable is copied.
///
/// Throws `Zedra::InvalidArgumentException` for a null input, a name that is Constant on one input
/// and Vertex on another, a Constant or Vertex variable without data, a Vertex variable whose
/// number of values (after expansion) is not its input's number of points, one that is not
/// vector data, and one that cannot be converted to the type of the first input that carries it;
/// an indexed Vertex variable whose indices lie outside its data throws `Zedra::Exception`.
ZEDRASCENE_API PointsPrimitivePtr mergePoints(const std::vector<const PointsPrimitive*>& pointsPrimitives,
                                              const Zedra::Canceller* canceller = nullptr);

/// One cloud per key: entry i holds the points whose value of `variable` (any variable of
/// `points` equal to it) is keys[i], in order, and an empty cloud when no point carries it. Null
/// keys segment by every distinct value of the variable's data. No entry is ever `points`
/// itself. The work runs in parallel; the results do not depend on the number of threads. The
/// canceller is polled before each variable and each segment, and while points are sorted.
///
/// Throws `Zedra::InvalidArgumentException` for null keys with a variable whose data is not
/// vector data, a variable that no variable of the cloud equals, keys of another type than the
/// variable's data, a variable that does not hold one value per point (it must be Vertex, Varying
/// or FaceVarying vector data with exactly one value, or index, per point and its indices inside
/// its data), and a per-point variable of the cloud that is not valid; `Zedra::Exception`
/// "Unexpected Data: <type>" for variable data that is not vector data of numbers, strings or
/// interned strings.
ZEDRASCENE_API std::vector<PointsPrimitivePtr> segment(const PointsPrimitive* points,
                                                       const PrimitiveVariable& variable,
                                                       const Zedra::Data* keys = nullptr,
                                                       const Zedra::Canceller* canceller = nullptr);

} // namespace PointsAlgo

} // namespace ZedraScene
