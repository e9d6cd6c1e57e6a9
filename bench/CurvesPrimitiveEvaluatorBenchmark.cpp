// Closest-point queries on the curves evaluator, on one thread and on all.

#include "PeerComparison.h"

#include "ZedraScene/CurvesPrimitiveEvaluator.h"

#include "Zedra/TypedData.h"

#include <tbb/enumerable_thread_specific.h>

#include <random>
#include <vector>

using namespace ZedraScene;
using Imath::V3f;

namespace
{

// The scene has 4000 * 16 = 64,000 vertices, and one pass asks 200,000 points of it.
constexpr std::size_t numQueries = 200000;
constexpr int numCurves = 4000;
constexpr int verticesPerCurve = 16;

// Random walks in the unit cube, cubic B-splines: the tree is built over their straight pieces.
const CurvesPrimitiveEvaluator& evaluator()
{
    static const CurvesPrimitiveEvaluatorPtr e = []
    {
        // The fixed seed gives the same curves on every run, so timings from different runs can be
        // compared.
        std::mt19937 random(1);
        std::uniform_real_distribution<float> start(-1.0f, 1.0f);
        std::uniform_real_distribution<float> step(-0.05f, 0.05f);
        std::vector<int> counts(numCurves, verticesPerCurve);
        std::vector<V3f> p;
        p.reserve(std::size_t(numCurves) * verticesPerCurve);
        for (int c = 0; c < numCurves; ++c)
        {
            V3f x(start(random), start(random), start(random));
            for (int v = 0; v < verticesPerCurve; ++v)
            {
                // The vertex is stored before the step, so each walk begins at its random start.
                // The 15 steps between first and last vertex move it at most 15 * 0.05 = 0.75
                // along an axis, which keeps curves short but lets some leave the cube.
                p.push_back(x);
                x += V3f(step(random), step(random), step(random));
            }
        }
        CurvesPrimitivePtr curves =
            new CurvesPrimitive(new Zedra::IntVectorData(std::move(counts)), Zedra::CubicBasisf::bSpline(),
                                false, new Zedra::V3fVectorData(std::move(p)));
        CurvesPrimitiveEvaluatorPtr result = new CurvesPrimitiveEvaluator(curves);
        // The tree is built on the first query: outside the timings.
        PrimitiveEvaluator::ResultPtr first = result->createResult();
        result->closestPoint(V3f(0.0f), first.get());
        return result;
    }();
    return *e;
}

const std::vector<V3f>& queries()
{
    static const std::vector<V3f> q = []
    {
        std::mt19937 random(2);
        // The range is wider than the cube of the starts, so queries fall both among the curves
        // and outside: about 1 - (1 / 1.2)^3, or 42%, lie beyond the cube.
        std::uniform_real_distribution<float> coordinate(-1.2f, 1.2f);
        std::vector<V3f> points(numQueries);
        for (V3f& p : points)
        {
            p = V3f(coordinate(random), coordinate(random), coordinate(random));
        }
        return points;
    }();
    return q;
}

void closestZedra(benchmark::State& state)
{
    // Fetched before the queries run, so that the curves, the tree and the points are all made
    // outside the timing.
    const CurvesPrimitiveEvaluator& e = evaluator();
    const std::vector<V3f>& q = queries();
    // A query writes into its result, so threads must not share one. Each thread gets its own on
    // its first call to local() and reuses it for later queries, which avoids an allocation per
    // query.
    tbb::enumerable_thread_specific<PrimitiveEvaluator::ResultPtr> results([&] { return e.createResult(); });
    ZedraBench::runQueries(state, numQueries,
                           [&](std::size_t i)
                           {
                               PrimitiveEvaluator::Result* result = results.local().get();
                               e.closestPoint(q[i], result);
                               // The downcast relies on the result having been created by this
                               // same evaluator.
                               return static_cast<std::size_t>(
                                   static_cast<CurvesPrimitiveEvaluator::Result*>(result)->curveIndex());
                           });
}
BENCHMARK(closestZedra)->Name("CurvesClosestPoint/Zedra")->Apply(ZedraBench::oneAndAllThreads);

} // namespace

ZEDRA_BENCHMARK_MAIN_WITH_RATIOS();
