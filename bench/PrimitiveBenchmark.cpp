/*
 * Times hashing, copying, saving and loading of large primitives, and the checking and expanding
 * of an indexed variable. Inputs are built before the benchmark loops, so their setup stays out of
 * the timings, while objects created inside a loop are also released within it. Two benchmarks
 * read the same ten-variable layout from memory, one asking for a single variable and one loading
 * the whole object, so their times can be compared.
 */
#include "ZedraScene/Primitive.h"

#include "../test/support/TestPrimitive.h"

#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace ZedraScene;
using ZedraSceneTest::TestPrimitive;
using ZedraSceneTest::TestPrimitivePtr;

namespace
{

constexpr unsigned int million = 1000000;

// A mesh-like primitive with 1M points and an indexed face-varying "uv" of 4M face-vertices.
TestPrimitivePtr bigPrimitive()
{
    TestPrimitivePtr p = new TestPrimitive(million, million, 4 * million);
    std::vector<Imath::V3f> points(million);
    for (unsigned int i = 0; i < million; ++i)
    {
        points[i] = Imath::V3f(float(i), float(i % 7), float(i % 13));
    }
    p->variables["P"] = PrimitiveVariable(
        PrimitiveVariable::Vertex, new Zedra::V3fVectorData(std::move(points), Zedra::GeometricData::Point));
    std::vector<Imath::V2f> uvs(million);
    std::vector<int> indices(4 * million);
    for (unsigned int i = 0; i < indices.size(); ++i)
    {
        // The unsigned product wraps past 32 bits from i = 542363, which is well defined, and the
        // modulo keeps the index within the 1M values. For example, i = 127 gives 1005713 %
        // 1000000 = 5713. The stride scatters consecutive lookups.
        indices[i] = int((i * 7919u) % million);
    }
    p->variables["uv"] = PrimitiveVariable(PrimitiveVariable::FaceVarying,
                                           new Zedra::V2fVectorData(std::move(uvs), Zedra::GeometricData::UV),
                                           new Zedra::IntVectorData(std::move(indices)));
    return p;
}

void hashPrimitive(benchmark::State& state)
{
    const TestPrimitivePtr p = bigPrimitive();
    for (auto _ : state)
    {
        // The hash is otherwise unused, so DoNotOptimize stops the compiler from discarding it.
        benchmark::DoNotOptimize(p->hash());
    }
}
BENCHMARK(hashPrimitive)->Unit(benchmark::kMillisecond);

void copyPrimitive(benchmark::State& state)
{
    const TestPrimitivePtr p = bigPrimitive();
    for (auto _ : state)
    {
        // The copy goes out of scope at the end of the iteration, so the time includes releasing
        // it.
        TestPrimitivePtr copy = p->copy();
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(copyPrimitive)->Unit(benchmark::kMicrosecond);

void saveAndLoadPrimitive(benchmark::State& state)
{
    const TestPrimitivePtr p = bigPrimitive();
    for (auto _ : state)
    {
        // A fresh store per iteration keeps earlier saves of "prim" out of this one; creating it
        // is timed too.
        Zedra::IndexedIOPtr io = new Zedra::MemoryIndexedIO();
        p->save(io, "prim");
        Zedra::ObjectPtr loaded = Zedra::Object::load(io, "prim");
        benchmark::DoNotOptimize(loaded.get());
    }
}
BENCHMARK(saveAndLoadPrimitive)->Unit(benchmark::kMillisecond);

// 10M indices into 1M V3f values.
void validateAndExpandIndexed(benchmark::State& state)
{
    constexpr unsigned int count = 10 * million;
    const TestPrimitivePtr p = new TestPrimitive(0, count, count);
    std::vector<int> indices(count);
    for (unsigned int i = 0; i < count; ++i)
    {
        indices[i] = int((i * 7919u) % million);
    }
    const PrimitiveVariable variable(
        PrimitiveVariable::Vertex,
        new Zedra::V3fVectorData(std::vector<Imath::V3f>(million, Imath::V3f(1, 2, 3))),
        new Zedra::IntVectorData(std::move(indices)));
    for (auto _ : state)
    {
        // The result is kept but not acted on: expansion runs whatever the check returns.
        const bool valid = p->isPrimitiveVariableValid(variable);
        Zedra::DataPtr expanded = variable.expandedData();
        benchmark::DoNotOptimize(valid);
        benchmark::DoNotOptimize(expanded.get());
    }
}
BENCHMARK(validateAndExpandIndexed)->Unit(benchmark::kMillisecond);

// Ten variables of 1M floats each, stored once.
Zedra::IndexedIOPtr storeWithTenVariables()
{
    TestPrimitivePtr p = new TestPrimitive(0, million, million);
    for (int i = 0; i < 10; ++i)
    {
        // Variable v3, for instance, holds one million copies of 3.0.
        p->variables["v" + std::to_string(i)] = PrimitiveVariable(
            PrimitiveVariable::Vertex, new Zedra::FloatVectorData(std::vector<float>(million, float(i))));
    }
    Zedra::IndexedIOPtr io = new Zedra::MemoryIndexedIO();
    p->save(io, "prim");
    return io;
}

void loadOneVariableOfTen(benchmark::State& state)
{
    const Zedra::IndexedIOPtr io = storeWithTenVariables();
    // The name must be one that storeWithTenVariables() writes, v0 to v9.
    const std::vector<Zedra::InternedString> names{"v3"};
    for (auto _ : state)
    {
        PrimitiveVariableMap variables = Primitive::loadPrimitiveVariables(io.get(), "prim", names);
        benchmark::DoNotOptimize(variables.size());
    }
}
BENCHMARK(loadOneVariableOfTen)->Unit(benchmark::kMillisecond);

void loadAllTenVariables(benchmark::State& state)
{
    const Zedra::IndexedIOPtr io = storeWithTenVariables();
    for (auto _ : state)
    {
        Zedra::ObjectPtr loaded = Zedra::Object::load(io, "prim");
        benchmark::DoNotOptimize(loaded.get());
    }
}
BENCHMARK(loadAllTenVariables)->Unit(benchmark::kMillisecond);

} // namespace
