#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/PrimitiveOp.h"

#include "Zedra/MatrixMultiplyOp.h"
#include "Zedra/TypedParameter.h"

namespace ZedraScene
{

/// Applies one matrix to the primitive variables listed in "primVarsToModify" (default "P" and
/// "N"), each by its geometric interpretation, through an inner `Zedra::MatrixMultiplyOp` whose
/// own "matrix" parameter this operator lists too. Each variable gets new data: data shared with
/// other variables or primitives is never written. A V3f "P" or "N" without an interpretation is
/// taken as points or normals, with a warning.
///
/// Every listed variable is transformed before any is put in place, so when the inner operator
/// refuses one (a type it does not take, normals under a singular matrix) the primitive is left
/// as it was. A name listed twice is transformed twice; missing names and variables without data
/// are skipped.
class ZEDRASCENE_API TransformOp : public PrimitiveOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(TransformOp, PrimitiveOp)

    TransformOp();
    ~TransformOp() override;

    /// The inner operator's matrix parameter, the very object this operator lists.
    Zedra::ObjectParameter* matrixParameter();
    const Zedra::ObjectParameter* matrixParameter() const;
    Zedra::StringVectorParameter* primVarsParameter() { return m_primVarsParameter.get(); }
    const Zedra::StringVectorParameter* primVarsParameter() const { return m_primVarsParameter.get(); }

protected:
    void modifyPrimitive(Primitive* primitive, const Zedra::CompoundObject* operands) override;

private:
    Zedra::MatrixMultiplyOpPtr m_multiplyOp;
    Zedra::StringVectorParameterPtr m_primVarsParameter;

    static const Zedra::RunTimeTyped::TypeDescription<TransformOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(TransformOp)

} // namespace ZedraScene
