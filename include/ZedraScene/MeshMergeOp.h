#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/TypedObjectParameter.h"
#include "ZedraScene/TypedPrimitiveOp.h"

#include "Zedra/TypedParameter.h"

namespace ZedraScene
{

/// Appends "mesh" to the input mesh with `MeshAlgo::merge`: faces, corners, creases and every
/// variable. With "removeNonMatchingPrimVars" on, only the variables that both meshes hold with
/// the same name, interpolation and data type take part, and the others are removed from the
/// input; off, variables that only one side has are extended with default values. The mesh held
/// by "mesh" is never changed, and a failed merge leaves the input as it was.
class ZEDRASCENE_API MeshMergeOp : public MeshPrimitiveOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(MeshMergeOp, MeshPrimitiveOp)

    MeshMergeOp();
    ~MeshMergeOp() override;

    MeshPrimitiveParameter* meshParameter() { return m_meshParameter.get(); }
    const MeshPrimitiveParameter* meshParameter() const { return m_meshParameter.get(); }

protected:
    void modifyTypedPrimitive(MeshPrimitive* mesh, const Zedra::CompoundObject* operands) override;

private:
    MeshPrimitiveParameterPtr m_meshParameter;
    Zedra::BoolParameterPtr m_removeNonMatchingParameter;

    static const Zedra::RunTimeTyped::TypeDescription<MeshMergeOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(MeshMergeOp)

} // namespace ZedraScene
