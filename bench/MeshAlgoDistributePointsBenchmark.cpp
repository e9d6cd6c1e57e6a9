// Point distribution over a displaced, unevenly uv-mapped grid of 100k quads (200k triangles once
// triangulated), at a density that gives about 1M points, on one thread and on all. The preparation
// steps (triangulation, areas, the evaluator's construction) are timed apart as well. With CGAL,
// the same program draws the same number of random uniform samples with
// `PMP::sample_triangle_mesh`, which compares throughput only: its points are not blue noise, and
// it runs on one thread whatever the setting.

#include "PeerComparison.h"

#include "ZedraScene/MeshAlgo.h"
#include "ZedraScene/MeshPrimitiveEvaluator.h"

#include "Zedra/TypedData.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <benchmark/benchmark.h>

#ifdef ZEDRA_HAVE_CGAL
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#endif

#include <cmath>
#include <memory>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

constexpr int quadsPerSide = 316;
constexpr double targetPoints = 1.0e6;

/// A grid of 316 x 316 quads over [0, 100]^2, displaced by a few waves, with FaceVarying uvs that
/// stretch it unevenly over 8 x 8 cells.
MeshPrimitivePtr makeMesh()
{
    const int n = quadsPerSide, row = n + 1;
    std::vector<int> ids;
    for (int y = 0; y < n; ++y)
    {
        for (int x = 0; x < n; ++x)
        {
            const int v = y * row + x;
            ids.insert(ids.end(), {v, v + 1, v + row + 1, v + row});
        }
    }
    std::vector<Imath::V3f> p;
    std::vector<Imath::V2f> uv;
    for (int y = 0; y < row; ++y)
    {
        for (int x = 0; x < row; ++x)
        {
            const float s = float(x) / float(n), t = float(y) / float(n);
            p.emplace_back(100.0f * s, 100.0f * t, 4.0f * std::sin(9.0f * s) * std::cos(7.0f * t));
            uv.emplace_back(8.0f * s * (0.5f + 0.5f * s), 8.0f * t * (0.7f + 0.3f * t));
        }
    }
    MeshPrimitivePtr mesh = new MeshPrimitive(new IntVectorData(std::vector<int>(size_t(n) * n, 4)),
                                              new IntVectorData(ids), "linear", new V3fVectorData(p));
    std::vector<Imath::V2f> faceVarying;
    faceVarying.reserve(ids.size());
    for (int id : ids)
    {
        faceVarying.push_back(uv[id]);
    }
    mesh->variables["uv"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, new V2fVectorData(faceVarying));
    return mesh;
}

const MeshPrimitive* mesh()
{
    static const MeshPrimitivePtr m = makeMesh();
    return m.get();
}

const MeshPrimitive* triangles()
{
    static const MeshPrimitivePtr t = MeshAlgo::triangulate(mesh());
    return t.get();
}

double surfaceArea()
{
    static const double area = []
    {
        double sum = 0.0;
        // Held here: a range over the readable vector of the temporary would outlive its data.
        const PrimitiveVariable areas = MeshAlgo::calculateFaceArea(mesh(), "P");
        for (float a : static_cast<const FloatVectorData*>(areas.data.get())->readable())
        {
            sum += a;
        }
        return sum;
    }();
    return area;
}

float density()
{
    return float(targetPoints / surfaceArea());
}

/// The thread count of argument 0: 0 for all.
std::unique_ptr<tbb::global_control> limitThreads(const benchmark::State& state)
{
    const int threads = int(state.range(0));
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                 threads ? threads : tbb::info::default_concurrency());
}

void distributePoints(benchmark::State& state)
{
    const MeshPrimitive* m = mesh();
    const float d = density();
    const auto limit = limitThreads(state);
    size_t points = 0;
    for (auto _ : state)
    {
        PointsPrimitivePtr result = MeshAlgo::distributePoints(m, d, Imath::V2f(0.0f), "density", "uv", "P");
        points = result->getNumPoints();
        benchmark::DoNotOptimize(result);
    }
    state.counters["points"] = double(points);
    state.SetItemsProcessed(state.iterations() * int64_t(points));
}

void triangulate(benchmark::State& state)
{
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(MeshAlgo::triangulate(mesh()));
    }
}

void faceAndTextureAreas(benchmark::State& state)
{
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(MeshAlgo::calculateFaceArea(triangles(), "P").data);
        benchmark::DoNotOptimize(MeshAlgo::calculateFaceTextureArea(triangles(), "uv", "P").data);
    }
}

void evaluatorConstruction(benchmark::State& state)
{
    for (auto _ : state)
    {
        MeshPrimitiveEvaluatorPtr evaluator = new MeshPrimitiveEvaluator(triangles());
        benchmark::DoNotOptimize(evaluator);
    }
}

} // namespace

// Argument: the thread count, 0 for all.
BENCHMARK(distributePoints)
    ->Name("DistributePoints/Zedra")
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(triangulate)->Name("Preparation/Triangulate")->Unit(benchmark::kMillisecond);
BENCHMARK(faceAndTextureAreas)->Name("Preparation/FaceAndTextureAreas")->Unit(benchmark::kMillisecond);
BENCHMARK(evaluatorConstruction)->Name("Preparation/EvaluatorConstruction")->Unit(benchmark::kMillisecond);

#ifdef ZEDRA_HAVE_CGAL

namespace
{

using Kernel = CGAL::Simple_cartesian<double>;
using CGALMesh = CGAL::Surface_mesh<Kernel::Point_3>;

void cgalSampleTriangleMesh(benchmark::State& state)
{
    // The same triangles, built outside the timing.
    CGALMesh cgalMesh;
    const std::vector<Imath::V3f>& p =
        triangles()->variableData<V3fVectorData>("P", PrimitiveVariable::Vertex)->readable();
    std::vector<CGALMesh::Vertex_index> vertices;
    for (const Imath::V3f& v : p)
    {
        vertices.push_back(cgalMesh.add_vertex(Kernel::Point_3(v.x, v.y, v.z)));
    }
    const std::vector<int>& ids = triangles()->vertexIds()->readable();
    for (size_t i = 0; i < ids.size(); i += 3)
    {
        cgalMesh.add_face(vertices[ids[i]], vertices[ids[i + 1]], vertices[ids[i + 2]]);
    }
    // As many points as ours makes.
    const size_t count =
        MeshAlgo::distributePoints(mesh(), density(), Imath::V2f(0.0f), "density", "uv", "P")->getNumPoints();
    const auto limit = limitThreads(state);
    for (auto _ : state)
    {
        std::vector<Kernel::Point_3> points;
        points.reserve(count);
        CGAL::Polygon_mesh_processing::sample_triangle_mesh(
            cgalMesh, std::back_inserter(points),
            CGAL::parameters::use_random_uniform_sampling(true)
                .number_of_points_on_faces(count)
                .do_sample_vertices(false)
                .do_sample_edges(false)
                .random_seed(7));
        benchmark::DoNotOptimize(points.data());
    }
    state.counters["points"] = double(count);
    state.SetItemsProcessed(state.iterations() * int64_t(count));
}

} // namespace

// Sequential whatever the argument; both are registered so that each of ours has its twin.
BENCHMARK(cgalSampleTriangleMesh)
    ->Name("DistributePoints/CGAL")
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#endif

ZEDRA_BENCHMARK_MAIN_WITH_RATIOS();
