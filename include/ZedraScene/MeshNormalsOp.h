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

    /// Each found by name among the parameters; null when it is not of the expected kind.
    Zedra::StringParameter* pPrimVarNameParameter();
    const Zedra::StringParameter* pPrimVarNameParameter() const;
    Zedra::StringParameter* nPrimVarNameParameter();
    const Zedra::StringParameter* nPrimVarNameParameter() const;
    Zedra::IntParameter* interpolationParameter();
    const Zedra::IntParameter* interpolationParameter() const;

protected:
    void modifyTypedPrimitive(MeshPrimitive* mesh, const Zedra::CompoundObject* operands) override;

private:
    static const Zedra::RunTimeTyped::TypeDescription<MeshNormalsOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(MeshNormalsOp)

} // namespace ZedraScene
