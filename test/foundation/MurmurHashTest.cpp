/*
 * Pins down the hash against fixed reference values first, then against itself. Once `appendBytes`
 * is known to match MurmurHash3, the typed `append` overloads are checked by comparing them with
 * `appendBytes` over the bytes they are expected to feed in. The two 64-bit lanes are both the
 * digest and the state carried into the next append, so how data is split into calls is part of
 * the result. Ordering, text form and `std::hash` are covered last.
 */
#include "Zedra/MurmurHash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace Zedra;

namespace
{

// A fresh hash with its two lanes set to a 32-bit seed is exactly MurmurHash3_x64_128(key, seed).
MurmurHash murmur3(const void* key, std::size_t length, std::uint32_t seed)
{
    return MurmurHash(seed, seed).appendBytes(key, length);
}

} // namespace

TEST(MurmurHash, MatchesPublishedVectorsWithSeedZero)
{
    struct Case
    {
        const char* key;
        std::uint64_t h1;
        std::uint64_t h2;
    };
    for (const Case& c : {
             Case{"", 0x0000000000000000ULL, 0x0000000000000000ULL},
             Case{"hello", 0xcbd8a7b341bd9b02ULL, 0x5b1e906a48ae1d19ULL},
             Case{"The quick brown fox jumps over the lazy dog", 0xe34bbc7bbc071b6cULL,
                  0x7a433ca9c49a9347ULL},
         })
    {
        const MurmurHash h = MurmurHash().appendBytes(c.key, std::strlen(c.key));
        EXPECT_EQ(h.h1(), c.h1) << c.key;
        EXPECT_EQ(h.h2(), c.h2) << c.key;
    }
}

TEST(MurmurHash, PassesTheStandardVerificationOverEveryTailLength)
{
    // The reference self-test: hash keys {0}, {0,1}, ... of lengths 0 to 255 with seed 256 - length,
    // hash the concatenated results with seed 0 and take the first four bytes.
    unsigned char key[256];
    unsigned char hashes[256 * 16];
    for (int i = 0; i < 256; ++i)
    {
        key[i] = static_cast<unsigned char>(i);
        // Only bytes 0 to i - 1 are hashed, so the `key[i]` just written first counts in the next
        // round. Seeds run from 256 for the empty key down to 1 for 255 bytes, and the lengths
        // cover every remainder modulo the 16-byte block.
        const MurmurHash h = murmur3(key, std::size_t(i), std::uint32_t(256 - i));
        const std::uint64_t words[2] = {h.h1(), h.h2()};
        std::memcpy(hashes + i * 16, words, 16);
    }
    const MurmurHash final = murmur3(hashes, sizeof(hashes), 0);
    EXPECT_EQ(std::uint32_t(final.h1() & 0xffffffffu), 0x6384BA69u);
}

TEST(MurmurHash, EachAppendIsOneBlockSeededWithTheState)
{
    const float values[3] = {1.0f, 2.0f, 3.0f};
    MurmurHash whole;
    whole.append(values, 3);
    MurmurHash pieces;
    // Three 4-byte appends finish the hash three times, while `whole` finishes it once over 12
    // bytes, so the two must differ.
    pieces.append(values[0]).append(values[1]).append(values[2]);
    EXPECT_NE(whole, pieces);

    MurmurHash chained;
    chained.appendBytes(&values[0], 4).appendBytes(&values[1], 4);
    MurmurHash manual = MurmurHash().appendBytes(&values[0], 4);
    manual = MurmurHash(manual.h1(), manual.h2()).appendBytes(&values[1], 4);
    EXPECT_EQ(chained, manual);

    EXPECT_EQ(MurmurHash().append(std::vector<float>(values, values + 3)), whole);
}

TEST(MurmurHash, TextsIncludeTheirTerminatingZero)
{
    const char withZero[] = "abc";
    EXPECT_EQ(MurmurHash().append("abc"), MurmurHash().appendBytes(withZero, 4));
    EXPECT_EQ(MurmurHash().append(std::string("abc")), MurmurHash().appendBytes(withZero, 4));
    EXPECT_EQ(MurmurHash().append(InternedString("abc")), MurmurHash().appendBytes(withZero, 4));
    EXPECT_EQ(MurmurHash().append(static_cast<const char*>(nullptr)), MurmurHash().append(""));
    // The zero separates texts, so moving a character between neighbours changes the hash.
    const std::vector<std::string> ab_c = {"ab", "c"};
    const std::vector<std::string> a_bc = {"a", "bc"};
    EXPECT_NE(MurmurHash().append(ab_c), MurmurHash().append(a_bc));
    // The explicit length 5 is needed because `strlen` would stop after "ab". The other split
    // gives the bytes a, 0, b, c, 0.
    EXPECT_EQ(MurmurHash().append(ab_c), MurmurHash().appendBytes("ab\0c\0", 5));
    const std::vector<InternedString> interned = {InternedString("ab"), InternedString("c")};
    // Interned strings must contribute their characters, not an address that could change between
    // runs.
    EXPECT_EQ(MurmurHash().append(interned), MurmurHash().append(ab_c));
}

TEST(MurmurHash, OtherHashesAndImathValuesAppendTheirWords)
{
    const MurmurHash inner(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
    const std::uint64_t words[2] = {inner.h1(), inner.h2()};
    EXPECT_EQ(MurmurHash().append(inner), MurmurHash().appendBytes(words, 16));

    const Imath::M44f m;
    EXPECT_EQ(MurmurHash().append(m), MurmurHash().appendBytes(&m, 64));
    const Imath::Box3f box(Imath::V3f(0), Imath::V3f(1));
    EXPECT_EQ(MurmurHash().append(box), MurmurHash().appendBytes(&box, 24));
    const half h(1.5f);
    const std::uint16_t bits = h.bits();
    EXPECT_EQ(MurmurHash().append(h), MurmurHash().appendBytes(&bits, 2));

    // `std::vector<bool>` packs its flags and has no array of bytes to hash, so each flag has to
    // be expanded to a byte of 0 or 1.
    const std::vector<bool> flags = {true, false, true};
    const unsigned char bytes[3] = {1, 0, 1};
    EXPECT_EQ(MurmurHash().append(flags), MurmurHash().appendBytes(bytes, 3));
}

TEST(MurmurHash, TextFormComparisonAndStdHash)
{
    const MurmurHash h(0x1ULL, 0xabcULL);
    EXPECT_EQ(h.toString(), "00000000000000010000000000000abc");
    // The first lane decides the order and the second only breaks ties: (1, 5) sorts before (2, 0)
    // although 5 > 0.
    EXPECT_LT(MurmurHash(1, 5), MurmurHash(2, 0));
    EXPECT_LT(MurmurHash(1, 5), MurmurHash(1, 6));
    EXPECT_EQ(std::hash<MurmurHash>()(h), std::size_t(0x1ULL ^ 0xabcULL));
    std::set<MurmurHash> distinct;
    for (int i = 0; i < 1000; ++i)
    {
        distinct.insert(MurmurHash().append(i));
    }
    EXPECT_EQ(distinct.size(), 1000u);
}
