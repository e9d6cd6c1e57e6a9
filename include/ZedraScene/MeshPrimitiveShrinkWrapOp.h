#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/TypedObjectParameter.h"
#include "ZedraScene/TypedPrimitiveOp.h"

#include "Zedra/NumericParameter.h"
#include "Zedra/TypedData.h"

namespace ZedraScene
{

/// Moves every vertex of the mesh onto the "target" mesh along a ray, or the nearer of two
/// opposite rays ("direction": Inside 0, Outside 1, Both 2). The ray follows the mesh's own "N"
/// at the closest point ("method" Normal 0), an axis (1 to 3), or the way to the matching vertex
/// of "directionMesh" (4). A vertex whose rays miss keeps its position; only "P" changes. A
/// target that is not a mesh does nothing.
///
/// Everything is checked and built before the first position moves, so a failure, always a
/// `Zedra::InvalidArgumentException`, leaves the mesh as it was.
class ZEDRASCENE_API MeshPrimitiveShrinkWrapOp : public MeshPrimitiveOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(MeshPrimitiveShrinkWrapOp, MeshPrimitiveOp)

    MeshPrimitiveShrinkWrapOp();
    ~MeshPrimitiveShrinkWrapOp() override;

    MeshPrimitiveParameter* targetMeshParameter() { return m_targetMeshParameter.get(); }
    const MeshPrimitiveParameter* targetMeshParameter() const { return m_targetMeshParameter.get(); }
    Zedra::IntParameter* directionParameter() { return m_directionParameter.get(); }
    const Zedra::IntParameter* directionParameter() const { return m_directionParameter.get(); }
    Zedra::IntParameter* methodParameter() { return m_methodParameter.get(); }
    const Zedra::IntParameter* methodParameter() const { return m_methodParameter.get(); }
    MeshPrimitiveParameter* directionMeshParameter() { return m_directionMeshParameter.get(); }
    const MeshPrimitiveParameter* directionMeshParameter() const { return m_directionMeshParameter.get(); }

    /// The per-type worker, for V3f and V3d "P".
    struct ShrinkWrapFn;

protected:
    void modifyTypedPrimitive(MeshPrimitive* mesh, const Zedra::CompoundObject* operands) override;

private:
    MeshPrimitiveParameterPtr m_targetMeshParameter;
    Zedra::IntParameterPtr m_directionParameter;
    Zedra::IntParameterPtr m_methodParameter;
    MeshPrimitiveParameterPtr m_directionMeshParameter;

    static const Zedra::RunTimeTyped::TypeDescription<MeshPrimitiveShrinkWrapOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(MeshPrimitiveShrinkWrapOp)

} // namespace ZedraScene
