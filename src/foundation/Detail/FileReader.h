#pragma once

#include "FileFormat.h"

#include "Zedra/IndexedIO.h"
#include "Zedra/RefCounted.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Zedra::Detail
{

/// The immutable state of a file store open for reading, shared by all its handles.
///
/// The whole file is mapped (or, without a mapping, the index is read into memory and payloads
/// are read with `pread`), and every structural fact the other functions rely on is checked once,
/// when the file is opened: offsets and sizes lie inside the file, counts agree with sizes, names
/// are sorted, directories form a tree reachable from the root, and every stored length agrees
/// with its payload's size. After that every function is a pure function of the file's bytes,
/// so any number of threads may use one reader at once without locks. Each payload checksum is
/// checked at the payload's first read.
///
/// Failures are `IOException` "<context> : Corrupt file \"<path>\" (<what>)", or another text
/// for a file that cannot be opened at all.
class FileReader : public RefCounted
{
public:
    using EntryID = IndexedIO::EntryID;
    using EntryIDList = IndexedIO::EntryIDList;
    using DirectoryRecord = FileFormat::DirectoryRecord;

    static constexpr std::uint32_t g_notFound = 0xffffffffu;

    /// An entry of a directory as the index describes it, with its payload record resolved.
    struct Entry
    {
        std::uint32_t name;
        std::uint8_t kind;
        std::uint8_t dataType;
        /// The array length (0 for a single value), or the child's number for a directory entry.
        std::uint64_t count;
        /// Where the payload lies, or a numeric single value itself.
        std::uint64_t offset;
        std::uint64_t size;
        std::uint64_t checksum;
        /// The payload record, or `g_notFound` for a directory or an inline value.
        std::uint32_t payload;
    };

    struct Options
    {
        bool mmap = true;
        /// Off, no checksum at all is checked (the structure still is).
        bool verifyChecksums = true;
    };

    /// `context` starts the messages of failures to open ("FileIndexedIO::create").
    FileReader(const std::string& path, const Options& options, const std::string& context);
    ~FileReader() override;

    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    const std::string& fileName() const { return m_path; }
    std::uint32_t directoryCount() const { return m_layout.directoryCount; }
    std::uint64_t fileSize() const { return m_fileSize; }
    /// Where the payloads end and the index begins.
    std::uint64_t payloadEnd() const { return m_trailer.payloadEnd; }
    bool verifiesChecksums() const { return m_options.verifyChecksums; }
    /// Unique to this opening for the life of the process, unlike the path or the file's inode,
    /// which a rewritten file may take over.
    std::uint64_t serial() const { return m_serial; }

    DirectoryRecord directory(std::uint32_t number) const { return m_directories[number]; }
    /// Starts bringing in what a look-up in directory `number` reads first, for a caller that
    /// has other work to do before it looks.
    void prefetchDirectory(std::uint32_t number) const { __builtin_prefetch(&m_directories[number]); }
    /// The directory holding directory `number` (not the root), and the name it has there.
    std::uint32_t parent(std::uint32_t number) const { return m_places[number].parent; }
    std::uint32_t directoryName(std::uint32_t number) const { return m_places[number].name; }
    /// Entry `number`, one of those of `directory`.
    Entry entry(std::uint32_t directory, std::uint32_t number) const
    {
        using namespace FileFormat;
        const EntryRecord rec = load<EntryRecord>(m_entries + std::uint64_t(number) * g_entryRecordSize);
        Entry result{rec.name, rec.kind, rec.dataType, 0, 0, 0, 0, g_notFound};
        if (rec.kind == DirectoryKind)
        {
            result.count = directory + rec.value;
        }
        else if (isInlineValue(IndexedIO::DataType(rec.dataType), rec.kind == ArrayKind))
        {
            result.offset = rec.value;
        }
        else
        {
            const PayloadRecord payload = load<PayloadRecord>(m_payloads + rec.value * g_payloadRecordSize);
            result.count = payload.count;
            result.offset = payload.offset;
            result.size = payload.size;
            result.checksum = payload.checksum;
            result.payload = std::uint32_t(rec.value);
        }
        return result;
    }

    /// The number of the entry `name` of a directory, or `g_notFound`. The first look-up in a
    /// directory of many entries builds its table of names by identity, which every
    /// later look-up in it probes; until the table is there, threads search the sorted names.
    std::uint32_t findEntry(std::uint32_t directory, const EntryID& name) const;
    std::string_view nameBytes(std::uint32_t string) const;
    /// A name as an interned string, interned at most once per file however many threads ask.
    EntryID name(std::uint32_t string) const
    {
        const EntryID held = m_names[string].load(std::memory_order_acquire);
        return held == m_unset ? internName(string) : held;
    }

    /// "/" at the root, "/a/b" below, for messages.
    std::string pathText(std::uint32_t directory) const;
    void locationPath(std::uint32_t directory, EntryIDList& path) const;

    /// Decodes the payload of `entry`, which has been checked against the type, shape and `count`
    /// asked, into `sink`. Numeric arrays are copied in pieces, each checked
    /// while it is in cache; the checksum of a payload is checked only at its first read, as the
    /// file does not change under an open reader.
    void readPayload(const Entry& entry, IndexedIO::DataType type, std::size_t count, bool isArray,
                     IndexedIO::ArraySink& sink, const std::string& context) const;

    [[noreturn]] void corrupt(const std::string& context, const std::string& what) const;

private:
    void readTrailerAndHeader(const std::string& context);
    void checkIndex(const std::string& context);
    void checkRecords(const std::string& context);
    /// What is wrong with payload record `p` or entry record `e`, or null when nothing is.
    const char* payloadFault(std::uint32_t p) const;
    const char* entryFault(std::uint32_t e) const;
    void expandRuns(const std::string& context);
    void checkDirectories(const std::string& context);
    /// The checks of `checkDirectories` on every thread, filling `m_places`: false at the first
    /// fault any thread meets, which the checks in order then name.
    bool placeDirectoriesInParallel();
    void placeDirectoriesInOrder(const std::string& context);
    /// Sets `next[e]`, for each entry of [first, end), to the first directory entry at or after it
    /// there (or `end`): directories sharing a range then walk its directory entries only.
    void linkDirectoryEntries(std::uint32_t first, std::uint32_t end, std::uint32_t* next) const;
    /// Calls `visit(e, record)` for each directory entry of `dir`, linked by `next`, until it gives
    /// false; gives whether none did.
    template <typename Visit>
    bool forEachDirectoryEntry(const DirectoryRecord& dir, const std::uint32_t* next, Visit&& visit) const;
    void readBytes(void* into, std::size_t size, std::uint64_t offset, const std::string& context) const;
    void readFromDescriptor(void* into, std::size_t size, std::uint64_t offset,
                            const std::string& context) const;
    std::uint32_t searchEntry(const DirectoryRecord& dir, std::string_view name) const;
    EntryID internName(std::uint32_t string) const;
    /// Whether stored name `string` is `name`, comparing handles only once the name is interned.
    bool nameIs(std::uint32_t string, const EntryID& name) const
    {
        const EntryID held = m_names[string].load(std::memory_order_acquire);
        if (held == name)
        {
            // Every stored name is non-empty, so an empty `name` matches none.
            return held != m_unset;
        }
        return held == m_unset && internName(string) == name;
    }
    bool buildNameTable(const DirectoryRecord& dir) const;

    const std::string m_path;
    const Options m_options;
    const std::uint64_t m_serial;
    /// Open as long as the reader is, mapped or not.
    int m_fd = -1;
    std::uint64_t m_fileSize = 0;
    /// The mapping of the whole file, or null when reading with `pread`.
    const unsigned char* m_map = nullptr;
    /// The index when it is not mapped.
    std::vector<unsigned char> m_indexCopy;
    FileFormat::Trailer m_trailer{};

    FileFormat::IndexLayout m_layout{};
    const unsigned char* m_index = nullptr;
    const unsigned char* m_stringOffsets = nullptr;
    const unsigned char* m_entries = nullptr;
    const unsigned char* m_payloads = nullptr;
    const unsigned char* m_stringBytes = nullptr;

    /// Per directory, its record (made from the runs) and, since the index stores only the way
    /// down, where it is; all found at open. Apart, because look-ups read only the records: a
    /// file of millions of directories then misses the cache less.
    struct DirectoryPlace
    {
        std::uint32_t parent;
        std::uint32_t name;
    };
    std::unique_ptr<DirectoryRecord[]> m_directories;
    std::unique_ptr<DirectoryPlace[]> m_places;

    /// Filled lazily; an empty string means "not yet", because every stored name is non-empty.
    std::unique_ptr<std::atomic<EntryID>[]> m_names;
    /// The empty name, which the unfilled slots of `m_names` hold.
    const EntryID m_unset;
    /// Per payload record, whether its checksum has been found good.
    std::unique_ptr<std::atomic<bool>[]> m_verified;
    /// Per range of entries (by its first entry), whether its name table is absent, being built
    /// (by one thread only) or ready; directories that share a range share its table. The tables
    /// share one array: a range's lies at 4 * firstEntry, with room for its power-of-two capacity
    /// of at least twice its entry count. Pages no table touches cost nothing.
    enum NameTableState : std::uint8_t
    {
        NoNameTable,
        BuildingNameTable,
        NameTableReady,
    };
    struct NameSlot
    {
        /// High bits of the name's identity hash, to skip most entries that are not the one.
        std::uint32_t tag;
        /// `g_notFound` for an empty slot.
        std::uint32_t entry;
    };
    std::unique_ptr<std::atomic<std::uint8_t>[]> m_nameTableStates;
    std::unique_ptr<NameSlot[]> m_nameSlots;
};

ZEDRA_DECLARE_PTR(FileReader)

} // namespace Zedra::Detail
