#pragma once

// What the file benchmarks share: a scratch directory of their own, and the floor a file reader
// is measured against.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace ZedraBench
{

/// A fresh directory under the system's temporary one, named from `prefix`, removed with
/// everything in it when the object goes. `directory` is empty when it could not be made.
struct ScratchDirectory
{
    explicit ScratchDirectory(const std::string& prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()))
        {
            directory = pattern;
        }
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    std::string directory;
};

/// Reading the whole of `path` and swapping every 8 bytes: the least a reader of a big-endian
/// file of doubles can do.
inline void readAndSwapFloor(benchmark::State& state, const std::string& path)
{
    const size_t size = std::filesystem::file_size(path);
    // Allocated once: the floor is the read and the swap alone.
    const size_t count = size / 8 + 1;
    std::unique_ptr<double[]> buffer(new double[count]);
    for (auto _ : state)
    {
        std::ifstream in(path, std::ios::binary);
        in.read(reinterpret_cast<char*>(buffer.get()), std::streamsize(size));
        for (size_t i = 0; i < count; ++i)
        {
            std::uint64_t bits;
            std::memcpy(&bits, &buffer[i], 8);
            bits = __builtin_bswap64(bits);
            std::memcpy(&buffer[i], &bits, 8);
        }
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

} // namespace ZedraBench
