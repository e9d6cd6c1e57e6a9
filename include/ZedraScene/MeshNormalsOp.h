#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/TypedPrimitiveOp.h"

#include "Zedra/NumericParameter.h"
#include "Zedra/TypedParameter.h"

namespace ZedraScene
{

/// Computes normals into a primitive variable of the mesh, through `MeshAlgo::calculateNormals`:
/// "pPrimVarName" names the positions (default "P"), "nPrimVarName" the variable that receives
/// the normals, replacing any of that name (default "N"), and "interpolation" is Vertex (3, the
/// default) or Uniform (2).
class ZEDRASCENE_API MeshNormalsOp : public MeshPrimitiveOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(MeshNormalsOp, MeshPrimitiveOp)

    MeshNormalsOp();
    ~MeshNormalsOp() override;

    Zedra::StringParameter* pPrimVarNameParameter() { return m_pPrimVarNameParameter.get(); }
    const Zedra::StringParameter* pPrimVarNameParameter() const { return m_pPrimVarNameParameter.get(); }
    Zedra::StringParameter* nPrimVarNameParameter() { return m_nPrimVarNameParameter.get(); }
    const Zedra::StringParameter* nPrimVarNameParameter() const { return m_nPrimVarNameParameter.get(); }
    Zedra::IntParameter* interpolationParameter() { return m_interpolationParameter.get(); }
    const Zedra::IntParameter* interpolationParameter() const { return m_interpolationParameter.get(); }

protected:
    void modifyTypedPrimitive(MeshPrimitive* mesh, const Zedra::CompoundObject* operands) override;

private:
    Zedra::StringParameterPtr m_pPrimVarNameParameter;
    Zedra::StringParameterPtr m_nPrimVarNameParameter;
    Zedra::IntParameterPtr m_interpolationParameter;

    static const Zedra::RunTimeTyped::TypeDescription<MeshNormalsOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(MeshNormalsOp)

} // namespace ZedraScene
