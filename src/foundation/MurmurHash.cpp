/*
 * Folds data into a 128-bit state kept as two 64-bit halves, and prints that state as hexadecimal
 * text. The overloads for texts and bools first lay their values out as plain bytes, then hand
 * them to `appendBytes`. Every append runs the full finishing mix and leaves its result as the
 * seed of the next one. The order and the grouping of appends therefore both count: appending "ab"
 * is not the same as appending "a" and then "b".
 */
#include "Zedra/MurmurHash.h"

#include "Detail/WordMix.h"

#include <cstdio>

namespace Zedra
{

namespace
{

inline std::uint64_t rotl64(std::uint64_t x, int r)
{
    // Needs r between 1 and 63, since shifting a 64-bit value by 64 is undefined.
    return (x << r) | (x >> (64 - r));
}

using Detail::finalMix64;
using Detail::loadU64;

constexpr std::uint64_t c1 = 0x87c37b91114253d5ULL;
constexpr std::uint64_t c2 = 0x4cf5ad432745937fULL;

// Texts are gathered into one buffer so that a whole array of them hashes as one block.
template <typename Strings, typename TextOf>
void appendTexts(MurmurHash& hash, const Strings* data, std::size_t count, TextOf textOf)
{
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        total += textOf(data[i]).size() + 1;
    }
    std::vector<char> bytes;
    bytes.reserve(total);
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::string& text = textOf(data[i]);
        // Copies the terminating null too, which marks where each text ends: "ab", "c" and "a",
        // "bc" would otherwise both give the bytes "abc".
        bytes.insert(bytes.end(), text.c_str(), text.c_str() + text.size() + 1);
    }
    hash.appendBytes(bytes.data(), bytes.size());
}

} // namespace

MurmurHash& MurmurHash::appendBytes(const void* key, std::size_t len) noexcept
{
    // MurmurHash3 x64-128, with the two lanes seeded from the current state.
    const unsigned char* data = static_cast<const unsigned char*>(key);
    // Whole 16-byte blocks go through the loop and the rest through the switch: 37 bytes make 2
    // blocks and leave 5 for the tail.
    const std::size_t nblocks = len / 16;
    std::uint64_t h1 = m_h1;
    std::uint64_t h2 = m_h2;

    for (std::size_t i = 0; i < nblocks; ++i)
    {
        std::uint64_t k1 = loadU64(data + i * 16);
        std::uint64_t k2 = loadU64(data + i * 16 + 8);

        k1 *= c1;
        k1 = rotl64(k1, 31);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl64(h1, 27);
        h1 += h2;
        h1 = h1 * 5 + 0x52dce729;

        k2 *= c2;
        k2 = rotl64(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        h2 = rotl64(h2, 31);
        // Uses the h1 just updated above, so the two halves of the loop body cannot be swapped
        // without changing the hashes.
        h2 += h1;
        h2 = h2 * 5 + 0x38495ab5;
    }

    const unsigned char* tail = data + nblocks * 16;
    std::uint64_t k1 = 0;
    std::uint64_t k2 = 0;
    // Enters at the number of bytes left and falls through to the first one: with 5 left, tail[4]
    // down to tail[0] fill the low 40 bits of k1. With none left no case matches, and the tail is
    // not read.
    switch (len & 15)
    {
    case 15:
        k2 ^= std::uint64_t(tail[14]) << 48;
        [[fallthrough]];
    case 14:
        k2 ^= std::uint64_t(tail[13]) << 40;
        [[fallthrough]];
    case 13:
        k2 ^= std::uint64_t(tail[12]) << 32;
        [[fallthrough]];
    case 12:
        k2 ^= std::uint64_t(tail[11]) << 24;
        [[fallthrough]];
    case 11:
        k2 ^= std::uint64_t(tail[10]) << 16;
        [[fallthrough]];
    case 10:
        k2 ^= std::uint64_t(tail[9]) << 8;
        [[fallthrough]];
    case 9:
        k2 ^= std::uint64_t(tail[8]);
        // By now k2 has all its bytes, so it is mixed in before k1 is gathered. A tail of 8 bytes
        // or fewer skips this.
        k2 *= c2;
        k2 = rotl64(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        [[fallthrough]];
    case 8:
        k1 ^= std::uint64_t(tail[7]) << 56;
        [[fallthrough]];
    case 7:
        k1 ^= std::uint64_t(tail[6]) << 48;
        [[fallthrough]];
    case 6:
        k1 ^= std::uint64_t(tail[5]) << 40;
        [[fallthrough]];
    case 5:
        k1 ^= std::uint64_t(tail[4]) << 32;
        [[fallthrough]];
    case 4:
        k1 ^= std::uint64_t(tail[3]) << 24;
        [[fallthrough]];
    case 3:
        k1 ^= std::uint64_t(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k1 ^= std::uint64_t(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k1 ^= std::uint64_t(tail[0]);
        k1 *= c1;
        k1 = rotl64(k1, 31);
        k1 *= c2;
        h1 ^= k1;
    }

    // Mixing in the length tells apart tails that differ only in zero bytes: one zero byte and two
    // both leave k1 at 0.
    h1 ^= std::uint64_t(len);
    h2 ^= std::uint64_t(len);
    h1 += h2;
    h2 += h1;
    h1 = finalMix64(h1);
    h2 = finalMix64(h2);
    h1 += h2;
    h2 += h1;

    m_h1 = h1;
    m_h2 = h2;
    return *this;
}

MurmurHash& MurmurHash::append(const std::string* data, std::size_t count)
{
    // The spelled-out return type matters: without it the lambda would return a copy of each text.
    appendTexts(*this, data, count, [](const std::string& s) -> const std::string& { return s; });
    return *this;
}

MurmurHash& MurmurHash::append(const InternedString* data, std::size_t count)
{
    appendTexts(*this, data, count, [](const InternedString& s) -> const std::string& { return s.string(); });
    return *this;
}

MurmurHash& MurmurHash::append(const std::vector<bool>& v)
{
    // std::vector<bool> has no array of bools to point at, so each element becomes a byte of 0 or
    // 1.
    std::vector<unsigned char> bytes(v.begin(), v.end());
    return appendBytes(bytes.data(), bytes.size());
}

std::string MurmurHash::toString() const
{
    // Two halves of 16 digits plus the terminator. The zero padding keeps the width fixed, so
    // different states cannot print alike.
    char text[33];
    std::snprintf(text, sizeof(text), "%016llx%016llx", static_cast<unsigned long long>(m_h1),
                  static_cast<unsigned long long>(m_h2));
    return text;
}

} // namespace Zedra
