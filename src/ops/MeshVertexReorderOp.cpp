/*
 * Reorders the vertices of a mesh in place, starting from three vertices that the caller picks
 * through one parameter. The work is done by MeshAlgo::reorderVertices, which is reached only if
 * the mesh has a "P" variable that holds data and is valid for the mesh.
 */
#include "ZedraScene/MeshVertexReorderOp.h"

#include "ZedraScene/MeshAlgo.h"

#include "Zedra/CompoundParameter.h"
#include "Zedra/Exception.h"

using namespace Zedra;

namespace ZedraScene
{

const RunTimeTyped::TypeDescription<MeshVertexReorderOp> MeshVertexReorderOp::g_typeDescription;

MeshVertexReorderOp::MeshVertexReorderOp()
    : MeshPrimitiveOp("Calculates vertex normals for a mesh."),
      m_startingVerticesParameter(
          new V3iParameter("startingVertices", "startingVertices description", Imath::V3i(0, 1, 2)))
{
    parameters()->addParameter(m_startingVerticesParameter);
}

MeshVertexReorderOp::~MeshVertexReorderOp() = default;

void MeshVertexReorderOp::modifyTypedPrimitive(MeshPrimitive* mesh, const CompoundObject*)
{
    // The lookup and the null test come first, because the validity test and the reordering both
    // need a variable that exists.
    const auto p = mesh->variables.find("P");
    if (p == mesh->variables.end() || !p->second.data)
    {
        throw Exception("MeshVertexReorderOp : MeshPrimitive has no \"P\" primitive variable.");
    }
    if (!mesh->isPrimitiveVariableValid(p->second))
    {
        throw Exception("MeshVertexReorderOp : \"P\" primitive variable is invalid.");
    }
    const Imath::V3i& start = m_startingVerticesParameter->getTypedValue();
    MeshAlgo::reorderVertices(mesh, start.x, start.y, start.z);
}

} // namespace ZedraScene
