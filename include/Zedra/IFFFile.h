#pragma once

#include "Zedra/Export.h"

#include "Zedra/RefCounted.h"

#include <Imath/ImathVec.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Zedra
{

/// A chunk file of the 4-byte-aligned IFF kind that nCache files use, indexed once when opened
/// and read on demand.
///
/// A chunk is a four-character tag, a 32-bit big-endian data size and the data, padded to a
/// multiple of 4 bytes. A group chunk ("FOR4", "CAT4", "LIS4" or "PRO4") holds a four-character
/// group type followed by child chunks. The root stands for the whole file: a group whose
/// children are the file's top-level chunks. Every chunk lies within its parent and the file: a
/// missing, truncated or malformed file throws `IOException` from the constructor, and no read
/// leaves its chunk. Numbers are big-endian. The 64-bit variant ("FOR8") is not read.
///
/// Reads are safe from many threads at once.
class ZEDRA_API IFFFile : public RefCounted
{
public:
    /// A four-character chunk tag.
    class Tag
    {
    public:
        Tag() = default;
        /// Exactly four characters; any other length throws `InvalidArgumentException`.
        explicit Tag(const std::string& name);
        explicit Tag(std::uint32_t id) : m_id(id) {}

        /// The four characters as a big-endian number, for comparisons.
        std::uint32_t id() const { return m_id; }
        /// The four characters, for messages.
        std::string name() const;

        bool operator==(const Tag& other) const { return m_id == other.m_id; }
        bool operator!=(const Tag& other) const { return m_id != other.m_id; }

    private:
        std::uint32_t m_id = 0;
    };

    class Chunk
    {
    public:
        using ChildIterator = const Chunk*;

        /// The chunk's tag: "FOR4" and the like for groups.
        Tag type() const { return m_type; }
        bool isGroup() const { return m_isGroup; }
        /// A group's type ("CACH", "MYCH"); the empty tag for data chunks and the root.
        Tag groupName() const { return m_groupName; }
        /// The bytes of data, padding excluded; for a group, its type and children.
        std::uint32_t dataSize() const { return m_dataSize; }
        /// Where the data begin in the file.
        std::uint64_t dataPosition() const { return m_dataPosition; }

        /// The children in file order; none for data chunks.
        ChildIterator childrenBegin() const;
        ChildIterator childrenEnd() const;

        /// The data as text, up to the first NUL.
        void read(std::string& text) const;
        /// An int32. A data size other than 4 logs an error (context "IFFFile::Chunk::read()");
        /// the value is then taken from the first four bytes, or is 0 when there are fewer.
        void read(int& value) const;
        /// As many numbers or vectors as `values` holds. A data size that does not match logs an
        /// error (context "IFFFile::Chunk::read()"); elements for which the chunk has no data are
        /// set to zero, and data beyond the last element is ignored.
        void read(std::vector<double>& values) const;
        void read(std::vector<Imath::V3d>& values) const;
        void read(std::vector<Imath::V3f>& values) const;
        /// `count` elements, with the error of the forms above when the size does not match. A
        /// negative count, or data too short for it, leaves `values` empty and answers false
        /// without allocating; longer data gives its first `count` elements.
        bool read(std::vector<double>& values, std::int64_t count) const;
        bool read(std::vector<Imath::V3d>& values, std::int64_t count) const;
        bool read(std::vector<Imath::V3f>& values, std::int64_t count) const;

    private:
        friend class IFFFile;

        template <typename T>
        bool readElements(std::vector<T>& values, std::int64_t count, bool resize) const;
        void readData(void* destination, std::size_t size) const;

        const IFFFile* m_file = nullptr;
        Tag m_type;
        Tag m_groupName;
        bool m_isGroup = false;
        std::uint32_t m_dataSize = 0;
        std::uint64_t m_dataPosition = 0;
        std::size_t m_firstChild = 0;
        std::size_t m_childCount = 0;
    };

    /// Opens and indexes the file; failures throw `IOException` naming it.
    explicit IFFFile(const std::string& fileName);
    ~IFFFile() override;
    IFFFile(const IFFFile&) = delete;
    IFFFile& operator=(const IFFFile&) = delete;

    const Chunk* root() const { return &m_chunks.front(); }
    const std::string& fileName() const { return m_fileName; }

private:
    void index(std::uint64_t fileSize);

    std::string m_fileName;
    int m_fd = -1;
    /// Every chunk, the root first; the children of a group are contiguous.
    std::vector<Chunk> m_chunks;
};

ZEDRA_DECLARE_PTR(IFFFile)

} // namespace Zedra
