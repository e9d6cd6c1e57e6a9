// The curve operators on many small curves: linearising, tangents of the result, and extrusion.
// Each reports the time per output vertex, which should not grow with the number of curves.

#include "ZedraScene/CurveExtrudeOp.h"
#include "ZedraScene/CurveLineariser.h"
#include "ZedraScene/CurveTangentsOp.h"
#include "ZedraScene/Group.h"

#include "Zedra/CompoundParameter.h"
#include "Zedra/TypedData.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace ZedraScene;
using namespace Zedra;

namespace
{

/// Open Catmull-Rom curves of 10 vertices along wavy lines, with "P", a Vertex float and a
/// Varying colour.
CurvesPrimitivePtr makeCurves(size_t numCurves)
{
    // Both vectors are filled in one nested loop, so entry c * 10 + i of each belongs to vertex i
    // of curve c.
    const int verticesPerCurve = 10;
    std::vector<Imath::V3f> p;
    std::vector<float> weights;
    p.reserve(numCurves * verticesPerCurve);
    for (size_t c = 0; c < numCurves; ++c)
    {
        for (int i = 0; i < verticesPerCurve; ++i)
        {
            // The curve number shifts the phase of the sine, so neighbouring curves differ in
            // shape, and the depth repeats every 100 curves: curve 205 lies at z = 5.
            p.emplace_back(float(i), std::sin(float(i) + float(c)), float(c % 100));
            weights.push_back(float(i));
        }
    }
    CurvesPrimitivePtr curves =
        new CurvesPrimitive(new IntVectorData(std::vector<int>(numCurves, verticesPerCurve)),
                            CubicBasisf::catmullRom(), false, new V3fVectorData(std::move(p)));
    curves->variables["weight"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new FloatVectorData(std::move(weights)));
    // Varying values sit at segment ends, so their number differs from the vertex count. It is
    // asked of the primitive once its vertex counts and basis are set.
    const size_t numVarying = curves->variableSize(PrimitiveVariable::Varying);
    curves->variables["Cs"] = PrimitiveVariable(
        PrimitiveVariable::Varying,
        new Color3fVectorData(std::vector<Imath::Color3f>(numVarying, Imath::Color3f(0.5f))));
    return curves;
}

// A rate counter is divided by the elapsed time and kInvert turns the quotient over, which gives
// seconds per vertex. The count has to cover all iterations because the time does: 1,000,000
// vertices over 10 iterations in 2 s gives 2 / 10,000,000 s, or 200 ns.
void reportPerVertex(benchmark::State& state, size_t verticesPerRun)
{
    state.counters["perVertex"] =
        benchmark::Counter(double(verticesPerRun) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Linearise(benchmark::State& state)
{
    const CurvesPrimitivePtr curves = makeCurves(size_t(state.range(0)));
    CurveLineariserPtr op = new CurveLineariser();
    op->inputParameter()->setValue(curves);
    op->verticesPerSegmentParameter()->setNumericValue(10.0f);
    // Read from the result inside the loop, since the output size is known only after the op has
    // run. The input is the same each time, so the last value stands for every run.
    size_t vertices = 0;
    for (auto _ : state)
    {
        const CurvesPrimitivePtr result = runTimeCast<CurvesPrimitive>(op->operate());
        vertices = result->variableSize(PrimitiveVariable::Vertex);
        benchmark::DoNotOptimize(result.get());
    }
    reportPerVertex(state, vertices);
}
BENCHMARK(BM_Linearise)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_TangentsOfLinearised(benchmark::State& state)
{
    const CurvesPrimitivePtr curves = makeCurves(size_t(state.range(0)));
    CurveLineariserPtr lineariser = new CurveLineariser();
    lineariser->inputParameter()->setValue(curves);
    // Linearised once before the loop, so that only the tangents are timed. The lineariser keeps
    // its default vertices per segment here, unlike in BM_Linearise.
    const CurvesPrimitivePtr linear = runTimeCast<CurvesPrimitive>(lineariser->operate());
    CurveTangentsOpPtr op = new CurveTangentsOp();
    op->inputParameter()->setValue(linear);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(op->operate().get());
    }
    reportPerVertex(state, linear->variableSize(PrimitiveVariable::Vertex));
}
BENCHMARK(BM_TangentsOfLinearised)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Extrude(benchmark::State& state)
{
    const CurvesPrimitivePtr curves = makeCurves(size_t(state.range(0)));
    CurveExtrudeOpPtr op = new CurveExtrudeOp();
    op->curvesParameter()->setValue(curves);
    op->parameters()->parameter<V2iParameter>("resolution")->setTypedValue(Imath::V2i(6, 30));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(op->operate().get());
    }
    // The count is a fixed 6 * 32 = 192 per curve, so 192,000 for 1000 curves. It is not read from
    // the result and does not follow the resolution set above: change the two together.
    reportPerVertex(state, size_t(state.range(0)) * 6 * 32);
}
BENCHMARK(BM_Extrude)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
