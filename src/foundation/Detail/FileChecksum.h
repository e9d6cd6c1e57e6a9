#pragma once

#include "Zedra/Export.h"

#include <cstddef>
#include <cstdint>

namespace Zedra::Detail
{

// The checksum of the file store's payloads, index and trailer: XXH3 with 128 bits (no seed), which
// runs well above memory bandwidth on the vector units the processor has. Files keep its low 64
// bits as the checksum; the writer keys identical payloads by all 128 bits and the size, trusting
// a match without reading the stored copy back (two different payloads of one size agree on 128
// well-mixed bits with a chance far below that of an undetected disk error). The value is part of
// the file format.

/// All 128 bits.
struct FileDigest
{
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    bool operator==(const FileDigest& other) const { return low == other.low && high == other.high; }
};

ZEDRA_API FileDigest fileDigest(const void* data, std::size_t size) noexcept;

/// The checksum of `size` bytes: the low 64 bits of their digest.
inline std::uint64_t fileChecksum(const void* data, std::size_t size) noexcept
{
    return fileDigest(data, size).low;
}

/// The same checksum taken piece by piece, so that large payloads can be checked while each
/// piece is still in cache after being copied. Any split of the bytes gives the same value.
class ZEDRA_API FileChecksumStream
{
public:
    FileChecksumStream();
    ~FileChecksumStream();

    FileChecksumStream(const FileChecksumStream&) = delete;
    FileChecksumStream& operator=(const FileChecksumStream&) = delete;

    void update(const void* data, std::size_t size) noexcept;
    std::uint64_t value() const noexcept;

private:
    // The library's state, kept opaque so that its header stays private to this library.
    void* m_state;
};

} // namespace Zedra::Detail
