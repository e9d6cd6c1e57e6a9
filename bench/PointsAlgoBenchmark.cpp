// The points algorithms against plain loops doing the same work on the same arrays, in one
// program, so that the ratios hold on a busy machine.

#include "ZedraScene/PointsAlgo.h"

#include "Zedra/TypedData.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace ZedraScene;
using namespace Zedra;

namespace
{

/// A cloud with "P", a float "width", an indexed string "name" of 16 values and a Constant.
PointsPrimitivePtr makeCloud(size_t n, int numKeys = 0)
{
    std::vector<Imath::V3f> p(n);
    std::vector<float> width(n);
    std::vector<int> nameIndices(n);
    std::vector<int> keys(n);
    for (size_t i = 0; i < n; ++i)
    {
        // All values follow from the index, so every call builds the same cloud: point 20 sits at
        // (20, 6, 7), with width 0 and name index 4.
        p[i] = Imath::V3f(float(i), float(i % 7), float(i % 13));
        width[i] = float(i % 5);
        nameIndices[i] = int(i % 16);
        // The multiplier shares no factor with the key counts in use, so neighbouring points get
        // different keys and each key gets the same share. With 16 keys the sequence starts 0, 15,
        // 14, 13; with 1000 it starts 0, 919, 838. The test for zero avoids a remainder by zero.
        keys[i] = numKeys ? int((i * 7919) % size_t(numKeys)) : 0;
    }
    PointsPrimitivePtr cloud = new PointsPrimitive(new V3fVectorData(std::move(p)));
    cloud->variables["width"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new FloatVectorData(std::move(width)));
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i)
    {
        names.push_back("name" + std::to_string(i));
    }
    // The strings are stored once and reached through the indices: point 35 reads entry 3,
    // "name3".
    cloud->variables["name"] = PrimitiveVariable(PrimitiveVariable::Vertex, new StringVectorData(names),
                                                 new IntVectorData(std::move(nameIndices)));
    cloud->variables["c"] = PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(1));
    if (numKeys)
    {
        // Present only when keys were asked for; the segmentation benchmarks look it up with `at`,
        // which throws if it is absent, so they must pass at least 1.
        cloud->variables["key"] =
            PrimitiveVariable(PrimitiveVariable::Vertex, new IntVectorData(std::move(keys)));
    }
    return cloud;
}

PrimitiveVariable halfFlags(size_t n)
{
    std::vector<bool> flags(n);
    for (size_t i = 0; i < n; ++i)
    {
        // Odd points are flagged and even ones are not, so a deletion keeps exactly half and never
        // finds two kept points in a row to copy together.
        flags[i] = i % 2;
    }
    return PrimitiveVariable(PrimitiveVariable::Vertex, new BoolVectorData(std::move(flags)));
}

constexpr size_t tenMillion = 10000000;

void deletePoints(benchmark::State& state)
{
    const PointsPrimitivePtr cloud = makeCloud(tenMillion);
    const PrimitiveVariable flags = halfFlags(tenMillion);
    for (auto _ : state)
    {
        // The returned pointer is a temporary that goes at the end of this statement, so its
        // release is timed as well. The baseline pays likewise for freeing its vectors in each
        // iteration.
        benchmark::DoNotOptimize(PointsAlgo::deletePoints(cloud.get(), flags));
    }
}
BENCHMARK(deletePoints)->Unit(benchmark::kMillisecond);

/// The same deletion as one hand-written pass per array.
void deletePointsBaseline(benchmark::State& state)
{
    const PointsPrimitivePtr cloud = makeCloud(tenMillion);
    const PrimitiveVariable flags = halfFlags(tenMillion);
    // These references stay valid through the loop because `flags` and `cloud` hold the data until
    // the function returns.
    const std::vector<bool>& f = runTimeCast<BoolVectorData>(flags.data)->readable();
    const auto& p = runTimeCast<V3fVectorData>(cloud->variables.at("P").data)->readable();
    const auto& w = runTimeCast<FloatVectorData>(cloud->variables.at("width").data)->readable();
    // Only the indices are filtered; the 16 strings they refer to are left out of the work.
    const auto& nameIndices = cloud->variables.at("name").indices->readable();
    for (auto _ : state)
    {
        std::vector<Imath::V3f> keptP;
        std::vector<float> keptW;
        std::vector<int> keptNames;
        // Room for all points is twice what will be kept, but it spares the pass any reallocation.
        // The three reservations are themselves part of the measured time.
        keptP.reserve(tenMillion);
        keptW.reserve(tenMillion);
        keptNames.reserve(tenMillion);
        for (size_t i = 0; i < tenMillion; ++i)
        {
            // One test of the flag serves all three arrays, which keeps them in step: kept entry 4
            // comes from point 8 in each.
            if (!f[i])
            {
                keptP.push_back(p[i]);
                keptW.push_back(w[i]);
                keptNames.push_back(nameIndices[i]);
            }
        }
        benchmark::DoNotOptimize(keptP.data());
        benchmark::DoNotOptimize(keptW.data());
        benchmark::DoNotOptimize(keptNames.data());
    }
}
BENCHMARK(deletePointsBaseline)->Unit(benchmark::kMillisecond);

/// Relabels and indexed upward moves touch no per-point array: the time does not grow with the
/// cloud.
void resampleRelabel(benchmark::State& state)
{
    const PointsPrimitivePtr cloud = makeCloud(size_t(state.range(0)));
    const PrimitiveVariable width = cloud->variables.at("width");
    const PrimitiveVariable name = cloud->variables.at("name");
    for (auto _ : state)
    {
        // A fresh copy for each iteration, because the call works on the variable it is handed;
        // otherwise later iterations would no longer start from Vertex. `width` covers a variable
        // without indices and `name` one with them.
        PrimitiveVariable a = width;
        PointsAlgo::resamplePrimitiveVariable(cloud.get(), a, PrimitiveVariable::Varying);
        PrimitiveVariable b = name;
        PointsAlgo::resamplePrimitiveVariable(cloud.get(), b, PrimitiveVariable::FaceVarying);
        benchmark::DoNotOptimize(a.data);
        benchmark::DoNotOptimize(b.data);
    }
}
// The two sizes differ by a factor of 10000, so any cost per point would stand out between the two
// times.
BENCHMARK(resampleRelabel)->Arg(1000)->Arg(tenMillion);

// 100 clouds of 100000 points, 10 million in all. Even clouds keep the float width and odd ones
// replace it with doubles, so a merge has to convert half of the values.
std::vector<PointsPrimitivePtr> mergeInputs()
{
    std::vector<PointsPrimitivePtr> clouds;
    for (int i = 0; i < 100; ++i)
    {
        PointsPrimitivePtr cloud = makeCloud(100000);
        // Every point of a cloud carries that cloud's number, so the value differs from one input
        // to the next.
        cloud->variables["id"] =
            PrimitiveVariable(PrimitiveVariable::Vertex, new IntVectorData(std::vector<int>(100000, i)));
        if (i % 2)
        {
            // Converted to the first input's float.
            cloud->variables["width"] = PrimitiveVariable(
                PrimitiveVariable::Vertex, new DoubleVectorData(std::vector<double>(100000, 0.5)));
        }
        clouds.push_back(cloud);
    }
    return clouds;
}

void mergePoints(benchmark::State& state)
{
    const std::vector<PointsPrimitivePtr> clouds = mergeInputs();
    // These are borrowed pointers: `clouds` must outlive them, and therefore the loop.
    std::vector<const PointsPrimitive*> inputs;
    for (const PointsPrimitivePtr& cloud : clouds)
    {
        inputs.push_back(cloud.get());
    }
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(PointsAlgo::mergePoints(inputs));
    }
}
BENCHMARK(mergePoints)->Unit(benchmark::kMillisecond);

/// Concatenation of the same arrays (the indexed names already expanded) by memcpy.
void mergePointsBaseline(benchmark::State& state)
{
    const std::vector<PointsPrimitivePtr> clouds = mergeInputs();
    // Has to match the cloud count and size in `mergeInputs`: the copies below write at `offset`
    // without any bounds check.
    const size_t total = 100 * 100000;
    for (auto _ : state)
    {
        // The vectors are created anew in each iteration, so allocating and initialising 10
        // million elements is timed along with the copying.
        std::vector<Imath::V3f> p(total);
        std::vector<float> width(total);
        std::vector<int> id(total);
        std::vector<std::string> name(total);
        size_t offset = 0;
        for (const PointsPrimitivePtr& cloud : clouds)
        {
            const auto& cp = runTimeCast<V3fVectorData>(cloud->variables.at("P").data)->readable();
            // The cast to void pointer states that raw bytes are meant to be written over a class
            // type, which some compilers warn about otherwise.
            std::memcpy(static_cast<void*>(p.data() + offset), cp.data(), cp.size() * sizeof(Imath::V3f));
            const auto& ci = runTimeCast<IntVectorData>(cloud->variables.at("id").data)->readable();
            std::memcpy(id.data() + offset, ci.data(), ci.size() * sizeof(int));
            // The cast gives null for the odd clouds, whose widths are doubles, and sends them to
            // the other branch.
            if (auto w = runTimeCast<FloatVectorData>(cloud->variables.at("width").data))
            {
                std::memcpy(width.data() + offset, w->readable().data(),
                            w->readable().size() * sizeof(float));
            }
            else
            {
                const auto& d = runTimeCast<DoubleVectorData>(cloud->variables.at("width").data)->readable();
                // Converts element by element; a byte copy would not do, as a double is wider than
                // the float it has to become.
                std::copy(d.begin(), d.end(), width.begin() + offset);
            }
            const auto& names = runTimeCast<StringVectorData>(cloud->variables.at("name").data)->readable();
            const auto& indices = cloud->variables.at("name").indices->readable();
            for (size_t i = 0; i < indices.size(); ++i)
            {
                // Every point gets its own string, copied through its index, so this is a
                // per-element loop and not a block copy.
                name[offset + i] = names[indices[i]];
            }
            // Advanced only once all arrays of this cloud are written, since they share the
            // offset. Cloud 3 starts at 300000.
            offset += cp.size();
        }
        benchmark::DoNotOptimize(p.data());
        benchmark::DoNotOptimize(width.data());
        benchmark::DoNotOptimize(name.data());
    }
}
BENCHMARK(mergePointsBaseline)->Unit(benchmark::kMillisecond);

constexpr size_t million = 1000000;

/// Arguments: the number of keys, then the number of threads (0: all).
/// Keys per segmentation and threads (0 for all), shared by the library's run and its baseline.
void segmentCases(benchmark::internal::Benchmark* b)
{
    for (const int keys : {1, 2, 16, 1000})
    {
        // A single key is run on one thread only; the other three counts run on one thread and on
        // all, which makes seven cases.
        b->Args({keys, 1});
        if (keys > 1)
        {
            b->Args({keys, 0});
        }
    }
    // Wall time is used because the calling thread's CPU time leaves out what TBB's workers do.
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void segment(benchmark::State& state)
{
    const PointsPrimitivePtr cloud = makeCloud(million, int(state.range(0)));
    // Zero is resolved to an actual number here, so the counter reported at the end shows the
    // threads allowed and not the 0 of the argument.
    const int threads = state.range(1) ? int(state.range(1)) : int(tbb::info::default_concurrency());
    // Limits TBB for as long as this object lives, so it is declared ahead of the loop and lifts
    // the cap when the function returns.
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, size_t(threads));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(PointsAlgo::segment(cloud.get(), cloud->variables.at("key")));
    }
    state.counters["threads"] = threads;
}
BENCHMARK(segment)->Apply(segmentCases);

/// One pass that buckets every point's index by key, then gathers P and width per bucket.
void segmentBaseline(benchmark::State& state)
{
    const int numKeys = int(state.range(0));
    const PointsPrimitivePtr cloud = makeCloud(million, numKeys);
    // `makeCloud` yields keys from 0 to numKeys - 1, which is what lets the loop use them as
    // bucket numbers without a check.
    const auto& keys = runTimeCast<IntVectorData>(cloud->variables.at("key").data)->readable();
    const auto& p = runTimeCast<V3fVectorData>(cloud->variables.at("P").data)->readable();
    const auto& w = runTimeCast<FloatVectorData>(cloud->variables.at("width").data)->readable();
    const auto& nameIndices = cloud->variables.at("name").indices->readable();
    for (auto _ : state)
    {
        // The buckets start empty and grow by `push_back`, so their reallocations count towards
        // the time. Points are visited in order and so keep their order within a bucket.
        std::vector<std::vector<Imath::V3f>> bucketP(numKeys);
        std::vector<std::vector<float>> bucketW(numKeys);
        std::vector<std::vector<int>> bucketNames(numKeys);
        for (size_t i = 0; i < keys.size(); ++i)
        {
            bucketP[keys[i]].push_back(p[i]);
            bucketW[keys[i]].push_back(w[i]);
            bucketNames[keys[i]].push_back(nameIndices[i]);
        }
        benchmark::DoNotOptimize(bucketP.data());
    }
}
BENCHMARK(segmentBaseline)->Arg(1)->Arg(2)->Arg(16)->Arg(1000)->Unit(benchmark::kMillisecond);

/// Arguments as for `segment`: a two-pass counting sort with TBB. The first pass counts each
/// chunk's points per key, the second writes P, width and the name indices of each point
/// straight to its place in its key's arrays.
void segmentCountingSort(benchmark::State& state)
{
    const int numKeys = int(state.range(0));
    const int threads = state.range(1) ? int(state.range(1)) : int(tbb::info::default_concurrency());
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, size_t(threads));
    const PointsPrimitivePtr cloud = makeCloud(million, numKeys);
    const auto& keys = runTimeCast<IntVectorData>(cloud->variables.at("key").data)->readable();
    const auto& p = runTimeCast<V3fVectorData>(cloud->variables.at("P").data)->readable();
    const auto& w = runTimeCast<FloatVectorData>(cloud->variables.at("width").data)->readable();
    const auto& nameIndices = cloud->variables.at("name").indices->readable();
    const size_t numChunks = 64;
    // Rounded up so that the chunks always cover every point; here 1000000 / 64 is exactly 15625.
    // Both parallel passes must cut the points at the same places, or the counts of the first
    // would not fit the second.
    const size_t chunkSize = (million + numChunks - 1) / numChunks;
    const size_t k = size_t(numKeys);
    for (auto _ : state)
    {
        // One row of `k` entries per chunk, 64000 entries for 1000 keys. A chunk touches only its
        // own row, so no entry is shared between threads.
        std::vector<size_t> place(numChunks * k, 0);
        tbb::parallel_for(size_t(0), numChunks,
                          [&](size_t c)
                          {
                              for (size_t i = c * chunkSize; i < std::min(million, (c + 1) * chunkSize); ++i)
                              {
                                  ++place[c * k + size_t(keys[i])];
                              }
                          });
        // Turns the counts into starting places, key by key and through the chunks in order. If
        // chunks 0, 1 and 2 hold 5, 3 and 4 points of a key, their places become 0, 5 and 8, and
        // the size reaches 12 after them.
        std::vector<size_t> sizes(k, 0);
        for (size_t key = 0; key < k; ++key)
        {
            for (size_t c = 0; c < numChunks; ++c)
            {
                // The count is saved first because the next line overwrites it with the place.
                const size_t n = place[c * k + key];
                place[c * k + key] = sizes[key];
                sizes[key] += n;
            }
        }
        std::vector<std::vector<Imath::V3f>> bucketP(k);
        std::vector<std::vector<float>> bucketW(k);
        std::vector<std::vector<int>> bucketNames(k);
        for (size_t key = 0; key < k; ++key)
        {
            // Every array gets its final size before the second parallel pass, since a vector must
            // not reallocate while several chunks write into it.
            bucketP[key].resize(sizes[key]);
            bucketW[key].resize(sizes[key]);
            bucketNames[key].resize(sizes[key]);
        }
        tbb::parallel_for(size_t(0), numChunks,
                          [&](size_t c)
                          {
                              // The chunk's own row now serves as its write cursors, one per key.
                              size_t* next = place.data() + c * k;
                              for (size_t i = c * chunkSize; i < std::min(million, (c + 1) * chunkSize); ++i)
                              {
                                  const size_t key = size_t(keys[i]);
                                  // Takes the current slot and moves the cursor on. Each chunk
                                  // stays within the range counted for it, so the parallel writes
                                  // never meet, and as the ranges follow chunk order, points keep
                                  // their order within a key.
                                  const size_t at = next[key]++;
                                  bucketP[key][at] = p[i];
                                  bucketW[key][at] = w[i];
                                  bucketNames[key][at] = nameIndices[i];
                              }
                          });
        benchmark::DoNotOptimize(bucketP.data());
    }
    state.counters["threads"] = threads;
}
BENCHMARK(segmentCountingSort)->Apply(segmentCases);

} // namespace
