#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/TypedPrimitiveOp.h"

namespace ZedraScene
{

/// Splits every face of the mesh into a fan of triangles, through `MeshAlgo::triangulate`. A mesh
/// of triangles only is left exactly as it was. Corners and creases are kept: a fan keeps every
/// edge of its face.
class ZEDRASCENE_API TriangulateOp : public MeshPrimitiveOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(TriangulateOp, MeshPrimitiveOp)

    TriangulateOp();
    ~TriangulateOp() override;

protected:
    void modifyTypedPrimitive(MeshPrimitive* mesh, const Zedra::CompoundObject* operands) override;

private:
    static const Zedra::RunTimeTyped::TypeDescription<TriangulateOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(TriangulateOp)

} // namespace ZedraScene
