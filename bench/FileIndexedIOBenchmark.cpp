// Throughput of the file store against the machine's own limits, measured in the same run:
// - writing arrays of 4 KiB, 64 KiB and 4 MiB into a store, against raw write() of the same
//   number of bytes in 4 MiB calls;
// - reading them back (checksums on), from one thread and from all, against memcpy of the same
//   number of bytes in the same entry sizes, from ordinary memory and from a mapping of the
//   same file (mapped file pages are small pages, which costs streaming reads on its own).
// Writing is single-threaded by design; reads run on threads of their own over one open store.
// The total is 1 GiB; set ZEDRA_FILEIO_BENCH_MB (for instance to 64) for a quick run.
#include "Zedra/CompoundData.h"
#include "Zedra/FileIndexedIO.h"
#include "Zedra/TypedData.h"

#include "FileBenchmarkSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace Zedra;

namespace
{

std::size_t totalBytes()
{
    static const std::size_t bytes = []
    {
        const char* text = std::getenv("ZEDRA_FILEIO_BENCH_MB");
        const long megabytes = text ? std::atol(text) : 1024;
        return std::size_t(megabytes > 0 ? megabytes : 1024) << 20;
    }();
    return bytes;
}

std::size_t entryCount(std::size_t entrySize)
{
    return std::max<std::size_t>(1, totalBytes() / entrySize);
}

const std::string& scratchDirectory()
{
    static ZedraBench::ScratchDirectory scratch("zedra-fileio-bench");
    return scratch.directory;
}

// Entry contents: a repeating pattern with the entry's number stamped in front, so that no two
// entries are equal and nothing is stored once for several.
void fillEntry(std::vector<unsigned char>& bytes, std::size_t number)
{
    std::memcpy(bytes.data(), &number, sizeof(number));
}

std::vector<unsigned char> patternBytes(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
    {
        bytes[i] = (unsigned char)(i * 131 + (i >> 9));
    }
    return bytes;
}

// Entries are grouped in directories, as a scene cache groups a location's samples, rather than
// kept in one huge directory, so that reads pay the look-up a real store pays.
constexpr std::size_t g_entriesPerDirectory = 64;

std::size_t directoryCount(std::size_t entrySize)
{
    return (entryCount(entrySize) + g_entriesPerDirectory - 1) / g_entriesPerDirectory;
}

// The names "0" to "63", used in every directory.
const std::vector<InternedString>& entryNames()
{
    static const std::vector<InternedString> names = []
    {
        std::vector<InternedString> result;
        for (std::size_t i = 0; i < g_entriesPerDirectory; ++i)
        {
            result.emplace_back(i);
        }
        return result;
    }();
    return names;
}

void writeStore(const std::string& path, std::size_t entrySize)
{
    std::vector<unsigned char> bytes = patternBytes(entrySize);
    IndexedIOPtr io = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Write);
    const std::size_t count = entryCount(entrySize);
    IndexedIOPtr directory;
    for (std::size_t i = 0; i < count; ++i)
    {
        if (i % g_entriesPerDirectory == 0)
        {
            directory = io->makeChild(InternedString(i / g_entriesPerDirectory));
        }
        fillEntry(bytes, i);
        directory->writeArray(entryNames()[i % g_entriesPerDirectory], bytes.data(), bytes.size());
    }
    directory = nullptr;
    io->flush();
}

// One store per entry size, written on first use and kept open for every read benchmark.
struct ReadFixture
{
    ConstIndexedIOPtr store;
    std::vector<InternedString> directories;
};

const ReadFixture& readFixture(std::size_t entrySize)
{
    static std::mutex mutex;
    static std::map<std::size_t, std::unique_ptr<ReadFixture>> fixtures;
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<ReadFixture>& fixture = fixtures[entrySize];
    if (!fixture)
    {
        const std::string path = scratchDirectory() + "/read" + std::to_string(entrySize) + ".fio";
        writeStore(path, entrySize);
        fixture = std::make_unique<ReadFixture>();
        fixture->store = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read);
        for (std::size_t i = 0; i < directoryCount(entrySize); ++i)
        {
            fixture->directories.emplace_back(i);
        }
    }
    return *fixture;
}

void BM_StoreWrite(benchmark::State& state)
{
    const std::size_t entrySize = std::size_t(state.range(0));
    const std::string path = scratchDirectory() + "/write.fio";
    for (auto _ : state)
    {
        writeStore(path, entrySize);
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * entryCount(entrySize) * entrySize));
}

void BM_RawWrite(benchmark::State& state)
{
    const std::size_t entrySize = std::size_t(state.range(0));
    const std::size_t bytes = entryCount(entrySize) * entrySize;
    const std::size_t chunk = std::size_t(4) << 20;
    const std::vector<unsigned char> source = patternBytes(chunk);
    const std::string path = scratchDirectory() + "/raw.bin";
    for (auto _ : state)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (std::size_t done = 0; done < bytes;)
        {
            const std::size_t n = std::min(chunk, bytes - done);
            if (::write(fd, source.data(), n) != ssize_t(n))
            {
                state.SkipWithError("write failed");
                break;
            }
            done += n;
        }
        ::close(fd);
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

// Runs `work(thread, threads)` on `threads` threads at once; each takes its own contiguous share.
template <typename Work> void inParallel(int threads, const Work& work)
{
    if (threads == 1)
    {
        work(0, 1);
        return;
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
    {
        pool.emplace_back([&work, t, threads] { work(std::size_t(t), std::size_t(threads)); });
    }
    for (std::thread& thread : pool)
    {
        thread.join();
    }
}

// range(0): entry size; range(1): threads.
void BM_StoreRead(benchmark::State& state)
{
    const std::size_t entrySize = std::size_t(state.range(0));
    const int threads = int(state.range(1));
    const ReadFixture& fixture = readFixture(entrySize);
    const std::size_t count = entryCount(entrySize);
    for (auto _ : state)
    {
        // All threads read through the one open store, each its own run of entries.
        inParallel(threads,
                   [&](std::size_t thread, std::size_t threads)
                   {
                       std::vector<unsigned char> buffer(entrySize);
                       ConstIndexedIOPtr directory;
                       const std::size_t end = count * (thread + 1) / threads;
                       for (std::size_t i = count * thread / threads; i < end; ++i)
                       {
                           if (!directory || i % g_entriesPerDirectory == 0)
                           {
                               directory =
                                   fixture.store->openChild(fixture.directories[i / g_entriesPerDirectory]);
                           }
                           unsigned char* into = buffer.data();
                           directory->readArray(entryNames()[i % g_entriesPerDirectory], into, entrySize);
                           benchmark::DoNotOptimize(into);
                       }
                       benchmark::ClobberMemory();
                   });
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * count * entrySize));
}

// memcpy of the same number of bytes in the same entry sizes, from `source`.
void copyInParallel(benchmark::State& state, const unsigned char* source, std::size_t sourceSize)
{
    const std::size_t entrySize = std::size_t(state.range(0));
    const int threads = int(state.range(1));
    const std::size_t count = std::min(entryCount(entrySize), sourceSize / entrySize);
    for (auto _ : state)
    {
        inParallel(threads,
                   [&](std::size_t thread, std::size_t threads)
                   {
                       std::vector<unsigned char> buffer(entrySize);
                       const std::size_t end = count * (thread + 1) / threads;
                       for (std::size_t i = count * thread / threads; i < end; ++i)
                       {
                           std::memcpy(buffer.data(), source + i * entrySize, entrySize);
                           benchmark::DoNotOptimize(buffer.data());
                       }
                       benchmark::ClobberMemory();
                   });
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * count * entrySize));
}

// From ordinary memory, which the kernel may back with huge pages.
void BM_MemcpyFromMemory(benchmark::State& state)
{
    static const std::vector<unsigned char> source = patternBytes(totalBytes());
    copyInParallel(state, source.data(), source.size());
}

// From a mapping of the store's own file: the cost of touching the same mapped bytes.
void BM_MemcpyFromMappedFile(benchmark::State& state)
{
    const std::size_t entrySize = std::size_t(state.range(0));
    readFixture(entrySize);
    const std::string path = scratchDirectory() + "/read" + std::to_string(entrySize) + ".fio";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::size_t size = std::size_t(std::filesystem::file_size(path));
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
    {
        state.SkipWithError("mmap failed");
        return;
    }
    copyInParallel(state, static_cast<const unsigned char*>(map), size);
    ::munmap(map, size);
}

const std::vector<std::int64_t> g_entrySizes = {4 << 10, 64 << 10, 4 << 20};

void writeArguments(benchmark::internal::Benchmark* b)
{
    for (const std::int64_t size : g_entrySizes)
    {
        b->Arg(size);
    }
    // The first pass over fresh page cache costs the kernel much more than later ones.
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->MinWarmUpTime(1.0);
}

void readArguments(benchmark::internal::Benchmark* b)
{
    const int all = int(std::max(1u, std::thread::hardware_concurrency()));
    for (const std::int64_t size : g_entrySizes)
    {
        b->Args({size, 1})->Args({size, all});
    }
    b->ArgNames({"entry", "threads"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0)
        ->MinWarmUpTime(0.5);
}

} // namespace

BENCHMARK(BM_StoreWrite)->Apply(writeArguments);
BENCHMARK(BM_RawWrite)->Apply(writeArguments);
BENCHMARK(BM_StoreRead)->Apply(readArguments);
BENCHMARK(BM_MemcpyFromMemory)->Apply(readArguments);
BENCHMARK(BM_MemcpyFromMappedFile)->Apply(readArguments);
