/*
 * Collects points, normals and triangles one call at a time and turns them into a linear mesh. A
 * vertex is known by the order in which it was added, counting from 0, and triangles refer to
 * those numbers. Building a mesh leaves the gathered arrays in place, so more geometry can follow
 * and another mesh can be built.
 */
#include "ZedraScene/MeshPrimitiveBuilder.h"

using namespace Zedra;

namespace ZedraScene
{

MeshPrimitiveBuilder::MeshPrimitiveBuilder()
    : m_p(new V3fVectorData(std::vector<Imath::V3f>(), GeometricData::Point)),
      m_n(new V3fVectorData(std::vector<Imath::V3f>(), GeometricData::Normal)),
      m_verticesPerFace(new IntVectorData), m_vertexIds(new IntVectorData)
{
}

MeshPrimitiveBuilder::~MeshPrimitiveBuilder() = default;

template <typename T> void MeshPrimitiveBuilder::addVertex(const Imath::Vec3<T>& p, const Imath::Vec3<T>& n)
{
    const Imath::V3f pf(p);
    const Imath::V3f nf(n);
    m_p->writable().push_back(pf);
    // Normalized after narrowing to float, so (0, 0, 2) is stored as (0, 0, 1); a zero normal
    // stays zero.
    m_n->writable().push_back(nf.normalized());
}

template void MeshPrimitiveBuilder::addVertex<float>(const Imath::V3f& p, const Imath::V3f& n);
template void MeshPrimitiveBuilder::addVertex<double>(const Imath::V3d& p, const Imath::V3d& n);

void MeshPrimitiveBuilder::addTriangle(int a, int b, int c)
{
    m_verticesPerFace->writable().push_back(3);
    std::vector<int>& ids = m_vertexIds->writable();
    ids.push_back(a);
    ids.push_back(b);
    ids.push_back(c);
}

MeshPrimitivePtr MeshPrimitiveBuilder::mesh() const
{
    // The mesh copies the arrays and "P"; the copies share storage only until one side writes.
    MeshPrimitivePtr result = new MeshPrimitive(m_verticesPerFace, m_vertexIds, "linear", m_p);
    result->variables["N"] = PrimitiveVariable(PrimitiveVariable::Varying, m_n->copy());
    return result;
}

} // namespace ZedraScene
