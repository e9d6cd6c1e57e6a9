#pragma once

#include "Zedra/IndexedIO.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Zedra::Detail
{

// The byte layout of stored values, shared by the memory store and the file store so that both
// keep payloads in the form the data file holds them in:
// - numeric scalars stay inline, as the bit pattern of the value in the low bytes of a u64;
// - numeric arrays are the elements back to back (`half` as its 16-bit pattern);
// - packed bools are one byte per 8 elements, low bit first, unused high bits zero;
// - a string (or interned string) is a u64 length followed by its bytes;
// - a string array is (count + 1) u64 offsets into the bytes that follow them, then the bytes.
// Every number is little-endian; the layout is only built on little-endian hosts.
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The stored value layout assumes a little-endian host"
#endif

using DataType = IndexedIO::DataType;

/// The size of one element of a numeric type; 0 for `String`, `InternedString`, `Bool` and
/// unknown types. Inline, with the two below: every value read or written asks.
inline std::size_t numericElementSize(DataType type)
{
    switch (type)
    {
    case IndexedIO::Char:
    case IndexedIO::UChar:
        return 1;
    case IndexedIO::Half:
    case IndexedIO::Short:
    case IndexedIO::UShort:
        return 2;
    case IndexedIO::Float:
    case IndexedIO::Int:
    case IndexedIO::UInt:
        return 4;
    case IndexedIO::Double:
    case IndexedIO::Int64:
    case IndexedIO::UInt64:
        return 8;
    default:
        return 0;
    }
}
/// The name messages use for a type ("Float", "InternedString"...).
const char* dataTypeName(DataType type);
/// Whether a value of this type and shape is kept inline rather than as a payload.
inline bool isInlineValue(DataType type, bool isArray)
{
    return !isArray && numericElementSize(type) != 0;
}

/// Throws `IOException` "<context> : ..." for arguments `writeRaw` cannot store: an unknown type,
/// a scalar `Bool`, a scalar count other than 1, or no data for a non-empty value.
void checkWriteArguments(const std::string& context, DataType type, const void* data, std::size_t count,
                         bool isArray);
/// Throws `IOException` for a read buffer that cannot take `count` elements of a value.
void checkReadArguments(const std::string& context, DataType type, const void* data, std::size_t count,
                        bool isArray);

std::uint64_t encodeInline(DataType type, const void* data);
inline void decodeInline(DataType type, std::uint64_t value, void* data)
{
    std::memcpy(data, &value, numericElementSize(type));
}

/// The payload of a string or an array (arguments checked by `checkWriteArguments`).
void encodePayload(const std::string& context, DataType type, const void* data, std::size_t count,
                   bool isArray, std::vector<unsigned char>& bytes);
/// Decodes a payload into room for `count` elements. A payload whose layout disagrees with the
/// type and count throws `IOException` "<context> : Corrupt ..." and leaves `data` as it was.
void decodePayload(const std::string& context, DataType type, const unsigned char* bytes, std::size_t size,
                   void* data, std::size_t count, bool isArray);

/// Hands out a buffer the caller already has, piece after piece, for the stores' `readRaw`.
class BufferSink final : public IndexedIO::ArraySink
{
public:
    BufferSink(void* data, DataType type)
        : m_next(static_cast<unsigned char*>(data)), m_elementSize(numericElementSize(type))
    {
    }
    void* next(std::size_t count) override
    {
        // Texts and bools always come as one piece, so their element size of 0 never matters.
        unsigned char* piece = m_next;
        m_next += count * m_elementSize;
        return piece;
    }

private:
    unsigned char* m_next;
    const std::size_t m_elementSize;
};

} // namespace Zedra::Detail
