// The shrink-wrap operator's rays against Embree's on the same triangles, and the transform
// operator against a plain loop of the same products, in one program.

#include "ZedraScene/MeshAlgo.h"
#include "ZedraScene/MeshPrimitiveShrinkWrapOp.h"
#include "ZedraScene/PrimitiveEvaluator.h"
#include "ZedraScene/TransformOp.h"

#include "PeerComparison.h"

#include "Zedra/TypedData.h"

#ifdef ZEDRA_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

/// An n x n grid of quads over [-1, 1]^2 at height z(x, y), as a mesh with "P".
template <typename Height> MeshPrimitivePtr grid(int n, Height height)
{
    // Vertices are stored row by row, n + 1 to a row and (n + 1) * (n + 1) in all; the index
    // arithmetic below depends on this order.
    std::vector<Imath::V3f> p;
    for (int j = 0; j <= n; ++j)
    {
        for (int i = 0; i <= n; ++i)
        {
            // Maps i = 0 to -1 and i = n to 1, so grids of different n cover the same square.
            const float x = -1 + 2.0f * float(i) / float(n);
            const float y = -1 + 2.0f * float(j) / float(n);
            p.emplace_back(x, y, height(x, y));
        }
    }
    std::vector<int> sizes(size_t(n) * size_t(n), 4), ids;
    for (int j = 0; j < n; ++j)
    {
        for (int i = 0; i < n; ++i)
        {
            // The quad's corner with the lowest x and y; the others follow counterclockwise seen
            // from +z. With n = 2, i = 1, j = 0 the ids are 1, 2, 5, 4.
            const int a = j * (n + 1) + i;
            ids.insert(ids.end(), {a, a + 1, a + n + 2, a + n + 1});
        }
    }
    return new MeshPrimitive(new IntVectorData(sizes), new IntVectorData(ids), "linear",
                             new V3fVectorData(p));
}

/// About 1M vertices at height 0 with normals (0, 0, 1).
MeshPrimitivePtr source()
{
    // 999 quads a side make 1000 x 1000 vertices.
    MeshPrimitivePtr mesh = grid(999, [](float, float) { return 0.0f; });
    mesh->variables["N"] = PrimitiveVariable(
        PrimitiveVariable::Vertex,
        new V3fVectorData(
            std::vector<Imath::V3f>(mesh->variableSize(PrimitiveVariable::Vertex), Imath::V3f(0, 0, 1)),
            GeometricData::Normal));
    return mesh;
}

/// About 1M triangles, a bumpy sheet above the source.
MeshPrimitivePtr targetMesh()
{
    // 707 * 707 quads split in two give 999,698 triangles. The heights stay between 0.9 and 1.1,
    // so the sheet never touches the source at height 0: rays going up meet it and rays going down
    // find nothing.
    return MeshAlgo::triangulate(
        grid(707, [](float x, float y) { return 1.0f + 0.1f * std::sin(7 * x) * std::cos(5 * y); }).get());
}

// The two meshes the benchmarks share. points() returns a reference into the mesh's own data,
// which stays valid as long as the mesh and its "P" do, and it needs "P" to hold V3fVectorData.
struct Workload
{
    MeshPrimitivePtr mesh = source();
    MeshPrimitivePtr target = targetMesh();
    const std::vector<Imath::V3f>& points() const
    {
        return runTimeCast<V3fVectorData>(mesh->variables.at("P").data)->readable();
    }
};

// Built on first use and then shared. Each caller asks for it before its timed loop, so the
// construction is not measured.
const Workload& workload()
{
    static const Workload w;
    return w;
}

void rays(benchmark::State& state, size_t raysPerIteration)
{
    // This counter kind multiplies by the iteration count and divides by the time, so the argument
    // is the number of rays in one pass: 2 million rays in half a second show as 4 million per
    // second.
    state.counters["rays/s"] =
        benchmark::Counter(double(raysPerIteration), benchmark::Counter::kIsIterationInvariantRate);
}

/// The whole operator, method Normal, direction Both: a closest-point query and two rays per vertex.
void shrinkWrapOp(benchmark::State& state)
{
    const Workload& w = workload();
    MeshPrimitiveShrinkWrapOpPtr op = new MeshPrimitiveShrinkWrapOp;
    op->targetMeshParameter()->setValue(w.target);
    // Asks for a copy because the input is the shared workload, which the other benchmarks need
    // unchanged.
    op->copyParameter()->setTypedValue(true);
    op->inputParameter()->setValue(w.mesh);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(op->operate());
    }
    rays(state, 2 * w.points().size());
}
// A single pass already covers about a million vertices, so the iteration count is fixed at one.
BENCHMARK(shrinkWrapOp)->Unit(benchmark::kMillisecond)->Iterations(1);

/// The closest-point queries of method Normal alone.
void closestPoints(benchmark::State& state)
{
    const Workload& w = workload();
    // The evaluator is built on the source mesh and then queried with that mesh's own vertices, so
    // the nearest surface is at distance zero.
    const PrimitiveEvaluatorPtr evaluator = PrimitiveEvaluator::create(MeshAlgo::triangulate(w.mesh.get()));
    // One result object is reused for each query, which keeps allocation out of the loop.
    const PrimitiveEvaluator::ResultPtr result = evaluator->createResult();
    for (auto _ : state)
    {
        for (const Imath::V3f& p : w.points())
        {
            benchmark::DoNotOptimize(evaluator->closestPoint(p, result.get()));
        }
    }
    state.counters["queries/s"] =
        benchmark::Counter(double(w.points().size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(closestPoints)->Unit(benchmark::kMillisecond)->Iterations(1);

/// The operator's rays: up and down from every vertex.
void castRays_Zedra(benchmark::State& state)
{
    const Workload& w = workload();
    const PrimitiveEvaluatorPtr evaluator = PrimitiveEvaluator::create(w.target);
    const PrimitiveEvaluator::ResultPtr result = evaluator->createResult();
    // The largest float serves as the distance limit, so in effect the rays are unbounded, like
    // the infinite tfar given to Embree.
    const float far = std::numeric_limits<float>::max();
    for (auto _ : state)
    {
        for (const Imath::V3f& p : w.points())
        {
            benchmark::DoNotOptimize(
                evaluator->intersectionPoint(p, Imath::V3f(0, 0, -1), result.get(), far));
            benchmark::DoNotOptimize(evaluator->intersectionPoint(p, Imath::V3f(0, 0, 1), result.get(), far));
        }
    }
    rays(state, 2 * w.points().size());
}
BENCHMARK(castRays_Zedra)->Name("castRays/Zedra")->Unit(benchmark::kMillisecond)->Iterations(1);

#ifdef ZEDRA_HAVE_EMBREE
void castRays_Embree(benchmark::State& state)
{
    const Workload& w = workload();
    const auto& p = runTimeCast<V3fVectorData>(w.target->variables.at("P").data)->readable();
    const auto& ids = w.target->vertexIds()->readable();
    // The whole scene is set up before the timed loop, so only the traversal is measured, as with
    // castRays_Zedra.
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), p.size()));
    for (size_t i = 0; i < p.size(); ++i)
    {
        vertices[3 * i] = p[i].x;
        vertices[3 * i + 1] = p[i].y;
        vertices[3 * i + 2] = p[i].z;
    }
    // Three ids make one triangle, so the target must already be triangulated; 6 ids give 2
    // entries.
    auto* triangles = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), ids.size() / 3));
    for (size_t i = 0; i < ids.size(); ++i)
    {
        triangles[i] = unsigned(ids[i]);
    }
    // The order matters: the buffers are filled before the geometry is committed, and the scene is
    // committed last, which builds its search structure. The local geometry handle can be released
    // after attaching because the scene holds its own reference.
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);

    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    const auto cast = [&](const Imath::V3f& origin, float dz)
    {
        // The struct starts uninitialised, so each input field Embree reads has to be set for
        // every ray.
        RTCRayHit hit;
        hit.ray.org_x = origin.x;
        hit.ray.org_y = origin.y;
        hit.ray.org_z = origin.z;
        hit.ray.dir_x = 0;
        hit.ray.dir_y = 0;
        hit.ray.dir_z = dz;
        hit.ray.tnear = 0;
        hit.ray.tfar = std::numeric_limits<float>::infinity();
        hit.ray.mask = ~0u;
        hit.ray.flags = 0;
        hit.ray.time = 0;
        // Embree writes the hit fields only when it finds a hit, so presetting the invalid id is
        // what makes a miss recognisable in the returned value.
        hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        hit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &hit);
        return hit.hit.geomID;
    };
    for (auto _ : state)
    {
        for (const Imath::V3f& origin : w.points())
        {
            benchmark::DoNotOptimize(cast(origin, -1));
            benchmark::DoNotOptimize(cast(origin, 1));
        }
    }
    rays(state, 2 * w.points().size());
    // The scene goes before the device it was created from.
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
}
BENCHMARK(castRays_Embree)->Name("castRays/Embree")->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

// A rotation with a translation that Imath puts in front of it: a point p * matrix is shifted by
// (1, 2, 3) first and then rotated. setEulerAngles overwrites the whole matrix, so calling it
// second would lose the translation.
const Imath::M44f matrix = []
{
    Imath::M44f m;
    m.setEulerAngles(Imath::V3f(0.1f, 0.2f, 0.3f));
    m.translate(Imath::V3f(1, 2, 3));
    return m;
}();

/// "P" and "N" of the source through the operator: a copy of each, then the products.
void transformOp(benchmark::State& state)
{
    const Workload& w = workload();
    TransformOpPtr op = new TransformOp;
    op->copyParameter()->setTypedValue(false);
    op->matrixParameter()->setValue(new M44fData(matrix));
    // With copying turned off above, the operator gets a private mesh to change, and the shared
    // workload keeps its values.
    MeshPrimitivePtr mesh = runTimeCast<MeshPrimitive>(w.mesh->copy());
    for (auto _ : state)
    {
        op->inputParameter()->setValue(mesh);
        benchmark::DoNotOptimize(op->operate());
    }
}
BENCHMARK(transformOp)->Unit(benchmark::kMillisecond);

/// The same products into new arrays by a plain loop.
void transformLoop(benchmark::State& state)
{
    const Workload& w = workload();
    const auto& p = w.points();
    const auto& n = runTimeCast<V3fVectorData>(w.mesh->variables.at("N").data)->readable();
    // Normals take the inverse transpose so that they stay perpendicular to transformed surfaces.
    // It is computed once, outside the timing.
    Imath::M44f normalMatrix = matrix.inverse().transposed();
    for (auto _ : state)
    {
        // New arrays in each pass, so that allocation counts here too.
        std::vector<Imath::V3f> outP(p.size()), outN(n.size());
        for (size_t i = 0; i < p.size(); ++i)
        {
            outP[i] = p[i] * matrix;
        }
        for (size_t i = 0; i < n.size(); ++i)
        {
            // multDirMatrix applies only the 3 x 3 part, so the translation does not affect
            // directions.
            normalMatrix.multDirMatrix(n[i], outN[i]);
        }
        benchmark::DoNotOptimize(outP.data());
        benchmark::DoNotOptimize(outN.data());
    }
}
BENCHMARK(transformLoop)->Unit(benchmark::kMillisecond);

} // namespace

ZEDRA_BENCHMARK_MAIN_WITH_RATIOS();
