#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/MeshPrimitive.h"

#include "Zedra/RefCounted.h"
#include "Zedra/TypedData.h"

#include <Imath/ImathVec.h>

namespace ZedraScene
{

/// Collects vertices and triangles one at a time and turns them into meshes. The builder keeps
/// its own arrays: adding may go on after `mesh()`, and every mesh it gives is independent.
class ZEDRASCENE_API MeshPrimitiveBuilder : public Zedra::RefCounted
{
public:
    MeshPrimitiveBuilder();
    ~MeshPrimitiveBuilder() override;

    /// Appends a point and its normal, normalised as Imath normalises (a zero normal stays zero).
    /// Double-precision vectors are converted to single precision first. Instantiated for float
    /// and double.
    template <typename T> void addVertex(const Imath::Vec3<T>& p, const Imath::Vec3<T>& n);
    /// Appends a triangle of three vertex ids; they are checked when the mesh is made.
    void addTriangle(int a, int b, int c);

    /// A new mesh of the triangles so far, with "P" and a Varying "N". Throws the topology
    /// exceptions of `MeshPrimitive::setTopology` for a negative id.
    MeshPrimitivePtr mesh() const;

private:
    Zedra::V3fVectorDataPtr m_p;
    Zedra::V3fVectorDataPtr m_n;
    Zedra::IntVectorDataPtr m_verticesPerFace;
    Zedra::IntVectorDataPtr m_vertexIds;
};

ZEDRA_DECLARE_PTR(MeshPrimitiveBuilder)

} // namespace ZedraScene
