/*
 * Appends chunks to one growing byte vector, which bytes() hands out. The typed methods encode
 * their values into a scratch buffer first, so that the size is known when the chunk header is
 * written. A group's size is not known at its start, so beginGroup leaves a zero there and
 * endGroup fills it in. Calls return the builder and can be chained.
 */
#pragma once

// Builds 4-byte-aligned IFF chunk files in code: tags, big-endian sizes, padding and nested
// groups, for the tests of the chunk file readers.

#include <Imath/ImathVec.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ZedraTestSupport
{

class IFFBuilder
{
public:
    /// A chunk holding `data` as given, padded to 4 bytes.
    IFFBuilder& chunk(const std::string& tag, const std::vector<unsigned char>& data)
    {
        // The size field counts the data without padding: 5 bytes give a size of 5, followed by
        // three zero bytes.
        return chunk(tag, data, std::uint32_t(data.size()));
    }
    /// A chunk whose size field says `size`, whatever the data hold: for damaged files.
    IFFBuilder& chunk(const std::string& tag, const std::vector<unsigned char>& data, std::uint32_t size)
    {
        raw(tag);
        word(size);
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        // Alignment is measured from the start of the whole buffer, which matches padding the data
        // alone as long as tags and group types are 4 characters long.
        while (m_bytes.size() % 4)
        {
            m_bytes.push_back(0);
        }
        return *this;
    }
    IFFBuilder& int32(const std::string& tag, std::int32_t value)
    {
        Bytes data;
        data.word(std::uint32_t(value));
        return chunk(tag, data.bytes);
    }
    /// A text chunk, terminated by a NUL.
    IFFBuilder& text(const std::string& tag, const std::string& value)
    {
        std::vector<unsigned char> data(value.begin(), value.end());
        // The NUL is counted in the chunk's size, so an empty string gives size 1 and three bytes
        // of padding.
        data.push_back(0);
        return chunk(tag, data);
    }
    IFFBuilder& doubles(const std::string& tag, const std::vector<double>& values)
    {
        Bytes data;
        for (double value : values)
        {
            data.number(value);
        }
        return chunk(tag, data.bytes);
    }
    IFFBuilder& doubleVectors(const std::string& tag, const std::vector<Imath::V3d>& values)
    {
        Bytes data;
        for (const Imath::V3d& value : values)
        {
            data.number(value.x).number(value.y).number(value.z);
        }
        return chunk(tag, data.bytes);
    }
    IFFBuilder& floatVectors(const std::string& tag, const std::vector<Imath::V3f>& values)
    {
        Bytes data;
        for (const Imath::V3f& value : values)
        {
            data.number(value.x).number(value.y).number(value.z);
        }
        return chunk(tag, data.bytes);
    }

    /// Opens a group of type `groupType`; `endGroup` closes it and writes its size.
    IFFBuilder& beginGroup(const std::string& groupType, const std::string& tag = "FOR4")
    {
        raw(tag);
        // Remembers where the size field starts, so this must come before the placeholder is
        // appended.
        m_openGroups.push_back(m_bytes.size());
        word(0);
        return raw(groupType);
    }
    IFFBuilder& endGroup()
    {
        // The innermost open group is closed first. There must be one, since back() on an empty
        // vector is undefined.
        const size_t sizeAt = m_openGroups.back();
        m_openGroups.pop_back();
        // The size covers the group type and contents but not the tag or the size field. A group
        // at offset 0 holding one int32 chunk ends at 24 with sizeAt 4, giving 24 - 4 - 4 = 16: 4
        // for the type, 12 for the chunk.
        const std::uint32_t size = std::uint32_t(m_bytes.size() - sizeAt - 4);
        for (int i = 0; i < 4; ++i)
        {
            m_bytes[sizeAt + i] = static_cast<unsigned char>(size >> (24 - 8 * i));
        }
        return *this;
    }

    const std::vector<unsigned char>& bytes() const { return m_bytes; }

private:
    struct Bytes
    {
        Bytes& word(std::uint32_t value)
        {
            for (int shift = 24; shift >= 0; shift -= 8)
            {
                bytes.push_back(static_cast<unsigned char>(value >> shift));
            }
            return *this;
        }
        template <typename T> Bytes& number(T value)
        {
            unsigned char b[sizeof(T)];
            std::memcpy(b, &value, sizeof(T));
            const bool machineBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
            for (size_t i = 0; i < sizeof(T); ++i)
            {
                // Writes the most significant byte first on either kind of machine: 1.0f becomes
                // 3F 80 00 00.
                bytes.push_back(b[machineBigEndian ? i : sizeof(T) - 1 - i]);
            }
            return *this;
        }
        std::vector<unsigned char> bytes;
    };

    IFFBuilder& raw(const std::string& text)
    {
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        return *this;
    }
    IFFBuilder& word(std::uint32_t value)
    {
        Bytes data;
        data.word(value);
        m_bytes.insert(m_bytes.end(), data.bytes.begin(), data.bytes.end());
        return *this;
    }

    std::vector<unsigned char> m_bytes;
    // Offsets of the size fields still to be filled in, outermost first. Offsets stay valid when
    // m_bytes reallocates; pointers would not.
    std::vector<size_t> m_openGroups;
};

} // namespace ZedraTestSupport
