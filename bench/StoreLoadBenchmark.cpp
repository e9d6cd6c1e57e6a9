// What loading from a file store costs next to the machine's own limits, in the same run:
// - a 256 MiB FloatVectorData loaded from a store into fresh memory, against memcpy of the same
//   bytes into fresh memory and into memory already touched;
// - the topology of a mesh over 48 frames loaded from one store just opened, stored once (later
//   loads share the array of the first) against 48 different arrays of the same size;
// - many small and a few large payloads read with checksums checked and not, each pass from a
//   store just opened (a store checks each payload once), and the checksum alone;
// - the memory the writer's index takes per entry for 100,000 locations of 8 entries (the
//   "bytesPerEntry" counter).
#include "Zedra/CompoundData.h"
#include "Zedra/FileIndexedIO.h"
#include "Zedra/TypedData.h"

#include "foundation/Detail/FileChecksum.h"

#include "FileBenchmarkSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

using namespace Zedra;

namespace
{

const std::string& scratchDirectory()
{
    static ZedraBench::ScratchDirectory scratch("zedra-load-bench");
    return scratch.directory;
}

constexpr std::size_t g_largeArrayBytes = std::size_t(256) << 20;

std::vector<float> patternFloats(std::size_t count, std::size_t seed)
{
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        values[i] = float((i * 131 + seed * 7919) % 100003);
    }
    return values;
}

const std::string& largeArrayStore()
{
    static const std::string path = []
    {
        const std::string result = scratchDirectory() + "/large.zio";
        FloatVectorDataPtr data = new FloatVectorData(patternFloats(g_largeArrayBytes / sizeof(float), 1));
        IndexedIOPtr io = FileIndexedIO::create(result, IndexedIO::rootPath, IndexedIO::Write);
        data->save(io, "data");
        io->flush();
        return result;
    }();
    return path;
}

// range(0): 1 to open the store for each load, so that every load checks the checksum (an open
// store checks each payload once); 0 to load again and again from one open store.
void BM_LoadLargeFloatVectorData(benchmark::State& state)
{
    const bool reopen = state.range(0) != 0;
    ConstIndexedIOPtr io = FileIndexedIO::create(largeArrayStore(), IndexedIO::rootPath, IndexedIO::Read);
    for (auto _ : state)
    {
        if (reopen)
        {
            io = FileIndexedIO::create(largeArrayStore(), IndexedIO::rootPath, IndexedIO::Read);
        }
        // Each load gets fresh memory: the previous result is freed, and so returned to the system.
        ObjectPtr loaded = Object::load(io, "data");
        benchmark::DoNotOptimize(loaded.get());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * g_largeArrayBytes));
}

void BM_MemcpyIntoFreshMemory(benchmark::State& state)
{
    const std::vector<float> source = patternFloats(g_largeArrayBytes / sizeof(float), 1);
    for (auto _ : state)
    {
        std::unique_ptr<float[]> into(new float[source.size()]);
        std::memcpy(into.get(), source.data(), g_largeArrayBytes);
        benchmark::DoNotOptimize(into.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * g_largeArrayBytes));
}

void BM_MemcpyIntoTouchedMemory(benchmark::State& state)
{
    const std::vector<float> source = patternFloats(g_largeArrayBytes / sizeof(float), 1);
    std::vector<float> into(source.size());
    for (auto _ : state)
    {
        std::memcpy(into.data(), source.data(), g_largeArrayBytes);
        benchmark::DoNotOptimize(into.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * g_largeArrayBytes));
}

constexpr std::size_t g_frames = 48;
constexpr std::size_t g_topologyBytes = std::size_t(1) << 20;

const std::string& framesStore(bool repeated)
{
    static std::string paths[2];
    std::string& path = paths[repeated];
    if (path.empty())
    {
        path = scratchDirectory() + (repeated ? "/frames-repeated.zio" : "/frames-distinct.zio");
        IndexedIOPtr io = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Write);
        std::vector<int> topology(g_topologyBytes / sizeof(int));
        for (std::size_t frame = 0; frame < g_frames; ++frame)
        {
            for (std::size_t i = 0; i < topology.size(); ++i)
            {
                topology[i] = int((i * 3 + (repeated ? 0 : frame)) % 100003);
            }
            IntVectorDataPtr(new IntVectorData(topology))->save(io, InternedString(frame));
        }
        io->flush();
    }
    return path;
}

// range(0): 1 when every frame holds the same topology (one payload in the file), 0 when each
// frame holds its own. The bytes counted are those the caller receives.
void BM_LoadRepeatedPayload(benchmark::State& state)
{
    const std::string& path = framesStore(state.range(0) != 0);
    std::vector<ObjectPtr> loaded(g_frames);
    for (auto _ : state)
    {
        ConstIndexedIOPtr io = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read);
        for (std::size_t frame = 0; frame < g_frames; ++frame)
        {
            loaded[frame] = Object::load(io, InternedString(frame));
        }
        benchmark::DoNotOptimize(loaded.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * g_frames * g_topologyBytes));
}

// range(0): bytes per payload; the count makes 128 MiB in all.
constexpr std::size_t g_payloadTotal = std::size_t(128) << 20;

const std::string& payloadStore(std::size_t payloadBytes)
{
    static std::vector<std::pair<std::size_t, std::string>> paths;
    for (const auto& [bytes, path] : paths)
    {
        if (bytes == payloadBytes)
        {
            return path;
        }
    }
    const std::string path = scratchDirectory() + "/payloads" + std::to_string(payloadBytes) + ".zio";
    IndexedIOPtr io = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Write);
    const std::size_t count = g_payloadTotal / payloadBytes;
    std::vector<float> values = patternFloats(payloadBytes / sizeof(float), 0);
    IndexedIOPtr directory;
    for (std::size_t i = 0; i < count; ++i)
    {
        if (i % 64 == 0)
        {
            directory = io->makeChild(InternedString(i / 64));
        }
        // Distinct contents, so that nothing is stored once for several entries.
        values[0] = float(i);
        directory->writeArray(InternedString(i % 64), values.data(), values.size());
    }
    directory = nullptr;
    io->flush();
    paths.emplace_back(payloadBytes, path);
    return paths.back().second;
}

// range(0): bytes per payload; range(1): 1 to check checksums.
void BM_ReadPayloads(benchmark::State& state)
{
    const std::size_t payloadBytes = std::size_t(state.range(0));
    const std::string& path = payloadStore(payloadBytes);
    CompoundDataPtr options = new CompoundData;
    options->writable()["verifyChecksums"] = new BoolData(state.range(1) != 0);
    const std::size_t count = g_payloadTotal / payloadBytes;
    std::vector<float> buffer(payloadBytes / sizeof(float));
    std::vector<InternedString> names;
    for (std::size_t i = 0; i < std::max<std::size_t>(64, count / 64 + 1); ++i)
    {
        names.emplace_back(i);
    }
    for (auto _ : state)
    {
        ConstIndexedIOPtr io =
            FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read, options.get());
        ConstIndexedIOPtr directory;
        for (std::size_t i = 0; i < count; ++i)
        {
            if (i % 64 == 0)
            {
                directory = io->openChild(names[i / 64]);
            }
            float* into = buffer.data();
            directory->readArray(names[i % 64], into, buffer.size());
            benchmark::DoNotOptimize(into);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * count * payloadBytes));
}

void BM_Checksum(benchmark::State& state)
{
    const std::size_t bytes = std::size_t(state.range(0));
    const std::vector<float> source = patternFloats(bytes / sizeof(float), 3);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Detail::fileChecksum(source.data(), bytes));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

std::size_t heapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// 100,000 locations, each a directory of 8 entries as a scene file has them: a few small values,
// a bound, a transform and two child directories. The counter is the heap the open writer holds
// (its index, buffer and payload table) per entry, location directories not counted as entries.
void BM_WriterIndexMemory(benchmark::State& state)
{
    constexpr std::size_t locations = 100000;
    constexpr std::size_t entriesPerLocation = 8;
    const std::string path = scratchDirectory() + "/index.zio";
    std::vector<InternedString> locationNames;
    for (std::size_t i = 0; i < locations; ++i)
    {
        locationNames.emplace_back("location" + std::to_string(i));
    }
    const InternedString bound("bound"), transform("transform"), type("type"), count("count"), time("time"),
        flags("flags"), children("children"), attributes("attributes");
    double bytesPerEntry = 0;
    for (auto _ : state)
    {
        ::malloc_trim(0);
        const std::size_t before = heapInUse();
        {
            IndexedIOPtr io = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Write);
            float box[6] = {0, 0, 0, 1, 1, 1};
            double matrix[16] = {};
            for (std::size_t i = 0; i < locations; ++i)
            {
                IndexedIOPtr location = io->makeChild(locationNames[i]);
                box[0] = float(i);
                matrix[0] = double(i);
                location->writeArray(bound, box, 6);
                location->writeArray(transform, matrix, 16);
                location->writeValue(type, std::string("MeshPrimitive"));
                location->writeValue(count, int(i));
                location->writeValue(time, double(i) / 24.0);
                location->writeValue(flags, (unsigned int)(i & 7));
                location->makeChild(children);
                location->makeChild(attributes);
            }
            bytesPerEntry = double(heapInUse() - before) / double(locations * entriesPerLocation);
            state.PauseTiming();
        }
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.counters["bytesPerEntry"] = bytesPerEntry;
}

} // namespace

BENCHMARK(BM_LoadLargeFloatVectorData)
    ->ArgName("reopen")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_MemcpyIntoFreshMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_MemcpyIntoTouchedMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LoadRepeatedPayload)
    ->ArgName("repeated")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadPayloads)
    ->ArgNames({"bytes", "checked"})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Args({4096, 0})
    ->Args({4096, 1})
    ->Args({32 << 20, 0})
    ->Args({32 << 20, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_Checksum)->Arg(256)->Arg(4096)->Arg(64 << 10)->Arg(32 << 20);
BENCHMARK(BM_WriterIndexMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
