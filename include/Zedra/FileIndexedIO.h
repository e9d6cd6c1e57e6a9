#pragma once

#include "Zedra/Export.h"

#include "Zedra/IndexedIO.h"

#include <cstdint>
#include <string>

namespace Zedra
{

namespace Detail
{
class ZEDRA_API FileReader;
class ZEDRA_API FileWriter;
struct ZEDRA_API TreeNode;
} // namespace Detail

ZEDRA_FORWARD_DECLARE(FileIndexedIO)

/// The file-backed store, registered for the extensions ".zio" and ".fio". Every directory handle
/// of a file store is a `FileIndexedIO`.
///
/// Built for writing once and reading many times from many threads:
/// - `Read` maps the file and checks its whole structure once; after that every operation is
///   lock-free, so any number of threads may read through the same or different handles. A
///   damaged file gives `IOException`, never a crash or wrong data: each payload's checksum is
///   checked at its first read through the open store. Two opens of one file are independent.
/// - `Write` streams payloads to a temporary file beside the destination, stores identical
///   payloads once, and at close writes the index and renames the file over the destination.
///   Identical payloads are found by their XXH3-128 digest and size, without reading anything
///   back; an array written with `writeSharedArray` is remembered by its holder, so that writing
///   the same holder again stores and hashes nothing. The store holds a reference to each such
///   holder while someone else does too (copy-on-write data then copy before changing).
///   A reader that has the old file open keeps reading the old contents. Written entries can
///   be listed and read back while writing. Writing is meant for one thread; handles of one
///   writable store share a lock, so misuse serialises instead of corrupting.
/// - `Append` opens an existing store for adding and removing. Changes go to a copy of the file
///   (made at the first change, sharing blocks where the file system allows), which replaces the
///   file at close, so the file at the path stays complete and readable throughout, and an
///   interrupted append leaves it as it was. The file keeps only 64 bits of each digest, so a new
///   payload that matches one of its payloads is confirmed against the stored copy.
///
/// The file at the path is only ever replaced whole: a path that is a symbolic link has its
/// target replaced (the link stays), and a replaced file keeps its permission bits.
///
/// The store is closed when its last handle is released: failures there can only be logged (at
/// `Error`), so call `flush()` to have them thrown. After a `flush` the store stays open; later
/// changes go to a new temporary file, and the next flush or close replaces the file again with
/// everything written so far.
///
/// Note for callers that cache open readers by file name: a file being rewritten becomes
/// visible under its name only at the writer's close, so a reader opened before that still sees
/// the old file.
///
/// Options (all optional members of the `options` compound):
/// - "mmap" (BoolData, default true): map the file for its index and small payloads (arrays of
///   more than 64 KiB are read with `pread` either way); false reads everything with `pread`.
///   A file open for reading holds a file descriptor either way;
/// - "verifyChecksums" (BoolData, default true): false skips every checksum (structure checks
///   stay), for tools that must look at damaged files;
/// - "sync" (BoolData, default false): closing waits until the data is on disk;
/// - "compression" (StringData, default "none"): only "none" exists.
class ZEDRA_API FileIndexedIO : public IndexedIO
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(FileIndexedIO, IndexedIO)

    /// Opens the file `path` and returns the handle of the directory `root`. The mode is one of
    /// `Read`, `Write` and `Append` (higher bits are ignored); with `Write` and `Append` a missing
    /// `root` is made. Bad modes and options throw `InvalidArgumentException`; files that cannot be
    /// opened, or are damaged, `IOException` naming the path.
    static IndexedIOPtr create(const std::string& path, const EntryIDList& root, OpenMode mode,
                               const CompoundData* options = nullptr);

    ~FileIndexedIO() override;

    FileIndexedIO(const FileIndexedIO&) = delete;
    FileIndexedIO& operator=(const FileIndexedIO&) = delete;

    /// The path as given to `create`.
    const std::string& fileName() const;

    OpenMode accessMode() const override;
    void locationPath(EntryIDList& path) const override;
    const EntryID& directoryName() const override;

    bool containsEntry(const EntryID& name) const override;
    Entry entryInfo(const EntryID& name) const override;
    void listEntries(EntryIDList& names, EntryType filter = AnyEntry) const override;

    IndexedIOPtr openChild(const EntryID& name, MissingBehaviour missing = ThrowIfMissing) override;
    ConstIndexedIOPtr openChild(const EntryID& name,
                                MissingBehaviour missing = ThrowIfMissing) const override;
    IndexedIOPtr makeChild(const EntryID& name) override;
    IndexedIOPtr openParent() override;
    ConstIndexedIOPtr openParent() const override;

    void remove(const EntryID& name) override;
    void clearEntries() override;
    /// In `Write` and `Append` modes writes the index now and puts the file in place, throwing
    /// on failure. Nothing to do in `Read` mode.
    void flush() override;
    bool payloadIdentity(const EntryID& name, PayloadIdentity& identity) const override;

protected:
    void writeRaw(const EntryID& name, DataType type, const void* data, std::size_t count,
                  bool isArray) override;
    /// Remembers `owner` while the store is open, so that writing it again stores nothing new.
    void writeRawShared(const EntryID& name, DataType type, const void* data, std::size_t count,
                        const RefCounted& owner) override;
    void readRaw(const EntryID& name, DataType type, void* data, std::size_t count,
                 bool isArray) const override;
    void readRawInto(const EntryID& name, DataType type, std::size_t count, ArraySink& sink) const override;

private:
    // A read makes and releases handles by the dozen per object it loads, so each thread keeps a
    // few spare blocks rather than going to the allocator every time.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    FileIndexedIO(boost::intrusive_ptr<Detail::FileReader> reader, std::uint32_t directory,
                  const EntryID& name, OpenMode mode);
    FileIndexedIO(boost::intrusive_ptr<Detail::FileWriter> writer, Detail::TreeNode* node, OpenMode mode);
    /// A handle of `from`'s reader, opened from it.
    FileIndexedIO(const FileIndexedIO& from, std::uint32_t directory, const EntryID& name);

    IndexedIOPtr childHandle(const EntryID& name, MissingBehaviour missing) const;
    IndexedIOPtr parentHandle() const;
    void checkWritable(const char* function) const;
    void readEntry(const EntryID& name, DataType type, std::size_t count, bool isArray,
                   ArraySink& sink) const;

    // Exactly one of the two backings is set: a reader and a directory number in `Read` mode,
    // a writer and a tree node otherwise.
    // A handle opened from another in `Read` mode keeps the reader alive through that handle,
    // whose count few threads share, rather than through the reader's, which every thread
    // would; past a depth of such links (kept short, so that releasing a chain stays shallow) it
    // holds the reader itself again.
    const boost::intrusive_ptr<Detail::FileReader> m_ownedReader;
    const ConstIndexedIOPtr m_keeper;
    const std::uint32_t m_keeperDepth = 0;
    Detail::FileReader* const m_reader = nullptr;
    const std::uint32_t m_directory = 0;
    const EntryID m_name;
    const boost::intrusive_ptr<Detail::FileWriter> m_writer;
    Detail::TreeNode* const m_node = nullptr;
    const OpenMode m_mode;
};

} // namespace Zedra
