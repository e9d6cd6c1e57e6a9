#pragma once

// Small meshes for the mesh algorithm tests, built in one call; sample values of every vector type
// come from VectorDataSamples.h, which this includes.

#include "ZedraScene/MeshPrimitive.h"

#include "support/VectorDataSamples.h"

#include "Zedra/TypedData.h"

#include <Imath/ImathVec.h>

#include <algorithm>
#include <vector>

namespace ZedraSceneTest
{

/// A mesh of the given faces with a Vertex "P" of one position per vertex (x = the vertex number).
inline ZedraScene::MeshPrimitivePtr meshOf(const std::vector<int>& sizes, const std::vector<int>& ids)
{
    int numVertices = 0;
    for (int id : ids)
    {
        numVertices = std::max(numVertices, id + 1);
    }
    Zedra::V3fVectorDataPtr p = new Zedra::V3fVectorData();
    for (int v = 0; v < numVertices; ++v)
    {
        p->writable().emplace_back(float(v), 0.0f, 0.0f);
    }
    return new ZedraScene::MeshPrimitive(new Zedra::IntVectorData(sizes), new Zedra::IntVectorData(ids),
                                         "linear", p);
}

/// A grid of `nx` by `ny` unit quads in the plane z = 0, wound counter-clockwise, with "P".
inline ZedraScene::MeshPrimitivePtr gridMesh(int nx, int ny)
{
    std::vector<int> sizes(static_cast<size_t>(nx) * ny, 4);
    std::vector<int> ids;
    ids.reserve(sizes.size() * 4);
    for (int y = 0; y < ny; ++y)
    {
        for (int x = 0; x < nx; ++x)
        {
            const int v = y * (nx + 1) + x;
            ids.insert(ids.end(), {v, v + 1, v + nx + 2, v + nx + 1});
        }
    }
    Zedra::V3fVectorDataPtr p = new Zedra::V3fVectorData();
    for (int y = 0; y <= ny; ++y)
    {
        for (int x = 0; x <= nx; ++x)
        {
            p->writable().emplace_back(float(x), float(y), 0.0f);
        }
    }
    return new ZedraScene::MeshPrimitive(new Zedra::IntVectorData(std::move(sizes)),
                                         new Zedra::IntVectorData(std::move(ids)), "linear", p);
}

} // namespace ZedraSceneTest
