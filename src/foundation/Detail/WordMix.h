#pragma once

#include <cstdint>
#include <cstring>

namespace Zedra::Detail
{

/// The 8 bytes at `p` as a host-order u64, whatever their alignment.
inline std::uint64_t loadU64(const unsigned char* p)
{
    std::uint64_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

/// MurmurHash3's 64-bit finaliser: every input bit flips each output bit with probability about
/// one half. Both MurmurHash and the file checksum end with it, and both results are stored, so
/// it must not change.
inline std::uint64_t finalMix64(std::uint64_t k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

} // namespace Zedra::Detail
