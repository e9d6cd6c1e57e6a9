/*
 * Times the surface measures of MeshAlgo (normals, face area, texture area and distortion) next to
 * a peer: OpenMesh for normals when it is compiled in, hand-written loops for the rest. The meshes
 * come from ZedraBench or from function-local statics here, and the benchmarks only read them.
 * Each benchmark fetches its mesh and arrays before the timed loop and counts faces as items, so
 * rows with the same measure compare directly. Registered names have the form
 * measure/implementation, for example faceArea/Zedra beside faceArea/PlainLoop.
 */
#include "MeshAlgoBenchmarkSupport.h"

#include "ZedraScene/MeshAlgo.h"

#include "PeerComparison.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

/// 0: the 1M-quad grid; 1: 1M triangles.
const MeshPrimitive* normalsMesh(int which)
{
    // Built on the first call whichever mesh is asked for, which happens before a caller's timed
    // loop. The static keeps the mesh alive, so the raw pointer returned stays valid.
    static const MeshPrimitivePtr triangles = ZedraBench::makeTriangleGrid(1000, 500);
    return which == 0 ? ZedraBench::grid() : triangles.get();
}

/// The grid with a reference shape: the positions stretched along x.
const MeshPrimitive* distortionMesh()
{
    static const MeshPrimitivePtr mesh = []
    {
        // Works on a copy so that adding "Pref" leaves the grid used by the other benchmarks as it
        // was.
        MeshPrimitivePtr m = ZedraBench::grid()->copy();
        // The positions are copied before writable() is called; scaling them in place would change
        // "P" as well and leave nothing to measure.
        V3fVectorDataPtr pRef = static_cast<const V3fVectorData*>(m->variables["P"].data.get())->copy();
        for (Imath::V3f& v : pRef->writable())
        {
            // An edge along x of length 1 gets a reference length of 0.8, so its ratio is 1 / 0.8
            // = 1.25 and its distortion 0.25. Edges along y keep ratio 1 and distortion 0.
            v.x *= 0.8f;
        }
        m->variables["Pref"] = PrimitiveVariable(PrimitiveVariable::Vertex, pRef);
        return m;
    }();
    return mesh.get();
}

void normals(benchmark::State& state)
{
    const MeshPrimitive* mesh = normalsMesh(static_cast<int>(state.range(0)));
    const auto interpolation = state.range(1) ? PrimitiveVariable::Vertex : PrimitiveVariable::Uniform;
    for (auto _ : state)
    {
        PrimitiveVariable n = MeshAlgo::calculateNormals(mesh, interpolation, "P");
        benchmark::DoNotOptimize(n.data);
    }
    // Counts faces even when the normals are per vertex, so both interpolations report the same
    // unit.
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
// Arguments: mesh (0 quads, 1 triangles), interpolation (0 Uniform, 1 Vertex).
BENCHMARK(normals)->Name("normals/Zedra")->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

#ifdef ZEDRA_HAVE_OPENMESH

// OpenMesh's face normals, and for Vertex its vertex normals after them (unweighted sums of unit
// face normals, as ours); the halfedge mesh is built outside the timing.
void openMeshNormals(benchmark::State& state)
{
    const MeshPrimitive* mesh = normalsMesh(static_cast<int>(state.range(0)));
    const bool perVertex = state.range(1) != 0;
    ZedraBench::OpenMeshPolyMesh om;
    ZedraBench::fillOpenMesh(mesh, om);
    // OpenMesh stores normals only after they are requested, so the requests must come before the
    // first update.
    om.request_face_normals();
    if (perVertex)
    {
        om.request_vertex_normals();
    }
    for (auto _ : state)
    {
        // Face normals go first because the vertex normals are summed from them.
        om.update_face_normals();
        if (perVertex)
        {
            om.update_vertex_normals();
        }
        // The results stay inside the mesh object instead of being returned, so the barrier makes
        // the compiler treat those writes as observed.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
BENCHMARK(openMeshNormals)
    ->Name("normals/OpenMesh")
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

#endif

void faceArea(benchmark::State& state)
{
    const MeshPrimitive* mesh = ZedraBench::grid();
    for (auto _ : state)
    {
        PrimitiveVariable a = MeshAlgo::calculateFaceArea(mesh, "P");
        benchmark::DoNotOptimize(a.data);
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
BENCHMARK(faceArea)->Name("faceArea/Zedra")->Unit(benchmark::kMillisecond);

// Area of a polygon by Newell's sums: half the length of the summed edge terms. corner(i) must
// accept 0 to n - 1 and return a point. For the unit square (0,0), (1,0), (1,1), (0,1) only the
// third edge adds to z, (1 - 0) * (1 + 1) = 2, which gives area 1. With n = 0 the result is 0.
template <typename Corner> float plainNewell(int n, Corner corner)
{
    float x = 0, y = 0, z = 0;
    for (int i = 0; i < n; ++i)
    {
        // The last corner pairs with corner 0, which closes the polygon.
        const Imath::V3f a = corner(i), b = corner(i + 1 < n ? i + 1 : 0);
        x += (a.y - b.y) * (a.z + b.z);
        y += (a.z - b.z) * (a.x + b.x);
        z += (a.x - b.x) * (a.y + b.y);
    }
    return 0.5f * std::sqrt(x * x + y * y + z * z);
}

void plainFaceAreaLoop(benchmark::State& state)
{
    const MeshPrimitive* mesh = ZedraBench::grid();
    const auto& p = static_cast<const V3fVectorData*>(mesh->variables.at("P").data.get())->readable();
    const auto& sizes = mesh->verticesPerFace()->readable();
    const auto& ids = mesh->vertexIds()->readable();
    for (auto _ : state)
    {
        // Allocated inside the loop, so each pass pays for a fresh output array.
        std::vector<float> areas(sizes.size());
        size_t offset = 0;
        for (size_t f = 0; f < sizes.size(); ++f)
        {
            // Face f owns the ids from offset up to offset + sizes[f]; for quads the offsets run
            // 0, 4, 8. The lambda reads offset by reference, so it must be advanced only after the
            // call.
            areas[f] = plainNewell(sizes[f], [&](int i) { return p[ids[offset + i]]; });
            offset += sizes[f];
        }
        benchmark::DoNotOptimize(areas.data());
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
BENCHMARK(plainFaceAreaLoop)->Name("faceArea/PlainLoop")->Unit(benchmark::kMillisecond);

void textureArea(benchmark::State& state)
{
    const MeshPrimitive* mesh = ZedraBench::grid();
    for (auto _ : state)
    {
        PrimitiveVariable a = MeshAlgo::calculateFaceTextureArea(mesh, "uv", "P");
        benchmark::DoNotOptimize(a.data);
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
BENCHMARK(textureArea)->Name("textureArea/Zedra")->Unit(benchmark::kMillisecond);

void plainTextureAreaLoop(benchmark::State& state)
{
    const MeshPrimitive* mesh = ZedraBench::grid();
    const PrimitiveVariable& uv = mesh->variables.at("uv");
    const auto& uvs = static_cast<const V2fVectorData*>(uv.data.get())->readable();
    // Relies on "uv" being indexed, as the pointer is dereferenced without a test.
    const auto& indices = uv.indices->readable();
    const auto& sizes = mesh->verticesPerFace()->readable();
    for (auto _ : state)
    {
        std::vector<float> areas(sizes.size());
        size_t offset = 0;
        for (size_t f = 0; f < sizes.size(); ++f)
        {
            areas[f] = plainNewell(sizes[f],
                                   [&](int i)
                                   {
                                       // Texture coordinates are looked up by face corner, not by
                                       // vertex id, so a vertex may have different values in
                                       // different faces. With z at 0 only the z sum of
                                       // plainNewell is nonzero.
                                       const Imath::V2f& t = uvs[indices[offset + i]];
                                       return Imath::V3f(t.x, t.y, 0.0f);
                                   });
            offset += sizes[f];
        }
        benchmark::DoNotOptimize(areas.data());
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
BENCHMARK(plainTextureAreaLoop)->Name("textureArea/PlainLoop")->Unit(benchmark::kMillisecond);

void distortion(benchmark::State& state)
{
    const MeshPrimitive* mesh = distortionMesh();
    for (auto _ : state)
    {
        auto d = MeshAlgo::calculateDistortion(mesh, "uv", "Pref", "P");
        benchmark::DoNotOptimize(d.first.data);
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
BENCHMARK(distortion)->Name("distortion/Zedra")->Unit(benchmark::kMillisecond);

// The same sums over the same arrays, without checks or polling.
void plainDistortionLoop(benchmark::State& state)
{
    const MeshPrimitive* mesh = distortionMesh();
    const auto& p = static_cast<const V3fVectorData*>(mesh->variables.at("P").data.get())->readable();
    const auto& pRef = static_cast<const V3fVectorData*>(mesh->variables.at("Pref").data.get())->readable();
    const PrimitiveVariable& uv = mesh->variables.at("uv");
    const auto& uvs = static_cast<const V2fVectorData*>(uv.data.get())->readable();
    const auto& indices = uv.indices->readable();
    const auto& sizes = mesh->verticesPerFace()->readable();
    const auto& ids = mesh->vertexIds()->readable();
    for (auto _ : state)
    {
        // Four accumulators, cleared for each pass: a scalar sum and count per vertex, and a
        // two-component sum and count per distinct uv value.
        std::vector<float> vertexSums(p.size(), 0.0f);
        std::vector<int> vertexCounts(p.size(), 0);
        std::vector<Imath::V2f> uvSums(uvs.size(), Imath::V2f(0.0f));
        std::vector<int> uvCounts(uvs.size(), 0);
        size_t offset = 0;
        for (int n : sizes)
        {
            for (int i = 0; i < n; ++i)
            {
                // Corner positions of the edge's two ends in the flat arrays. For a quad at offset
                // 4, i = 3 gives fi = 7 and fj = 4, the closing edge.
                const size_t fi = offset + i, fj = offset + (i + 1 < n ? i + 1 : 0);
                const int a = ids[fi], b = ids[fj];
                const float d = (p[b] - p[a]).length(), e = (pRef[b] - pRef[a]).length();
                // Signed relative change of length, symmetric between stretch and shrink: d = 1.25
                // with e = 1 gives 0.25, and d = 1 with e = 1.25 gives -0.25.
                const float s = d >= e ? std::fabs(d / e - 1.0f) : -std::fabs(e / d - 1.0f);
                // Both ends receive the edge's value. An edge shared by two faces is visited once
                // from each, so it enters the sums and the counts twice.
                vertexSums[a] += s;
                vertexSums[b] += s;
                ++vertexCounts[a];
                ++vertexCounts[b];
                const Imath::V2f delta = uvs[indices[fj]] - uvs[indices[fi]];
                const float l = delta.length();
                // Splits the distortion by the edge's direction in texture space: a delta of (3,
                // 4) has weights (0.6, 0.8). An edge of zero length there gets zero weight, which
                // avoids a division by zero, but still adds to the counts.
                const Imath::V2f w =
                    l != 0.0f ? Imath::V2f(std::fabs(delta.x) / l, std::fabs(delta.y) / l) : Imath::V2f(0.0f);
                uvSums[indices[fi]] += w * s;
                uvSums[indices[fj]] += w * s;
                ++uvCounts[indices[fi]];
                ++uvCounts[indices[fj]];
            }
            offset += n;
        }
        std::vector<float> vertexOut(p.size());
        for (size_t v = 0; v < p.size(); ++v)
        {
            // A vertex that no face uses has count 0 and gets 0 instead of a division by zero.
            vertexOut[v] = vertexCounts[v] ? vertexSums[v] * (1.0f / float(vertexCounts[v])) : 0.0f;
        }
        std::vector<Imath::V2f> uvOut(uvs.size());
        for (size_t k = 0; k < uvs.size(); ++k)
        {
            // Raising the divisor to at least 1 gives an unused uv value 0 / 1 = 0.
            const float m = float(uvCounts[k] < 1 ? 1 : uvCounts[k]);
            uvOut[k] = Imath::V2f(uvSums[k].x / m, uvSums[k].y / m);
        }
        benchmark::DoNotOptimize(vertexOut.data());
        benchmark::DoNotOptimize(uvOut.data());
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
BENCHMARK(plainDistortionLoop)->Name("distortion/PlainLoop")->Unit(benchmark::kMillisecond);

} // namespace

ZEDRA_BENCHMARK_MAIN_WITH_RATIOS()
