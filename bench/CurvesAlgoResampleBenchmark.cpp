// Curves resampling against a direct loop that evaluates the basis weights per sample, in one
// program so that the ratios hold on a busy machine. The curves carry "P" and ten other variables:
// sampling must not slow down with them, since the evaluator's copy shares their payloads.

#include "ZedraScene/CurvesAlgo.h"

#include "Zedra/TypedData.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace ZedraScene;
using namespace Zedra;

namespace
{

// With 10 vertices per curve this makes 1,000,000 vertices.
constexpr size_t g_numCurves = 100000;
constexpr int g_verticesPerCurve = 10;

// Any value but 0 selects the B-spline. The benchmarks pass their first argument straight in.
const CubicBasisf& basisOf(int64_t which)
{
    return which ? CubicBasisf::bSpline() : CubicBasisf::linear();
}

CurvesPrimitivePtr makeCurves(const CubicBasisf& basis, int otherVariables)
{
    const size_t n = g_numCurves * g_verticesPerCurve;
    std::vector<Imath::V3f> p(n);
    std::vector<float> f(n);
    for (size_t i = 0; i < n; ++i)
    {
        // The remainder is the vertex within its curve and the quotient is the curve: i = 23 is
        // vertex 3 of curve 2, at (3, 2, 2), with 23 % 13 = 10 as its float.
        p[i] = Imath::V3f(float(i % g_verticesPerCurve), float(i % 7), float(i / g_verticesPerCurve));
        f[i] = float(i % 13);
    }
    CurvesPrimitivePtr curves =
        new CurvesPrimitive(new IntVectorData(std::vector<int>(g_numCurves, g_verticesPerCurve)), basis,
                            false, new V3fVectorData(p));
    // Each extra variable gets a data object of its own, so a sampler that copied payloads would
    // pay for every one of them.
    for (int v = 0; v < otherVariables; ++v)
    {
        curves->variables["other" + std::to_string(v)] =
            PrimitiveVariable(PrimitiveVariable::Vertex, new FloatVectorData(f));
    }
    return curves;
}

// The element type comes from the data type, and the length from the curves for the given
// interpolation, so one function serves floats and vectors in all the directions measured.
template <typename D>
DataPtr sourceData(const CurvesPrimitive* curves, PrimitiveVariable::Interpolation interpolation)
{
    using T = typename D::ValueType::value_type;
    return new D(std::vector<T>(curves->variableSize(interpolation), T(1)));
}

/// Args: basis (0 linear, 1 B-spline), other variables, threads (0: all).
template <typename D>
void BM_Resample(benchmark::State& state, PrimitiveVariable::Interpolation from,
                 PrimitiveVariable::Interpolation to)
{
    const CurvesPrimitivePtr curves = makeCurves(basisOf(state.range(0)), int(state.range(1)));
    const DataPtr data = sourceData<D>(curves.get(), from);
    const int threads = state.range(2) ? int(state.range(2)) : int(tbb::info::default_concurrency());
    // The limit holds only while this object lives, so it has to stay in scope for the whole loop.
    // It ends on return and does not reach the next benchmark.
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, size_t(threads));
    for (auto _ : state)
    {
        // Resampling changes the variable it is given, so each run starts from a new one still in
        // the `from` interpolation. The source data is made once, outside the timing.
        PrimitiveVariable variable(from, data);
        CurvesAlgo::resamplePrimitiveVariable(curves.get(), variable, to);
        benchmark::DoNotOptimize(variable.data.get());
    }
}

// BENCHMARK registers functions that take the state alone, so each pair of data type and direction
// needs a wrapper like this one.
void BM_VertexToVaryingFloat(benchmark::State& state)
{
    BM_Resample<FloatVectorData>(state, PrimitiveVariable::Vertex, PrimitiveVariable::Varying);
}
void BM_VaryingToVertexFloat(benchmark::State& state)
{
    BM_Resample<FloatVectorData>(state, PrimitiveVariable::Varying, PrimitiveVariable::Vertex);
}
void BM_VertexToVaryingV3f(benchmark::State& state)
{
    BM_Resample<V3fVectorData>(state, PrimitiveVariable::Vertex, PrimitiveVariable::Varying);
}
void BM_VaryingToVertexV3f(benchmark::State& state)
{
    BM_Resample<V3fVectorData>(state, PrimitiveVariable::Varying, PrimitiveVariable::Vertex);
}
void BM_VertexToUniformFloat(benchmark::State& state)
{
    BM_Resample<FloatVectorData>(state, PrimitiveVariable::Vertex, PrimitiveVariable::Uniform);
}
void BM_UniformToVertexFloat(benchmark::State& state)
{
    BM_Resample<FloatVectorData>(state, PrimitiveVariable::Uniform, PrimitiveVariable::Vertex);
}

/// The baseline: Vertex float values to segment ends, the basis weights evaluated per sample, on
/// one thread whatever the thread argument.
void BM_DirectVertexToVaryingFloat(benchmark::State& state)
{
    const CurvesPrimitivePtr curves = makeCurves(basisOf(state.range(0)), int(state.range(1)));
    const CubicBasisf& basis = curves->basis();
    const bool linear = basis == CubicBasisf::linear();
    const std::vector<float> values(curves->variableSize(PrimitiveVariable::Vertex), 1.0f);
    const std::vector<int>& counts = curves->verticesPerCurve()->readable();
    for (auto _ : state)
    {
        std::vector<float> out;
        out.reserve(curves->variableSize(PrimitiveVariable::Varying));
        size_t offset = 0;
        for (size_t c = 0; c < counts.size(); ++c)
        {
            // With 10 vertices the linear basis has 9 segments and the B-spline 7. Both ends are
            // sampled, hence s + 1 values per curve.
            const unsigned s = curves->numSegments(unsigned(c));
            const float step = 1.0f / float(s);
            for (unsigned i = 0; i <= s; ++i)
            {
                // The clamp keeps a rounded i * step from passing 1, the end of the curve.
                const float x = std::min(float(i) * step, 1.0f) * float(s);
                // At the last sample x equals s, which would name a segment past the end. With s =
                // 7 it is held to segment 6, and t becomes 1 instead of 0 in segment 7.
                const unsigned segment = std::min(unsigned(x), s - 1);
                const float t = x - float(segment);
                // A linear segment reads two vertices. The four-vertex loop below would run past
                // the curve: its last segment, 8, would reach index 11 of 10 vertices.
                if (linear)
                {
                    out.push_back(values[offset + segment] * (1 - t) + values[offset + segment + 1] * t);
                    continue;
                }
                float w[4];
                basis.weights(t, w[0], w[1], w[2], w[3]);
                float sum = 0;
                for (int j = 0; j < 4; ++j)
                {
                    // Indexing by `segment + j` assumes that segments advance by one vertex, as
                    // they do for the B-spline: segment 6 reads vertices 6 to 9, the last of the
                    // curve. A basis with a larger step would need the segment number multiplied
                    // by it.
                    sum += w[j] * values[offset + segment + j];
                }
                out.push_back(sum);
            }
            offset += size_t(counts[c]);
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// Three lists of two values give 8 runs per benchmark. The text starts without an arrow because it
// is used after one. Real time is used because the CPU time of the main thread alone would leave
// out the work of the TBB threads.
#define ZEDRA_RESAMPLE_ARGS                                                                                  \
    ArgsProduct({{0, 1}, {0, 10}, {1, 0}})                                                                   \
        ->ArgNames({"bspline", "others", "threads"})                                                         \
        ->Unit(benchmark::kMillisecond)                                                                      \
        ->UseRealTime()
BENCHMARK(BM_DirectVertexToVaryingFloat)->ZEDRA_RESAMPLE_ARGS;
BENCHMARK(BM_VertexToVaryingFloat)->ZEDRA_RESAMPLE_ARGS;
BENCHMARK(BM_VaryingToVertexFloat)->ZEDRA_RESAMPLE_ARGS;
BENCHMARK(BM_VertexToVaryingV3f)->ZEDRA_RESAMPLE_ARGS;
BENCHMARK(BM_VaryingToVertexV3f)->ZEDRA_RESAMPLE_ARGS;
BENCHMARK(BM_VertexToUniformFloat)->ZEDRA_RESAMPLE_ARGS;
BENCHMARK(BM_UniformToVertexFloat)->ZEDRA_RESAMPLE_ARGS;

} // namespace
