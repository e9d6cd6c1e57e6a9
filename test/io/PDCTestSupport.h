#pragma once

// Builds PDC particle cache files byte by byte, in either byte order, so that every case of the
// readers' tests is a small array made in code.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace PDCTestSupport
{

enum Code : std::int32_t
{
    Int = 0,
    IntArray = 1,
    Double = 2,
    DoubleArray = 3,
    Vector = 4,
    VectorArray = 5
};

class PDCBytes
{
public:
    explicit PDCBytes(bool bigEndian = true) : m_bigEndian(bigEndian) {}

    /// "PDC ", the version, the byte-order word (1 in the file's order unless given raw), two
    /// reserved words, the particle count and the attribute count.
    PDCBytes& header(std::int32_t particles, std::int32_t attributes, std::int32_t version = 1)
    {
        raw("PDC ");
        int32(version);
        int32(1);
        int32(0);
        int32(0);
        int32(particles);
        return int32(attributes);
    }
    /// A name length, the name and a type code.
    PDCBytes& record(const std::string& name, std::int32_t code)
    {
        int32(static_cast<std::int32_t>(name.size()));
        raw(name);
        return int32(code);
    }

    PDCBytes& raw(const std::string& text)
    {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    PDCBytes& int32(std::int32_t value) { return number(value); }
    PDCBytes& float64(double value) { return number(value); }
    PDCBytes& ints(const std::vector<std::int32_t>& values)
    {
        for (std::int32_t value : values)
        {
            int32(value);
        }
        return *this;
    }
    PDCBytes& doubles(const std::vector<double>& values)
    {
        for (double value : values)
        {
            float64(value);
        }
        return *this;
    }

    std::vector<unsigned char> bytes;

private:
    template <typename T> PDCBytes& number(T value)
    {
        unsigned char b[sizeof(T)];
        std::memcpy(b, &value, sizeof(T));
        const bool machineBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
        for (size_t i = 0; i < sizeof(T); ++i)
        {
            bytes.push_back(b[m_bigEndian == machineBigEndian ? i : sizeof(T) - 1 - i]);
        }
        return *this;
    }

    bool m_bigEndian;
};

/// Two particles with one record of each type code: the content the byte-order and round-trip
/// tests share.
inline PDCBytes everyCode(bool bigEndian)
{
    PDCBytes file(bigEndian);
    file.header(2, 7);
    file.record("velocity", VectorArray).doubles({1, 2, 3, 4, 5, 6});
    file.record("position", VectorArray).doubles({0.5, -1, 2, 7, 8, 9.25});
    file.record("id", IntArray).ints({10, 11});
    file.record("mass", DoubleArray).doubles({0.1, 0.2});
    file.record("count", Int).int32(-7);
    file.record("scale", Double).float64(2.5);
    file.record("gravity", Vector).doubles({0, -9.75, 0.125});
    return file;
}

} // namespace PDCTestSupport
