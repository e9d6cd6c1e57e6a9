/*
 * Turns values in the caller's memory into stored bytes and back. Numbers are copied as they lie
 * in memory, bools are packed eight to a byte, and text is preceded by its length or by a table of
 * offsets. The encoders do not repeat the tests of `checkWriteArguments`, so those have to pass
 * first, whereas `decodePayload` tests sizes and offsets against the payload itself. Encoder and
 * decoder share one layout, so a change to either needs the same change in the other.
 */
#include "ValueCodec.h"
#include "WordMix.h"

#include "Zedra/Exception.h"

#include <cstring>
#include <limits>

namespace Zedra::Detail
{

static_assert(sizeof(float) == 4 && sizeof(double) == 8 && sizeof(half) == 2 && sizeof(int) == 4 &&
                  sizeof(short) == 2 && sizeof(std::uint64_t) == 8,
              "The stored value layout assumes these element sizes");

namespace
{

constexpr std::size_t g_offsetSize = sizeof(std::uint64_t);

[[noreturn]] void fail(const std::string& context, const std::string& what)
{
    throw IOException(context + " : " + what);
}

void appendU64(std::vector<unsigned char>& bytes, std::uint64_t value)
{
    const std::size_t at = bytes.size();
    bytes.resize(at + sizeof(value));
    std::memcpy(bytes.data() + at, &value, sizeof(value));
}

// Every type but `String` is read as an `InternedString` array, so callers must have established
// `isText(type)` before the cast.
const std::string& textOf(DataType type, const void* data, std::size_t i)
{
    if (type == IndexedIO::String)
    {
        return static_cast<const std::string*>(data)[i];
    }
    return static_cast<const InternedString*>(data)[i].string();
}

// Takes an explicit length because the stored text has no terminator.
void assignText(DataType type, void* data, std::size_t i, const unsigned char* text, std::size_t length)
{
    const char* chars = reinterpret_cast<const char*>(text);
    if (type == IndexedIO::String)
    {
        static_cast<std::string*>(data)[i].assign(chars, length);
    }
    else
    {
        static_cast<InternedString*>(data)[i] = InternedString(chars, length);
    }
}

bool isText(DataType type)
{
    return type == IndexedIO::String || type == IndexedIO::InternedString;
}

} // namespace

const char* dataTypeName(DataType type)
{
    switch (type)
    {
    case IndexedIO::Float:
        return "Float";
    case IndexedIO::Double:
        return "Double";
    case IndexedIO::Half:
        return "Half";
    case IndexedIO::Int:
        return "Int";
    case IndexedIO::UInt:
        return "UInt";
    case IndexedIO::Char:
        return "Char";
    case IndexedIO::UChar:
        return "UChar";
    case IndexedIO::Short:
        return "Short";
    case IndexedIO::UShort:
        return "UShort";
    case IndexedIO::Int64:
        return "Int64";
    case IndexedIO::UInt64:
        return "UInt64";
    case IndexedIO::String:
        return "String";
    case IndexedIO::InternedString:
        return "InternedString";
    case IndexedIO::Bool:
        return "Bool";
    default:
        return "Invalid";
    }
}

void checkWriteArguments(const std::string& context, DataType type, const void* data, std::size_t count,
                         bool isArray)
{
    // The type is settled first because the limit below divides by its element size, which would
    // be zero for an unknown type.
    if (numericElementSize(type) == 0 && !isText(type) && type != IndexedIO::Bool)
    {
        fail(context, "Unknown data type " + std::to_string(int(type)));
    }
    if (!isArray && type == IndexedIO::Bool)
    {
        fail(context, "Bool data can only be stored as an array");
    }
    if (!isArray && count != 1)
    {
        fail(context, "A single value needs a count of 1, not " + std::to_string(count));
    }
    if (!data && count != 0)
    {
        fail(context, "No data given for " + std::to_string(count) + " elements");
    }
    const std::size_t elementSize = isText(type) ? g_offsetSize : numericElementSize(type);
    // Keeps later size sums from wrapping. With 8-byte offsets and a 64-bit `size_t`, the largest
    // count accepted is 2^61 - 2, whose count + 1 offsets take 2^64 - 8 bytes. `Bool` is tested
    // first, so the division is skipped for it.
    if (type != IndexedIO::Bool && count >= std::numeric_limits<std::size_t>::max() / elementSize)
    {
        fail(context, "Too many elements (" + std::to_string(count) + ")");
    }
}

void checkReadArguments(const std::string& context, DataType type, const void* data, std::size_t count,
                        bool isArray)
{
    // A null buffer is accepted only for an array of no elements; a single value needs one
    // whatever its count.
    if (!data && (count != 0 || !isArray))
    {
        fail(context, std::string("No buffer given for ") + dataTypeName(type) + " data");
    }
}

// Packs one numeric element into a word. The bytes beyond the element stay zero, so equal elements
// give equal words; there is no sign extension, so a `Short` of -1 becomes 65535 on a
// little-endian machine. The element must be no wider than 8 bytes.
std::uint64_t encodeInline(DataType type, const void* data)
{
    std::uint64_t value = 0;
    std::memcpy(&value, data, numericElementSize(type));
    return value;
}

void encodePayload(const std::string& context, DataType type, const void* data, std::size_t count,
                   bool isArray, std::vector<unsigned char>& bytes)
{
    bytes.clear();
    if (type == IndexedIO::Bool)
    {
        // Rounds up without adding to `count`, which could wrap. Ten bools take 10 / 8 + 1 = 2
        // bytes, and the mask below is (1 << 2) - 1 = 3, keeping the two lowest bits of the last
        // byte.
        const std::size_t size = count / 8 + (count % 8 ? 1 : 0);
        bytes.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
        // Bits past the end are not part of the value; zeroing them keeps equal arrays byte-identical.
        if (count % 8)
        {
            bytes.back() &= (unsigned char)((1u << (count % 8)) - 1);
        }
        return;
    }
    if (!isText(type))
    {
        const std::size_t size = count * numericElementSize(type);
        bytes.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
        return;
    }

    // A single string is its length as 8 bytes and then its text, so "abc" takes 11 bytes.
    if (!isArray)
    {
        const std::string& text = textOf(type, data, 0);
        bytes.reserve(g_offsetSize + text.size());
        appendU64(bytes, text.size());
        bytes.insert(bytes.end(), text.begin(), text.end());
        return;
    }

    std::size_t textSize = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::size_t length = textOf(type, data, i).size();
        // Compares against the room left, as adding first could wrap and hide the overflow.
        if (length > std::numeric_limits<std::size_t>::max() - textSize)
        {
            fail(context, "The strings are too long to store");
        }
        textSize += length;
    }
    // One offset more than there are strings, so that each string has both a start and an end. For
    // "ab", "" and "c" the offsets are 0, 2, 2, 3 and the text is "abc": 4 * 8 + 3 = 35 bytes. An
    // empty array still stores its single 0.
    bytes.reserve((count + 1) * g_offsetSize + textSize);
    std::uint64_t offset = 0;
    appendU64(bytes, offset);
    for (std::size_t i = 0; i < count; ++i)
    {
        offset += textOf(type, data, i).size();
        appendU64(bytes, offset);
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::string& text = textOf(type, data, i);
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
}

void decodePayload(const std::string& context, DataType type, const unsigned char* bytes, std::size_t size,
                   void* data, std::size_t count, bool isArray)
{
    const auto corrupt = [&](const char* what) { fail(context, std::string("Corrupt ") + what); };

    if (type == IndexedIO::Bool)
    {
        if (size != count / 8 + (count % 8 ? 1 : 0))
        {
            corrupt("bool array: its size disagrees with its length");
        }
        // An empty array may come with a null buffer, which must not reach `memcpy` even for zero
        // bytes.
        if (size)
        {
            std::memcpy(data, bytes, size);
        }
        return;
    }
    if (!isText(type))
    {
        const std::size_t elementSize = numericElementSize(type);
        // The zero test comes before the division, and the division before the product, so neither
        // a zero divisor nor a wrapped product can occur.
        if (elementSize == 0 || count > std::numeric_limits<std::size_t>::max() / elementSize ||
            size != count * elementSize)
        {
            corrupt("array: its size disagrees with its length");
        }
        if (size)
        {
            std::memcpy(data, bytes, size);
        }
        return;
    }

    if (!isArray)
    {
        // The size test has to come first: it keeps the length read inside the payload and the
        // subtraction from wrapping.
        if (size < g_offsetSize || loadU64(bytes) != size - g_offsetSize)
        {
            corrupt("string: its size disagrees with its length");
        }
        assignText(type, data, 0, bytes + g_offsetSize, size - g_offsetSize);
        return;
    }

    // The count is bounded first so that (count + 1) * 8 cannot wrap to a small number and pass
    // the size test.
    if (count >= std::numeric_limits<std::size_t>::max() / g_offsetSize || size < (count + 1) * g_offsetSize)
    {
        corrupt("string array: too short for its offsets");
    }
    const std::size_t textStart = (count + 1) * g_offsetSize;
    const std::size_t textSize = size - textStart;
    // Every offset is checked before the first element is assigned, so a damaged payload leaves
    // the caller's buffer untouched.
    std::uint64_t previous = loadU64(bytes);
    if (previous != 0)
    {
        corrupt("string array: its first offset is not 0");
    }
    for (std::size_t i = 1; i <= count; ++i)
    {
        const std::uint64_t offset = loadU64(bytes + i * g_offsetSize);
        // Equal neighbours are allowed, as they mark an empty string. With 3 bytes of text, 0, 2,
        // 2, 3 passes, while 0, 3, 2, 3 fails at the third offset because 2 is less than 3.
        if (offset < previous || offset > textSize)
        {
            corrupt("string array: its offsets are out of order or out of range");
        }
        previous = offset;
    }
    // The last offset must land exactly on the end, so unclaimed bytes after the text are refused.
    if (previous != textSize)
    {
        corrupt("string array: its offsets disagree with its size");
    }
    // The checks above guarantee begin <= end <= textSize for each pair, so the subtraction cannot
    // wrap and the text stays inside the payload.
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::uint64_t begin = loadU64(bytes + i * g_offsetSize);
        const std::uint64_t end = loadU64(bytes + (i + 1) * g_offsetSize);
        assignText(type, data, i, bytes + textStart + begin, std::size_t(end - begin));
    }
}

} // namespace Zedra::Detail
