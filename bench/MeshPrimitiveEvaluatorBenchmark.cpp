// A closed mesh of about 1M triangles: the evaluator's build (alone, and with the first nearest ray
// hit, which builds the ray tree), closest points, nearest ray hits and the first signed distance
// (which builds the averaged normals), and, when they are installed, the same closest points
// through CGAL's AABB tree and the same rays through CGAL and Embree.

#include "PeerComparison.h"

#include "ZedraScene/MeshPrimitiveEvaluator.h"

#include <tbb/enumerable_thread_specific.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#ifdef ZEDRA_HAVE_CGAL
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>
#endif

#ifdef ZEDRA_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

using namespace ZedraScene;
using Imath::V3f;

namespace
{

// A latitude-longitude sphere of radius 1 with 500 x 1000 quads, closed at the poles: 1M triangles.
constexpr int rings = 500;
constexpr int segments = 1000;
// Length of the point and ray arrays and also the count passed to runQueries; the two must agree
// because the queries index those arrays directly.
constexpr std::size_t numQueries = 200000;

// Shared positions and three ids per triangle. The Zedra, CGAL and Embree versions are all built
// from this one copy, in the same triangle order, so their triangle indices correspond.
struct Sphere
{
    std::vector<V3f> p;
    std::vector<int> ids;
};

// Vertex order is the south pole, then rings 1 to 499 of 1000 points each, then the north pole: 1
// + 499,000 + 1 = 499,002 in all.
const Sphere& sphere()
{
    static const Sphere s = []
    {
        Sphere result;
        result.p.emplace_back(0.0f, 0.0f, -1.0f);
        for (int i = 1; i < rings; ++i)
        {
            // Latitude from just above -pi/2 to just below pi/2; i = 250 is the equator. The poles
            // are left out because a ring there would collapse to 1000 equal points.
            const double phi = M_PI * i / rings - M_PI / 2;
            for (int j = 0; j < segments; ++j)
            {
                const double theta = 2 * M_PI * j / segments;
                result.p.emplace_back(float(std::cos(phi) * std::cos(theta)),
                                      float(std::cos(phi) * std::sin(theta)), float(std::sin(phi)));
            }
        }
        result.p.emplace_back(0.0f, 0.0f, 1.0f);
        const int top = int(result.p.size()) - 1;
        // Index of point j on ring i; the leading 1 skips the south pole. The modulo closes the
        // seam, so ring(1, 1000) is ring(1, 0) = 1 and no vertices are duplicated there.
        const auto ring = [](int i, int j) { return 1 + (i - 1) * segments + (j % segments); };
        for (int j = 0; j < segments; ++j)
        {
            // The two fans around the poles. Their id orders differ so that both wind
            // counterclockwise seen from outside, as the quads below do; averaged normals and
            // signed distances depend on a consistent orientation.
            result.ids.insert(result.ids.end(), {0, ring(1, j + 1), ring(1, j)});
            result.ids.insert(result.ids.end(), {top, ring(rings - 1, j), ring(rings - 1, j + 1)});
        }
        // 498 bands of 1000 quads give 996,000 triangles, and the fans add 2000, for 998,000 in
        // total.
        for (int i = 1; i + 1 < rings; ++i)
        {
            for (int j = 0; j < segments; ++j)
            {
                const int a = ring(i, j), b = ring(i, j + 1), c = ring(i + 1, j), d = ring(i + 1, j + 1);
                // Splits the quad along the diagonal from a to d.
                result.ids.insert(result.ids.end(), {a, b, d, a, d, c});
            }
        }
        return result;
    }();
    return s;
}

// Makes a new mesh with its own arrays on each call; the size array holds a 3 for every triangle.
MeshPrimitivePtr sphereMesh()
{
    const Sphere& s = sphere();
    return new MeshPrimitive(new Zedra::IntVectorData(std::vector<int>(s.ids.size() / 3, 3)),
                             new Zedra::IntVectorData(s.ids), "linear", new Zedra::V3fVectorData(s.p));
}

// One evaluator shared by the closest-point and ray benchmarks, built on first use. Anything it
// builds lazily stays with it for later runs.
const MeshPrimitiveEvaluator& evaluator()
{
    static const MeshPrimitiveEvaluatorPtr e = new MeshPrimitiveEvaluator(sphereMesh());
    return *e;
}

// numQueries points spread evenly over the cube from -extent to extent. The fixed seed repeats the
// same points from run to run, so results stay comparable.
std::vector<V3f> randomPoints(unsigned seed, float extent)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-extent, extent);
    std::vector<V3f> points(numQueries);
    for (V3f& p : points)
    {
        p = V3f(coordinate(random), coordinate(random), coordinate(random));
    }
    return points;
}

// Points in a shell from just inside the surface to half a radius outside it. (Near the centre
// every triangle is about equally far, which defeats any tree.)
const std::vector<V3f>& closestQueries()
{
    static const std::vector<V3f> q = []
    {
        std::vector<V3f> points = randomPoints(3, 1.0f);
        // A separate generator with another seed keeps the radii independent of the directions.
        std::mt19937 random(4);
        std::uniform_real_distribution<float> radius(0.8f, 1.5f);
        for (V3f& p : points)
        {
            // Keeps only the direction of the random point and gives it a new length between 0.8
            // and 1.5.
            p = p.normalized() * radius(random);
        }
        return points;
    }();
    return q;
}

// Rays from outside the sphere towards a random point inside it: incoherent, and most hit.
struct Rays
{
    std::vector<V3f> origins;
    std::vector<V3f> directions;
};

const Rays& rays()
{
    static const Rays r = []
    {
        Rays result;
        result.origins = randomPoints(5, 3.0f);
        // The seed must differ from that of the origins. With equal seeds each target would be a
        // scaled-down copy of its origin, and every ray would aim straight through the centre. The
        // targets fill a cube whose corners lie 0.8 * sqrt(3), about 1.39, from the centre, so a
        // few fall outside the sphere and some rays can miss.
        const std::vector<V3f> targets = randomPoints(7, 0.8f);
        for (std::size_t i = 0; i < numQueries; ++i)
        {
            // Moves the origin onto the sphere of radius 3, and the direction is computed from
            // that moved origin, so this line must come first.
            result.origins[i] = result.origins[i].normalized() * 3.0f;
            result.directions.push_back((targets[i] - result.origins[i]).normalized());
        }
        return result;
    }();
    return r;
}

void buildZedra(benchmark::State& state)
{
    MeshPrimitivePtr mesh = sphereMesh();
    for (auto _ : state)
    {
        // A new evaluator for each pass, because a reused one would already hold its tree.
        // Wall-clock time is reported, so work done on other threads is counted by how long it
        // takes, not by the calling thread's share.
        MeshPrimitiveEvaluatorPtr e = new MeshPrimitiveEvaluator(mesh);
        benchmark::DoNotOptimize(e->triangleBoundTree());
    }
}
BENCHMARK(buildZedra)->Name("MeshBuild/Zedra")->Unit(benchmark::kMillisecond)->UseRealTime();

// The tree for nearest ray hits is built on the first such query: the build and that query.
void buildForRaysZedra(benchmark::State& state)
{
    MeshPrimitivePtr mesh = sphereMesh();
    for (auto _ : state)
    {
        // The evaluator has to be new here as well: a second query on the same one would find the
        // ray tree already built.
        MeshPrimitiveEvaluatorPtr e = new MeshPrimitiveEvaluator(mesh);
        PrimitiveEvaluator::ResultPtr result = e->createResult();
        // Starts 3 above the centre and points down at the north pole, 2 units away, so the one
        // query that triggers the build also has something to hit.
        benchmark::DoNotOptimize(e->intersectionPoint(V3f(0, 0, 3), V3f(0, 0, -1), result.get()));
    }
}
BENCHMARK(buildForRaysZedra)->Name("MeshBuildForRays/Zedra")->Unit(benchmark::kMillisecond)->UseRealTime();

void averageNormalsZedra(benchmark::State& state)
{
    MeshPrimitivePtr mesh = sphereMesh();
    for (auto _ : state)
    {
        // Construction is kept out of the measurement, yet each pass needs a new evaluator whose
        // normals have not been computed.
        state.PauseTiming();
        MeshPrimitiveEvaluatorPtr e = new MeshPrimitiveEvaluator(mesh);
        state.ResumeTiming();
        e->calculateAverageNormals();
    }
}
BENCHMARK(averageNormalsZedra)
    ->Name("MeshAverageNormals/Zedra")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void closestZedra(benchmark::State& state)
{
    const MeshPrimitiveEvaluator& e = evaluator();
    const std::vector<V3f>& q = closestQueries();
    // A query writes its answer into the result object, so threads cannot share one. Each thread
    // gets its own from createResult() the first time it calls local().
    tbb::enumerable_thread_specific<PrimitiveEvaluator::ResultPtr> results([&] { return e.createResult(); });
    ZedraBench::runQueries(state, numQueries,
                           [&](std::size_t i)
                           {
                               PrimitiveEvaluator::Result* result = results.local().get();
                               e.closestPoint(q[i], result);
                               // Hands back the index of the triangle found, as the CGAL version
                               // does. The downcast relies on the result having come from this
                               // evaluator's createResult().
                               return static_cast<std::size_t>(
                                   static_cast<MeshPrimitiveEvaluator::Result*>(result)->triangleIndex());
                           });
}
BENCHMARK(closestZedra)->Name("MeshClosestPoint/Zedra")->Apply(ZedraBench::oneAndAllThreads);

void rayZedra(benchmark::State& state)
{
    const MeshPrimitiveEvaluator& e = evaluator();
    const Rays& r = rays();
    tbb::enumerable_thread_specific<PrimitiveEvaluator::ResultPtr> results([&] { return e.createResult(); });
    // Builds the ray tree before the timing starts.
    e.intersectionPoint(r.origins[0], r.directions[0], results.local().get());
    ZedraBench::runQueries(
        state, numQueries,
        [&](std::size_t i)
        {
            PrimitiveEvaluator::Result* result = results.local().get();
            // A miss returns 0, the same as a hit on triangle 0, so the value is not a test for a
            // hit. The index is read only after a hit.
            return e.intersectionPoint(r.origins[i], r.directions[i], result)
                       ? static_cast<std::size_t>(
                             static_cast<MeshPrimitiveEvaluator::Result*>(result)->triangleIndex())
                       : 0;
        });
}
BENCHMARK(rayZedra)->Name("MeshNearestRay/Zedra")->Apply(ZedraBench::oneAndAllThreads);

#ifdef ZEDRA_HAVE_CGAL

using Kernel = CGAL::Simple_cartesian<double>;
using Triangles = std::vector<Kernel::Triangle_3>;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, Triangles::const_iterator>;
using CGALTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

// The sphere's triangles as CGAL objects in double precision. The tree's primitives are iterators
// into this vector, so it must outlive the tree and must not be changed afterwards.
const Triangles& cgalTriangles()
{
    static const Triangles t = []
    {
        const Sphere& s = sphere();
        Triangles result;
        const auto point = [&](int id) { return Kernel::Point_3(s.p[id].x, s.p[id].y, s.p[id].z); };
        for (std::size_t i = 0; i < s.ids.size(); i += 3)
        {
            result.emplace_back(point(s.ids[i]), point(s.ids[i + 1]), point(s.ids[i + 2]));
        }
        return result;
    }();
    return t;
}

const CGALTree& cgalTree()
{
    // Held through a pointer that is not deleted, so the tree is never torn down at exit and the
    // order relative to the triangle vector does not matter.
    static const CGALTree* tree = []
    {
        CGALTree* t = new CGALTree(cgalTriangles().begin(), cgalTriangles().end());
        // CGAL would otherwise build the tree on the first query. Building it here, together with
        // the extra structure that speeds up distance queries, keeps that work out of the timed
        // queries.
        t->build();
        t->accelerate_distance_queries();
        return t;
    }();
    return *tree;
}

void buildCGAL(benchmark::State& state)
{
    const Triangles& triangles = cgalTriangles();
    for (auto _ : state)
    {
        // Only the tree and its distance structure are timed; converting the triangles happened
        // before the loop.
        CGALTree tree(triangles.begin(), triangles.end());
        tree.build();
        tree.accelerate_distance_queries();
        benchmark::DoNotOptimize(tree.size());
    }
}
BENCHMARK(buildCGAL)->Name("MeshBuild/CGAL")->Unit(benchmark::kMillisecond)->UseRealTime();

void closestCGAL(benchmark::State& state)
{
    const CGALTree& tree = cgalTree();
    const std::vector<V3f>& q = closestQueries();
    const Triangles::const_iterator first = cgalTriangles().begin();
    ZedraBench::runQueries(state, numQueries,
                           [&](std::size_t i)
                           {
                               const auto hit =
                                   tree.closest_point_and_primitive(Kernel::Point_3(q[i].x, q[i].y, q[i].z));
                               // The primitive id is an iterator into the triangle vector, so
                               // subtracting the start gives an index: first + 42 becomes 42.
                               return static_cast<std::size_t>(hit.second - first);
                           });
}
BENCHMARK(closestCGAL)->Name("MeshClosestPoint/CGAL")->Apply(ZedraBench::oneAndAllThreads);

void rayCGAL(benchmark::State& state)
{
    const CGALTree& tree = cgalTree();
    const Rays& r = rays();
    const Triangles::const_iterator first = cgalTriangles().begin();
    ZedraBench::runQueries(state, numQueries,
                           [&](std::size_t i)
                           {
                               const V3f& o = r.origins[i];
                               const V3f& d = r.directions[i];
                               const Kernel::Ray_3 ray(Kernel::Point_3(o.x, o.y, o.z),
                                                       Kernel::Vector_3(d.x, d.y, d.z));
                               // Returns the primitive nearest to the ray's origin, or an empty
                               // optional for a miss, which becomes 0 as in rayZedra.
                               const auto hit = tree.first_intersected_primitive(ray);
                               return hit ? static_cast<std::size_t>(*hit - first) : 0;
                           });
}
BENCHMARK(rayCGAL)->Name("MeshNearestRay/CGAL")->Apply(ZedraBench::oneAndAllThreads);

#endif

#ifdef ZEDRA_HAVE_EMBREE

// Owns an Embree device and a committed scene of the sphere, and releases both when it is
// destroyed. It must not be copied, since each copy would release the same handles.
struct EmbreeScene
{
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;

    EmbreeScene()
    {
        const Sphere& s = sphere();
        device = rtcNewDevice(nullptr);
        scene = rtcNewScene(device);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        // The buffer belongs to Embree, with 12 bytes per vertex, so the coordinates are copied in
        // and the sphere's arrays are not referenced later.
        float* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), s.p.size()));
        for (std::size_t i = 0; i < s.p.size(); ++i)
        {
            vertices[3 * i] = s.p[i].x;
            vertices[3 * i + 1] = s.p[i].y;
            vertices[3 * i + 2] = s.p[i].z;
        }
        // Triangles are written in the sphere's own order, so the primID of a hit is the same
        // index the other libraries report.
        unsigned* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), s.ids.size() / 3));
        for (std::size_t i = 0; i < s.ids.size(); ++i)
        {
            indices[i] = unsigned(s.ids[i]);
        }
        // The geometry is committed after its buffers are filled and before the scene is;
        // committing the scene builds the tree. Releasing the handle drops only the local
        // reference, as the scene keeps its own.
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(scene);
    }
    ~EmbreeScene()
    {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
};

void buildEmbree(benchmark::State& state)
{
    // Generates the sphere now; otherwise the first timed pass would include it.
    sphere();
    for (auto _ : state)
    {
        // Covers the device, the copy into Embree's buffers and the tree build, and also the
        // release at the end of each pass.
        EmbreeScene scene;
        benchmark::DoNotOptimize(scene.scene);
    }
}
BENCHMARK(buildEmbree)->Name("MeshBuild/Embree")->Unit(benchmark::kMillisecond)->UseRealTime();
// The same function registered under a second name, so that it has a counterpart for both Zedra
// builds: Embree's single tree is what its ray queries use.
BENCHMARK(buildEmbree)->Name("MeshBuildForRays/Embree")->Unit(benchmark::kMillisecond)->UseRealTime();

void rayEmbree(benchmark::State& state)
{
    // Built on the first call, before runQueries, and kept for later runs of this benchmark.
    static const EmbreeScene scene;
    const Rays& r = rays();
    ZedraBench::runQueries(state, numQueries,
                           [&](std::size_t i)
                           {
                               // Context and ray are local to the query, so concurrent queries
                               // share only the committed scene, which they just read.
                               RTCIntersectContext context;
                               rtcInitIntersectContext(&context);
                               RTCRayHit rayHit;
                               rayHit.ray.org_x = r.origins[i].x;
                               rayHit.ray.org_y = r.origins[i].y;
                               rayHit.ray.org_z = r.origins[i].z;
                               rayHit.ray.dir_x = r.directions[i].x;
                               rayHit.ray.dir_y = r.directions[i].y;
                               rayHit.ray.dir_z = r.directions[i].z;
                               rayHit.ray.tnear = 0.0f;
                               rayHit.ray.tfar = std::numeric_limits<float>::infinity();
                               rayHit.ray.mask = ~0u;
                               rayHit.ray.flags = 0;
                               rayHit.ray.time = 0.0f;
                               // Must be reset for each ray: Embree leaves it alone on a miss, and
                               // the test below depends on that. primID is meaningful only after a
                               // hit.
                               rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                               rayHit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
                               rtcIntersect1(scene.scene, &context, &rayHit);
                               return rayHit.hit.geomID == RTC_INVALID_GEOMETRY_ID
                                          ? std::size_t(0)
                                          : std::size_t(rayHit.hit.primID);
                           });
}
BENCHMARK(rayEmbree)->Name("MeshNearestRay/Embree")->Apply(ZedraBench::oneAndAllThreads);

#endif

} // namespace

ZEDRA_BENCHMARK_MAIN_WITH_RATIOS();
