// Reading one frame of 1M particles from an nCache file ("position" as float vectors, "velocity"
// as double vectors, "id" and "lifespanPP" as doubles) at native and single precision, next to
// the floor: one bulk read plus byte swap of the same bytes.
#include "ZedraScene/NParticleReader.h"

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

// Being unsigned 32-bit, it goes straight into size fields, and the component count 3 *
// g_particles, 3,000,000, still fits.
constexpr std::uint32_t g_particles = 1000000;

/// A minimal big-endian chunk writer, enough for the benchmark's one file.
class ChunkWriter
{
public:
    // Emits the highest byte first by shifting, so the result does not depend on the host's byte
    // order: 0x01020304 becomes 01 02 03 04.
    void word(std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
        {
            bytes.push_back(char(value >> shift));
        }
    }
    // The tag must supply at least 4 characters. The size field holds the data length without the
    // padding.
    void chunk(const char* tag, const std::string& data)
    {
        bytes.append(tag, 4);
        word(std::uint32_t(data.size()));
        bytes += data;
        // Rounds the whole buffer up to a multiple of 4: 13 bytes become 16, and 12 stay 12. Since
        // every header is a multiple of 4 long, each chunk starts aligned.
        bytes.resize((bytes.size() + 3) & ~size_t(3), '\0');
    }
    // The group's size is unknown until its contents are written, so a zero is stored and its
    // position pushed for endGroup to fill in. The stack lets groups nest.
    void beginGroup(const char* type)
    {
        bytes.append("FOR4", 4);
        m_open.push_back(bytes.size());
        word(0);
        bytes.append(type, 4);
    }
    void endGroup()
    {
        const size_t at = m_open.back();
        m_open.pop_back();
        // Counts from just after the size field, so the 4-byte group type is included. The CACH
        // group below has the type and three 12-byte chunks, giving 40.
        const std::uint32_t size = std::uint32_t(bytes.size() - at - 4);
        for (int i = 0; i < 4; ++i)
        {
            bytes[at + size_t(i)] = char(size >> (24 - 8 * i));
        }
    }
    // Reverses the bytes of each value, which yields big-endian data on a little-endian host. The
    // int 250 becomes 00 00 00 FA.
    template <typename T> static std::string bigEndian(const std::vector<T>& values)
    {
        std::string data(values.size() * sizeof(T), '\0');
        for (size_t i = 0; i < values.size(); ++i)
        {
            unsigned char b[sizeof(T)];
            std::memcpy(b, &values[i], sizeof(T));
            for (size_t k = 0; k < sizeof(T); ++k)
            {
                data[i * sizeof(T) + k] = char(b[sizeof(T) - 1 - k]);
            }
        }
        return data;
    }
    static std::string int32(std::int32_t value) { return bigEndian(std::vector<std::int32_t>{value}); }

    std::string bytes;

private:
    std::vector<size_t> m_open;
};

// The file is generated on the first call, and later calls return the stored path. Benchmarks call
// this before their timing loop, so generation is not measured.
const std::string& cacheFile()
{
    static const std::string path = []
    {
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("zedra-bench-" + std::to_string(::getpid()) + "-cache.mc"))
                                  .string();
        std::vector<float> positions(3 * g_particles);
        std::vector<double> velocities(3 * g_particles), ids(g_particles), lifespans(g_particles);
        for (std::uint32_t i = 0; i < g_particles; ++i)
        {
            for (int k = 0; k < 3; ++k)
            {
                // Components are interleaved per particle, x then y then z. Particle 2 is at (1,
                // 2, 3).
                positions[3 * i + k] = float(i) * 0.5f + float(k);
                velocities[3 * i + k] = double(k) - 1.0;
            }
            ids[i] = double(i);
            lifespans[i] = 1.0 + double(i % 10);
        }
        ChunkWriter file;
        file.beginGroup("CACH");
        // The explicit length of 4 takes in the literal's terminating null.
        file.chunk("VRSN", std::string("0.1", 4));
        file.chunk("STIM", ChunkWriter::int32(250));
        file.chunk("ETIM", ChunkWriter::int32(250));
        file.endGroup();
        file.beginGroup("MYCH");
        auto channel = [&](const char* name, const char* tag, const std::string& data)
        {
            file.chunk("CHNM", std::string(name) + '\0');
            // SIZE is the number of particles, also for the vector arrays, which hold three values
            // for each.
            file.chunk("SIZE", ChunkWriter::int32(std::int32_t(g_particles)));
            file.chunk(tag, data);
        };
        channel("cloud_id", "DBLA", ChunkWriter::bigEndian(ids));
        channel("cloud_position", "FVCA", ChunkWriter::bigEndian(positions));
        channel("cloud_velocity", "DVCA", ChunkWriter::bigEndian(velocities));
        channel("cloud_lifespanPP", "DBLA", ChunkWriter::bigEndian(lifespans));
        file.endGroup();
        // The stream is a temporary destroyed at the end of this statement, so the data is flushed
        // and the file closed before the path is handed out.
        std::ofstream(p, std::ios::binary).write(file.bytes.data(), std::streamsize(file.bytes.size()));
        return p;
    }();
    return path;
}

// Rebuilds the path instead of calling cacheFile, which would create the file if no benchmark had
// used it, and whose static string is destroyed before this object. The name must match the one
// built there. Removing a file that does not exist is not an error.
struct RemoveCacheAtExit
{
    ~RemoveCacheAtExit()
    {
        std::filesystem::remove(std::filesystem::temp_directory_path() /
                                ("zedra-bench-" + std::to_string(::getpid()) + "-cache.mc"));
    }
} g_removeCacheAtExit;

void BM_NParticleRead(benchmark::State& state)
{
    const std::string& path = cacheFile();
    for (auto _ : state)
    {
        // A new reader per iteration puts its construction in the measured time and keeps one pass
        // from reusing a reader's state.
        NParticleReaderPtr reader = new NParticleReader(path);
        reader->realTypeParameter()->setNumericValue(int(state.range(0)));
        Zedra::ObjectPtr points = reader->read();
        benchmark::DoNotOptimize(points.get());
    }
    // The rate is based on the whole file, chunk headers included.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}
BENCHMARK(BM_NParticleRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BulkReadSwapFloor(benchmark::State& state)
{
    ZedraBench::readAndSwapFloor(state, cacheFile());
}
BENCHMARK(BM_BulkReadSwapFloor)->Unit(benchmark::kMillisecond);

} // namespace
