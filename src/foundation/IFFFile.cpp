/*
 * Reads files of nested, tagged, big-endian chunks. Construction opens the file and walks the
 * chunk headers once, storing them in one flat array where a group refers to its children by first
 * index and count; chunk data stay on disk until a read method asks for them. Those reads use the
 * descriptor and file name of the IFFFile that m_file points at, so that object must outlive its
 * chunks and keep its address. Typed reads report a size mismatch as a message, while a malformed
 * structure or a failed read throws.
 */
#include "Zedra/IFFFile.h"

#include "Detail/FileIO.h"

#include "Zedra/Detail/ByteOrder.h"
#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zedra
{

namespace
{

constexpr std::uint64_t g_headerSize = 8;
constexpr const char* g_readContext = "IFFFile::Chunk::read()";

// Each byte is widened before it is shifted, because a byte of 0x80 or more, promoted to int,
// would not fit once moved up 24 bits. The bytes 00 00 01 02 give 258.
std::uint32_t bigEndianWord(const unsigned char* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           std::uint32_t(bytes[3]);
}

// Chunks with these tags hold a four-byte type followed by child chunks; index() treats any other
// tag as a leaf.
bool isGroupTag(IFFFile::Tag tag)
{
    static const IFFFile::Tag groups[] = {IFFFile::Tag("FOR4"), IFFFile::Tag("CAT4"), IFFFile::Tag("LIS4"),
                                          IFFFile::Tag("PRO4")};
    return std::find(std::begin(groups), std::end(groups), tag) != std::end(groups);
}

/// The numeric component of an element type, and how many an element has.
template <typename T> struct Components
{
    using Type = T;
    static constexpr std::size_t count = 1;
};
template <typename T> struct Components<Imath::Vec3<T>>
{
    using Type = T;
    static constexpr std::size_t count = 3;
};

} // namespace

// --- Tag ------------------------------------------------------------------------------------------

IFFFile::Tag::Tag(const std::string& name)
{
    // The size is counted in bytes, and shorter names are not padded. "FOR4" packs to 0x464F5234,
    // first character highest.
    if (name.size() != 4)
    {
        throw InvalidArgumentException(
            boost::str(boost::format("IFFFile::Tag : \"%s\" is not four characters long.") % name));
    }
    m_id = bigEndianWord(reinterpret_cast<const unsigned char*>(name.data()));
}

std::string IFFFile::Tag::name() const
{
    const char characters[4] = {char(m_id >> 24), char(m_id >> 16), char(m_id >> 8), char(m_id)};
    return std::string(characters, 4);
}

// --- Chunk ----------------------------------------------------------------------------------------

IFFFile::Chunk::ChildIterator IFFFile::Chunk::childrenBegin() const
{
    // Siblings are contiguous in m_chunks, so plain pointers serve as iterators. They stay valid
    // because the array stops growing once index() is done.
    return m_file->m_chunks.data() + m_firstChild;
}

IFFFile::Chunk::ChildIterator IFFFile::Chunk::childrenEnd() const
{
    return m_file->m_chunks.data() + m_firstChild + m_childCount;
}

// Precondition: size is at most m_dataSize, which the callers work out first. The position is
// absolute in the file.
void IFFFile::Chunk::readData(void* destination, std::size_t size) const
{
    const std::string failure = Detail::readAt(m_file->m_fd, destination, size, m_dataPosition);
    if (!failure.empty())
    {
        throw IOException(
            boost::str(boost::format("IFFFile::Chunk::read : Cannot read chunk '%s' of \"%s\": %s.") %
                       m_type.name() % m_file->m_fileName % failure));
    }
}

void IFFFile::Chunk::read(std::string& text) const
{
    text.resize(m_dataSize);
    readData(text.data(), m_dataSize);
    // Cuts the text at its first NUL, which drops padding: the four bytes "ab\0\0" give a string
    // of length 2. Data without a NUL keep their full length, since c_str() adds a terminator.
    text.resize(std::strlen(text.c_str()));
}

void IFFFile::Chunk::read(int& value) const
{
    if (m_dataSize != 4)
    {
        msg(MessageHandler::Error, g_readContext,
            boost::format("Attempting to read data of size '%d' for a Chunk '%s' with dataSize '%d'.") % 4 %
                m_type.name() % m_dataSize);
    }
    // A mismatch is reported but not fatal: a chunk of 8 bytes yields its first 4 as the value,
    // and one of 2 bytes yields 0 without touching the file.
    if (m_dataSize < 4)
    {
        value = 0;
        return;
    }
    unsigned char bytes[4];
    readData(bytes, 4);
    value = static_cast<int>(bigEndianWord(bytes));
}

// Shared by the vector overloads. With resize the caller's count decides the length and too large
// a count fails; without it the vector keeps its length and takes as much data as there is.
template <typename T>
bool IFFFile::Chunk::readElements(std::vector<T>& values, std::int64_t count, bool resize) const
{
    using Component = typename Components<T>::Type;
    constexpr std::size_t componentCount = Components<T>::count;
    constexpr std::size_t elementSize = sizeof(Component) * componentCount;
    static_assert(sizeof(T) == elementSize, "elements are packed components");

    // Whole elements only: 28 bytes of V3f data hold 2, as each takes 12 bytes.
    const std::uint64_t available = m_dataSize / elementSize;
    // The product can wrap for a huge count and match by chance, so this test only decides on the
    // message; the division-based limit below is what bounds the allocation.
    if (count < 0 || std::uint64_t(count) * elementSize != m_dataSize)
    {
        if constexpr (componentCount == 1)
        {
            msg(MessageHandler::Error, g_readContext,
                boost::format(
                    "Attempting to read '%d' pieces of data of size '%d' for a Chunk '%s' with dataSize "
                    "'%d'.") %
                    count % sizeof(Component) % m_type.name() % m_dataSize);
        }
        else
        {
            msg(MessageHandler::Error, g_readContext,
                boost::format(
                    "Attempting to read %d pieces of IMath::Vec3 data of size %d for a Chunk '%s' with "
                    "dataSize %d.") %
                    count % sizeof(Component) % m_type.name() % m_dataSize);
        }
    }
    // Counted in components: a chunk too short for the last element still fills what it has.
    std::size_t components;
    // For a 24-byte chunk of doubles, a count of 2 is reported, yet reads 2 values and returns
    // true; a count of 4 exceeds the 3 available, so the vector is cleared and the result is
    // false.
    if (resize)
    {
        // The count comes from the file: nothing is allocated that the chunk cannot fill.
        if (count < 0 || std::uint64_t(count) > available)
        {
            values.clear();
            return false;
        }
        values.resize(std::size_t(count));
        components = std::size_t(count) * componentCount;
    }
    else
    {
        // Zeroed first so that elements beyond the end of the chunk read as 0. With 16 bytes of
        // V3f data and two elements, 4 floats are read and the last two components stay 0.
        std::fill(values.begin(), values.end(), T(0));
        components = std::size_t(
            std::min<std::uint64_t>(values.size() * componentCount, m_dataSize / sizeof(Component)));
    }
    if (components)
    {
        readData(values.data(), components * sizeof(Component));
        Detail::fromBigEndianInPlace(reinterpret_cast<Component*>(values.data()), components);
    }
    return true;
}

void IFFFile::Chunk::read(std::vector<double>& values) const
{
    readElements(values, std::int64_t(values.size()), false);
}

void IFFFile::Chunk::read(std::vector<Imath::V3d>& values) const
{
    readElements(values, std::int64_t(values.size()), false);
}

void IFFFile::Chunk::read(std::vector<Imath::V3f>& values) const
{
    readElements(values, std::int64_t(values.size()), false);
}

bool IFFFile::Chunk::read(std::vector<double>& values, std::int64_t count) const
{
    return readElements(values, count, true);
}

bool IFFFile::Chunk::read(std::vector<Imath::V3d>& values, std::int64_t count) const
{
    return readElements(values, count, true);
}

bool IFFFile::Chunk::read(std::vector<Imath::V3f>& values, std::int64_t count) const
{
    return readElements(values, count, true);
}

// --- IFFFile --------------------------------------------------------------------------------------

IFFFile::IFFFile(const std::string& fileName) : m_fileName(fileName)
{
    m_fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
    {
        throw IOException(
            boost::str(boost::format("IFFFile : Cannot open \"%s\": %s.") % fileName % std::strerror(errno)));
    }
    struct stat status;
    if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(m_fd);
        throw IOException(boost::str(boost::format("IFFFile : \"%s\" is not a readable file.") % fileName));
    }
    // The destructor does not run for an object whose constructor throws, so the descriptor has to
    // be closed here before the exception goes on.
    try
    {
        index(std::uint64_t(status.st_size));
    }
    catch (...)
    {
        ::close(m_fd);
        throw;
    }
}

IFFFile::~IFFFile()
{
    ::close(m_fd);
}

void IFFFile::index(std::uint64_t fileSize)
{
    auto malformed = [&](std::uint64_t offset, const std::string& what)
    {
        return IOException(
            boost::str(boost::format("IFFFile : \"%s\" is not a valid chunk file: %s at byte %d.") %
                       m_fileName % what % offset));
    };

    Chunk root;
    root.m_file = this;
    root.m_isGroup = true;
    // Only the root's reported size is capped at 32 bits; the walk below uses the full 64-bit file
    // size.
    root.m_dataSize = std::uint32_t(std::min<std::uint64_t>(fileSize, UINT32_MAX));
    m_chunks.push_back(root);

    // Groups wait on an explicit stack, so that nesting depth costs no recursion. A group's
    // children are all appended before any of them is opened, which keeps them contiguous.
    struct Pending
    {
        std::size_t chunk;
        std::uint64_t begin;
        std::uint64_t end;
    };
    std::vector<Pending> pending{{0, 0, fileSize}};
    while (!pending.empty())
    {
        // Copied, because the entry is popped at once and later pushes may reallocate the stack.
        const Pending group = pending.back();
        pending.pop_back();
        const std::size_t first = m_chunks.size();
        for (std::uint64_t offset = group.begin; offset < group.end;)
        {
            if (group.end - offset < g_headerSize)
            {
                throw malformed(offset, "a chunk header is cut short");
            }
            // Room for the 8 header bytes, plus the 4 bytes of a group's type read further down.
            unsigned char header[12];
            const std::string failure = Detail::readAt(m_fd, header, g_headerSize, offset);
            if (!failure.empty())
            {
                throw malformed(offset, failure);
            }
            Chunk chunk;
            chunk.m_file = this;
            chunk.m_type = Tag(bigEndianWord(header));
            chunk.m_dataSize = bigEndianWord(header + 4);
            chunk.m_dataPosition = offset + g_headerSize;
            // Comparing with the remaining space avoids an overflowing sum, and the header check
            // above keeps the subtraction from going below zero. It also keeps each group's end
            // within its parent's, so children cannot reach outside either.
            if (chunk.m_dataSize > group.end - chunk.m_dataPosition)
            {
                throw malformed(offset, "chunk '" + chunk.m_type.name() + "' runs past its group");
            }
            if (isGroupTag(chunk.m_type))
            {
                if (chunk.m_dataSize < 4)
                {
                    throw malformed(offset, "group '" + chunk.m_type.name() + "' has no type");
                }
                const std::string typeFailure = Detail::readAt(m_fd, header + 8, 4, chunk.m_dataPosition);
                if (!typeFailure.empty())
                {
                    throw malformed(offset, typeFailure);
                }
                chunk.m_isGroup = true;
                chunk.m_groupName = Tag(bigEndianWord(header + 8));
            }
            m_chunks.push_back(chunk);
            // Data are padded to 4 bytes; a last chunk without its padding ends the group.
            const std::uint64_t padded = (std::uint64_t(chunk.m_dataSize) + 3) & ~std::uint64_t(3);
            // With data at byte 20 and a size of 5, the padded size is 8 and the next header is at
            // 28. If the group ends at 25, the offset stops there and the loop ends.
            offset = std::min(chunk.m_dataPosition + padded, group.end);
        }
        // Set through the index, since appending children may have reallocated m_chunks and moved
        // the group's own entry.
        m_chunks[group.chunk].m_firstChild = first;
        m_chunks[group.chunk].m_childCount = m_chunks.size() - first;
        for (std::size_t i = first; i < m_chunks.size(); ++i)
        {
            if (m_chunks[i].m_isGroup)
            {
                // Children start after the 4-byte type, which counts towards the group's size. A
                // group at byte 0 with size 20 has data at 8 and children from 12 to 28.
                pending.push_back(
                    {i, m_chunks[i].m_dataPosition + 4, m_chunks[i].m_dataPosition + m_chunks[i].m_dataSize});
            }
        }
    }
}

} // namespace Zedra
