#pragma once

#include "FileFormat.h"
#include "MutableTree.h"

#include "Zedra/IndexedIO.h"
#include "Zedra/RefCounted.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zedra::Detail
{

/// The state of a file store open for writing or appending, shared by all its handles: the
/// directory tree (in memory, with payload references) and the file the payloads go to.
///
/// Payloads are written out as they come, through a buffer, and found again by checksum and
/// size so that identical payloads are stored once (confirmed byte for byte). Only the index
/// stays in memory; it is written, with the trailer, when the store is closed or flushed.
///
/// `Write` makes the file under a temporary name in the destination's directory and renames it
/// over the destination at the first close, so that readers never see a half-written file and a
/// reader that has the old file open keeps reading it. A writer that fails, or is never closed
/// because it is released after a failure, removes its temporary file and leaves the destination
/// as it was. `Append` works in place and never shrinks the file: new payloads, then a new index
/// and trailer, go after the old trailer, so a mapping of the old file stays valid. Until it is
/// closed an appended file has no valid trailer; it must not be read by another process meanwhile.
/// Changes after a close (a `flush`) are written in place the same way.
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
    void writeValue(TreeNode* node, const IndexedIO::EntryID& name, IndexedIO::DataType type,
                    const void* data, std::size_t count, bool isArray, const char* function,
                    const std::string& context);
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
    /// Where each stored payload is, by checksum and size: an open-addressing table in one
    /// array, because a node per payload made small writes slow.
    class PayloadTable
    {
    public:
        /// The offset of a stored payload with this checksum and size, or `g_none`.
        std::uint64_t find(std::uint64_t checksum, std::uint64_t size) const;
        /// Records a payload; a second one with the same checksum and size is not recorded.
        void insert(std::uint64_t checksum, std::uint64_t size, std::uint64_t offset);

        static constexpr std::uint64_t g_none = ~std::uint64_t(0);

    private:
        struct Slot
        {
            std::uint64_t checksum;
            /// 0 marks an empty slot: empty payloads are never recorded.
            std::uint64_t size;
            std::uint64_t offset;
        };
        void grow();

        std::vector<Slot> m_slots;
        std::size_t m_used = 0;
    };

    [[noreturn]] void ioFailure(const std::string& context, const std::string& what);
    void loadExisting(const Options& options, const std::string& context);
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
    void buildIndex(std::vector<unsigned char>& index, const std::string& context) const;
    void discardTemporary();

    MutableTreePtr m_tree;
    const std::string m_path;
    const Options m_options;
    /// Where `Write` puts the file until its first close; empty once it has been renamed.
    std::string m_temporaryPath;
    int m_fd = -1;

    /// Bytes not yet written, which go to the file at `m_bufferStart`.
    std::vector<unsigned char> m_buffer;
    std::uint64_t m_bufferStart = 0;
    PayloadTable m_payloads;
    /// Reused by encoding and comparing, so that writes of small values allocate nothing.
    std::vector<unsigned char> m_encoded;
    mutable std::vector<unsigned char> m_scratch;

    bool m_changed = false;
    bool m_failed = false;
};

ZEDRA_DECLARE_PTR(FileWriter)

} // namespace Zedra::Detail
