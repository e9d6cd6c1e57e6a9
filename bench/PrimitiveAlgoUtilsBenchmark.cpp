// The deletion functors and the segmenter: half the faces of a 1M-face mesh with six variables
// deleted, and 1M points segmented by 2, 16 and 1000 keys on one thread and on all, beside a
// single-pass gather that buckets every variable at once.

#include "MeshWorkloads.h"

#include "ZedraScene/MeshAlgo.h"
#include "ZedraScene/PointsPrimitive.h"
#include "ZedraScene/PrimitiveAlgoUtils.h"
#include "algo/Detail/TaskSegmenter.h"

#include "Zedra/DataDispatch.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

using namespace ZedraScene;
using namespace ZedraScene::PrimitiveVariableAlgos;

namespace
{

// Times a face deletion on a shared mesh, and two ways of splitting one point cloud by key: the
// library's segmenter, driven by a local point deletion, and a serial gather. Clouds are cached by
// number of keys, so both splits read the same input and building it stays outside the timed
// loops. The point deletion sends every variable through one deletion functor, while the gather
// works out each point's slot first and reuses it for all variables.
constexpr size_t numPoints = 1000000;

void deleteHalfTheFaces(benchmark::State& state)
{
    // Static because the framework may call this function several times while it settles the
    // iteration count, and the mesh need be built only once.
    static const MeshPrimitivePtr mesh = ZedraBench::quadGrid(1000);
    const PrimitiveVariable flags(PrimitiveVariable::Uniform, ZedraBench::randomFlags(mesh->numFaces(), 0.5));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(MeshAlgo::deleteFaces(mesh.get(), flags));
    }
}
BENCHMARK(deleteHalfTheFaces)->Unit(benchmark::kMillisecond);

// A point deletion over the Uniform functor, standing in for the points algorithms.
PointsPrimitivePtr deletePoints(const PointsPrimitive* points, const PrimitiveVariable& flags, bool invert,
                                const Zedra::Canceller* canceller)
{
    const PrimitiveVariable::IndexedView<bool> view(flags);
    // One functor serves both the counting below and the deletion of every variable, so the count
    // agrees with what is kept.
    DeleteFlaggedUniformFunctor<bool> functor(view, invert);
    size_t kept = 0;
    for (size_t i = 0; i < points->getNumPoints(); ++i)
    {
        // Adds 1 for a kept point and 0 for a dropped one; the result needs the total at
        // construction, before any variable is filtered.
        kept += functor.shouldKeepPrimitive(i);
    }
    PointsPrimitivePtr result = new PointsPrimitive(kept);
    for (const auto& [name, variable] : points->variables)
    {
        Zedra::Canceller::check(canceller);
        // Set anew for every variable, with null for one without indices, because the functor
        // would otherwise still hold those of the previous variable.
        functor.setIndices(variable.indices ? &variable.indices->readable() : nullptr);
        const IndexedData data =
            Zedra::dispatch(static_cast<const Zedra::Data*>(variable.data.get()), functor);
        result->variables[name] = PrimitiveVariable(variable.interpolation, data.data, data.indices);
    }
    return result;
}

using SplitFn = PointsPrimitivePtr (*)(const PointsPrimitive*, const PrimitiveVariable&, bool,
                                       const Zedra::Canceller*);

/// 1M points with "P", "width" and "key" (values 0 to numKeys - 1 at random places).
const PointsPrimitive* points(int numKeys)
{
    // The cache owns the clouds for the rest of the program, so the raw pointer returned stays
    // valid. A new entry starts out null, which is what triggers the build.
    static std::map<int, PointsPrimitivePtr> cache;
    PointsPrimitivePtr& entry = cache[numKeys];
    if (!entry)
    {
        // Seeded inside the build, so a cloud does not depend on which key counts were built
        // before it.
        std::mt19937 random(5);
        std::vector<Imath::V3f> p(numPoints);
        std::vector<float> width(numPoints);
        std::vector<int> key(numPoints);
        for (size_t i = 0; i < numPoints; ++i)
        {
            p[i] = Imath::V3f(float(i), 1.0f, 2.0f);
            width[i] = float(i % 10);
            key[i] = int(random() % unsigned(numKeys));
        }
        entry = new PointsPrimitive(new Zedra::V3fVectorData(p), new Zedra::FloatVectorData(width));
        entry->variables["key"] = PrimitiveVariable(PrimitiveVariable::Vertex, new Zedra::IntVectorData(key));
    }
    return entry.get();
}

// Ascending and without duplicates, 0, 1, 2 for an argument of 3, which covers every value that
// `points` draws, so no point is left without a segment.
Zedra::IntVectorDataPtr keysUpTo(int numKeys)
{
    std::vector<int> keys;
    for (int k = 0; k < numKeys; ++k)
    {
        keys.push_back(k);
    }
    return new Zedra::IntVectorData(keys);
}

// Reads the second argument, so it is only for benchmarks registered with two.
size_t threadsFor(const benchmark::State& state)
{
    return state.range(1) ? size_t(state.range(1)) : size_t(tbb::info::default_concurrency());
}

void segmentPoints(benchmark::State& state)
{
    const int numKeys = int(state.range(0));
    const PointsPrimitive* input = points(numKeys);
    const Zedra::IntVectorDataPtr keys = keysUpTo(numKeys);
    const SplitFn split = &deletePoints;
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, threadsFor(state));
    for (auto _ : state)
    {
        // Built afresh in each iteration, so its construction is timed with the segmentation that
        // the dispatch on the key data sets off.
        Detail::TaskSegmenter<PointsPrimitive, SplitFn> segmenter(input, keys.get(), "key", split, nullptr);
        benchmark::DoNotOptimize(Zedra::dispatch(input->variables.at("key").data.get(), segmenter));
    }
    state.counters["threads"] = double(threadsFor(state));
}
BENCHMARK(segmentPoints)
    ->ArgsProduct({{2, 16, 1000}, {1, 0}})
    ->ArgNames({"keys", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The baseline: each point's slot found once, then every variable gathered into its slot in one
// pass. Single-threaded.
void gatherPoints(benchmark::State& state)
{
    const int numKeys = int(state.range(0));
    const PointsPrimitive* input = points(numKeys);
    const Zedra::IntVectorDataPtr keyData = keysUpTo(numKeys);
    const std::vector<int>& keys = keyData->readable();
    for (auto _ : state)
    {
        const std::vector<int>& values =
            static_cast<const Zedra::IntVectorData*>(input->variables.at("key").data.get())->readable();
        // The binary search needs ascending keys. Slots, and with them the results, therefore
        // follow sorted order and not the order the keys were given in; here the two coincide.
        std::vector<int> sortedKeys = keys;
        std::sort(sortedKeys.begin(), sortedKeys.end());
        std::vector<int> slotOf(values.size());
        std::vector<size_t> counts(keys.size(), 0);
        for (size_t i = 0; i < values.size(); ++i)
        {
            // Finds the first key not below the value, so equality must still be tested. With keys
            // 0 to 15, the value 9 gets slot 9, while 20 would reach the end and get -1.
            auto it = std::lower_bound(sortedKeys.begin(), sortedKeys.end(), values[i]);
            const int slot = it != sortedKeys.end() && *it == values[i] ? int(it - sortedKeys.begin()) : -1;
            slotOf[i] = slot;
            // Avoids a branch: a slot of -1 is clamped to index 0 and adds nothing there.
            counts[size_t(std::max(slot, 0))] += slot >= 0;
        }
        std::vector<PointsPrimitivePtr> results;
        for (size_t k = 0; k < keys.size(); ++k)
        {
            results.push_back(new PointsPrimitive(counts[k]));
        }
        for (const auto& [name, variable] : input->variables)
        {
            Zedra::dispatch(static_cast<const Zedra::Data*>(variable.data.get()),
                            [&](const auto* data)
                            {
                                using D = std::decay_t<decltype(*data)>;
                                // Data that is not a vector has no value per point to gather, so
                                // such variables are left out of the results.
                                if constexpr (Zedra::TypeTraits::IsVectorTypedData<D>::value)
                                {
                                    std::vector<boost::intrusive_ptr<D>> outputs;
                                    std::vector<typename D::ValueType*> outputValues;
                                    for (size_t k = 0; k < keys.size(); ++k)
                                    {
                                        outputs.push_back(new D);
                                        // Writable access is taken once per output and the pointer
                                        // kept, while `outputs` keeps the data alive. Reserving
                                        // the known count then rules out reallocation during the
                                        // pass.
                                        outputValues.push_back(&outputs.back()->writable());
                                        outputValues.back()->reserve(counts[k]);
                                    }
                                    const auto& source = data->readable();
                                    // Relies on one value per point, as `slotOf` is indexed with
                                    // the same `i`. The variables from `points` have that and
                                    // carry no indices.
                                    for (size_t i = 0; i < source.size(); ++i)
                                    {
                                        if (slotOf[i] >= 0)
                                        {
                                            outputValues[size_t(slotOf[i])]->push_back(source[i]);
                                        }
                                    }
                                    for (size_t k = 0; k < keys.size(); ++k)
                                    {
                                        results[k]->variables[name] =
                                            PrimitiveVariable(variable.interpolation, outputs[k]);
                                    }
                                }
                            });
        }
        benchmark::DoNotOptimize(results);
    }
}
// Takes the key count alone; these cases pair with the one-thread cases of `segmentPoints`.
BENCHMARK(gatherPoints)->Arg(2)->Arg(16)->Arg(1000)->ArgName("keys")->Unit(benchmark::kMillisecond);

} // namespace
