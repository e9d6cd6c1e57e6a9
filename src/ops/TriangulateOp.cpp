#include "ZedraScene/TriangulateOp.h"

#include "ZedraScene/MeshAlgo.h"

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<TriangulateOp> TriangulateOp::g_typeDescription;

TriangulateOp::TriangulateOp() : MeshPrimitiveOp("A MeshPrimitiveOp to triangulate a mesh") {}

TriangulateOp::~TriangulateOp() = default;

void TriangulateOp::modifyTypedPrimitive(MeshPrimitive* mesh, const Zedra::CompoundObject*)
{
    if (mesh->maxVerticesPerFace() == 3)
    {
        return;
    }
    const MeshPrimitivePtr triangulated = MeshAlgo::triangulate(mesh);
    // The triangulation keeps the vertex count and every edge of each face, so the mesh's own
    // corners and creases stay valid and are kept. Taking the count from the triangulated mesh,
    // rather than from its largest id, keeps vertices that no face uses.
    mesh->setTopologyUnchecked(triangulated->verticesPerFace(), triangulated->vertexIds(),
                               triangulated->variableSize(PrimitiveVariable::Vertex),
                               triangulated->interpolation());
    mesh->variables = triangulated->variables;
}

} // namespace ZedraScene
