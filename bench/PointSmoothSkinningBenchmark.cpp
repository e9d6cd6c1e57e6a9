// Deformation of 1M points with 4 entries each, positions and normals, through the operator on one
// thread and on all, next to a plain serial loop of the same arithmetic; and the validation that
// the operator runs on every call, on its own, to show its share.

#include "ZedraScene/PointSmoothSkinningOp.h"
#include "ZedraScene/PointsPrimitive.h"
#include "ZedraScene/SmoothSkinningData.h"

#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <memory>
#include <random>

using namespace ZedraScene;

namespace
{

// Three benchmarks share one fixture, built on first use from a fixed seed, so they all work on
// the same points, weights and pose. The two that deform write over their input, so every
// iteration first restores positions and normals with the timer paused; the validation run
// restores nothing. The operator and validation runs read a thread cap from their argument and
// hold it until they return, while the serial loop takes no argument. All report points times
// entries as items, which makes their rates comparable.
constexpr std::size_t g_points = 1000000;
constexpr int g_entries = 4;
constexpr int g_influences = 16;

struct Fixture
{
    std::vector<Imath::V3f> positions;
    std::vector<Imath::V3f> normals;
    SmoothSkinningDataPtr skinning;
    std::vector<Imath::M44f> pose;

    Fixture()
    {
        // A fixed seed gives the same points, influences and rotations on every run of one build,
        // so timings from separate runs compare.
        std::mt19937 random(1);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        positions.resize(g_points);
        normals.resize(g_points);
        std::vector<int> offsets(g_points), counts(g_points, g_entries), ids(g_points * g_entries);
        // Each of the four weights is 0.25, so they sum to exactly 1 for every point.
        std::vector<float> weights(g_points * g_entries, 1.0f / g_entries);
        for (std::size_t i = 0; i < g_points; ++i)
        {
            positions[i] = Imath::V3f(unit(random), unit(random), unit(random));
            normals[i] = Imath::V3f(unit(random), unit(random), unit(random));
            // The entries lie back to back: point 3 starts at 12 and owns 12 to 15. The largest
            // offset, 3999996, fits an int.
            offsets[i] = int(i * g_entries);
            for (int k = 0; k < g_entries; ++k)
            {
                // The remainder keeps the index in 0 to 15, within the names and both matrix
                // arrays. A point may draw one influence twice; its weights then simply add up.
                ids[i * g_entries + k] = int(random() % g_influences);
            }
        }
        std::vector<std::string> names;
        std::vector<Imath::M44f> influencePose(g_influences);
        pose.resize(g_influences);
        for (int i = 0; i < g_influences; ++i)
        {
            names.push_back("joint" + std::to_string(i));
            influencePose[i].setTranslation(Imath::V3f(-float(i), 0.0f, 0.0f));
            // This call writes the whole matrix, so the translation below must come after it.
            // Taken with the influence pose, which moves by -i along x, joint i turns points about
            // (i, 0, 0).
            pose[i].setEulerAngles(Imath::V3f(unit(random), unit(random), unit(random)));
            pose[i][3][0] = float(i);
        }
        skinning = new SmoothSkinningData(new Zedra::StringVectorData(names),
                                          new Zedra::M44fVectorData(influencePose),
                                          new Zedra::IntVectorData(offsets), new Zedra::IntVectorData(counts),
                                          new Zedra::IntVectorData(ids), new Zedra::FloatVectorData(weights));
    }
};

// The static is built on the first call, which the benchmarks make before their loops, so the
// million points are never generated on the clock.
const Fixture& fixture()
{
    static const Fixture f;
    return f;
}

// The cap holds only while the returned object lives, so the caller must keep it in a named
// variable across its loop. Null, for an argument of 0, leaves TBB's own default in force.
std::unique_ptr<tbb::global_control> threadLimit(benchmark::State& state)
{
    if (state.range(0) == 0)
    {
        return nullptr;
    }
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                 std::size_t(state.range(0)));
}

void setItems(benchmark::State& state)
{
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(g_points) * g_entries);
}

// The same arithmetic as the operator, written out serially with the arrays at hand.
void plainLoop(benchmark::State& state)
{
    const Fixture& f = fixture();
    const SmoothSkinningData* s = f.skinning.get();
    const int* offsets = s->pointIndexOffsets()->readable().data();
    const int* counts = s->pointInfluenceCounts()->readable().data();
    const int* ids = s->pointInfluenceIndices()->readable().data();
    const float* weights = s->pointInfluenceWeights()->readable().data();
    std::vector<Imath::V3f> positions, normals;
    for (auto _ : state)
    {
        // The loop below deforms in place; without this restore the second iteration would deform
        // the result of the first.
        state.PauseTiming();
        positions = f.positions;
        normals = f.normals;
        state.ResumeTiming();
        std::vector<Imath::M44f> matrices(g_influences);
        for (int i = 0; i < g_influences; ++i)
        {
            // Multiplying the two poses once per influence leaves a single matrix product for each
            // of the 4 million entries.
            matrices[i] = s->influencePose()->readable()[i] * f.pose[i];
        }
        for (std::size_t k = 0; k < g_points; ++k)
        {
            Imath::V3f sum(0.0f);
            for (int e = offsets[k]; e < offsets[k] + counts[k]; ++e)
            {
                sum += (positions[k] * matrices[ids[e]]) * weights[e];
            }
            // Stored only after the last entry, since every term of the sum reads the undeformed
            // position.
            positions[k] = sum;
        }
        for (std::size_t k = 0; k < g_points; ++k)
        {
            Imath::V3f sum(0.0f);
            for (int e = offsets[k]; e < offsets[k] + counts[k]; ++e)
            {
                Imath::V3f carried;
                // Directions take only the rotation part, so the translations leave normals alone.
                // The weighted sum is not brought back to unit length.
                matrices[ids[e]].multDirMatrix(normals[k], carried);
                sum += carried * weights[e];
            }
            normals[k] = sum;
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(normals.data());
    }
    setItems(state);
}
BENCHMARK(plainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// Through `operate`, validation included; range(0) is the thread count, 0 for all.
void pointSmoothSkinningOp(benchmark::State& state)
{
    const auto limit = threadLimit(state);
    const Fixture& f = fixture();
    PointsPrimitivePtr primitive = new PointsPrimitive(new Zedra::V3fVectorData(f.positions));
    primitive->variables["N"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new Zedra::V3fVectorData(f.normals));
    PointSmoothSkinningOpPtr op = new PointSmoothSkinningOp;
    // The parameters are set once, before the loop, so that the timed part is `operate` alone.
    op->inputParameter()->setValue(primitive);
    op->copyParameter()->setTypedValue(false);
    op->deformNormalsParameter()->setTypedValue(true);
    op->smoothSkinningDataParameter()->setValue(f.skinning);
    op->deformationPoseParameter()->setTypedValue(f.pose);
    Zedra::V3fVectorData* positions = primitive->variableData<Zedra::V3fVectorData>("P");
    Zedra::V3fVectorData* normals = primitive->variableData<Zedra::V3fVectorData>("N");
    for (auto _ : state)
    {
        state.PauseTiming();
        positions->writable() = f.positions;
        normals->writable() = f.normals;
        state.ResumeTiming();
        op->operate();
    }
    setItems(state);
}
// Wall time is needed here: the CPU time of the calling thread would miss the work done on TBB's
// other threads.
BENCHMARK(pointSmoothSkinningOp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the operator spends on validation, on as many threads; range(0) as above.
void validateSkinningData(benchmark::State& state)
{
    const auto limit = threadLimit(state);
    const Fixture& f = fixture();
    for (auto _ : state)
    {
        f.skinning->validate();
    }
    setItems(state);
}
BENCHMARK(validateSkinningData)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
