#include "FileReader.h"

#include "FileChecksum.h"
#include "FileIO.h"

#include "Zedra/Exception.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zedra::Detail
{

using namespace FileFormat;

static_assert(std::atomic<IndexedIO::EntryID>::is_always_lock_free,
              "lazily interned names are published without a lock");

namespace
{

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

bool isKnownType(std::uint8_t type)
{
    return type >= IndexedIO::Float && type <= IndexedIO::Bool;
}

// Large enough that the per-piece work is small, small enough that a piece whose checksum has
// been taken is still in the second-level cache when it is copied (or the other way round).
constexpr std::size_t g_payloadPiece = std::size_t(64) << 10;

bool isText(IndexedIO::DataType type)
{
    return type == IndexedIO::String || type == IndexedIO::InternedString;
}

// Compares as unsigned bytes, then by length: the order the writer sorts names in.
int compareNames(std::string_view a, std::string_view b)
{
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Smaller directories are scanned: most are looked up only a few times, each name once, so a
// table would cost more to build than it saves.
constexpr std::uint32_t g_nameTableMinimum = 16;

// A power of two at least twice `entries`, so that probes are short; below 4 * entries, the
// room each directory has.
std::uint32_t nameTableCapacity(std::uint32_t entries)
{
    std::uint32_t capacity = 2;
    while (capacity < 2 * std::uint64_t(entries))
    {
        capacity *= 2;
    }
    return capacity;
}

std::uint32_t identityTag(const IndexedIO::EntryID& name)
{
    const auto identity = reinterpret_cast<std::uintptr_t>(&name.string());
    return std::uint32_t((std::uint64_t(identity) * 0x9e3779b97f4a7c15ull) >> 32);
}

// Sets a 32-bit field that several threads of one check may race for, if it still holds
// `expected`; else gives what it holds.
bool claim(std::uint32_t& field, std::uint32_t& expected, std::uint32_t desired)
{
    return __atomic_compare_exchange_n(&field, &expected, desired, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}

// Directories (or entries) per piece of the checks at open: a small store is checked in one. The
// race detector cannot see how the thread pool hands pieces between threads (its library is not
// built for it), so a build for it does every piece of work at open in one.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t g_checkGrain = std::numeric_limits<std::uint32_t>::max();
constexpr bool g_inOnePiece = true;
#else
constexpr std::size_t g_checkGrain = std::size_t(1) << 14;
constexpr bool g_inOnePiece = false;
#endif

// Calls `body(begin, end)` for pieces of [begin, end), of `grain` or more, on every thread.
// Isolated: a thread waiting here must not take up outer work, which could be waiting on this open.
template <typename Body>
void forEachPiece(std::uint32_t begin, std::uint32_t end, Body&& body, std::size_t grain = g_checkGrain)
{
    tbb::this_task_arena::isolate(
        [&]
        {
            tbb::parallel_for(
                tbb::blocked_range<std::uint32_t>(begin, end, g_inOnePiece ? g_checkGrain : grain),
                [&](const tbb::blocked_range<std::uint32_t>& range) { body(range.begin(), range.end()); });
        });
}

// Whether `holds(i)` for every i of [begin, end), asked on every thread; a piece stops at the first
// that does not. Which one that is, the ordered checks tell.
template <typename Holds> bool holdsForEach(std::uint32_t begin, std::uint32_t end, Holds&& holds)
{
    std::atomic<bool> failed{false};
    forEachPiece(begin, end,
                 [&](std::uint32_t pieceBegin, std::uint32_t pieceEnd)
                 {
                     for (std::uint32_t i = pieceBegin; i != pieceEnd; ++i)
                     {
                         if (!holds(i))
                         {
                             failed.store(true, std::memory_order_relaxed);
                             return;
                         }
                     }
                 });
    return !failed.load(std::memory_order_relaxed);
}

// A mapped index larger than this has its pages mapped on every thread before it is read in order:
// mapped one fault at a time, a large index costs more to map than to check.
constexpr std::uint64_t g_touchedInParallel = std::uint64_t(4) << 20;

void touchPages(const unsigned char* bytes, std::size_t size)
{
    constexpr std::size_t page = 4096;
    // A megabyte a piece, so that an index of a few megabytes is spread over the threads too. Only
    // a help: an index of more pages than are counted here has the rest mapped as it is read.
    constexpr std::size_t pagesPerPiece = 256;
    const std::size_t pages =
        std::min<std::size_t>((size + page - 1) / page, std::numeric_limits<std::uint32_t>::max());
    forEachPiece(
        0, std::uint32_t(pages),
        [&](std::uint32_t begin, std::uint32_t end)
        {
            unsigned char sum = 0;
            for (std::uint32_t p = begin; p != end; ++p)
            {
                sum ^= *static_cast<const volatile unsigned char*>(bytes + std::size_t(p) * page);
            }
            static_cast<void>(sum);
        },
        pagesPerPiece);
}

std::uint64_t nextSerial()
{
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

FileReader::FileReader(const std::string& path, const Options& options, const std::string& context)
    : m_path(path), m_options(options), m_serial(nextSerial())
{
    try
    {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
        {
            throw IOException(context + " : Cannot open " + quoted(path) + " for reading (" +
                              std::strerror(errno) + ")");
        }
        struct stat status;
        if (::fstat(m_fd, &status) != 0)
        {
            throw IOException(context + " : Cannot read the size of " + quoted(path) + " (" +
                              std::strerror(errno) + ")");
        }
        if (!S_ISREG(status.st_mode))
        {
            throw IOException(context + " : " + quoted(path) + " is not a regular file");
        }
        m_fileSize = std::uint64_t(status.st_size);
        if (m_fileSize < g_headerSize + g_trailerSize)
        {
            corrupt(context, "too short to be a store");
        }
        if (m_options.mmap && m_fileSize <= std::uint64_t(SIZE_MAX))
        {
            void* map = ::mmap(nullptr, std::size_t(m_fileSize), PROT_READ, MAP_PRIVATE, m_fd, 0);
            if (map != MAP_FAILED)
            {
                // The descriptor stays open beside the mapping: large arrays are read through it
                // (see `readPayload`).
                m_map = static_cast<const unsigned char*>(map);
            }
        }
        readTrailerAndHeader(context);
        checkIndex(context);
        checkRecords(context);
        expandRuns(context);
        checkDirectories(context);
    }
    catch (...)
    {
        if (m_map)
        {
            ::munmap(const_cast<unsigned char*>(m_map), std::size_t(m_fileSize));
        }
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
        throw;
    }
}

FileReader::~FileReader()
{
    if (m_map)
    {
        ::munmap(const_cast<unsigned char*>(m_map), std::size_t(m_fileSize));
    }
    if (m_fd >= 0)
    {
        ::close(m_fd);
    }
}

void FileReader::corrupt(const std::string& context, const std::string& what) const
{
    throw IOException(context + " : Corrupt file " + quoted(m_path) + " (" + what + ")");
}

void FileReader::readBytes(void* into, std::size_t size, std::uint64_t offset,
                           const std::string& context) const
{
    // Every caller has checked the range against the file size already. An empty array may
    // come with no buffer at all.
    if (size == 0)
    {
        return;
    }
    if (m_map)
    {
        std::memcpy(into, m_map + offset, size);
        return;
    }
    readFromDescriptor(into, size, offset, context);
}

void FileReader::readFromDescriptor(void* into, std::size_t size, std::uint64_t offset,
                                    const std::string& context) const
{
    const std::string failure = readAt(m_fd, into, size, offset);
    if (!failure.empty())
    {
        throw IOException(context + " : Cannot read " + quoted(m_path) + " (" + failure + ")");
    }
}

void FileReader::readTrailerAndHeader(const std::string& context)
{
    readBytes(&m_trailer, g_trailerSize, m_fileSize - g_trailerSize, context);
    const Trailer& t = m_trailer;
    if (std::memcmp(t.magic, g_trailerMagic, sizeof(t.magic)) != 0)
    {
        corrupt(context, "no index at its end: it may be truncated or still being written");
    }
    if (t.version > g_version)
    {
        throw IOException(context + " : " + quoted(m_path) + " was written by a newer format version (" +
                          std::to_string(t.version) + ")");
    }
    if (t.version < g_version)
    {
        throw IOException(context + " : " + quoted(m_path) + " was written by an older format version (" +
                          std::to_string(t.version) + "), which is no longer read");
    }
    // After the version, whose checksum may be of another kind.
    if (m_options.verifyChecksums && fileChecksum(&t, g_trailerSize - 8) != t.trailerChecksum)
    {
        corrupt(context, "the trailer checksum does not match");
    }
    if (t.fileSize != m_fileSize)
    {
        corrupt(context, "its size is " + std::to_string(m_fileSize) + " bytes, not the " +
                             std::to_string(t.fileSize) + " it was written with");
    }
    const std::uint64_t indexEnd = m_fileSize - g_trailerSize;
    if (t.rootDirectory != 0 || t.indexOffset < g_headerSize || t.indexOffset > indexEnd ||
        t.indexOffset % g_indexAlignment != 0 || t.indexSize != indexEnd - t.indexOffset ||
        t.payloadEnd < g_headerSize || t.payloadEnd > t.indexOffset)
    {
        corrupt(context, "the trailer's offsets are out of range");
    }

    unsigned char header[g_headerSize];
    readBytes(header, g_headerSize, 0, context);
    if (std::memcmp(header, g_headerMagic, sizeof(g_headerMagic)) != 0)
    {
        corrupt(context, "not a store: the header is wrong");
    }
    const std::uint32_t version = load<std::uint32_t>(header + 8);
    const std::uint32_t flags = load<std::uint32_t>(header + 12);
    const bool reservedZero =
        std::all_of(header + 16, header + g_headerSize, [](unsigned char c) { return c == 0; });
    if (version != t.version || flags != 0 || !reservedZero)
    {
        corrupt(context, "the header disagrees with the trailer");
    }
}

void FileReader::checkIndex(const std::string& context)
{
    const std::uint64_t indexSize = m_trailer.indexSize;
    const unsigned char* index = nullptr;
    if (m_map)
    {
        index = m_map + m_trailer.indexOffset;
    }
    else
    {
        // Bounded by the file's size, which has been checked against the trailer; a file too large
        // to hold its index in memory is reported as a store failure like any other.
        try
        {
            m_indexCopy.resize(std::size_t(indexSize));
        }
        catch (const std::bad_alloc&)
        {
            throw IOException(context + " : The index of " + quoted(m_path) + " is too large to read (" +
                              std::to_string(indexSize) + " bytes)");
        }
        readBytes(m_indexCopy.data(), m_indexCopy.size(), m_trailer.indexOffset, context);
        index = m_indexCopy.data();
    }
    if (m_map && indexSize > g_touchedInParallel)
    {
        touchPages(index, std::size_t(indexSize));
    }
    if (m_options.verifyChecksums && fileChecksum(index, std::size_t(indexSize)) != m_trailer.indexChecksum)
    {
        corrupt(context, "the index checksum does not match");
    }
    if (indexSize < g_indexHeaderSize)
    {
        corrupt(context, "the index is too short");
    }
    m_layout = IndexLayout::of(index);
    // Counts of 2^32 - 1 are refused, so that no number stored in 32 bits is the "not found" one.
    if (m_layout.directoryCount == 0 || m_layout.stringCount == g_notFound ||
        m_layout.directoryCount == g_notFound || m_layout.entryCount == g_notFound ||
        m_layout.payloadCount == g_notFound || m_layout.runCount == 0)
    {
        corrupt(context, "the index header is invalid");
    }
    const std::uint64_t tablesSize = m_layout.stringBytes;
    if (tablesSize > indexSize)
    {
        corrupt(context, "the index is too short for its tables");
    }
    // Runs let a small index describe many directories, each of which costs memory and time to
    // open: more than a writer ever makes for an index of this size is refused.
    if (m_layout.directoryCount > maxDirectories(indexSize))
    {
        corrupt(context, "the index describes more directories than its size allows");
    }
    m_stringOffsets = index + m_layout.stringOffsets;
    m_entries = index + m_layout.entries;
    m_payloads = index + m_layout.payloads;
    m_stringBytes = index + m_layout.stringBytes;
    m_index = index;

    const std::uint64_t stringBytesSize =
        load<std::uint64_t>(m_stringOffsets + 8 * std::uint64_t(m_layout.stringCount));
    if (stringBytesSize > indexSize - tablesSize ||
        alignUp(stringBytesSize, g_indexAlignment) != indexSize - tablesSize)
    {
        corrupt(context, "the index size disagrees with its tables");
    }
    std::uint64_t previous = load<std::uint64_t>(m_stringOffsets);
    if (previous != 0)
    {
        corrupt(context, "the first name does not start at 0");
    }
    for (std::uint64_t i = 1; i <= m_layout.stringCount; ++i)
    {
        const std::uint64_t offset = load<std::uint64_t>(m_stringOffsets + 8 * i);
        // Equal offsets would be an empty name, which no entry may have.
        if (offset <= previous)
        {
            corrupt(context, "the name offsets are out of order");
        }
        previous = offset;
    }
}

const char* FileReader::payloadFault(std::uint32_t p) const
{
    const PayloadRecord rec = load<PayloadRecord>(m_payloads + std::uint64_t(p) * g_payloadRecordSize);
    if (rec.offset < g_headerSize || rec.offset % g_payloadAlignment != 0 ||
        rec.offset > m_trailer.payloadEnd || rec.size > m_trailer.payloadEnd - rec.offset)
    {
        return "lies outside the payload area";
    }
    return nullptr;
}

const char* FileReader::entryFault(std::uint32_t e) const
{
    const EntryRecord rec = load<EntryRecord>(m_entries + std::uint64_t(e) * g_entryRecordSize);
    if (rec.name >= m_layout.stringCount)
    {
        return "has no valid name";
    }
    if (rec.reserved != 0)
    {
        return "has unknown flags";
    }
    if (rec.kind == DirectoryKind)
    {
        // Where the child is, relative to each directory holding the entry, is checked with the
        // directories.
        if (rec.dataType != 0 || rec.value == 0 || rec.value >= m_layout.directoryCount)
        {
            return "is not a valid directory entry";
        }
        return nullptr;
    }
    if ((rec.kind != ScalarKind && rec.kind != ArrayKind) || !isKnownType(rec.dataType))
    {
        return "has an unknown kind or type";
    }
    const auto type = IndexedIO::DataType(rec.dataType);
    const bool isArray = rec.kind == ArrayKind;
    const std::size_t elementSize = numericElementSize(type);
    if (!isArray)
    {
        if (type == IndexedIO::Bool)
        {
            return "is not a valid single value";
        }
        if (elementSize)
        {
            // Inline: the bytes past the value are zero.
            if (elementSize < 8 && rec.value >> (8 * elementSize))
            {
                return "is not a valid single value";
            }
            return nullptr;
        }
    }
    if (rec.value >= m_layout.payloadCount)
    {
        return "names no payload record";
    }
    const PayloadRecord payload = load<PayloadRecord>(m_payloads + rec.value * g_payloadRecordSize);
    // The stored length must agree with the payload's size before anyone is told it, so that a
    // damaged length can never size an allocation.
    bool sizeMatches;
    if (!isArray)
    {
        // A single text: its offsets table of two 8-byte offsets comes first.
        sizeMatches = payload.count == 0 && payload.size >= 8;
    }
    else if (type == IndexedIO::Bool)
    {
        sizeMatches = payload.size == payload.count / 8 + (payload.count % 8 ? 1 : 0);
    }
    else if (isText(type))
    {
        // (count + 1) offsets of 8 bytes come first.
        sizeMatches = payload.count < payload.size / 8;
    }
    else
    {
        sizeMatches = payload.count == payload.size / elementSize && payload.size % elementSize == 0;
    }
    return sizeMatches ? nullptr : "has a length that disagrees with its payload size";
}

void FileReader::checkRecords(const std::string& context)
{
    // Millions of records in a large scene, checked on every thread; a damaged store is checked
    // again in order, so that its message names the first fault.
    if (holdsForEach(0, m_layout.payloadCount, [this](std::uint32_t p) { return !payloadFault(p); }) &&
        holdsForEach(0, m_layout.entryCount, [this](std::uint32_t e) { return !entryFault(e); }))
    {
        return;
    }
    const auto throwFirstFault = [&](const char* kind, std::uint32_t count, auto&& fault)
    {
        for (std::uint32_t i = 0; i < count; ++i)
        {
            if (const char* what = fault(i))
            {
                corrupt(context, kind + std::to_string(i) + " " + what);
            }
        }
    };
    throwFirstFault("payload ", m_layout.payloadCount, [this](std::uint32_t p) { return payloadFault(p); });
    throwFirstFault("entry ", m_layout.entryCount, [this](std::uint32_t e) { return entryFault(e); });
}

void FileReader::expandRuns(const std::string& context)
{
    // Every field is set before it is read: the records here, where they are in checkDirectories.
    m_directories.reset(new DirectoryRecord[m_layout.directoryCount]);
    DirectoryRecord* table = m_directories.get();
    // The expansion is serial, since a run copies records before it; the table's fresh pages are
    // first touched on every thread, so that the kernel does not map them one at a time here.
    forEachPiece(
        0, m_layout.directoryCount,
        [&](std::uint32_t begin, std::uint32_t end)
        { std::memset(static_cast<void*>(table + begin), 0, (end - begin) * sizeof(DirectoryRecord)); });
    const unsigned char* literals = m_index + m_layout.literals;
    std::uint64_t made = 0, literalsUsed = 0;
    for (std::uint32_t r = 0; r < m_layout.runCount; ++r)
    {
        const RunRecord run = load<RunRecord>(m_index + m_layout.runs + std::uint64_t(r) * g_runRecordSize);
        if (run.count == 0 || run.count > m_layout.directoryCount - made)
        {
            corrupt(context, "directory run " + std::to_string(r) + " is invalid");
        }
        if (run.source == g_literalRun)
        {
            if (run.count > m_layout.literalCount - literalsUsed)
            {
                corrupt(context, "directory run " + std::to_string(r) + " is invalid");
            }
            for (std::uint32_t i = 0; i < run.count; ++i)
            {
                const DirectoryRecord record =
                    load<DirectoryRecord>(literals + (literalsUsed + i) * g_directoryRecordSize);
                table[made + i].firstEntry = record.firstEntry;
                table[made + i].entryCount = record.entryCount;
            }
            literalsUsed += run.count;
        }
        else
        {
            // Copied one by one from records already made, so a run may repeat its own beginning.
            if (run.source >= made)
            {
                corrupt(context, "directory run " + std::to_string(r) + " is invalid");
            }
            for (std::uint32_t i = 0; i < run.count; ++i)
            {
                table[made + i].firstEntry = table[run.source + i].firstEntry;
                table[made + i].entryCount = table[run.source + i].entryCount;
            }
        }
        made += run.count;
    }
    if (made != m_layout.directoryCount || literalsUsed != m_layout.literalCount)
    {
        corrupt(context, "the directory runs disagree with the directory count");
    }
}

void FileReader::checkDirectories(const std::string& context)
{
    // Directories share ranges of entries whole or not at all: a range met for the first time must
    // hold no entry of another, and one met again must have the length it had. So ranges never
    // overlap, and the names of each are checked once. Every directory entry names a child of a
    // higher number that no other entry names, and every directory but the root is named, so the
    // directories form a tree reachable from the root.
    m_places.reset(new DirectoryPlace[m_layout.directoryCount]);
    // A large scene has millions of directories, checked on every thread; a damaged store is
    // checked again in order, so that its message names the first fault as it always has.
    if (!placeDirectoriesInParallel())
    {
        placeDirectoriesInOrder(context);
    }
    m_names.reset(new std::atomic<EntryID>[m_layout.stringCount]);
    m_verified.reset(new std::atomic<bool>[m_layout.payloadCount]);
    m_nameTableStates.reset(new std::atomic<std::uint8_t>[m_layout.entryCount]);
    forEachPiece(0, m_layout.payloadCount,
                 [&](std::uint32_t begin, std::uint32_t end)
                 {
                     for (std::uint32_t p = begin; p != end; ++p)
                     {
                         m_verified[p].store(false, std::memory_order_relaxed);
                     }
                 });
    forEachPiece(0, m_layout.entryCount,
                 [&](std::uint32_t begin, std::uint32_t end)
                 {
                     for (std::uint32_t e = begin; e != end; ++e)
                     {
                         m_nameTableStates[e].store(NoNameTable, std::memory_order_relaxed);
                     }
                 });
    // Left uninitialised: each table fills its own slots when it is built. Without the room,
    // look-ups search the sorted names.
    m_nameSlots.reset(new (std::nothrow) NameSlot[4 * std::size_t(m_layout.entryCount)]);
}

void FileReader::linkDirectoryEntries(std::uint32_t first, std::uint32_t end, std::uint32_t* next) const
{
    std::uint32_t following = end;
    for (std::uint32_t e = end; e-- > first;)
    {
        if (load<EntryRecord>(m_entries + std::uint64_t(e) * g_entryRecordSize).kind == DirectoryKind)
        {
            following = e;
        }
        next[e] = following;
    }
}

template <typename Visit>
bool FileReader::forEachDirectoryEntry(const DirectoryRecord& dir, const std::uint32_t* next,
                                       Visit&& visit) const
{
    const std::uint32_t end = dir.firstEntry + dir.entryCount;
    for (std::uint32_t e = dir.entryCount ? next[dir.firstEntry] : end; e < end;
         e = e + 1 < end ? next[e + 1] : end)
    {
        if (!visit(e, load<EntryRecord>(m_entries + std::uint64_t(e) * g_entryRecordSize)))
        {
            return false;
        }
    }
    return true;
}

bool FileReader::placeDirectoriesInParallel()
{
    const std::uint32_t directoryCount = m_layout.directoryCount;
    const std::uint32_t entryCount = m_layout.entryCount;
    DirectoryPlace* table = m_places.get();
    std::atomic<bool> failed{false};
    const auto entryAt = [&](std::uint32_t e)
    { return load<EntryRecord>(m_entries + std::uint64_t(e) * g_entryRecordSize); };
    // Isolated, as every piece is: a thread waiting here must not take up outer work.
    return tbb::this_task_arena::isolate(
        [&]
        {
            // Each range's length, set by the first directory to name it and checked by the
            // others; and how many ranges there are.
            std::vector<std::uint32_t> rangeLength(entryCount, 0);
            const std::size_t rangeCount = tbb::parallel_reduce(
                tbb::blocked_range<std::uint32_t>(0, directoryCount, g_checkGrain), std::size_t(0),
                [&](const tbb::blocked_range<std::uint32_t>& range, std::size_t count)
                {
                    for (std::uint32_t d = range.begin(); d != range.end(); ++d)
                    {
                        table[d].parent = g_notFound;
                        table[d].name = g_notFound;
                        const DirectoryRecord dir = directory(d);
                        if (dir.entryCount == 0)
                        {
                            if (dir.firstEntry != 0)
                            {
                                failed.store(true, std::memory_order_relaxed);
                            }
                            continue;
                        }
                        if (dir.firstEntry >= entryCount || dir.entryCount > entryCount - dir.firstEntry)
                        {
                            failed.store(true, std::memory_order_relaxed);
                            continue;
                        }
                        // Read first: most ranges are shared by many directories, whose writes
                        // would bounce the line between the threads.
                        std::uint32_t held = __atomic_load_n(&rangeLength[dir.firstEntry], __ATOMIC_RELAXED);
                        if (held == 0 && claim(rangeLength[dir.firstEntry], held, dir.entryCount))
                        {
                            ++count;
                        }
                        else if (held != dir.entryCount)
                        {
                            failed.store(true, std::memory_order_relaxed);
                        }
                    }
                    return count;
                },
                [](std::size_t a, std::size_t b) { return a + b; });
            if (failed.load(std::memory_order_relaxed))
            {
                return false;
            }
            // The ranges hold every entry once exactly when, walked from the first entry, each
            // begins where the last ended and all of them are met so.
            std::vector<std::uint32_t> starts;
            starts.reserve(rangeCount);
            for (std::uint32_t e = 0; e < entryCount; e += rangeLength[e])
            {
                if (rangeLength[e] == 0)
                {
                    return false;
                }
                starts.push_back(e);
            }
            if (starts.size() != rangeCount)
            {
                return false;
            }
            // Names in order within each range; and per entry, the next directory entry of its
            // range, so that directories sharing a range walk its directory entries only.
            std::vector<std::uint32_t> nextDirectoryEntry(entryCount, 0);
            const bool rangesHold =
                holdsForEach(0, std::uint32_t(starts.size()),
                             [&](std::uint32_t r)
                             {
                                 const std::uint32_t first = starts[r];
                                 const std::uint32_t end = first + rangeLength[first];
                                 std::string_view previousName;
                                 for (std::uint32_t e = first; e < end; ++e)
                                 {
                                     const std::string_view name = nameBytes(entryAt(e).name);
                                     if (e != first && compareNames(previousName, name) >= 0)
                                     {
                                         return false;
                                     }
                                     previousName = name;
                                 }
                                 linkDirectoryEntries(first, end, nextDirectoryEntry.data());
                                 return true;
                             });
            // Every child is claimed by one parent, of a lower number.
            return rangesHold &&
                   holdsForEach(0, directoryCount,
                                [&](std::uint32_t d)
                                {
                                    return forEachDirectoryEntry(
                                        directory(d), nextDirectoryEntry.data(),
                                        [&](std::uint32_t, const EntryRecord& rec)
                                        {
                                            const std::uint64_t child = std::uint64_t(d) + rec.value;
                                            std::uint32_t unclaimed = g_notFound;
                                            if (child >= directoryCount ||
                                                !claim(table[child].parent, unclaimed, d))
                                            {
                                                return false;
                                            }
                                            table[child].name = rec.name;
                                            return true;
                                        });
                                }) &&
                   holdsForEach(1, directoryCount,
                                [&](std::uint32_t d) { return table[d].parent != g_notFound; });
        });
}

void FileReader::placeDirectoriesInOrder(const std::string& context)
{
    DirectoryPlace* table = m_places.get();
    for (std::uint32_t d = 0; d < m_layout.directoryCount; ++d)
    {
        table[d].parent = g_notFound;
        table[d].name = g_notFound;
    }
    // Per entry, the length of the range that begins there (0 for none yet), and whether a range
    // holds it.
    std::vector<std::uint32_t> rangeLength(m_layout.entryCount, 0);
    std::vector<bool> held(m_layout.entryCount, false);
    // Per entry of a range, the first directory entry at or after it in the range (or the range's
    // end), so that a range many directories share is walked for its directory entries only.
    std::vector<std::uint32_t> nextDirectoryEntry(m_layout.entryCount, 0);
    std::uint64_t heldCount = 0;
    for (std::uint32_t d = 0; d < m_layout.directoryCount; ++d)
    {
        const DirectoryRecord dir = directory(d);
        const auto bad = [&] { corrupt(context, "directory " + std::to_string(d) + " is invalid"); };
        if (dir.entryCount == 0)
        {
            if (dir.firstEntry != 0)
            {
                bad();
            }
            continue;
        }
        if (dir.firstEntry >= m_layout.entryCount || dir.entryCount > m_layout.entryCount - dir.firstEntry)
        {
            bad();
        }
        if (rangeLength[dir.firstEntry] == 0)
        {
            std::string_view previousName;
            for (std::uint32_t e = dir.firstEntry; e < dir.firstEntry + dir.entryCount; ++e)
            {
                if (held[e])
                {
                    bad();
                }
                held[e] = true;
                const std::string_view name =
                    nameBytes(load<std::uint32_t>(m_entries + std::uint64_t(e) * g_entryRecordSize));
                if (e != dir.firstEntry && compareNames(previousName, name) >= 0)
                {
                    corrupt(context, "entry " + std::to_string(e) + " is out of order");
                }
                previousName = name;
            }
            rangeLength[dir.firstEntry] = dir.entryCount;
            heldCount += dir.entryCount;
            linkDirectoryEntries(dir.firstEntry, dir.firstEntry + dir.entryCount, nextDirectoryEntry.data());
        }
        else if (rangeLength[dir.firstEntry] != dir.entryCount)
        {
            bad();
        }
        forEachDirectoryEntry(dir, nextDirectoryEntry.data(),
                              [&](std::uint32_t e, const EntryRecord& rec)
                              {
                                  // Below the directory count, checked with the records, so this
                                  // cannot overflow.
                                  const std::uint64_t child = std::uint64_t(d) + rec.value;
                                  if (child >= m_layout.directoryCount || table[child].parent != g_notFound)
                                  {
                                      corrupt(context, "entry " + std::to_string(e) + " of directory " +
                                                           std::to_string(d) +
                                                           " names a directory that is not its child");
                                  }
                                  table[child].parent = d;
                                  table[child].name = rec.name;
                                  return true;
                              });
    }
    if (heldCount != m_layout.entryCount)
    {
        corrupt(context, "the directory table disagrees with the entries");
    }
    for (std::uint32_t d = 1; d < m_layout.directoryCount; ++d)
    {
        if (table[d].parent == g_notFound)
        {
            corrupt(context, "directory " + std::to_string(d) + " is in no directory");
        }
    }
}

std::string_view FileReader::nameBytes(std::uint32_t string) const
{
    const std::uint64_t begin = load<std::uint64_t>(m_stringOffsets + 8 * std::uint64_t(string));
    const std::uint64_t end = load<std::uint64_t>(m_stringOffsets + 8 * (std::uint64_t(string) + 1));
    return std::string_view(reinterpret_cast<const char*>(m_stringBytes + begin), std::size_t(end - begin));
}

IndexedIO::EntryID FileReader::internName(std::uint32_t string) const
{
    // Two threads may both intern the same text; they get the same handle, so either store wins.
    const EntryID result(nameBytes(string));
    m_names[string].store(result, std::memory_order_release);
    return result;
}

std::uint32_t FileReader::searchEntry(const DirectoryRecord& dir, std::string_view name) const
{
    std::uint32_t low = dir.firstEntry;
    std::uint32_t high = dir.firstEntry + dir.entryCount;
    while (low < high)
    {
        const std::uint32_t middle = low + (high - low) / 2;
        const int c = compareNames(
            nameBytes(load<std::uint32_t>(m_entries + std::uint64_t(middle) * g_entryRecordSize)), name);
        if (c == 0)
        {
            return middle;
        }
        if (c < 0)
        {
            low = middle + 1;
        }
        else
        {
            high = middle;
        }
    }
    return g_notFound;
}

bool FileReader::buildNameTable(const DirectoryRecord& dir) const
{
    std::atomic<std::uint8_t>& tableState = m_nameTableStates[dir.firstEntry];
    std::uint8_t state = tableState.load(std::memory_order_acquire);
    if (state == NameTableReady)
    {
        return true;
    }
    // Only the thread that claims the table builds it; the others search meanwhile.
    if (state != NoNameTable ||
        !tableState.compare_exchange_strong(state, BuildingNameTable, std::memory_order_relaxed))
    {
        return false;
    }
    const std::uint32_t capacity = nameTableCapacity(dir.entryCount);
    NameSlot* slots = m_nameSlots.get() + 4 * std::uint64_t(dir.firstEntry);
    std::fill(slots, slots + capacity, NameSlot{0, g_notFound});
    for (std::uint32_t e = dir.firstEntry; e < dir.firstEntry + dir.entryCount; ++e)
    {
        // Names are distinct within a directory (checked at open), so every entry finds a slot.
        const std::uint32_t tag =
            identityTag(name(load<std::uint32_t>(m_entries + std::uint64_t(e) * g_entryRecordSize)));
        std::uint32_t at = tag & (capacity - 1);
        while (slots[at].entry != g_notFound)
        {
            at = (at + 1) & (capacity - 1);
        }
        slots[at] = NameSlot{tag, e};
    }
    tableState.store(NameTableReady, std::memory_order_release);
    return true;
}

std::uint32_t FileReader::findEntry(std::uint32_t directoryNumber, const EntryID& name) const
{
    const DirectoryRecord dir = directory(directoryNumber);
    if (dir.entryCount < g_nameTableMinimum)
    {
        // A few entries are compared by identity, which is cheaper than comparing their bytes in
        // a search; each stored name is interned once per file.
        const unsigned char* record = m_entries + std::uint64_t(dir.firstEntry) * g_entryRecordSize;
        for (std::uint32_t e = dir.firstEntry; e < dir.firstEntry + dir.entryCount; ++e)
        {
            if (nameIs(load<std::uint32_t>(record), name))
            {
                return e;
            }
            record += g_entryRecordSize;
        }
        return g_notFound;
    }
    if (!m_nameSlots || !buildNameTable(dir))
    {
        return searchEntry(dir, name.string());
    }
    const std::uint32_t capacity = nameTableCapacity(dir.entryCount);
    const NameSlot* slots = m_nameSlots.get() + 4 * std::uint64_t(dir.firstEntry);
    const std::uint32_t tag = identityTag(name);
    for (std::uint32_t at = tag & (capacity - 1);; at = (at + 1) & (capacity - 1))
    {
        const NameSlot slot = slots[at];
        if (slot.entry == g_notFound)
        {
            return g_notFound;
        }
        // Interned names are equal exactly when they are the same string.
        if (slot.tag == tag &&
            nameIs(load<std::uint32_t>(m_entries + std::uint64_t(slot.entry) * g_entryRecordSize), name))
        {
            return slot.entry;
        }
    }
}

std::string FileReader::pathText(std::uint32_t directoryNumber) const
{
    EntryIDList path;
    locationPath(directoryNumber, path);
    if (path.empty())
    {
        return IndexedIO::rootName.string();
    }
    std::string text;
    for (const EntryID& name : path)
    {
        text += "/";
        text += name.string();
    }
    return text;
}

void FileReader::locationPath(std::uint32_t directoryNumber, EntryIDList& path) const
{
    path.clear();
    // Parents have lower numbers than their children (checked at open), so this ends.
    while (directoryNumber != 0)
    {
        path.push_back(name(directoryName(directoryNumber)));
        directoryNumber = parent(directoryNumber);
    }
    std::reverse(path.begin(), path.end());
}

void FileReader::readPayload(const Entry& rec, IndexedIO::DataType type, std::size_t count, bool isArray,
                             IndexedIO::ArraySink& sink, const std::string& context) const
{
    const std::size_t size = std::size_t(rec.size);
    // Another thread may be checking the same payload at the same time; both get the same answer.
    const bool check = m_options.verifyChecksums && !m_verified[rec.payload].load(std::memory_order_relaxed);
    const auto mismatch = [&] { corrupt(context, "a payload checksum does not match"); };

    if (isArray && !isText(type) && type != IndexedIO::Bool && size > g_payloadPiece)
    {
        // Read with pread even from a mapped file. Copying a large array out of the mapping
        // costs more than the copy itself: page faults that map every page of it, which threads
        // reading at once wait on one another for, and the unmapping of all those pages at
        // close. Positional reads copy from the page cache with none of that; small payloads
        // stay cheaper to copy from the mapping than a system call each.
        // Read and checked piece by piece, so that each piece is checked while it is still in
        // cache. Sizes were checked at open to be whole elements, and the piece size is a
        // multiple of every element size.
        const std::size_t elementSize = numericElementSize(type);
        std::unique_ptr<FileChecksumStream> stream(check ? new FileChecksumStream : nullptr);
        for (std::size_t done = 0; done < size;)
        {
            const std::size_t piece = std::min(g_payloadPiece, size - done);
            void* into = sink.next(piece / elementSize);
            readFromDescriptor(into, piece, rec.offset + done, context);
            if (stream)
            {
                stream->update(into, piece);
            }
            done += piece;
        }
        if (stream && stream->value() != rec.checksum)
        {
            mismatch();
        }
    }
    else if (isArray && !isText(type))
    {
        // Numeric and bool arrays are read straight into the caller's room; their sizes were
        // checked at open. A mapped payload is checked where it lies, which brings it into cache
        // for the copy; one read with pread is checked in the caller's room once it is there.
        if (check && m_map && fileChecksum(m_map + rec.offset, size) != rec.checksum)
        {
            mismatch();
        }
        void* into = sink.next(count);
        readBytes(into, size, rec.offset, context);
        if (check && !m_map && fileChecksum(into, size) != rec.checksum)
        {
            mismatch();
        }
    }
    else
    {
        std::vector<unsigned char> copy(m_map ? 0 : size);
        const unsigned char* bytes = m_map ? m_map + rec.offset : copy.data();
        if (!m_map)
        {
            readBytes(copy.data(), size, rec.offset, context);
        }
        if (check && fileChecksum(bytes, size) != rec.checksum)
        {
            mismatch();
        }
        decodePayload(context, type, bytes, size, sink.next(isArray ? count : 1), count, isArray);
    }
    if (check)
    {
        m_verified[rec.payload].store(true, std::memory_order_relaxed);
    }
}

} // namespace Zedra::Detail
