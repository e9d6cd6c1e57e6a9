#pragma once

#include "Zedra/Export.h"

#include <Imath/ImathEuler.h>
#include <Imath/ImathMatrix.h>
#include <Imath/ImathQuat.h>
#include <Imath/ImathVec.h>

namespace Zedra
{

/// A transform kept as the components an animator edits: scale and shear about a scale pivot,
/// an orientation and an Euler rotation about a rotate pivot, and a translation. The pivot
/// translations let a pivot move without the object jumping.
template <typename T> class ZEDRA_API TransformationMatrix
{
public:
    using BaseType = T;
    using Vec = Imath::Vec3<T>;
    using Matrix = Imath::Matrix44<T>;

    Vec scalePivot{0, 0, 0};
    Vec scale{1, 1, 1};
    Vec shear{0, 0, 0};
    Vec scalePivotTranslation{0, 0, 0};
    Vec rotatePivot{0, 0, 0};
    Imath::Quat<T> rotationOrientation;
    Imath::Euler<T> rotate;
    Vec rotatePivotTranslation{0, 0, 0};
    Vec translate{0, 0, 0};

    TransformationMatrix() = default;

    /// The matrix, for row vectors (p' = p M), as the product in this order of: the move of the
    /// scale pivot to the origin, the scale, the shear, the move from the scale pivot to the rotate
    /// pivot, the orientation, the rotation and the move back from the rotate pivot.
    Matrix transform() const
    {
        Matrix result;
        result.setTranslation(-scalePivot);

        Matrix step;
        step.setScale(scale);
        result = result * step;

        Matrix shearMatrix;
        shearMatrix[1][0] = shear[0];
        shearMatrix[2][0] = shear[1];
        shearMatrix[2][1] = shear[2];
        result = result * shearMatrix;

        step.makeIdentity();
        step.setTranslation(scalePivot + scalePivotTranslation - rotatePivot);
        result = result * step;

        // A quaternion of length zero normalises to the identity.
        result = result * rotationOrientation.normalized().toMatrix44();
        result = result * rotate.toMatrix44();

        step.makeIdentity();
        step.setTranslation(rotatePivot + rotatePivotTranslation + translate);
        return result * step;
    }

    bool operator==(const TransformationMatrix& other) const
    {
        return scalePivot == other.scalePivot && scale == other.scale && shear == other.shear &&
               scalePivotTranslation == other.scalePivotTranslation && rotatePivot == other.rotatePivot &&
               rotationOrientation == other.rotationOrientation && rotate.order() == other.rotate.order() &&
               static_cast<const Vec&>(rotate) == static_cast<const Vec&>(other.rotate) &&
               rotatePivotTranslation == other.rotatePivotTranslation && translate == other.translate;
    }

    bool operator!=(const TransformationMatrix& other) const { return !(*this == other); }
};

using TransformationMatrixf = TransformationMatrix<float>;
using TransformationMatrixd = TransformationMatrix<double>;

} // namespace Zedra
