#include "FileWriter.h"

#include "FileChecksum.h"
#include "FileIO.h"
#include "FileReader.h"
#include "ValueCodec.h"
#include "WordMix.h"

#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zedra::Detail
{

using namespace FileFormat;

namespace
{

const char* const g_storeName = "FileIndexedIO";

// Large enough that writes are efficient, small enough to stay in the second-level cache, so
// that the kernel copies it out of cache (4 MiB buffers measured slower for small payloads).
constexpr std::size_t g_bufferSize = std::size_t(1024) << 10;
// Payloads this large skip the buffer and go to the file in one write.
constexpr std::size_t g_directWriteSize = std::size_t(512) << 10;
// Stored copies are compared through a buffer of this size when they are no longer buffered.
constexpr std::size_t g_compareChunk = std::size_t(64) << 10;
// Holders kept at least, before unused ones are let go of.
constexpr std::size_t g_minimumOwners = 4096;

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string temporaryPathFor(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    return path + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
}

bool isText(IndexedIO::DataType type)
{
    return type == IndexedIO::String || type == IndexedIO::InternedString;
}

} // namespace

FileWriter::FileWriter(const std::string& path, bool append, const Options& options,
                       const std::string& context)
    : m_tree(new MutableTree(g_storeName, false)), m_path(path), m_target(followLinks(path)),
      m_options(options)
{
    try
    {
        m_buffer.reserve(g_bufferSize);
        if (append)
        {
            loadExisting(options, context);
        }
        else
        {
            makeNew(context);
        }
    }
    catch (...)
    {
        // No destructor runs for a writer that was never made.
        discardTemporary();
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
        throw;
    }
}

void FileWriter::makeNew(const std::string& context)
{
    const std::string& path = m_path;
    struct stat status;
    if (::stat(m_target.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    {
        throw IOException(context + " : Cannot write " + quoted(path) + ": it is not a regular file");
    }
    m_temporaryPath = temporaryPathFor(m_target);
    m_fd = ::open(m_temporaryPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd < 0)
    {
        const std::string reason = std::strerror(errno);
        m_temporaryPath.clear();
        throw IOException(context + " : Cannot create " + quoted(path) + " (" + reason + ")");
    }
    keepTargetMode(context);
    unsigned char header[g_headerSize] = {};
    std::memcpy(header, g_headerMagic, sizeof(g_headerMagic));
    store(header + 8, g_version);
    m_buffer.insert(m_buffer.end(), header, header + g_headerSize);
    // A new store is written at close even when nothing was put in it.
    m_changed = true;
}

FileWriter::~FileWriter()
{
    if (!m_failed)
    {
        try
        {
            close("close");
        }
        catch (const std::exception& e)
        {
            msg(MessageHandler::Error, "FileIndexedIO", e.what());
        }
    }
    discardTemporary();
    if (m_fd >= 0)
    {
        ::close(m_fd);
    }
}

void FileWriter::loadExisting(const Options& options, const std::string& context)
{
    FileReader::Options readOptions;
    readOptions.mmap = options.mmap;
    readOptions.verifyChecksums = options.verifyChecksums;
    FileReaderPtr reader = new FileReader(m_path, readOptions, context);

    // An explicit stack, so that a deep tree cannot exhaust the call stack.
    std::vector<std::pair<std::uint32_t, TreeNode*>> pending{{0, m_tree->root()}};
    while (!pending.empty())
    {
        const auto [number, node] = pending.back();
        pending.pop_back();
        const FileReader::DirectoryRecord dir = reader->directory(number);
        for (std::uint32_t e = dir.firstEntry; e < dir.firstEntry + dir.entryCount; ++e)
        {
            const FileReader::Entry rec = reader->entry(number, e);
            const IndexedIO::EntryID name = reader->name(rec.name);
            if (rec.kind == DirectoryKind)
            {
                pending.emplace_back(std::uint32_t(rec.count), m_tree->makeChild(node, name, "create"));
                continue;
            }
            TreeValue value(IndexedIO::DataType(rec.dataType), rec.kind == ArrayKind, rec.count);
            value.word = rec.offset;
            if (!isInlineValue(value.dataType(), value.isArray()))
            {
                // Sizes lie inside the file, so they are far below the largest a value can hold.
                value.setPayloadSize(rec.size);
                value.payloadChecksum = rec.checksum;
                if (rec.size)
                {
                    m_earlierPayloads.emplace(EarlierKey{rec.checksum, rec.size}, rec.offset);
                }
            }
            m_tree->setValue(node, name, std::move(value), "create");
        }
    }

    // Only read: changes go to a copy, made at the first change.
    m_fd = ::open(m_target.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (m_fd < 0 || ::fstat(m_fd, &status) != 0)
    {
        throw IOException(context + " : Cannot open " + quoted(m_path) + " for appending (" +
                          std::strerror(errno) + ")");
    }
    if (std::uint64_t(status.st_size) != reader->fileSize())
    {
        throw IOException(context + " : " + quoted(m_path) + " changed while it was opened for appending");
    }
    m_bufferStart = reader->fileSize();
    m_payloadEnd = reader->payloadEnd();
}

void FileWriter::ioFailure(const std::string& context, const std::string& what)
{
    m_failed = true;
    discardTemporary();
    throw IOException(context + " : Cannot write " + quoted(m_path) + " (" + what + ")");
}

void FileWriter::abandon()
{
    m_failed = true;
    discardTemporary();
}

void FileWriter::discardTemporary()
{
    if (!m_temporaryPath.empty())
    {
        ::unlink(m_temporaryPath.c_str());
        m_temporaryPath.clear();
    }
}

void FileWriter::beginNewFile(const std::string& context)
{
    if (!m_temporaryPath.empty())
    {
        return;
    }
    const std::string temporary = temporaryPathFor(m_target);
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        ioFailure(context, std::string("creating a new file beside it failed: ") + std::strerror(errno));
    }
    m_temporaryPath = temporary;
    const int complete = m_fd;
    m_fd = fd;
    // The old index and trailer are left out: the new close writes its own.
    const std::string failure = copyPrefix(complete, fd, m_payloadEnd);
    ::close(complete);
    if (!failure.empty())
    {
        ioFailure(context, "copying it failed: " + failure);
    }
    m_bufferStart = m_payloadEnd;
    keepTargetMode(context);
}

void FileWriter::keepTargetMode(const std::string& context)
{
    struct stat status;
    if (::stat(m_target.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        ::fchmod(m_fd, status.st_mode & 07777) != 0)
    {
        ioFailure(context, std::string("keeping its permissions failed: ") + std::strerror(errno));
    }
}

void FileWriter::checkUsable(const char* function) const
{
    if (m_failed)
    {
        m_tree->fail(function, "Writing " + quoted(m_path) + " failed earlier; the store cannot be changed");
    }
}

void FileWriter::writeValue(TreeNode* node, const IndexedIO::EntryID& name, IndexedIO::DataType type,
                            const void* data, std::size_t count, bool isArray, const char* function,
                            const std::string& context, const RefCounted* owner)
{
    checkWriteArguments(context, type, data, count, isArray);
    checkUsable(function);
    m_tree->checkAlive(node, function);
    if (name.empty())
    {
        // Refused before the payload is written, not only when the entry is made.
        m_tree->fail(function, "An entry in " + quoted(m_tree->pathText(node)) + " needs a name");
    }

    TreeValue value(type, isArray, isArray ? count : 0);
    if (isInlineValue(type, isArray))
    {
        value.word = encodeInline(type, data);
    }
    else if (isArray && !isText(type) && type != IndexedIO::Bool)
    {
        // Numeric arrays are already in their stored layout: no copy is made.
        const Owned* known = owner ? m_owners.find(HolderAddress{owner}) : nullptr;
        if (known && known->type == type && known->count == count)
        {
            value = known->value;
        }
        else
        {
            storePayload(static_cast<const unsigned char*>(data), count * numericElementSize(type), value,
                         context);
            if (owner && !known)
            {
                if (m_owners.size() >= 2 * m_ownersKept + g_minimumOwners)
                {
                    forgetUnusedOwners();
                }
                m_owners.insert(HolderAddress{owner}, Owned{owner, type, count, value});
            }
        }
    }
    else
    {
        encodePayload(context, type, data, count, isArray, m_encoded);
        storeSmallPayload(m_encoded.data(), m_encoded.size(), value, context);
    }
    m_tree->setValue(node, name, std::move(value), function);
    m_changed = true;
}

void FileWriter::readValue(const TreeNode* node, const IndexedIO::EntryID& name, IndexedIO::DataType type,
                           std::size_t count, bool isArray, IndexedIO::ArraySink& sink, const char* function,
                           const std::string& context) const
{
    m_tree->checkAlive(node, function);
    const TreeValue& value = m_tree->value(node, name, type, count, isArray, function);
    // Read back in one piece: reading while writing is rare and the bytes may be in the buffer.
    void* data = sink.next(isArray ? count : 1);
    if (isInlineValue(type, isArray))
    {
        decodeInline(type, value.word, data);
        return;
    }
    const std::size_t size = std::size_t(value.payloadSize());
    const bool direct = isArray && !isText(type);
    if (direct)
    {
        // Numeric payload sizes were fixed by their lengths when written or checked when loaded.
        const std::uint64_t expected = type == IndexedIO::Bool
                                           ? count / 8 + (count % 8 ? 1 : 0)
                                           : std::uint64_t(count) * numericElementSize(type);
        if (expected != value.payloadSize())
        {
            m_tree->fail(function, "Corrupt payload size for " + quoted(name));
        }
    }
    else
    {
        m_scratch.resize(size);
    }
    unsigned char* bytes = direct ? static_cast<unsigned char*>(data) : m_scratch.data();
    readStored(value.word, bytes, size, context);
    if (m_options.verifyChecksums && fileChecksum(bytes, size) != value.payloadChecksum)
    {
        throw IOException(context + " : Corrupt file " + quoted(m_path) +
                          " (a payload checksum does not match)");
    }
    if (!direct)
    {
        decodePayload(context, type, bytes, size, data, count, isArray);
    }
}

void FileWriter::forgetUnusedOwners()
{
    // Only this table refers to such a holder: no caller can hand it in again.
    m_owners.retain([](const HolderAddress&, const Owned& owned) { return owned.owner->isShared(); });
    m_ownersKept = m_owners.size();
}

std::uint64_t FileWriter::HolderAddress::hash() const
{
    // The low bits of addresses are alignment, so they are mixed.
    return finalMix64(reinterpret_cast<std::uintptr_t>(holder));
}

void FileWriter::storePayload(const unsigned char* bytes, std::size_t size, TreeValue& value,
                              const std::string& context)
{
    if (size > TreeValue::g_maxPayloadSize)
    {
        throw IOException(context + " : A payload of " + std::to_string(size) +
                          " bytes is too large to store");
    }
    const FileDigest digest = fileDigest(bytes, size);
    value.payloadChecksum = digest.low;
    value.setPayloadSize(size);
    if (size == 0)
    {
        // Empty payloads need no bytes; the offset only has to lie in the payload area.
        value.word = g_headerSize;
        return;
    }
    if (const std::uint64_t* found = m_payloads.find(StoredPayload{digest, size}))
    {
        value.word = *found;
        return;
    }
    if (!m_earlierPayloads.empty())
    {
        // A file opened for appending keeps only 64 bits of each digest, too few to trust a match
        // by: a match among its payloads is confirmed against the stored copy.
        const auto earlier = m_earlierPayloads.find(EarlierKey{digest.low, size});
        if (earlier != m_earlierPayloads.end() && sameAsStored(earlier->second, bytes, size, context))
        {
            value.word = earlier->second;
            return;
        }
    }
    beginNewFile(context);
    const std::uint64_t end = m_bufferStart + m_buffer.size();
    const std::uint64_t offset = alignUp(end, g_payloadAlignment);
    appendZeros(std::size_t(offset - end), context);
    appendBytes(bytes, size, context);
    value.word = offset;
    m_payloads.insert(StoredPayload{digest, size}, offset);
}

void FileWriter::storeSmallPayload(const unsigned char* bytes, std::size_t size, TreeValue& value,
                                   const std::string& context)
{
    if (size == 0 || size > RecentPayload::g_capacity)
    {
        storePayload(bytes, size, value, context);
        return;
    }
    // A cheap mix of the bytes at both ends tells the few texts apart; a text's first eight bytes
    // are its length, so the eight after them count too.
    const auto word = [&](std::size_t at)
    {
        std::uint64_t w = 0;
        std::memcpy(&w, bytes + at, std::min<std::size_t>(size - at, 8));
        return w;
    };
    const std::uint64_t mixed = word(0) ^ (size > 8 ? word(8) * 0x9e3779b97f4a7c15ull : 0) ^
                                (word(size > 8 ? size - 8 : 0) * 0xc2b2ae3d27d4eb4full);
    // Looked for among the few ways of one set, so that two hot texts of one set do not keep
    // evicting each other.
    RecentPayload* set = m_recent + (finalMix64(mixed) % (g_recentPayloads / g_recentWays)) * g_recentWays;
    for (std::size_t way = 0; way < g_recentWays; ++way)
    {
        const RecentPayload& known = set[way];
        if (known.used && known.size == size && std::memcmp(known.bytes, bytes, size) == 0)
        {
            // Exactly what storing the same bytes again would find: their digest and first copy.
            value.payloadChecksum = known.checksum;
            value.setPayloadSize(size);
            value.word = known.offset;
            return;
        }
    }
    storePayload(bytes, size, value, context);
    RecentPayload& recent = set[m_recentNext++ % g_recentWays];
    recent.used = true;
    recent.size = std::uint32_t(size);
    std::memcpy(recent.bytes, bytes, size);
    recent.offset = value.word;
    recent.checksum = value.payloadChecksum;
}

void FileWriter::appendBytes(const void* bytes, std::size_t size, const std::string& context)
{
    if (size >= g_directWriteSize)
    {
        flushBuffer(context);
        const std::string failure = writeAll(m_fd, bytes, size);
        if (!failure.empty())
        {
            ioFailure(context, failure);
        }
        m_bufferStart += size;
        return;
    }
    if (m_buffer.size() + size > g_bufferSize)
    {
        flushBuffer(context);
    }
    const unsigned char* from = static_cast<const unsigned char*>(bytes);
    m_buffer.insert(m_buffer.end(), from, from + size);
}

void FileWriter::appendZeros(std::size_t count, const std::string& context)
{
    static const unsigned char zeros[g_payloadAlignment] = {};
    if (count)
    {
        appendBytes(zeros, count, context);
    }
}

void FileWriter::flushBuffer(const std::string& context)
{
    if (m_buffer.empty())
    {
        return;
    }
    const std::string failure = writeAll(m_fd, m_buffer.data(), m_buffer.size());
    if (!failure.empty())
    {
        ioFailure(context, failure);
    }
    m_bufferStart += m_buffer.size();
    m_buffer.clear();
}

void FileWriter::readStored(std::uint64_t offset, void* into, std::size_t size,
                            const std::string& context) const
{
    unsigned char* out = static_cast<unsigned char*>(into);
    if (offset < m_bufferStart)
    {
        const std::size_t inFile = std::size_t(std::min<std::uint64_t>(size, m_bufferStart - offset));
        const std::string failure = readAt(m_fd, out, inFile, offset);
        if (!failure.empty())
        {
            throw IOException(context + " : Cannot read back " + quoted(m_path) + " (" + failure + ")");
        }
        out += inFile;
        offset += inFile;
        size -= inFile;
    }
    if (size)
    {
        // The rest is still buffered; offsets come from this store's own tree, so they are in range.
        std::memcpy(out, m_buffer.data() + (offset - m_bufferStart), size);
    }
}

bool FileWriter::sameAsStored(std::uint64_t offset, const unsigned char* bytes, std::size_t size,
                              const std::string& context) const
{
    // The table keeps only part of each size, so the stored copy may be shorter than `size`.
    if (offset > m_bufferStart + m_buffer.size() || size > m_bufferStart + m_buffer.size() - offset)
    {
        return false;
    }
    m_scratch.resize(std::min(size, g_compareChunk));
    for (std::size_t done = 0; done < size;)
    {
        const std::size_t chunk = std::min(size - done, g_compareChunk);
        readStored(offset + done, m_scratch.data(), chunk, context);
        if (std::memcmp(m_scratch.data(), bytes + done, chunk) != 0)
        {
            return false;
        }
        done += chunk;
    }
    return true;
}

namespace
{

// The first eight bytes of a name, as a number that orders as the bytes do; names that agree in
// them (or are shorter and agree up to their end) are compared in full.
std::uint64_t namePrefix(const std::string& name)
{
    std::uint64_t prefix = 0;
    std::memcpy(&prefix, name.data(), std::min<std::size_t>(8, name.size()));
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The first byte must be the most significant.
    prefix = __builtin_bswap64(prefix);
#endif
    return prefix;
}

// Records in pieces of fixed size, so that millions of them are gathered without moving them.
template <typename T> class Pieces
{
public:
    /// Pieces of 2^`pieceShift` records: large for the whole index, small for the many subtrees.
    explicit Pieces(unsigned pieceShift = 16) : m_shift(pieceShift) {}

    void push_back(const T& value)
    {
        if (m_pieces.empty() || m_last == pieceSize())
        {
            m_pieces.emplace_back(new T[pieceSize()]);
            m_last = 0;
        }
        m_pieces.back()[m_last++] = value;
        ++m_size;
    }
    std::size_t size() const { return m_size; }
    const T& operator[](std::size_t i) const { return m_pieces[i >> m_shift][i & (pieceSize() - 1)]; }
    /// Calls `f(data, count)` for each piece in order.
    template <typename F> void forEachPiece(F&& f) const
    {
        for (std::size_t i = 0; i < m_pieces.size(); ++i)
        {
            f(m_pieces[i].get(), i + 1 == m_pieces.size() ? m_last : pieceSize());
        }
    }

private:
    std::size_t pieceSize() const { return std::size_t(1) << m_shift; }

    unsigned m_shift;
    std::vector<std::unique_ptr<T[]>> m_pieces;
    std::size_t m_last = 0;
    std::size_t m_size = 0;
};

struct PayloadRecordKey
{
    std::uint64_t offset, size, count, checksum;
    bool operator==(const PayloadRecordKey& other) const
    {
        return offset == other.offset && size == other.size && count == other.count &&
               checksum == other.checksum;
    }
    std::uint64_t hash() const { return finalMix64(offset ^ (count * 0x9e3779b97f4a7c15ull)); }
};

PayloadRecordKey payloadKey(const TreeValue& value)
{
    return PayloadRecordKey{value.word, value.payloadSize(), value.arrayLength, value.payloadChecksum};
}

// A directory's node and its entries live wherever they were made, which is far from where the
// index walk was just before: they are asked for ahead of the walk.
void prefetchNode(const TreeNode* node)
{
    const char* bytes = reinterpret_cast<const char*>(node);
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + sizeof(TreeNode) - 1);
}

void prefetchEntries(const TreeNode* node)
{
    const char* first = reinterpret_cast<const char*>(node->entries.begin());
    const char* end = reinterpret_cast<const char*>(node->entries.end());
    for (const char* line = first; line < end; line += 64)
    {
        __builtin_prefetch(line);
    }
}

struct NameKey
{
    const std::string* text;
    bool operator==(const NameKey& other) const { return text == other.text; }
    std::uint64_t hash() const { return finalMix64(reinterpret_cast<std::uintptr_t>(text)); }
};

// A range of entries by the digest of its records: equal keys are confirmed record by record.
struct RangeKey
{
    std::uint64_t digest;
    std::uint32_t count;
    bool operator==(const RangeKey& other) const { return digest == other.digest && count == other.count; }
    std::uint64_t hash() const { return digest; }
};

struct NodeKey
{
    const TreeNode* node;
    bool operator==(const NodeKey& other) const { return node == other.node; }
    std::uint64_t hash() const { return finalMix64(reinterpret_cast<std::uintptr_t>(node)); }
};

constexpr std::uint64_t g_maxCount = std::numeric_limits<std::uint32_t>::max() - 1;

// A large tree's subtrees are walked on every thread, each into records of its own. The race
// detector cannot see how the thread pool hands work between threads (its library is not built
// for it), so a build for it walks them all on the calling thread.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t g_subtreeGrain = std::numeric_limits<std::uint32_t>::max();
#else
constexpr std::size_t g_subtreeGrain = 1;
#endif
/// A tree is walked in subtrees once a level of it has this many directories.
constexpr std::size_t g_subtreesWanted = 256;
/// More subtrees than this cost more to splice than they save; the level above them is taken.
constexpr std::size_t g_mostSubtrees = std::size_t(1) << 16;
/// Thin trees are walked in one below this many directories.
constexpr std::size_t g_mostAbove = std::size_t(1) << 16;

// The index's records as a depth-first walk numbers them: names, payloads and ranges of entries
// by first appearance, directories each before its children and these in name order, so that a
// child's number less its parent's depends only on the subtrees before it: identical subtrees get
// identical entries, whose ranges are then stored once. A directory's entries are complete once
// its last child has been numbered, and are stored (or found) when its whole subtree has been
// walked.
//
// Subtrees of a large tree are walked first, each on its own and in parallel, into records of
// their own. The walk of the rest splices each in where it reaches it, taking its names, payloads
// and ranges into its own numbering in the order they first appear there: exactly the numbers one
// walk of the whole tree gives, so the index does not depend on how the tree was split.
class IndexRecords
{
public:
    using Subtrees = std::vector<std::unique_ptr<IndexRecords>>;

    IndexRecords(const std::string& context, const std::string& path, bool isSubtree)
        : entryRecords(isSubtree ? 10 : 16), m_context(context), m_path(path), m_isSubtree(isSubtree),
          // A subtree's tables start small: a large tree has hundreds of subtrees.
          m_payloadNumbers(isSubtree ? 64 : 1024), m_ranges(isSubtree ? 64 : 1024),
          m_stringNumbers(isSubtree ? 64 : 1024)
    {
    }

    /// Makes room for the records of `subtrees`, which are about as many as the whole has.
    void reserveFor(const Subtrees& subtrees)
    {
        std::size_t directories = 0, payloads = 0, ranges = 0;
        for (const std::unique_ptr<IndexRecords>& subtree : subtrees)
        {
            directories += subtree->directoryRecords.size();
            payloads += subtree->payloadRecords.size();
            ranges += subtree->m_storedRanges.size();
        }
        directoryRecords.reserve(directories + 1);
        payloadRecords.reserve(payloads);
        m_payloadNumbers.reserve(payloads);
        m_ranges.reserve(ranges);
    }

    /// Walks the tree below `root`, splicing in `subtrees[i]` at the node `subtreeNumbers` gives i.
    void walk(const TreeNode* root, const FlatTable<NodeKey, std::uint32_t>* subtreeNumbers,
              const Subtrees* subtrees);

    std::vector<DirectoryRecord> directoryRecords;
    Pieces<EntryRecord> entryRecords;
    std::vector<PayloadRecord> payloadRecords;
    std::vector<const std::string*> strings;

private:
    struct Sorted
    {
        std::uint64_t prefix;
        const TreeEntry* entry;
    };
    // One per level of the walk, kept for their room.
    struct Level
    {
        std::uint32_t number = 0;
        std::vector<EntryRecord> records;
        /// The directories among the entries, in name order, and how many are numbered.
        std::vector<std::pair<std::uint32_t, const TreeNode*>> children;
        std::size_t nextChild = 0;
    };

    [[noreturn]] void tooMany(const char* what) const
    {
        throw IOException(m_context + " : Too many " + what + " to store in " + quoted(m_path));
    }
    std::uint32_t stringNumber(const std::string* text);
    std::uint32_t payloadNumber(const PayloadRecordKey& key);
    RangeKey rangeKey(const EntryRecord* records, std::size_t count);
    DirectoryRecord storeRange(const EntryRecord* records, std::size_t count, const RangeKey& key);
    void visit(const TreeNode* node);
    void splice(const IndexRecords& subtree);

    const std::string& m_context;
    const std::string& m_path;
    const bool m_isSubtree;
    FlatTable<PayloadRecordKey, std::uint32_t> m_payloadNumbers;
    FlatTable<RangeKey, std::uint32_t> m_ranges;
    // Interned names are equal exactly when they are the same string, so they are numbered by
    // the string's address.
    FlatTable<NameKey, std::uint32_t> m_stringNumbers;
    struct StoredRange
    {
        DirectoryRecord range;
        RangeKey key;
    };
    /// A subtree's ranges as it stored them, in order, for the splice to store again.
    std::vector<StoredRange> m_storedRanges;
    std::vector<Level> m_levels;
    std::vector<Sorted> m_sorted;
    std::size_t m_depth = 0;
    // Room kept for the splices.
    std::vector<EntryRecord> m_renumbered;
    std::vector<std::uint32_t> m_names, m_payloads, m_firstEntries;
    std::vector<unsigned char> m_content;
};

std::uint32_t IndexRecords::stringNumber(const std::string* text)
{
    const NameKey key{text};
    if (const std::uint32_t* known = m_stringNumbers.find(key))
    {
        return *known;
    }
    const std::uint32_t number = std::uint32_t(strings.size());
    strings.push_back(text);
    m_stringNumbers.insert(key, number);
    return number;
}

std::uint32_t IndexRecords::payloadNumber(const PayloadRecordKey& key)
{
    if (const std::uint32_t* known = m_payloadNumbers.find(key))
    {
        return *known;
    }
    if (payloadRecords.size() >= g_maxCount)
    {
        tooMany("payloads");
    }
    const std::uint32_t number = std::uint32_t(payloadRecords.size());
    payloadRecords.push_back(PayloadRecord{key.offset, key.size, key.count, key.checksum});
    m_payloadNumbers.insert(key, number);
    return number;
}

// Ranges are told apart by what their records say rather than by their numbers: the name's
// text, the payload's place and checksum, which a subtree knows as well as the whole index, so
// that the subtrees take the digests of their ranges themselves.
RangeKey IndexRecords::rangeKey(const EntryRecord* records, std::size_t count)
{
    struct Content
    {
        const std::string* name;
        std::uint64_t kindAndType;
        std::uint64_t value;
        PayloadRecord payload;
    };
    m_content.resize(count * sizeof(Content));
    for (std::size_t i = 0; i < count; ++i)
    {
        const EntryRecord& rec = records[i];
        Content content{strings[rec.name], std::uint64_t(rec.kind) << 8 | rec.dataType, rec.value, {}};
        if (rec.kind != DirectoryKind &&
            !isInlineValue(IndexedIO::DataType(rec.dataType), rec.kind == ArrayKind))
        {
            content.value = 0;
            content.payload = payloadRecords[rec.value];
        }
        std::memcpy(m_content.data() + i * sizeof(Content), &content, sizeof(Content));
    }
    return RangeKey{fileChecksum(m_content.data(), m_content.size()), std::uint32_t(count)};
}

// Only ranges of at least one entry come here: an empty directory stores none.
DirectoryRecord IndexRecords::storeRange(const EntryRecord* records, std::size_t count, const RangeKey& key)
{
    const std::uint32_t* found = m_ranges.find(key);
    if (found)
    {
        bool same = true;
        for (std::size_t i = 0; same && i < count; ++i)
        {
            same = std::memcmp(&entryRecords[*found + i], &records[i], sizeof(EntryRecord)) == 0;
        }
        if (same)
        {
            return DirectoryRecord{*found, key.count};
        }
    }
    if (entryRecords.size() + count > g_maxCount)
    {
        tooMany("entries");
    }
    const std::uint32_t first = std::uint32_t(entryRecords.size());
    for (std::size_t i = 0; i < count; ++i)
    {
        entryRecords.push_back(records[i]);
    }
    // A digest that matched other records leaves the table as it is: this copy is found by
    // nobody, which costs only its bytes.
    if (!found)
    {
        m_ranges.insert(key, first);
    }
    if (m_isSubtree)
    {
        m_storedRanges.push_back(StoredRange{DirectoryRecord{first, key.count}, key});
    }
    return DirectoryRecord{first, key.count};
}

void IndexRecords::visit(const TreeNode* node)
{
    if (directoryRecords.size() >= g_maxCount)
    {
        tooMany("directories");
    }
    if (m_levels.size() == m_depth)
    {
        m_levels.emplace_back();
    }
    Level& level = m_levels[m_depth++];
    level.number = std::uint32_t(directoryRecords.size());
    directoryRecords.push_back(DirectoryRecord{0, 0});
    level.records.clear();
    level.children.clear();
    level.nextChild = 0;

    // A directory's subtree is mostly made right after it, so the nodes that follow it in
    // memory are mostly its descendants, which the walk reaches next.
    const std::uintptr_t after = reinterpret_cast<std::uintptr_t>(node) + sizeof(TreeNode);
    for (std::uintptr_t line = 0; line < 6; ++line)
    {
        __builtin_prefetch(reinterpret_cast<const void*>(after + 64 * line));
    }
    m_sorted.clear();
    for (const TreeEntry& entry : node->entries)
    {
        m_sorted.push_back(Sorted{namePrefix(entry.name.string()), &entry});
        // The walk goes from directory to directory through memory laid out in the order
        // the tree was built, which is not this order: each child directory, and each payload's
        // slot in the table numbering them, is asked for now, so that their misses overlap.
        if (entry.kind() == IndexedIO::DirectoryEntry)
        {
            prefetchNode(entry.directory());
        }
        else if (!isInlineValue(entry.value.dataType(), entry.value.isArray()))
        {
            m_payloadNumbers.prefetch(payloadKey(entry.value));
        }
    }
    // std::string compares as unsigned bytes: the order the reader's binary search expects.
    std::sort(m_sorted.begin(), m_sorted.end(),
              [](const Sorted& a, const Sorted& b) {
                  return a.prefix != b.prefix ? a.prefix < b.prefix
                                              : a.entry->name.string() < b.entry->name.string();
              });
    for (const Sorted& item : m_sorted)
    {
        const TreeEntry* entry = item.entry;
        EntryRecord rec{};
        rec.name = stringNumber(&entry->name.string());
        if (entry->kind() == IndexedIO::DirectoryEntry)
        {
            rec.kind = DirectoryKind;
            level.children.emplace_back(std::uint32_t(level.records.size()), entry->directory());
        }
        else
        {
            const TreeValue& value = entry->value;
            rec.kind = value.isArray() ? ArrayKind : ScalarKind;
            rec.dataType = value.dataType();
            rec.value = isInlineValue(value.dataType(), value.isArray()) ? value.word
                                                                         : payloadNumber(payloadKey(value));
        }
        level.records.push_back(rec);
    }
    // The children's nodes have been asked for above: their entries are asked for together
    // now, rather than each when its turn comes.
    for (const auto& [slot, child] : level.children)
    {
        prefetchEntries(child);
    }
}

void IndexRecords::splice(const IndexRecords& subtree)
{
    if (directoryRecords.size() + subtree.directoryRecords.size() > g_maxCount)
    {
        tooMany("directories");
    }
    // Tables larger than the cache are asked ahead for the slots of later look-ups.
    constexpr std::size_t ahead = 8;
    m_names.resize(subtree.strings.size());
    for (std::size_t i = 0; i < m_names.size(); ++i)
    {
        m_names[i] = stringNumber(subtree.strings[i]);
    }
    const auto keyOf = [&](std::size_t i)
    {
        const PayloadRecord& p = subtree.payloadRecords[i];
        return PayloadRecordKey{p.offset, p.size, p.count, p.checksum};
    };
    m_payloads.resize(subtree.payloadRecords.size());
    for (std::size_t i = 0; i < m_payloads.size(); ++i)
    {
        if (i + ahead < m_payloads.size())
        {
            m_payloadNumbers.prefetch(keyOf(i + ahead));
        }
        m_payloads[i] = payloadNumber(keyOf(i));
    }
    // Each of the subtree's ranges, renumbered, is stored (or found) here as the walk of the whole
    // tree would have at its first use; later uses in the subtree found it there, as here.
    m_firstEntries.resize(subtree.entryRecords.size());
    const std::vector<StoredRange>& ranges = subtree.m_storedRanges;
    for (std::size_t r = 0; r < ranges.size(); ++r)
    {
        if (r + ahead < ranges.size())
        {
            m_ranges.prefetch(ranges[r + ahead].key);
        }
        const DirectoryRecord& range = ranges[r].range;
        m_renumbered.clear();
        for (std::uint32_t i = 0; i < range.entryCount; ++i)
        {
            EntryRecord rec = subtree.entryRecords[range.firstEntry + i];
            rec.name = m_names[rec.name];
            if (rec.kind != DirectoryKind &&
                !isInlineValue(IndexedIO::DataType(rec.dataType), rec.kind == ArrayKind))
            {
                rec.value = m_payloads[rec.value];
            }
            m_renumbered.push_back(rec);
        }
        m_firstEntries[range.firstEntry] =
            storeRange(m_renumbered.data(), m_renumbered.size(), ranges[r].key).firstEntry;
    }
    for (const DirectoryRecord& record : subtree.directoryRecords)
    {
        directoryRecords.push_back(record.entryCount
                                       ? DirectoryRecord{m_firstEntries[record.firstEntry], record.entryCount}
                                       : DirectoryRecord{0, 0});
    }
}

void IndexRecords::walk(const TreeNode* root, const FlatTable<NodeKey, std::uint32_t>* subtreeNumbers,
                        const Subtrees* subtrees)
{
    // An explicit stack, so that a deep tree cannot exhaust the call stack.
    visit(root);
    while (m_depth)
    {
        Level& level = m_levels[m_depth - 1];
        if (level.nextChild < level.children.size())
        {
            const auto [slot, child] = level.children[level.nextChild++];
            if (level.nextChild < level.children.size())
            {
                // The next sibling's node was asked for when its parent was visited.
                prefetchEntries(level.children[level.nextChild].second);
            }
            level.records[slot].value = directoryRecords.size() - level.number;
            const std::uint32_t* walked = subtreeNumbers ? subtreeNumbers->find(NodeKey{child}) : nullptr;
            if (walked)
            {
                splice(*(*subtrees)[*walked]);
            }
            else
            {
                visit(child);
            }
            continue;
        }
        const std::size_t count = level.records.size();
        directoryRecords[level.number] =
            count ? storeRange(level.records.data(), count, rangeKey(level.records.data(), count))
                  : DirectoryRecord{0, 0};
        --m_depth;
    }
}

// The roots of the subtrees a large tree is walked in: the directories of the first level from
// the root that has enough of them, or of the level above when that one has too many. None for a
// tree small or thin enough to walk in one.
std::vector<const TreeNode*> subtreeRoots(const TreeNode* root)
{
    std::vector<const TreeNode*> level{root}, next;
    std::size_t above = 0;
    while (above < g_mostAbove)
    {
        next.clear();
        for (const TreeNode* node : level)
        {
            for (const TreeEntry& entry : node->entries)
            {
                if (entry.kind() == IndexedIO::DirectoryEntry)
                {
                    next.push_back(entry.directory());
                }
            }
        }
        if (next.empty())
        {
            return {};
        }
        if (next.size() >= g_subtreesWanted)
        {
            if (next.size() <= g_mostSubtrees)
            {
                return next;
            }
            return level.size() >= g_subtreesWanted / 16 ? level : std::vector<const TreeNode*>();
        }
        above += level.size();
        level.swap(next);
    }
    return level.size() >= 2 ? level : std::vector<const TreeNode*>();
}

} // namespace

void FileWriter::writeIndex(std::uint64_t& indexSize, std::uint64_t& indexChecksum,
                            const std::string& context)
{
    const TreeNode* root = m_tree->root();
    const std::vector<const TreeNode*> roots = subtreeRoots(root);
    IndexRecords::Subtrees subtrees(roots.size());
    FlatTable<NodeKey, std::uint32_t> subtreeNumbers;
    for (std::size_t i = 0; i < roots.size(); ++i)
    {
        subtreeNumbers.insert(NodeKey{roots[i]}, std::uint32_t(i));
    }
    // Isolated: a thread waiting here must not take up outer work, which could be waiting on
    // this store.
    tbb::this_task_arena::isolate(
        [&]
        {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, roots.size(), g_subtreeGrain),
                              [&](const tbb::blocked_range<std::size_t>& range)
                              {
                                  for (std::size_t i = range.begin(); i != range.end(); ++i)
                                  {
                                      subtrees[i] = std::make_unique<IndexRecords>(context, m_path, true);
                                      subtrees[i]->walk(roots[i], nullptr, nullptr);
                                  }
                              });
        });
    IndexRecords index(context, m_path, false);
    index.reserveFor(subtrees);
    index.walk(root, &subtreeNumbers, &subtrees);
    subtrees.clear();
    const std::vector<DirectoryRecord>& directoryRecords = index.directoryRecords;
    const Pieces<EntryRecord>& entryRecords = index.entryRecords;
    const std::vector<PayloadRecord>& payloadRecords = index.payloadRecords;
    const std::vector<const std::string*>& strings = index.strings;
    if (strings.size() > g_maxCount)
    {
        throw IOException(context + " : Too many names to store in " + quoted(m_path));
    }

    // Directory records as runs: a subtree like one before it has the same records, which a run
    // copies. Each record is looked for where the last record equal to it was, which is where a
    // scene file's previous sample of the same shape is.
    std::vector<RunRecord> runs;
    std::vector<DirectoryRecord> literals;
    {
        struct RecordKey
        {
            DirectoryRecord record;
            bool operator==(const RecordKey& other) const
            {
                return record.firstEntry == other.record.firstEntry &&
                       record.entryCount == other.record.entryCount;
            }
            std::uint64_t hash() const
            {
                return finalMix64((std::uint64_t(record.firstEntry) << 32) | record.entryCount);
            }
        };
        // Where each record was seen last.
        FlatTable<RecordKey, std::uint32_t> lastSeen;
        const auto seenAt = [&](std::size_t d)
        {
            const RecordKey key{directoryRecords[d]};
            std::uint32_t* last = lastSeen.find(key);
            const std::uint32_t before = last ? *last : g_literalRun;
            if (last)
            {
                *last = std::uint32_t(d);
            }
            else
            {
                lastSeen.insert(key, std::uint32_t(d));
            }
            return before;
        };
        const std::size_t count = directoryRecords.size();
        for (std::size_t d = 0; d < count;)
        {
            // No directory is numbered `g_literalRun`, so it marks a record not seen before.
            const std::uint32_t source = seenAt(d);
            std::size_t length = 0;
            if (source != g_literalRun)
            {
                while (d + length < count && RecordKey{directoryRecords[source + length]} ==
                                                 RecordKey{directoryRecords[d + length]})
                {
                    ++length;
                }
            }
            // A copy of one record costs what the record does.
            if (length >= 2)
            {
                runs.push_back(RunRecord{std::uint32_t(length), source});
                for (std::size_t i = 1; i < length; ++i)
                {
                    seenAt(d + i);
                }
                d += length;
                continue;
            }
            if (runs.empty() || runs.back().source != g_literalRun)
            {
                runs.push_back(RunRecord{0, g_literalRun});
            }
            ++runs.back().count;
            literals.push_back(directoryRecords[d]);
            ++d;
        }
    }
    std::uint64_t nameBytes = 0;
    for (const std::string* text : strings)
    {
        nameBytes += text->size();
    }
    const std::uint64_t plannedSize =
        g_indexHeaderSize + 8 * (strings.size() + 1) + g_runRecordSize * runs.size() +
        g_directoryRecordSize * literals.size() + g_entryRecordSize * entryRecords.size() +
        g_payloadRecordSize * payloadRecords.size() + alignUp(nameBytes, g_indexAlignment);
    if (directoryRecords.size() > maxDirectories(plannedSize))
    {
        // So repetitive a tree that readers would take its index for a crafted one: every record
        // is written out, which keeps to the limit.
        runs.assign(1, RunRecord{std::uint32_t(directoryRecords.size()), g_literalRun});
        literals = directoryRecords;
    }

    // Written as it is laid out, piece by piece, with its checksum taken on the way: the index of
    // a large scene is too large to gather in memory once more.
    FileChecksumStream checksum;
    indexSize = 0;
    const auto emit = [&](const void* bytes, std::size_t size)
    {
        appendBytes(bytes, size, context);
        checksum.update(bytes, size);
        indexSize += size;
    };
    unsigned char header[g_indexHeaderSize] = {};
    store(header, std::uint32_t(strings.size()));
    store(header + 4, std::uint32_t(directoryRecords.size()));
    store(header + 8, std::uint32_t(entryRecords.size()));
    store(header + 12, std::uint32_t(payloadRecords.size()));
    store(header + 16, std::uint32_t(runs.size()));
    store(header + 20, std::uint32_t(literals.size()));
    emit(header, sizeof(header));
    std::vector<std::uint64_t> offsets;
    offsets.reserve(strings.size() + 1);
    std::uint64_t offset = 0;
    offsets.push_back(offset);
    for (const std::string* text : strings)
    {
        offset += text->size();
        offsets.push_back(offset);
    }
    emit(offsets.data(), offsets.size() * sizeof(std::uint64_t));
    static_assert(sizeof(RunRecord) == g_runRecordSize && sizeof(DirectoryRecord) == g_directoryRecordSize &&
                      sizeof(EntryRecord) == g_entryRecordSize &&
                      sizeof(PayloadRecord) == g_payloadRecordSize,
                  "records are written as they are laid out in memory");
    emit(runs.data(), runs.size() * sizeof(RunRecord));
    emit(literals.data(), literals.size() * sizeof(DirectoryRecord));
    entryRecords.forEachPiece([&](const EntryRecord* records, std::size_t count)
                              { emit(records, count * sizeof(EntryRecord)); });
    emit(payloadRecords.data(), payloadRecords.size() * sizeof(PayloadRecord));
    std::string names;
    names.reserve(std::size_t(alignUp(offset, g_indexAlignment)));
    for (const std::string* text : strings)
    {
        names += *text;
    }
    names.resize(std::size_t(alignUp(offset, g_indexAlignment)), '\0');
    emit(names.data(), names.size());
    indexChecksum = checksum.value();
}

void FileWriter::close(const char* function)
{
    const std::string context = m_tree->context(function);
    checkUsable(function);
    if (!m_changed)
    {
        return;
    }
    try
    {
        beginNewFile(context);
        const std::uint64_t payloadEnd = m_bufferStart + m_buffer.size();
        const std::uint64_t indexOffset = alignUp(payloadEnd, g_indexAlignment);
        appendZeros(std::size_t(indexOffset - payloadEnd), context);
        std::uint64_t indexSize = 0, indexChecksum = 0;
        writeIndex(indexSize, indexChecksum, context);

        Trailer trailer{};
        std::memcpy(trailer.magic, g_trailerMagic, sizeof(trailer.magic));
        trailer.version = g_version;
        trailer.rootDirectory = 0;
        trailer.indexOffset = indexOffset;
        trailer.indexSize = indexSize;
        trailer.indexChecksum = indexChecksum;
        trailer.payloadEnd = payloadEnd;
        trailer.fileSize = indexOffset + indexSize + g_trailerSize;
        trailer.trailerChecksum = fileChecksum(&trailer, g_trailerSize - 8);
        appendBytes(&trailer, g_trailerSize, context);
        flushBuffer(context);

        if (m_options.sync && ::fsync(m_fd) != 0)
        {
            ioFailure(context, std::strerror(errno));
        }
        // Permissions changed since the file was begun are kept too.
        keepTargetMode(context);
        if (::rename(m_temporaryPath.c_str(), m_target.c_str()) != 0)
        {
            ioFailure(context, std::string("renaming the new file over it failed: ") + std::strerror(errno));
        }
        m_temporaryPath.clear();
        m_payloadEnd = payloadEnd;
    }
    catch (...)
    {
        // Whatever went wrong, the file can no longer be trusted to take more.
        m_failed = true;
        discardTemporary();
        throw;
    }
    m_changed = false;
}

} // namespace Zedra::Detail
