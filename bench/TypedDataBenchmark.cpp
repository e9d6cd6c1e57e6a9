/*
 * Measures what a payload of one million elements costs to copy as a data object, to copy as a
 * plain vector, to hash and to memcpy. Each function builds its input before the timed loop, so
 * only the operation inside the loop is counted. All but the first report bytes per second; the
 * hash and memcpy both cover 4,000,000 bytes, so their rates compare directly.
 */
#include "Zedra/TypedData.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Zedra;

namespace
{

constexpr std::size_t elementCount = 1000000;

// Copying shares the payload, so this measures a constant cost, not 12 MB of copying.
void copyV3fVectorData(benchmark::State& state)
{
    const V3fVectorDataPtr points =
        new V3fVectorData(std::vector<Imath::V3f>(elementCount, Imath::V3f(1, 2, 3)));
    for (auto _ : state)
    {
        V3fVectorDataPtr copy = points->copy();
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(copyV3fVectorData);

// For comparison: what copying the payload itself costs.
void copyV3fVector(benchmark::State& state)
{
    const std::vector<Imath::V3f> points(elementCount, Imath::V3f(1, 2, 3));
    for (auto _ : state)
    {
        // Allocating and freeing the new vector are timed along with the copy.
        std::vector<Imath::V3f> copy = points;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(elementCount * sizeof(Imath::V3f)));
}
BENCHMARK(copyV3fVector);

void hashFloatVectorData(benchmark::State& state)
{
    const FloatVectorDataPtr values = new FloatVectorData(std::vector<float>(elementCount, 0.5f));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(values->hash());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(elementCount * sizeof(float)));
}
BENCHMARK(hashFloatVectorData);

// The memory bandwidth the hash can be measured against.
void memcpyFloats(benchmark::State& state)
{
    const std::vector<float> source(elementCount, 0.5f);
    // The constructor zero-fills the vector, so its pages are already touched when timing starts.
    std::vector<float> destination(elementCount);
    for (auto _ : state)
    {
        std::memcpy(destination.data(), source.data(), elementCount * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(elementCount * sizeof(float)));
}
BENCHMARK(memcpyFloats);

} // namespace
