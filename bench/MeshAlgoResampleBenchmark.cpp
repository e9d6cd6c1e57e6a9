/*
 * Times the conversion of primitive variables between interpolations and the calculation of
 * tangents from uvs, edges and the centroid, all on the shared workload grid. A plain gather loop,
 * and assimp where it is installed, do comparable work for reference. Input is prepared before
 * each loop or with the clock stopped, and the face count is reported as the items processed, so
 * rates read as faces per second. Some runs are registered by macros and the conversion routes
 * from a table during static initialisation. Runs meant to be compared share the part of their
 * name before the slash.
 */
#include "MeshAlgoBenchmarkSupport.h"

#include "ZedraScene/MeshAlgo.h"

#include "PeerComparison.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#ifdef ZEDRA_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif

using namespace Zedra;
using namespace ZedraScene;

namespace
{

using I = PrimitiveVariable;

/// The grid with `extra` more Vertex float variables, sharing every array with the workload.
const MeshPrimitive* meshWith(int extra)
{
    // Both meshes are built on the first call, whichever is asked for, and live until the program
    // ends.
    static const MeshPrimitivePtr plain = ZedraBench::grid()->copy();
    static const MeshPrimitivePtr loaded = []
    {
        MeshPrimitivePtr m = ZedraBench::grid()->copy();
        const size_t numVertices = m->variableSize(I::Vertex);
        // The number is fixed at ten. The extra argument only chooses between the two meshes, so
        // any nonzero value returns the one with ten more variables.
        for (int i = 0; i < 10; ++i)
        {
            m->variables["extra" + std::to_string(i)] =
                I(I::Vertex, new FloatVectorData(std::vector<float>(numVertices, float(i))));
        }
        return m;
    }();
    return extra ? loaded.get() : plain.get();
}

/// A variable of `from` with V3f data, optionally indexed.
PrimitiveVariable variableOf(const MeshPrimitive* mesh, I::Interpolation from, bool indexed = false)
{
    const size_t n = mesh->variableSize(from);
    if (!indexed)
    {
        return I(from, new V3fVectorData(std::vector<Imath::V3f>(n, Imath::V3f(1.0f))));
    }
    std::vector<int> indices(n);
    for (size_t i = 0; i < n; ++i)
    {
        // Spreads the elements over 64 values and keeps every index in range: element 63 uses
        // value 63 and element 64 goes back to value 0.
        indices[i] = static_cast<int>(i % 64);
    }
    return I(from, new V3fVectorData(std::vector<Imath::V3f>(64, Imath::V3f(1.0f))),
             new IntVectorData(indices));
}

void resample(benchmark::State& state, I::Interpolation from, I::Interpolation to, int extra, bool indexed)
{
    const MeshPrimitive* mesh = meshWith(extra);
    // A Constant variable has one value for the whole mesh, so it is held as a single V3fData
    // rather than a vector, and the indexed flag has no effect on it.
    const PrimitiveVariable source =
        from == I::Constant ? I(I::Constant, new V3fData(Imath::V3f(1.0f))) : variableOf(mesh, from, indexed);
    for (auto _ : state)
    {
        // The conversion rewrites the variable passed to it. Without a new copy each time, the
        // second iteration would start from a variable already converted to the target.
        PrimitiveVariable variable = source;
        MeshAlgo::resamplePrimitiveVariable(mesh, variable, to);
        benchmark::DoNotOptimize(variable.data);
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}

void plainGatherToFaceVarying(benchmark::State& state)
{
    const MeshPrimitive* mesh = meshWith(0);
    const PrimitiveVariable source = variableOf(mesh, I::Vertex);
    const auto& in = static_cast<const V3fVectorData*>(source.data.get())->readable();
    const auto& ids = mesh->vertexIds()->readable();
    for (auto _ : state)
    {
        // Allocated inside the loop, so the cost of obtaining the output array counts towards this
        // baseline. It needs one entry per corner, the length of the vertex id array.
        std::vector<Imath::V3f> out(ids.size());
        for (size_t k = 0; k < ids.size(); ++k)
        {
            // The source is unindexed, so the vertex id leads straight to the value: a corner with
            // id 7 reads in[7].
            out[k] = in[ids[k]];
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
BENCHMARK(plainGatherToFaceVarying)->Name("vertexToFaceVarying/PlainGather")->Unit(benchmark::kMillisecond);

// The variable exists so that its initialiser runs the registrations before main starts; its value
// is not read.
const bool g_registered = []
{
    struct Route
    {
        const char* name;
        I::Interpolation from, to;
        int extra;
        bool indexed;
    };
    const Route routes[] = {
        {"resample/vertexToUniform", I::Vertex, I::Uniform, 0, false},
        {"resample/faceVaryingToUniform", I::FaceVarying, I::Uniform, 0, false},
        {"resample/uniformToVertex", I::Uniform, I::Vertex, 0, false},
        {"resample/faceVaryingToVertex", I::FaceVarying, I::Vertex, 0, false},
        {"resample/constantToFaceVarying", I::Constant, I::FaceVarying, 0, false},
        {"vertexToFaceVarying/Zedra", I::Vertex, I::FaceVarying, 0, false},
        {"vertexToFaceVarying/Zedra/10OtherVariables", I::Vertex, I::FaceVarying, 10, false},
        {"resample/indexedVertexToFaceVarying", I::Vertex, I::FaceVarying, 0, true},
        {"resample/indexedVertexToVarying", I::Vertex, I::Varying, 0, true},
    };
    for (const Route& r : routes)
    {
        // The route is captured by value because the table is local to the initialiser and gone by
        // the time the benchmark runs.
        benchmark::RegisterBenchmark(r.name, [r](benchmark::State& s)
                                     { resample(s, r.from, r.to, r.extra, r.indexed); })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

void tangentsFromUV(benchmark::State& state)
{
    static const MeshPrimitivePtr mesh = []
    {
        MeshPrimitivePtr m = ZedraBench::grid()->copy();
        const PrimitiveVariable& uv = m->variables["uv"];
        // Uses the uv values without their indices as a Vertex variable, so it needs one uv value
        // per vertex, in vertex order. The array itself is passed on from the FaceVarying
        // variable.
        m->variables["vertexUv"] = I(I::Vertex, uv.data);
        return m;
    }();
    const char* uvSet = state.range(0) ? "vertexUv" : "uv";
    for (auto _ : state)
    {
        auto result = MeshAlgo::calculateTangentsFromUV(mesh.get(), uvSet, "P", false, false);
        benchmark::DoNotOptimize(result.first.data);
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
// Argument: 0 indexed FaceVarying uvs, 1 Vertex uvs. Three runs, as many as assimp's.
BENCHMARK(tangentsFromUV)->Name("tangentsFromUV/Zedra")->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(tangentsFromUV)->Name("tangentsFromVertexUV/Zedra")->Arg(1)->Unit(benchmark::kMillisecond);

#ifdef ZEDRA_HAVE_ASSIMP

// The same grid through assimp's tangent step: the grid written as OBJ text (positions, the
// indexed uvs, one normal), read from memory outside the timing, then only the tangent step timed.
void assimpCalcTangentSpace(benchmark::State& state)
{
    const MeshPrimitive* grid = ZedraBench::grid();
    // Written once and kept, so repeated calls of the benchmark do not format the text again.
    static const std::string obj = [grid]
    {
        const auto& p = static_cast<const V3fVectorData*>(grid->variables.at("P").data.get())->readable();
        const PrimitiveVariable& uv = grid->variables.at("uv");
        const auto& uvs = static_cast<const V2fVectorData*>(uv.data.get())->readable();
        const auto& uvIndices = uv.indices->readable();
        const auto& ids = grid->vertexIds()->readable();
        std::string text;
        // A rough allowance of 64 bytes per line or corner, made up front to spare repeated growth
        // of a very large string.
        text.reserve(64 * (p.size() + uvs.size() + ids.size()));
        char line[128];
        for (const Imath::V3f& v : p)
        {
            // snprintf returns the number of characters written, which tells append how much of
            // the buffer to take. That holds as long as a line fits into the 128 bytes.
            text.append(line, std::snprintf(line, sizeof(line), "v %g %g %g\n", v.x, v.y, v.z));
        }
        for (const Imath::V2f& t : uvs)
        {
            text.append(line, std::snprintf(line, sizeof(line), "vt %g %g\n", t.x, t.y));
        }
        text += "vn 0 0 1\n";
        for (size_t f = 0; f < grid->numFaces(); ++f)
        {
            text += "f";
            // Four corners are assumed for every face, which is true of a quad grid only. Corner 1
            // of face 2 is then entry 2 * 4 + 1 = 9 of both index arrays.
            for (size_t c = 0; c < 4; ++c)
            {
                const size_t k = f * 4 + c;
                // OBJ counts from 1 and the mesh from 0, hence the additions: vertex 0 with uv 0
                // is written as 1/1/1. The last number is constant because the text has a single
                // normal.
                text.append(line,
                            std::snprintf(line, sizeof(line), " %d/%d/1", ids[k] + 1, uvIndices[k] + 1));
            }
            text += "\n";
        }
        return text;
    }();
    for (auto _ : state)
    {
        state.PauseTiming();
        // The importer owns the scene it reads and the tangent step changes that scene, so every
        // iteration needs a new one.
        Assimp::Importer importer;
        // Zero asks for no post-processing during the read, which leaves the tangents to the timed
        // call. The hint names the format, as text in memory has no file extension to go by.
        const aiScene* scene = importer.ReadFileFromMemory(obj.data(), obj.size(), 0, "obj");
        if (!scene)
        {
            // Marks the run as failed with assimp's message. The loop must then be left by hand,
            // because SkipWithError does not leave it.
            state.SkipWithError(importer.GetErrorString());
            break;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(importer.ApplyPostProcessing(aiProcess_CalcTangentSpace));
    }
    state.SetItemsProcessed(state.iterations() * grid->numFaces());
}
// Reading the text takes seconds, so a few timed runs are enough.
BENCHMARK(assimpCalcTangentSpace)
    ->Name("tangentsFromUV/Assimp")
    ->Arg(0)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

#endif

// Times the vertex neighbour lookup by itself, to show beside the edge tangent timings how much
// that step costs on the same grid.
void connectedVerticesAlone(benchmark::State& state)
{
    const MeshPrimitive* mesh = ZedraBench::grid();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(MeshAlgo::connectedVertices(mesh));
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
// The argument is unused: it gives each run the name of its tangent twin.
BENCHMARK(connectedVerticesAlone)
    ->Name("edgeTangents/ConnectedVerticesAlone")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
// The same measurement registered again under the second name, so each kind of edge tangent has a
// counterpart.
BENCHMARK(connectedVerticesAlone)
    ->Name("twoEdgeTangents/ConnectedVerticesAlone")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void tangentsFromEdges(benchmark::State& state)
{
    const MeshPrimitive* mesh = ZedraBench::grid();
    for (auto _ : state)
    {
        // The argument picks the method: 0 takes the first edge and anything else two edges. All
        // other parameters are the same, so the timings differ by the method alone.
        auto result = state.range(0) ? MeshAlgo::calculateTangentsFromTwoEdges(mesh, "P", "N", true, false)
                                     : MeshAlgo::calculateTangentsFromFirstEdge(mesh, "P", "N", true, false);
        benchmark::DoNotOptimize(result.first.data);
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
// First edge, then two edges.
BENCHMARK(tangentsFromEdges)->Name("edgeTangents/Zedra")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(tangentsFromEdges)->Name("twoEdgeTangents/Zedra")->Arg(1)->Unit(benchmark::kMillisecond);

void tangentsFromCentroid(benchmark::State& state)
{
    const MeshPrimitive* mesh = ZedraBench::grid();
    for (auto _ : state)
    {
        auto result = MeshAlgo::calculateTangentsFromPrimitiveCentroid(mesh, "P", "N", true, false);
        benchmark::DoNotOptimize(result.first.data);
    }
    state.SetItemsProcessed(state.iterations() * mesh->numFaces());
}
BENCHMARK(tangentsFromCentroid)->Unit(benchmark::kMillisecond);

} // namespace

ZEDRA_BENCHMARK_MAIN_WITH_RATIOS()
