// Curves deletion, segmentation and end-point multiplicity on 1M linear curves of 8 vertices.
// No packaged library does this work, so each runs beside a plain baseline over the same arrays
// in the same program: a single-pass gather for deletion, a single-pass bucketing for
// segmentation. End-point multiplicity runs on one thread and on all, against its own same-basis
// copy.

#include "PeerComparison.h"

#include "ZedraScene/CurvesAlgo.h"

#include "Zedra/TypedData.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

// With 8 vertices per curve every Vertex array holds 8,000,000 elements. A linear curve of 8
// vertices has 7 segments and so 8 Varying values as well; the baselines below rely on the two
// sizes being equal.
constexpr size_t numCurves = 1000000;
constexpr int verticesPerCurve = 8;

/// The curves with six variables: Vertex "P" (V3f) and "Cs" (Color3f), Varying "width", Uniform
/// "key" (curve number modulo `keys`), an indexed Uniform "name" of 1000 strings and a Constant.
CurvesPrimitivePtr makeCurves(int keys)
{
    const size_t numVertices = numCurves * verticesPerCurve;
    CurvesPrimitivePtr curves =
        new CurvesPrimitive(new IntVectorData(std::vector<int>(numCurves, verticesPerCurve)));
    std::vector<Imath::V3f> p(numVertices);
    std::vector<Imath::Color3f> cs(numVertices);
    for (size_t v = 0; v < numVertices; ++v)
    {
        // The remainder is the vertex within its curve and the quotient is the curve: v = 19 is
        // vertex 3 of curve 2, at (3, 2, 0).
        p[v] = Imath::V3f(float(v % verticesPerCurve), float(v / verticesPerCurve), 0.0f);
        cs[v] = Imath::Color3f(float(v % 3));
    }
    curves->variables["P"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData(std::move(p), GeometricData::Point));
    curves->variables["Cs"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new Color3fVectorData(std::move(cs)));
    curves->variables["width"] = PrimitiveVariable(
        PrimitiveVariable::Varying,
        new FloatVectorData(std::vector<float>(curves->variableSize(PrimitiveVariable::Varying), 0.5f)));
    std::vector<int> key(numCurves), nameIndex(numCurves);
    for (size_t c = 0; c < numCurves; ++c)
    {
        // Keys go round robin, so with more than one key neighbouring curves always fall in
        // different segments, and each segment has to be collected from runs one curve long. With
        // 16 keys, curve 17 has key 1.
        key[c] = int(c % size_t(keys));
        // 7 and 1000 share no factor, so any 1000 successive curves use every name once, in a
        // scattered order: curve 143 takes name 1001 % 1000 = 1. The indices reach 999, so the
        // list below needs all 1000 names.
        nameIndex[c] = int((c * 7) % 1000);
    }
    curves->variables["key"] =
        PrimitiveVariable(PrimitiveVariable::Uniform, new IntVectorData(std::move(key)));
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i)
    {
        names.push_back("name" + std::to_string(i));
    }
    curves->variables["name"] = PrimitiveVariable(PrimitiveVariable::Uniform, new StringVectorData(names),
                                                  new IntVectorData(std::move(nameIndex)));
    curves->variables["constant"] = PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(1.0f));
    return curves;
}

/// The curves keyed by `keys` values; all but "key" share their arrays with one set of curves.
const CurvesPrimitive* curvesWithKeys(int keys)
{
    // Both statics are filled on first use and live until the program ends, which keeps the raw
    // pointers handed out valid. Adding a key count to the map does not move the entries already
    // there.
    static const CurvesPrimitivePtr base = makeCurves(16);
    static std::map<int, CurvesPrimitivePtr> cache;
    CurvesPrimitivePtr& curves = cache[keys];
    if (!curves)
    {
        // The new "key" goes into this copy only, so the base and the other cached sets keep
        // theirs.
        curves = base->copy();
        std::vector<int> key(numCurves);
        for (size_t c = 0; c < numCurves; ++c)
        {
            key[c] = int(c % size_t(keys));
        }
        curves->variables["key"] =
            PrimitiveVariable(PrimitiveVariable::Uniform, new IntVectorData(std::move(key)));
    }
    return curves.get();
}

// Caps TBB for as long as the caller keeps the returned object. It must be held in a named
// variable across the timed loop, since a discarded result would lift the cap at once.
std::unique_ptr<tbb::global_control> limitThreads(int threads)
{
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                 threads ? threads : tbb::info::default_concurrency());
}

/// Every other curve.
PrimitiveVariable halfTheCurves()
{
    std::vector<int> flags(numCurves);
    for (size_t c = 0; c < numCurves; ++c)
    {
        // Odd curves get 1 and even ones 0, so 500,000 curves are flagged for deletion.
        flags[c] = int(c % 2);
    }
    return PrimitiveVariable(PrimitiveVariable::Uniform, new IntVectorData(std::move(flags)));
}

// Appends the runs of the curves whose flag is 0. `counts` and `flags` hold one entry per curve,
// and `counts` must give the number of values each curve has in `source`.
template <typename T>
void gatherRuns(const std::vector<T>& source, const std::vector<int>& counts, const std::vector<int>& flags,
                std::vector<T>& out)
{
    size_t offset = 0;
    for (size_t c = 0; c < counts.size(); ++c)
    {
        if (!flags[c])
        {
            out.insert(out.end(), source.begin() + std::ptrdiff_t(offset),
                       source.begin() + std::ptrdiff_t(offset + size_t(counts[c])));
        }
        // The offset moves past dropped curves too, or every later run would be read from the
        // wrong place. With counts of 8 and flags 0, 1, 0 it copies elements 0 to 7, skips 8 to 15
        // and copies 16 to 23.
        offset += size_t(counts[c]);
    }
}

// The cast is unchecked and the variable is assumed to exist, so `T` must be the element type that
// was stored under `name`. The reference belongs to the curves and lasts no longer than they do.
template <typename T> const std::vector<T>& values(const CurvesPrimitive* curves, const char* name)
{
    return static_cast<const TypedData<std::vector<T>>*>(curves->variables.find(name)->second.data.get())
        ->readable();
}

void deleteCurves(benchmark::State& state)
{
    // The curves and flags are made before the loop, so building them is not timed.
    const CurvesPrimitive* curves = curvesWithKeys(16);
    const PrimitiveVariable flags = halfTheCurves();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(CurvesAlgo::deleteCurves(curves, flags));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(numCurves));
}

/// The same arrays cut by one pass each, without validation, re-indexing or new primitive.
void deleteCurvesBaseline(benchmark::State& state)
{
    const CurvesPrimitive* curves = curvesWithKeys(16);
    const PrimitiveVariable flagVariable = halfTheCurves();
    // `flags` refers into the data of `flagVariable`, which therefore has to stay alive for the
    // whole function.
    const std::vector<int>& flags = static_cast<const IntVectorData*>(flagVariable.data.get())->readable();
    const std::vector<int>& counts = curves->verticesPerCurve()->readable();
    const std::vector<int>& nameIndices = curves->variables.find("name")->second.indices->readable();
    for (auto _ : state)
    {
        std::vector<int> newCounts, keys, names;
        std::vector<Imath::V3f> p;
        std::vector<Imath::Color3f> cs;
        std::vector<float> width;
        // Half of the 8,000,000 values survive, as halfTheCurves() flags every second curve, so
        // these three arrays never grow while they are filled. The reservation itself is part of
        // the timing.
        p.reserve(numCurves * verticesPerCurve / 2);
        cs.reserve(numCurves * verticesPerCurve / 2);
        width.reserve(numCurves * verticesPerCurve / 2);
        // Uniform variables have one value per curve, so a single loop cuts them. For "name" only
        // the indices are gathered and the strings stay as they are.
        for (size_t c = 0; c < numCurves; ++c)
        {
            if (!flags[c])
            {
                newCounts.push_back(counts[c]);
                keys.push_back(values<int>(curves, "key")[c]);
                names.push_back(nameIndices[c]);
            }
        }
        gatherRuns(values<Imath::V3f>(curves, "P"), counts, flags, p);
        gatherRuns(values<Imath::Color3f>(curves, "Cs"), counts, flags, cs);
        // "width" is Varying but is cut with the vertex counts. That works because these linear
        // curves have as many Varying values as vertices; another basis would need counts of its
        // own.
        gatherRuns(values<float>(curves, "width"), counts, flags, width);
        benchmark::DoNotOptimize(p.data());
        benchmark::DoNotOptimize(cs.data());
        benchmark::DoNotOptimize(width.data());
        benchmark::DoNotOptimize(names.data());
    }
    // Items are input curves, kept or not, as in deleteCurves, so the two rates compare directly.
    state.SetItemsProcessed(state.iterations() * int64_t(numCurves));
}

// The first argument sets how finely the curves are split: 1 key puts them all in one segment,
// while 1000 keys leave 1000 curves, or 8000 vertices, in each.
void segment(benchmark::State& state)
{
    const CurvesPrimitive* curves = curvesWithKeys(int(state.range(0)));
    const PrimitiveVariable key = curves->variables.find("key")->second;
    // Named so that the thread cap lasts through the loop and ends on return.
    const auto limit = limitThreads(int(state.range(1)));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(CurvesAlgo::segment(curves, key));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(numCurves));
}

/// Every curve's values appended to its key's arrays, one pass per array.
void segmentBaseline(benchmark::State& state)
{
    const int numKeys = int(state.range(0));
    const CurvesPrimitive* curves = curvesWithKeys(numKeys);
    const std::vector<int>& keys = values<int>(curves, "key");
    const std::vector<int>& counts = curves->verticesPerCurve()->readable();
    const std::vector<int>& nameIndices = curves->variables.find("name")->second.indices->readable();
    // Generic because the arrays differ in element type. The key serves directly as the bucket
    // number, which needs keys from 0 to numKeys - 1, as the modulo in curvesWithKeys() ensures.
    // Curves keep their order within a bucket: with 2 keys, bucket 0 receives curves 0, 2, 4 and
    // so on.
    const auto bucketRuns = [&](const auto& source, auto& buckets)
    {
        size_t offset = 0;
        for (size_t c = 0; c < numCurves; ++c)
        {
            auto& bucket = buckets[size_t(keys[c])];
            bucket.insert(bucket.end(), source.begin() + std::ptrdiff_t(offset),
                          source.begin() + std::ptrdiff_t(offset + size_t(counts[c])));
            offset += size_t(counts[c]);
        }
    };
    for (auto _ : state)
    {
        // The buckets are made anew in every iteration and nothing is reserved, so the cost of
        // growing them is timed along with the copying.
        std::vector<std::vector<int>> bucketCounts(static_cast<size_t>(numKeys)),
            bucketKeys(static_cast<size_t>(numKeys)), bucketNames(static_cast<size_t>(numKeys));
        std::vector<std::vector<Imath::V3f>> p(static_cast<size_t>(numKeys));
        std::vector<std::vector<Imath::Color3f>> cs(static_cast<size_t>(numKeys));
        std::vector<std::vector<float>> width(static_cast<size_t>(numKeys));
        for (size_t c = 0; c < numCurves; ++c)
        {
            const size_t k = size_t(keys[c]);
            bucketCounts[k].push_back(counts[c]);
            bucketKeys[k].push_back(keys[c]);
            bucketNames[k].push_back(nameIndices[c]);
        }
        // As in the deletion baseline, one set of vertex counts serves the Varying "width" too,
        // since both have 8 values per curve.
        bucketRuns(values<Imath::V3f>(curves, "P"), p);
        bucketRuns(values<Imath::Color3f>(curves, "Cs"), cs);
        bucketRuns(values<float>(curves, "width"), width);
        benchmark::DoNotOptimize(p.data());
        benchmark::DoNotOptimize(cs.data());
        benchmark::DoNotOptimize(width.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(numCurves));
}

/// The curves with eight converted variables: four Vertex and four Varying.
const CurvesPrimitive* multiplicityCurves()
{
    // The lambda runs once, on the first call, and the static pointer keeps the curves alive for
    // both benchmarks that use them.
    static const CurvesPrimitivePtr curves = []
    {
        CurvesPrimitivePtr c =
            new CurvesPrimitive(new IntVectorData(std::vector<int>(numCurves, verticesPerCurve)));
        // The sizes come from the primitive, so the arrays stay right if the number of vertices
        // per curve changes.
        const size_t numVertices = c->variableSize(PrimitiveVariable::Vertex);
        const size_t numVarying = c->variableSize(PrimitiveVariable::Varying);
        c->variables["P"] = PrimitiveVariable(
            PrimitiveVariable::Vertex,
            new V3fVectorData(std::vector<Imath::V3f>(numVertices, Imath::V3f(1.0f)), GeometricData::Point));
        c->variables["Cs"] = PrimitiveVariable(
            PrimitiveVariable::Vertex,
            new Color3fVectorData(std::vector<Imath::Color3f>(numVertices, Imath::Color3f(0.5f))));
        // With "P" and "Cs" these two make four Vertex variables, to match the four Varying ones
        // below.
        for (const char* name : {"a", "b"})
        {
            c->variables[name] = PrimitiveVariable(
                PrimitiveVariable::Vertex, new FloatVectorData(std::vector<float>(numVertices, 2.0f)));
        }
        for (const char* name : {"w", "x", "y", "z"})
        {
            c->variables[name] = PrimitiveVariable(PrimitiveVariable::Varying,
                                                   new FloatVectorData(std::vector<float>(numVarying, 3.0f)));
        }
        return c;
    }();
    return curves.get();
}

// The curves are linear and the target is a B-spline, so every run has a real conversion to do.
// The input is shared and const, so each run starts from the same curves.
void updateEndpointMultiplicity(benchmark::State& state)
{
    const CurvesPrimitive* curves = multiplicityCurves();
    const auto limit = limitThreads(int(state.range(0)));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(CurvesAlgo::updateEndpointMultiplicity(curves, CubicBasisf::bSpline()));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(numCurves));
}

// Passing the basis the curves already have leaves no conversion to do. The difference from
// updateEndpointMultiplicity is then the cost of converting the eight variables.
void sameBasisCopy(benchmark::State& state)
{
    const CurvesPrimitive* curves = multiplicityCurves();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(CurvesAlgo::updateEndpointMultiplicity(curves, CubicBasisf::linear()));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(numCurves));
}

} // namespace

// Real time is used in all these registrations because the CPU time of the main thread would miss
// the work done on other threads.
BENCHMARK(deleteCurves)->Name("DeleteCurves/Zedra")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(deleteCurvesBaseline)->Name("DeleteCurves/Gather")->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: the number of keys, the thread count (0 for all). The baseline is sequential and is
// registered under both thread counts so that each run has its twin.
BENCHMARK(segment)
    ->Name("Segment/Zedra")
    ->ArgNames({"keys", "threads"})
    ->ArgsProduct({{1, 2, 16, 1000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The arguments repeat those of Segment/Zedra and have to be changed together with them, or some
// runs would have no counterpart.
BENCHMARK(segmentBaseline)
    ->Name("Segment/Bucketing")
    ->ArgNames({"keys", "threads"})
    ->ArgsProduct({{1, 2, 16, 1000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Argument: the thread count, 0 for all.
BENCHMARK(updateEndpointMultiplicity)
    ->Name("EndpointMultiplicity/Zedra")
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(sameBasisCopy)
    ->Name("EndpointMultiplicity/SameBasisCopy")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

ZEDRA_BENCHMARK_MAIN_WITH_RATIOS();
