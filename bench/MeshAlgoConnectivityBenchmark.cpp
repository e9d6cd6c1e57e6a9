/*
 * Times vertex-neighbour lookup and vertex reordering on the shared grid of 1000 x 1000 quads,
 * next to reference work for each. The lookup is set against OpenMesh when that is available, with
 * the conversion to its halfedge mesh timed separately. The reordering is set against a plain
 * gather that moves the same arrays without walking the mesh. The grid is built once and shared as
 * const, so the benchmark that modifies a mesh works on a copy. Every benchmark counts faces as
 * its items, which makes the rates comparable.
 */
#include "MeshAlgoBenchmarkSupport.h"

#include "ZedraScene/MeshAlgo.h"

#include "PeerComparison.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

void connectedVertices(benchmark::State& state)
{
    // Fetched before the loop, since the first call in the program builds the grid.
    const MeshPrimitive* mesh = ZedraBench::grid();
    for (auto _ : state)
    {
        auto result = MeshAlgo::connectedVertices(mesh);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
BENCHMARK(connectedVertices)->Name("connectedVertices/Zedra")->Unit(benchmark::kMillisecond);

#ifdef ZEDRA_HAVE_OPENMESH

// Building OpenMesh's halfedge structure, which the circulator needs; timed apart.
void openMeshHalfedgeBuild(benchmark::State& state)
{
    const MeshPrimitive* mesh = ZedraBench::grid();
    for (auto _ : state)
    {
        // A new mesh for each iteration, so its allocation and release are part of the measured
        // cost.
        ZedraBench::OpenMeshPolyMesh om;
        ZedraBench::fillOpenMesh(mesh, om);
        benchmark::DoNotOptimize(om.n_faces());
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
BENCHMARK(openMeshHalfedgeBuild)->Unit(benchmark::kMillisecond);

// The same two arrays as `connectedVertices`, filled from OpenMesh's vertex-vertex circulator
// (each range sorted, as ours are ascending).
void openMeshConnectedVertices(benchmark::State& state)
{
    const MeshPrimitive* mesh = ZedraBench::grid();
    ZedraBench::OpenMeshPolyMesh om;
    ZedraBench::fillOpenMesh(mesh, om);
    for (auto _ : state)
    {
        IntVectorDataPtr neighbours = new IntVectorData();
        IntVectorDataPtr offsets = new IntVectorData();
        std::vector<int>& n = neighbours->writable();
        std::vector<int>& o = offsets->writable();
        // Each edge has two halfedges and yields two neighbour entries, one per end, so this is
        // the exact final size. The grid has 2,002,000 edges and so 4,004,000 entries.
        n.reserve(om.n_halfedges());
        o.reserve(om.n_vertices());
        for (auto v : om.vertices())
        {
            const size_t start = n.size();
            for (auto neighbour : om.vv_range(v))
            {
                n.push_back(neighbour.idx());
            }
            // Sorts only the entries just added for this vertex; earlier ranges stay as they are.
            std::sort(n.begin() + start, n.end());
            // Stores the end of the range, not its start. Vertex 0 has 2 neighbours and vertex 1
            // has 3, so the offsets begin 2, 5, and a range starts where the previous one ended.
            o.push_back(static_cast<int>(n.size()));
        }
        benchmark::DoNotOptimize(neighbours);
        benchmark::DoNotOptimize(offsets);
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
BENCHMARK(openMeshConnectedVertices)->Name("connectedVertices/OpenMesh")->Unit(benchmark::kMillisecond);

#endif

// The copy is made outside the timing, as the reordering works in place.
void reorderVertices(benchmark::State& state)
{
    const MeshPrimitive* mesh = ZedraBench::grid();
    for (auto _ : state)
    {
        state.PauseTiming();
        // Each iteration needs a fresh copy: the grid is shared, and a second pass over the same
        // mesh would start from an already reordered one.
        MeshPrimitivePtr copy = mesh->copy();
        state.ResumeTiming();
        // The corner face 0 of the grid, from its first corner.
        MeshAlgo::reorderVertices(copy.get(), 0, 1, ZedraBench::gridQuads + 2);
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
BENCHMARK(reorderVertices)->Name("reorderVertices/Zedra")->Unit(benchmark::kMillisecond);

// The floor for reordering: one gather of every array the reordering rewrites (topology, the six
// variables, corners and creases) through a fixed permutation, with no walk.
template <typename T>
void gather(const std::vector<T>& in, const std::vector<int>& table, std::vector<T>& out)
{
    // The output takes the table's length, not the input's, so a short table can pick a few
    // entries out of a long array. Every table entry must be a valid index into the input.
    out.resize(table.size());
    for (size_t k = 0; k < table.size(); ++k)
    {
        out[k] = in[table[k]];
    }
}

void plainGatherOfTheSameArrays(benchmark::State& state)
{
    const MeshPrimitive* mesh = ZedraBench::grid();
    const size_t numVertices = mesh->variableSize(PrimitiveVariable::Vertex);
    const size_t numFaces = mesh->numFaces();
    const size_t numFaceVertices = mesh->variableSize(PrimitiveVariable::FaceVarying);
    // One table per kind of element: 1,002,001 vertices, 1,000,000 faces and 4,000,000 face
    // corners.
    std::vector<int> vertexTable(numVertices), faceTable(numFaces), faceVertexTable(numFaceVertices);
    for (size_t i = 0; i < numVertices; ++i)
    {
        // A reversal is its own inverse: entry 0 is 1,002,000 and entry 1,002,000 is 0. The one
        // table can therefore both fetch old values for new positions and turn old ids into new
        // ones. Any other permutation would need a separate inverse table for the ids.
        vertexTable[i] = static_cast<int>(numVertices - 1 - i);
    }
    for (size_t i = 0; i < numFaces; ++i)
    {
        faceTable[i] = static_cast<int>(numFaces - 1 - i);
    }
    for (size_t i = 0; i < numFaceVertices; ++i)
    {
        faceVertexTable[i] = static_cast<int>(numFaceVertices - 1 - i);
    }
    const auto& ids = mesh->vertexIds()->readable();
    // The casts are unchecked, so each must match the type the grid stores under that name; at()
    // throws if the name is absent.
    const auto& p = static_cast<const V3fVectorData*>(mesh->variables.at("P").data.get())->readable();
    const auto& n = static_cast<const V3fVectorData*>(mesh->variables.at("N").data.get())->readable();
    // Only the uv indices are permuted; the uv values they point to can stay in place.
    const auto& uvIndices = mesh->variables.at("uv").indices->readable();
    const auto& cs = static_cast<const Color3fVectorData*>(mesh->variables.at("Cs").data.get())->readable();
    const auto& weight =
        static_cast<const FloatVectorData*>(mesh->variables.at("weight").data.get())->readable();
    const auto& id = static_cast<const IntVectorData*>(mesh->variables.at("id").data.get())->readable();
    for (auto _ : state)
    {
        std::vector<int> newIds(numFaceVertices), newUv, newId, corners, creases;
        for (size_t k = 0; k < numFaceVertices; ++k)
        {
            // The inner lookup picks the old corner for position k, and the outer one renames the
            // vertex found there.
            newIds[k] = vertexTable[ids[faceVertexTable[k]]];
        }
        std::vector<Imath::V3f> newP, newN;
        std::vector<Imath::Color3f> newCs;
        std::vector<float> newWeight;
        // Each array goes with the table of its own element: P and N by vertex, uv indices and Cs
        // by face corner, weight and id by face.
        gather(p, vertexTable, newP);
        gather(n, vertexTable, newN);
        gather(uvIndices, faceVertexTable, newUv);
        gather(cs, faceVertexTable, newCs);
        gather(weight, faceTable, newWeight);
        gather(id, faceTable, newId);
        // The roles swap here: the mesh's ids act as the table and vertexTable as the data, which
        // renames the ids and keeps their order. Corners 0, 1000 and 1,002,000 become 1,002,000,
        // 1,001,000 and 0.
        gather(vertexTable, mesh->cornerIds()->readable(), corners);
        gather(vertexTable, mesh->creaseIds()->readable(), creases);
        benchmark::DoNotOptimize(newIds.data());
        benchmark::DoNotOptimize(newP.data());
        benchmark::DoNotOptimize(newUv.data());
        benchmark::DoNotOptimize(creases.data());
    }
    state.SetItemsProcessed(state.iterations() * numFaces);
}
BENCHMARK(plainGatherOfTheSameArrays)->Name("reorderVertices/PlainGather")->Unit(benchmark::kMillisecond);

} // namespace

ZEDRA_BENCHMARK_MAIN_WITH_RATIOS()
