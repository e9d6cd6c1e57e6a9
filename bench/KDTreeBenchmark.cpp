// Builds a k-d tree over 1M random points and answers nearest-neighbour queries, through the
// library's tree and, when it is installed, through nanoflann with the same leaf size. Three query
// sets: "KDTreeNearest", uniform queries in the unit cube holding a uniform cloud;
// "KDTreeNearestOffCloud", queries on a sphere of radius 3 around that cube, so every one lies
// away from the cloud; "KDTreeNearestClustered", uniform queries in the cube over a cloud gathered
// in 50 tight clusters, so most queries fall in the empty space between them.

#include "PeerComparison.h"

#include "Zedra/KDTree.h"

#include <Imath/ImathVec.h>

#include <limits>
#include <random>
#include <vector>

#ifdef ZEDRA_HAVE_NANOFLANN
#include <nanoflann.hpp>
#endif

using Imath::V3f;

namespace
{

// The query count is passed to every runQueries call here, so both libraries answer the same
// million queries.
constexpr std::size_t numPoints = 1000000;
constexpr std::size_t numQueries = 1000000;

// A fixed seed makes the sequence repeatable from run to run. Callers pass different seeds (1 for
// the cloud, 2 and 5 for queries, 3 for cluster centres); reusing the cloud's seed for queries
// would place each query exactly on a cloud point.
std::vector<V3f> randomPoints(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(0.0f, 1.0f);
    std::vector<V3f> points(count);
    for (V3f& p : points)
    {
        p = V3f(coordinate(random), coordinate(random), coordinate(random));
    }
    return points;
}

const std::vector<V3f>& points()
{
    // Built on the first call and kept until the program ends. Trees hold iterators or pointers
    // into this vector, so it must not be resized or replaced.
    static const std::vector<V3f> p = randomPoints(numPoints, 1);
    return p;
}

const std::vector<V3f>& clusteredPoints()
{
    static const std::vector<V3f> p = []
    {
        // Fifty centres share a million points, about 20,000 each. The offsets have a standard
        // deviation of 0.01 per axis, so points near a face of the cube can fall slightly outside
        // it.
        const std::vector<V3f> centres = randomPoints(50, 3);
        std::mt19937 random(4);
        std::normal_distribution<float> offset(0.0f, 0.01f);
        // Both bounds are inclusive, hence size() - 1: indices run from 0 to 49.
        std::uniform_int_distribution<std::size_t> cluster(0, centres.size() - 1);
        std::vector<V3f> result(numPoints);
        for (V3f& v : result)
        {
            v = centres[cluster(random)] + V3f(offset(random), offset(random), offset(random));
        }
        return result;
    }();
    return p;
}

enum QuerySet
{
    Uniform,
    OffCloud,
    Clustered
};

const std::vector<V3f>& queries(QuerySet set)
{
    // Both query sets are built on the first call, whichever one is asked for. The benchmarks call
    // this before runQueries, which keeps the generation out of the query loop.
    static const std::vector<V3f> uniform = randomPoints(numQueries, 2);
    static const std::vector<V3f> offCloud = []
    {
        std::vector<V3f> q = randomPoints(numQueries, 5);
        for (V3f& v : q)
        {
            // Pushes each point out from the cube's centre: (1, 0.5, 0.5) has direction (1, 0, 0)
            // and lands at (3.5, 0.5, 0.5). The cube's corners are about 0.87 from the centre, so
            // the cloud stays at least 2.13 away.
            v = V3f(0.5f) + (v - V3f(0.5f)).normalized() * 3.0f;
        }
        return q;
    }();
    // Clustered reuses the uniform queries; only its cloud differs.
    return set == OffCloud ? offCloud : uniform;
}

const std::vector<V3f>& cloud(QuerySet set)
{
    return set == Clustered ? clusteredPoints() : points();
}

using Tree = Zedra::KDTree<std::vector<V3f>::const_iterator>;

// The argument is the leaf size, read back through state.range(0) by both build benchmarks.
void leafSizes(benchmark::internal::Benchmark* b)
{
    b->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void buildZedra(benchmark::State& state)
{
    const std::vector<V3f>& p = points();
    for (auto _ : state)
    {
        // The tree is local to the iteration, so its destruction is timed along with its
        // construction.
        Tree tree(p.begin(), p.end(), static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(tree.numNodes());
    }
}
BENCHMARK(buildZedra)->Name("KDTreeBuild/Zedra")->Apply(leafSizes);

void queryZedra(benchmark::State& state, QuerySet set)
{
    const std::vector<V3f>& p = cloud(set);
    const std::vector<V3f>& q = queries(set);
    // Leaf size 4 must match the one given to nanoflann in queryNanoflann, or the query times no
    // longer compare like with like.
    const Tree tree(p.begin(), p.end(), 4);
    ZedraBench::runQueries(state, numQueries,
                           [&](std::size_t i)
                           {
                               auto closest = tree.lastPoint();
                               // The largest float lets any real candidate replace the starting
                               // value.
                               float best = std::numeric_limits<float>::max();
                               tree.nearestNeighbourWalk(Tree::rootIndex(), q[i], closest, best);
                               // The subtraction gives an index only because the tree was built
                               // from iterators of this same vector.
                               return static_cast<std::size_t>(closest - p.begin());
                           });
}
BENCHMARK_CAPTURE(queryZedra, uniform, Uniform)
    ->Name("KDTreeNearest/Zedra")
    ->Apply(ZedraBench::oneAndAllThreads);
BENCHMARK_CAPTURE(queryZedra, offCloud, OffCloud)
    ->Name("KDTreeNearestOffCloud/Zedra")
    ->Apply(ZedraBench::oneAndAllThreads);
BENCHMARK_CAPTURE(queryZedra, clustered, Clustered)
    ->Name("KDTreeNearestClustered/Zedra")
    ->Apply(ZedraBench::oneAndAllThreads);

#ifdef ZEDRA_HAVE_NANOFLANN

// The interface through which nanoflann reads points. It holds a pointer and copies nothing, so
// the vector must outlive it.
struct PointCloud
{
    const std::vector<V3f>* points;
    std::size_t kdtree_get_point_count() const { return points->size(); }
    float kdtree_get_pt(std::size_t i, std::size_t dim) const { return (*points)[i][dim]; }
    // Returning false tells nanoflann to compute the bounding box itself.
    template <typename Box> bool kdtree_get_bbox(Box&) const { return false; }
};

using NanoTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, PointCloud>,
                                                     PointCloud, 3, std::size_t>;

void buildNanoflann(benchmark::State& state)
{
    const PointCloud cloud{&points()};
    for (auto _ : state)
    {
        NanoTree tree(3, cloud,
                      nanoflann::KDTreeSingleIndexAdaptorParams(static_cast<std::size_t>(state.range(0))));
        benchmark::DoNotOptimize(tree.root_node);
    }
}
BENCHMARK(buildNanoflann)->Name("KDTreeBuild/nanoflann")->Apply(leafSizes);

void queryNanoflann(benchmark::State& state, QuerySet set)
{
    // Declared before the tree because nanoflann keeps a reference to it; it must be destroyed
    // after the tree.
    const PointCloud data{&cloud(set)};
    const std::vector<V3f>& q = queries(set);
    const NanoTree tree(3, data, nanoflann::KDTreeSingleIndexAdaptorParams(4));
    ZedraBench::runQueries(state, numQueries,
                           [&](std::size_t i)
                           {
                               std::size_t index = 0;
                               float distance2 = 0.0f;
                               // Passes the query as three consecutive floats starting at x and
                               // asks for one neighbour. The distance comes back squared.
                               tree.knnSearch(&q[i].x, 1, &index, &distance2);
                               return index;
                           });
}
BENCHMARK_CAPTURE(queryNanoflann, uniform, Uniform)
    ->Name("KDTreeNearest/nanoflann")
    ->Apply(ZedraBench::oneAndAllThreads);
BENCHMARK_CAPTURE(queryNanoflann, offCloud, OffCloud)
    ->Name("KDTreeNearestOffCloud/nanoflann")
    ->Apply(ZedraBench::oneAndAllThreads);
BENCHMARK_CAPTURE(queryNanoflann, clustered, Clustered)
    ->Name("KDTreeNearestClustered/nanoflann")
    ->Apply(ZedraBench::oneAndAllThreads);

#endif

} // namespace

ZEDRA_BENCHMARK_MAIN_WITH_RATIOS();
