#pragma once

#include "Zedra/Export.h"

#include "Zedra/Object.h"

#include <Imath/ImathMatrix.h>
#include <Imath/ImathQuat.h>
#include <Imath/ImathVec.h>

#include <functional>

namespace Zedra
{

/// Interpolates two objects of one type for a blend factor `x`, 0 giving `y0`'s values and 1
/// giving `y1`'s, and returns a new object; null when the two cannot be interpolated.
using ObjectInterpolator = std::function<ObjectPtr(const Object* y0, const Object* y1, double x)>;

/// The linear blend of two objects of the same type, by the interpolator registered for that type
/// or for its nearest registered base type. Returns null when either object is null, the two
/// types differ or the type has no interpolation. Two compounds (`CompoundData`,
/// `CompoundObject`) always give a compound holding every member of `y0`: members that `y1` also
/// has and that can be interpolated are blended, the others are copies of `y0`'s. `x` is not clamped.
///
/// The built-in rules blend floating-point values, vectors and colours component by component
/// (half in float), boxes corner by corner and 3x3 matrices element by element; vectors of
/// different lengths give null and geometric data keeps `y0`'s interpretation. Quaternions are
/// blended with `slerp`. A 4x4 matrix is split into scale, shear, rotation and translation, the
/// parts are blended (the rotation with `slerp` along the shorter arc) and put back together, so
/// rigid motion stays rigid; a singular or projective matrix is blended element by element
/// instead. A transformation matrix is blended member by member, its orientation with `slerp` and
/// its Euler angles linearly, in `y0`'s rotation order. Booleans, integers, strings, integer
/// vectors and boxes, splines and date-times have no interpolation.
ZEDRA_API ObjectPtr linearObjectInterpolation(const Object* y0, const Object* y1, double x);

/// Makes `interpolator` the interpolation of objects of type `typeId` and of every type derived
/// from it that has no interpolator of its own, replacing an earlier registration for `typeId`.
/// Meant to be called from static initialisers, while the library is loaded.
ZEDRA_API void registerInterpolator(TypeId typeId, ObjectInterpolator interpolator);

namespace Detail
{

/// A 4x4 matrix as scale, shear, rotation and translation, with M = S H R T for row vectors: the
/// parts that matrix blends blend.
template <typename T> struct MatrixParts
{
    Imath::Vec3<T> scale;
    Imath::Vec3<T> shear;
    Imath::Quat<T> rotation;
    Imath::Vec3<T> translation;
};

/// The matrices `linearObjectInterpolation` gives for two `M44dData` holding `y0` and `y1`, without
/// the objects, for callers that blend one pair at many factors and keep none of the results: the
/// pair is taken apart once, not at every factor.
class ZEDRA_API MatrixBlend
{
public:
    MatrixBlend(const Imath::M44d& y0, const Imath::M44d& y1);

    /// The blend at factor `x`, bit for bit the matrix of the objects' blend.
    Imath::M44d operator()(double x) const;

private:
    Imath::M44d m_y0, m_y1;
    // The parts of both, when both have them (see `linearObjectInterpolation`).
    bool m_decomposed = false;
    MatrixParts<double> m_parts[2];
};

} // namespace Detail

} // namespace Zedra
