#pragma once

#include "Zedra/Export.h"

#include "Zedra/ModifyOp.h"
#include "Zedra/ObjectParameter.h"

namespace Zedra
{

/// Multiplies V3f or V3d data (single values or vectors) by a matrix, in place, by what the data
/// stands for: `Point` by the full affine transform, `Vector` by the direction part only, `Normal`
/// by the inverse transpose of the upper 3x3 (not renormalised); `None`, `UV` and `Color` data are
/// left unchanged. Vectors multiply row-wise, p' = p M.
///
/// The matrix is "matrix": M44fData (the identity by default), M44dData, TransformationMatrixfData
/// or TransformationMatrixdData; it is used at the precision of the data. Normals under a matrix
/// whose upper 3x3 is singular throw `Exception` and leave the data unchanged.
class ZEDRA_API MatrixMultiplyOp : public ModifyOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(MatrixMultiplyOp, ModifyOp)

    MatrixMultiplyOp();
    ~MatrixMultiplyOp() override;

    ObjectParameter* matrixParameter() { return m_matrixParameter.get(); }
    const ObjectParameter* matrixParameter() const { return m_matrixParameter.get(); }

    void modify(Object* object, const CompoundObject* operands) override;

private:
    ObjectParameterPtr m_matrixParameter;
};

ZEDRA_DECLARE_PTR(MatrixMultiplyOp)

} // namespace Zedra
