#pragma once

// The workload of the mesh attribute and connectivity benchmarks: the editing benchmarks' grid of
// 1M quads with its six variables (MeshWorkloads.h), a triangle grid, and the conversion of a mesh
// to OpenMesh for the peer halves. Built once per program.

#include "MeshWorkloads.h"

#include "ZedraScene/MeshPrimitive.h"

#include "Zedra/TypedData.h"

#include <Imath/ImathColor.h>
#include <Imath/ImathVec.h>

#include <vector>

namespace ZedraBench
{

constexpr int gridQuads = 1000;

/// The editing benchmarks' grid of 1000 x 1000 quads with its six variables, and a few corners and
/// a crease along the first row for the reordering to carry.
inline ZedraScene::MeshPrimitivePtr makeGrid(int n = gridQuads)
{
    using namespace Zedra;
    ZedraScene::MeshPrimitivePtr mesh = quadGrid(n);
    const int row = n + 1;
    const int numVertices = row * row;
    mesh->setCorners(IntVectorDataPtr(new IntVectorData({0, n, numVertices - 1})).get(),
                     FloatVectorDataPtr(new FloatVectorData({1.0f, 2.0f, 3.0f})).get());
    std::vector<int> creaseIds(row);
    for (int x = 0; x < row; ++x)
    {
        creaseIds[x] = x;
    }
    mesh->setCreases(IntVectorDataPtr(new IntVectorData({row})).get(),
                     IntVectorDataPtr(new IntVectorData(creaseIds)).get(),
                     FloatVectorDataPtr(new FloatVectorData({2.5f})).get());
    return mesh;
}

/// A grid of `nx` by `ny` quads, each cut into two triangles, with "P" only.
inline ZedraScene::MeshPrimitivePtr makeTriangleGrid(int nx, int ny)
{
    using namespace Zedra;
    const int row = nx + 1;
    IntVectorDataPtr sizes = new IntVectorData(std::vector<int>(static_cast<size_t>(nx) * ny * 2, 3));
    IntVectorDataPtr ids = new IntVectorData();
    ids->writable().reserve(sizes->readable().size() * 3);
    for (int y = 0; y < ny; ++y)
    {
        for (int x = 0; x < nx; ++x)
        {
            const int v = y * row + x;
            ids->writable().insert(ids->writable().end(), {v, v + 1, v + row + 1, v, v + row + 1, v + row});
        }
    }
    V3fVectorDataPtr p = new V3fVectorData();
    for (int y = 0; y <= ny; ++y)
    {
        for (int x = 0; x <= nx; ++x)
        {
            p->writable().emplace_back(float(x), float(y), 0.01f * float((x * 7 + y * 3) % 11));
        }
    }
    return new ZedraScene::MeshPrimitive(sizes, ids, "linear", p);
}

/// The grid, built once.
inline const ZedraScene::MeshPrimitive* grid()
{
    static const ZedraScene::MeshPrimitivePtr mesh = makeGrid();
    return mesh.get();
}

} // namespace ZedraBench

#ifdef ZEDRA_HAVE_OPENMESH

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

namespace ZedraBench
{

using OpenMeshPolyMesh = OpenMesh::PolyMesh_ArrayKernelT<>;

/// The same faces and positions as an OpenMesh halfedge mesh.
inline void fillOpenMesh(const ZedraScene::MeshPrimitive* mesh, OpenMeshPolyMesh& result)
{
    const auto& p = static_cast<const Zedra::V3fVectorData*>(mesh->variables.at("P").data.get())->readable();
    result.clear();
    result.reserve(p.size(), p.size() + mesh->numFaces(), mesh->numFaces());
    std::vector<OpenMeshPolyMesh::VertexHandle> vertices;
    vertices.reserve(p.size());
    for (const Imath::V3f& v : p)
    {
        vertices.push_back(result.add_vertex(OpenMeshPolyMesh::Point(v.x, v.y, v.z)));
    }
    const auto& ids = mesh->vertexIds()->readable();
    std::vector<OpenMeshPolyMesh::VertexHandle> face;
    size_t offset = 0;
    for (int size : mesh->verticesPerFace()->readable())
    {
        face.clear();
        for (int i = 0; i < size; ++i)
        {
            face.push_back(vertices[ids[offset + i]]);
        }
        result.add_face(face);
        offset += size;
    }
}

} // namespace ZedraBench

#endif
