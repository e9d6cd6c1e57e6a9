#pragma once

#include <cstddef>
#include <cstdint>

namespace Zedra::Detail
{

// The 64-bit checksum of the file store's payloads, index and trailer. It is also the key (with
// the size) under which identical payloads are found, so it is computed once per payload written
// and once per payload read: it has to run well above memory bandwidth. MurmurHash does about
// 5 GB/s; this runs at several times that, because each 8-byte word costs one 32x32->64 bit
// multiply and one add, which vector units do two or four at a time.
//
// The input is cut into 64-byte stripes of eight 64-bit lanes. Each word is mixed with a key that
// depends on its lane and on the stripe's place in a 1 KiB block (so that reordered stripes hash
// apart), its product of halves goes to its own lane and the word itself to the neighbouring lane
// (so that no single changed bit can cancel out). After each block the lanes are scrambled by a
// shift, a xor and a multiply, which makes the sum non-linear across blocks. The final partial
// stripe is zero-padded; the size is mixed into the result, so padding never makes two inputs
// equal.
//
// The value is part of the file format: every implementation below gives the same result.

/// The checksum of `size` bytes, using the fastest implementation the processor runs.
std::uint64_t fileChecksum(const void* data, std::size_t size) noexcept;

/// The same function, one word at a time: the definition the vector code is tested against.
std::uint64_t fileChecksumReference(const void* data, std::size_t size) noexcept;

} // namespace Zedra::Detail
