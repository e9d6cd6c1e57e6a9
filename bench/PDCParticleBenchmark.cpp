// Writing and reading a PDC cache of 1M particles ("position" and "velocity" as vector arrays,
// "id", "age" and "radiusPP" as double arrays), next to the floor: one bulk read plus byte swap,
// and one bulk write, of the same bytes.
#include "ZedraScene/PDCParticleReader.h"
#include "ZedraScene/PDCParticleWriter.h"
#include "ZedraScene/PointsPrimitive.h"

#include "FileBenchmarkSupport.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace ZedraScene;

namespace
{

constexpr size_t g_particles = 1000000;

// The process id keeps concurrent runs apart. Within one process a name always maps to the same
// path, which lets the cleanup at exit find the cache again.
std::string benchmarkPath(const char* name)
{
    return (std::filesystem::temp_directory_path() /
            (std::string("zedra-bench-") + std::to_string(::getpid()) + "-" + name))
        .string();
}

// Builds a new set on each call. Every array has g_particles entries, matching the count given to
// the PointsPrimitive.
PointsPrimitivePtr particles()
{
    std::vector<Imath::V3d> positions(g_particles), velocities(g_particles);
    std::vector<double> ids(g_particles), ages(g_particles), radii(g_particles);
    for (size_t i = 0; i < g_particles; ++i)
    {
        positions[i] = Imath::V3d(double(i), 0.5 * double(i), -double(i));
        // The z component cycles through 3 to 9, so particle 9 gets (1, 2, 5). Ages repeat every
        // 100 particles in the same way.
        velocities[i] = Imath::V3d(1.0, 2.0, 3.0 + double(i % 7));
        ids[i] = double(i);
        ages[i] = 0.01 * double(i % 100);
        radii[i] = 0.1;
    }
    PointsPrimitivePtr points = new PointsPrimitive(g_particles);
    // Stores an array as a Vertex variable, one value per particle. The vectors are moved in, so
    // the local ones must not be used after these calls.
    auto add = [&](const char* name, Zedra::DataPtr data)
    { points->variables[name] = PrimitiveVariable(PrimitiveVariable::Vertex, std::move(data)); };
    add("position", new Zedra::V3dVectorData(std::move(positions)));
    add("velocity", new Zedra::V3dVectorData(std::move(velocities)));
    add("id", new Zedra::DoubleVectorData(std::move(ids)));
    add("age", new Zedra::DoubleVectorData(std::move(ages)));
    add("radiusPP", new Zedra::DoubleVectorData(std::move(radii)));
    return points;
}

/// The cache, written once per process.
const std::string& cacheFile()
{
    static const std::string path = []
    {
        const std::string p = benchmarkPath("cache.pdc");
        // Runs when a benchmark first asks for the cache. The particle set is built just for this
        // write, apart from the one BM_PDCWrite makes.
        PDCParticleWriterPtr writer = new PDCParticleWriter(particles(), p);
        writer->write();
        return p;
    }();
    return path;
}

void BM_PDCWrite(benchmark::State& state)
{
    // The particles are built once outside the loop, so an iteration covers creating the writer
    // and writing. Each pass writes to the same path.
    const PointsPrimitivePtr points = particles();
    const std::string path = benchmarkPath("write.pdc");
    for (auto _ : state)
    {
        PDCParticleWriterPtr writer = new PDCParticleWriter(points, path);
        writer->write();
    }
    // The size has to be read before the file is removed below.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}
BENCHMARK(BM_PDCWrite)->Unit(benchmark::kMillisecond);

void BM_BulkWriteFloor(benchmark::State& state)
{
    const std::string source = cacheFile();
    std::vector<char> bytes(std::filesystem::file_size(source));
    // Loads the real cache before timing, so the loop writes exactly as many bytes as the format
    // needs, with no conversion work.
    std::ifstream(source, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
    const std::string path = benchmarkPath("floor.pdc");
    for (auto _ : state)
    {
        // A new file renamed into place, as the writer does.
        const std::string temporary = path + ".tmp";
        std::FILE* file = std::fopen(temporary.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        // Closing flushes the buffered bytes, so it must come before the rename. On POSIX the
        // rename replaces the file left by the previous iteration, and no temporary remains after
        // the loop.
        std::fclose(file);
        std::rename(temporary.c_str(), path.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    std::filesystem::remove(path);
}
BENCHMARK(BM_BulkWriteFloor)->Unit(benchmark::kMillisecond);

void BM_PDCRead(benchmark::State& state)
{
    const std::string& path = cacheFile();
    const float percentage = float(state.range(0));
    for (auto _ : state)
    {
        PDCParticleReaderPtr reader = new PDCParticleReader(path);
        // The real type is held at 0 for both runs, so they differ only in the percentage.
        reader->realTypeParameter()->setNumericValue(0);
        reader->percentageParameter()->setNumericValue(percentage);
        Zedra::ObjectPtr points = reader->read();
        benchmark::DoNotOptimize(points.get());
    }
    // The whole file is counted even at 50 percent, so that rate is relative to the file size and
    // not to the particles kept.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}
BENCHMARK(BM_PDCRead)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_BulkReadSwapFloor(benchmark::State& state)
{
    ZedraBench::readAndSwapFloor(state, cacheFile());
}
BENCHMARK(BM_BulkReadSwapFloor)->Unit(benchmark::kMillisecond);

// Removes just the shared cache, as the write benchmarks delete their own output. It uses
// benchmarkPath because cacheFile would write the cache if it had not been needed, and a missing
// file is not an error.
struct RemoveCacheAtExit
{
    ~RemoveCacheAtExit() { std::filesystem::remove(benchmarkPath("cache.pdc")); }
} g_removeCacheAtExit;

} // namespace
