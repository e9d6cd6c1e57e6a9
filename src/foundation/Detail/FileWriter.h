#pragma once

#include "FileChecksum.h"
#include "FileFormat.h"
#include "FlatTable.h"
#include "MutableTree.h"

#include "Zedra/IndexedIO.h"
#include "Zedra/RefCounted.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Zedra::Detail
{

/// The state of a file store open for writing or appending, shared by all its handles: the
/// directory tree (in memory, with payload references) and the file the payloads go to.
///
/// Payloads are written out as they come, through a buffer, and found again by their 128-bit
/// digest and size so that identical payloads are stored once (the digest is trusted: nothing is
/// read back). An array written from a copy-on-write holder (`IndexedIO::writeSharedArray`) is
/// remembered by its holder, so that writing the same holder again neither hashes nor stores
/// anything. Only the index stays in memory; it is written, with the trailer, when the store is
/// closed or flushed.
///
/// The file at the path is only ever replaced whole, by a rename, so that it is always either
/// the old file or a complete new one: readers never see a half-written file, a reader that has
/// the old file open keeps reading it, and a writer that fails, crashes or is released after a
/// failure leaves the path as it was (and removes its temporary file). `Write` makes the new file
/// under a temporary name beside the destination and renames it over the destination when it
/// is closed or flushed. After that, and from the start in `Append` mode, the first change makes
/// a new temporary file holding a copy of the complete file's payloads (shared blocks where the
/// file system allows), so the next close again renames a file holding everything written so
/// far. A path that is a symbolic link has its target replaced, and a replaced file's permission
/// bits are kept.
///
/// Every member function except the destructor expects the caller to hold `tree().mutex()`.
class FileWriter : public RefCounted
{
public:
    struct Options
    {
        bool mmap = true;
        bool verifyChecksums = true;
        /// Whether closing waits for the data to reach the disk.
        bool sync = false;
    };

    /// `append` opens an existing store; otherwise a new, empty one is made.
    FileWriter(const std::string& path, bool append, const Options& options, const std::string& context);
    /// Closes the store if it has unwritten changes; failures are logged at `Error`.
    ~FileWriter() override;

    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    MutableTree& tree() { return *m_tree; }
    const MutableTree& tree() const { return *m_tree; }
    const std::string& fileName() const { return m_path; }

    /// Records that the tree changed, so that closing writes a new index.
    void changed() { m_changed = true; }
    /// Throws when an earlier failure has left the file unusable for writing.
    void checkUsable(const char* function) const;

    /// Stores a value as `IndexedIO::writeRaw` does. `context` ("FileIndexedIO::writeValue") starts
    /// messages; it is passed in so that no text is built per call.
    /// `owner`, when given, holds the elements of a numeric array unchanged for as long as a
    /// reference to it is kept.
    void writeValue(TreeNode* node, const IndexedIO::EntryID& name, IndexedIO::DataType type,
                    const void* data, std::size_t count, bool isArray, const char* function,
                    const std::string& context, const RefCounted* owner = nullptr);
    /// Reads a value as `IndexedIO::readRaw` does, from the file or from what is still buffered.
    void readValue(const TreeNode* node, const IndexedIO::EntryID& name, IndexedIO::DataType type,
                   std::size_t count, bool isArray, IndexedIO::ArraySink& sink, const char* function,
                   const std::string& context) const;

    /// Writes the index and trailer (and renames a new file over its destination). Throws on
    /// failure, after which the store can no longer be written.
    void close(const char* function);
    /// Gives up without writing anything more: a new file is removed, the destination untouched.
    void abandon();

private:
    /// A stored payload's digest and size, by which an identical one is found.
    struct StoredPayload
    {
        FileDigest digest;
        std::uint64_t size;
        bool operator==(const StoredPayload& other) const
        {
            return digest == other.digest && size == other.size;
        }
        /// Digests are well mixed, so their bits serve as the hash directly.
        std::uint64_t hash() const { return digest.high; }
    };

    /// A copy-on-write holder written before, kept alive so that its contents cannot change and its
    /// address cannot be taken by another, and where its bytes went.
    struct Owned
    {
        ConstRefCountedPtr owner;
        IndexedIO::DataType type;
        std::uint64_t count;
        TreeValue value;
    };
    /// Holders nobody else refers to any more can never be written again: they are let go of
    /// whenever the table has doubled since the last time, which keeps it in proportion to the
    /// holders alive.
    void forgetUnusedOwners();

    [[noreturn]] void ioFailure(const std::string& context, const std::string& what);
    void loadExisting(const Options& options, const std::string& context);
    /// Begins a new, empty store in a temporary file.
    void makeNew(const std::string& context);
    /// Stores payload bytes (or finds an identical stored copy) and records where in `value`.
    void storePayload(const unsigned char* bytes, std::size_t size, TreeValue& value,
                      const std::string& context);
    void appendBytes(const void* bytes, std::size_t size, const std::string& context);
    void appendZeros(std::size_t count, const std::string& context);
    void flushBuffer(const std::string& context);
    /// Copies stored bytes, wherever they are now: in the file or still in the buffer.
    void readStored(std::uint64_t offset, void* into, std::size_t size, const std::string& context) const;
    bool sameAsStored(std::uint64_t offset, const unsigned char* bytes, std::size_t size,
                      const std::string& context) const;
    /// Writes the index after the payloads and gives its size and checksum.
    void writeIndex(std::uint64_t& indexSize, std::uint64_t& indexChecksum, const std::string& context);
    void discardTemporary();
    /// Makes sure that payloads go to a temporary file: after a close the descriptor holds the
    /// complete file, which is never changed, so a new file with a copy of its payloads is made.
    void beginNewFile(const std::string& context);
    /// Gives the file being written the permission bits of the file it is to replace.
    void keepTargetMode(const std::string& context);

    MutableTreePtr m_tree;
    const std::string m_path;
    /// The file the path names, symbolic links followed: the one that is replaced.
    const std::string m_target;
    const Options m_options;
    /// The file being written until it is renamed over the target; empty when `m_fd` is the
    /// complete file at the target (after a close, and in `Append` mode before any change).
    std::string m_temporaryPath;
    int m_fd = -1;
    /// Where the payloads of the complete file at `m_fd` end, when there is no temporary file.
    std::uint64_t m_payloadEnd = 0;

    /// Bytes not yet written, which go to the file at `m_bufferStart`.
    std::vector<unsigned char> m_buffer;
    std::uint64_t m_bufferStart = 0;
    /// Where each stored payload is.
    FlatTable<StoredPayload, std::uint64_t> m_payloads;
    /// The payloads of the file opened for appending, by checksum and size.
    struct EarlierKey
    {
        std::uint64_t checksum;
        std::uint64_t size;
        bool operator==(const EarlierKey& other) const
        {
            return checksum == other.checksum && size == other.size;
        }
    };
    struct EarlierHash
    {
        std::size_t operator()(const EarlierKey& key) const { return std::size_t(key.checksum ^ key.size); }
    };
    std::unordered_map<EarlierKey, std::uint64_t, EarlierHash> m_earlierPayloads;
    /// The holders written, by address: a scene file writes a holder per array of every sample.
    struct HolderAddress
    {
        const RefCounted* holder;
        bool operator==(const HolderAddress& other) const { return holder == other.holder; }
        std::uint64_t hash() const;
    };
    FlatTable<HolderAddress, Owned> m_owners;
    std::size_t m_ownersKept = 0;
    /// Reused by encoding and reading back, so that writes of small values allocate nothing.
    std::vector<unsigned char> m_encoded;
    /// Small payloads stored lately, by their bytes, and where they went: an object store writes
    /// the same few short texts (type names, interpolations) again and again, each of which would
    /// otherwise be digested and looked for in the table of every payload.
    struct RecentPayload
    {
        static constexpr std::size_t g_capacity = 48;
        std::uint32_t size = 0;
        bool used = false;
        unsigned char bytes[g_capacity];
        std::uint64_t offset = 0;
        std::uint64_t checksum = 0;
    };
    static constexpr std::size_t g_recentPayloads = 32;
    static constexpr std::size_t g_recentWays = 4;
    RecentPayload m_recent[g_recentPayloads];
    /// Which way of a set takes the next payload, in turn.
    std::size_t m_recentNext = 0;
    /// `storePayload`, through `m_recent` for payloads small enough to be kept there.
    void storeSmallPayload(const unsigned char* bytes, std::size_t size, TreeValue& value,
                           const std::string& context);
    mutable std::vector<unsigned char> m_scratch;

    bool m_changed = false;
    bool m_failed = false;
};

ZEDRA_DECLARE_PTR(FileWriter)

} // namespace Zedra::Detail
