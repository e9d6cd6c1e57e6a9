#pragma once

#include "Zedra/Export.h"

#include <cstddef>
#include <cstdint>

namespace Zedra::Detail
{

// The 64-bit checksum of the file store's payloads, index and trailer: XXH3 (64 bits, no seed),
// which runs well above memory bandwidth on the vector units the processor has. It is also the
// key (with the size) under which identical payloads are found. The value is part of the file
// format.

/// The checksum of `size` bytes.
ZEDRA_API std::uint64_t fileChecksum(const void* data, std::size_t size) noexcept;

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
