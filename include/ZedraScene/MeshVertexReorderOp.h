#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/TypedPrimitiveOp.h"

#include "Zedra/TypedParameter.h"

namespace ZedraScene
{

/// Renumbers the vertices and faces of the mesh in place with `MeshAlgo::reorderVertices`,
/// starting from the face that holds the three "startingVertices" (default 0, 1, 2).
///
/// Throws `Zedra::Exception` when the mesh has no valid "P", before anything changes; the
/// algorithm's own errors pass through.
class ZEDRASCENE_API MeshVertexReorderOp : public MeshPrimitiveOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(MeshVertexReorderOp, MeshPrimitiveOp)

    MeshVertexReorderOp();
    ~MeshVertexReorderOp() override;

    Zedra::V3iParameter* startingVerticesParameter() { return m_startingVerticesParameter.get(); }
    const Zedra::V3iParameter* startingVerticesParameter() const { return m_startingVerticesParameter.get(); }

protected:
    void modifyTypedPrimitive(MeshPrimitive* mesh, const Zedra::CompoundObject* operands) override;

private:
    Zedra::V3iParameterPtr m_startingVerticesParameter;

    static const Zedra::RunTimeTyped::TypeDescription<MeshVertexReorderOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(MeshVertexReorderOp)

} // namespace ZedraScene
