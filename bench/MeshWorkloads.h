/*
 * Builds repeatable in-memory inputs for mesh benchmarks: a connected grid, a set of unconnected
 * polygons and per-face selection flags. The functions share no state, and each random generator
 * is created locally from a fixed seed, so a second call with the same arguments gives the same
 * result. Both meshes are assembled topology and positions first, then wrapped in a MeshPrimitive,
 * then given their remaining variables, whose lengths must agree with the face, corner or vertex
 * counts. The flags hold one int per face, so they fit a mesh when numFaces equals its face count,
 * n * n for the grid.
 */
#pragma once

// Meshes shared by the mesh algorithm benchmarks: a quad grid carrying six variables of mixed
// interpolation, and a mesh of separate 5- to 8-gons.

#include "ZedraScene/MeshPrimitive.h"

#include "Zedra/TypedData.h"

#include <random>
#include <vector>

namespace ZedraBench
{

/// A grid of `n` x `n` quads on (n + 1)^2 vertices with Vertex "P" and "N" (V3f), Uniform "id"
/// (int) and "weight" (float), an indexed FaceVarying "uv" (V2f) and an unindexed FaceVarying
/// "Cs" (Color3f).
inline ZedraScene::MeshPrimitivePtr quadGrid(int n)
{
    using namespace Zedra;
    using namespace ZedraScene;
    // Vertices are numbered row by row, so stepping up one row adds rowSize to an id. With n = 2 a
    // row holds 3 vertices and the grid 9.
    const int rowSize = n + 1;
    // Each factor is widened before multiplying, so the face count is not computed in int. The
    // vertex ids themselves are still int.
    IntVectorDataPtr verticesPerFace = new IntVectorData(std::vector<int>(size_t(n) * size_t(n), 4));
    IntVectorDataPtr vertexIds = new IntVectorData;
    std::vector<int>& ids = vertexIds->writable();
    ids.reserve(4 * size_t(n) * size_t(n));
    for (int y = 0; y < n; ++y)
    {
        for (int x = 0; x < n; ++x)
        {
            const int v = y * rowSize + x;
            // The corners run counter-clockwise seen from +z, which agrees with the +z normals
            // below. For n = 2, x = 1, y = 0 the face is 1, 2, 5, 4.
            ids.insert(ids.end(), {v, v + 1, v + rowSize + 1, v + rowSize});
        }
    }
    V3fVectorDataPtr p = new V3fVectorData;
    V3fVectorDataPtr normals = new V3fVectorData(std::vector<Imath::V3f>(), GeometricData::Normal);
    V2fVectorDataPtr uvValues = new V2fVectorData(std::vector<Imath::V2f>(), GeometricData::UV);
    for (int y = 0; y < rowSize; ++y)
    {
        for (int x = 0; x < rowSize; ++x)
        {
            p->writable().emplace_back(float(x), float(y), 0.0f);
            normals->writable().emplace_back(0.0f, 0.0f, 1.0f);
            // Needs n of at least 1, since n = 0 would divide zero by zero here. The values are
            // stored once per vertex, in vertex order, which is what lets the vertex ids double as
            // uv indices.
            uvValues->writable().emplace_back(float(x) / float(n), float(y) / float(n));
        }
    }
    MeshPrimitivePtr mesh = new MeshPrimitive(verticesPerFace, vertexIds, "linear", p);
    mesh->variables["N"] = PrimitiveVariable(PrimitiveVariable::Vertex, normals);

    IntVectorDataPtr faceIds = new IntVectorData;
    FloatVectorDataPtr weights = new FloatVectorData;
    Color3fVectorDataPtr colours = new Color3fVectorData;
    for (size_t f = 0; f < size_t(n) * size_t(n); ++f)
    {
        faceIds->writable().push_back(int(f));
        weights->writable().push_back(float(f) * 0.5f);
        for (int c = 0; c < 4; ++c)
        {
            // Values are appended corner by corner in the order of the face's ids, so they need no
            // indices. Corner 2 of face 9 gets (2, 2, 0.5).
            colours->writable().emplace_back(float(c), float(f % 7), 0.5f);
        }
    }
    mesh->variables["id"] = PrimitiveVariable(PrimitiveVariable::Uniform, faceIds);
    mesh->variables["weight"] = PrimitiveVariable(PrimitiveVariable::Uniform, weights);
    // The indices are a separate IntVectorData built from the vertex ids. It has 4 entries per
    // face, while the values number only (n + 1)^2.
    mesh->variables["uv"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, uvValues, new IntVectorData(ids));
    mesh->variables["Cs"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, colours);
    return mesh;
}

/// `numFaces` separate polygons of 5 to 8 vertices each (a fixed random choice), with the same six
/// variables as the grid.
inline ZedraScene::MeshPrimitivePtr polygonSoup(size_t numFaces)
{
    using namespace Zedra;
    using namespace ZedraScene;
    // The standard fixes the output sequence of mt19937 for a given seed, so the polygon sizes are
    // the same on every platform.
    std::mt19937 random(7);
    IntVectorDataPtr verticesPerFace = new IntVectorData;
    IntVectorDataPtr vertexIds = new IntVectorData;
    V3fVectorDataPtr p = new V3fVectorData;
    for (size_t f = 0; f < numFaces; ++f)
    {
        const int n = 5 + int(random() % 4);
        verticesPerFace->writable().push_back(n);
        for (int k = 0; k < n; ++k)
        {
            // The id is the number of points so far, so it must be read before the point is
            // appended below. No vertex is shared, and the ids simply run 0, 1, 2 and so on.
            vertexIds->writable().push_back(int(p->readable().size()));
            const float angle = float(k) * 6.2831853f / float(n);
            // Polygons have radius 1 and centres 3 apart, 1000 to a row, so neighbours never
            // touch. The integer division picks the row: face 2500 is centred at (1500, 6).
            p->writable().emplace_back(float(f % 1000) * 3.0f + std::cos(angle),
                                       float(f / 1000) * 3.0f + std::sin(angle), 0.0f);
        }
    }
    // With one vertex per corner this is also the number of face corners, so it sizes the Vertex
    // and the FaceVarying data alike.
    const size_t numVertices = p->readable().size();
    MeshPrimitivePtr mesh = new MeshPrimitive(verticesPerFace, vertexIds, "linear", p);
    mesh->variables["N"] = PrimitiveVariable(
        PrimitiveVariable::Vertex,
        new V3fVectorData(std::vector<Imath::V3f>(numVertices, Imath::V3f(0, 0, 1)), GeometricData::Normal));
    mesh->variables["id"] =
        PrimitiveVariable(PrimitiveVariable::Uniform, new IntVectorData(std::vector<int>(numFaces, 3)));
    mesh->variables["weight"] = PrimitiveVariable(PrimitiveVariable::Uniform,
                                                  new FloatVectorData(std::vector<float>(numFaces, 0.5f)));
    // The indices copy the vertex ids and so map each corner to the value at its own position. The
    // variable takes the indexed form although no value is reused.
    mesh->variables["uv"] = PrimitiveVariable(
        PrimitiveVariable::FaceVarying,
        new V2fVectorData(std::vector<Imath::V2f>(numVertices, Imath::V2f(0.5f, 0.5f)), GeometricData::UV),
        new IntVectorData(vertexIds->readable()));
    mesh->variables["Cs"] = PrimitiveVariable(
        PrimitiveVariable::FaceVarying,
        new Color3fVectorData(std::vector<Imath::Color3f>(numVertices, Imath::Color3f(1, 0, 0))));
    return mesh;
}

/// Per-face flags with `fraction` of the faces set, at fixed random places.
inline Zedra::IntVectorDataPtr randomFlags(size_t numFaces, double fraction)
{
    std::mt19937 random(11);
    // The fraction must lie in 0 to 1. Each face is drawn independently, so the number of set
    // flags is close to fraction * numFaces rather than exactly that.
    std::bernoulli_distribution set(fraction);
    Zedra::IntVectorDataPtr flags = new Zedra::IntVectorData;
    for (size_t f = 0; f < numFaces; ++f)
    {
        flags->writable().push_back(set(random) ? 1 : 0);
    }
    return flags;
}

} // namespace ZedraBench
