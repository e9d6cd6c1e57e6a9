#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/TypeIds.h"
#include "ZedraScene/TypedPrimitiveOp.h"

#include "Zedra/TypedParameter.h"

namespace ZedraScene
{

/// Adds a Vertex variable, named by "vTangentPrimVarName", holding the unit tangent of each
/// curve at each vertex: vertex i of a curve of n vertices takes the direction at v = i / n, from
/// the curves evaluator. The new data has the element type of "P" (V3f, V3d or V3i, whose
/// components are truncated); a V3d or V3i "P" reaches the evaluator as a single-precision copy.
/// A variable already under that name is replaced whole.
///
/// Refused with `Zedra::InvalidArgumentException`, leaving the curves as they were: invalid
/// variables, no Vertex "P", and a "P" of another type.
class ZEDRASCENE_API CurveTangentsOp : public CurvesPrimitiveOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(CurveTangentsOp, CurvesPrimitiveOp)

    CurveTangentsOp();
    ~CurveTangentsOp() override;

    Zedra::StringParameter* vTangentPrimVarNameParameter();
    const Zedra::StringParameter* vTangentPrimVarNameParameter() const;

protected:
    void modifyTypedPrimitive(CurvesPrimitive* curves, const Zedra::CompoundObject* operands) override;

private:
    struct CalculateTangents;
    struct HandleErrors;

    Zedra::StringParameterPtr m_vTangentPrimVarNameParameter;

    static const Zedra::RunTimeTyped::TypeDescription<CurveTangentsOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(CurveTangentsOp)

} // namespace ZedraScene
