#pragma once

#include "ValueCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Zedra::Detail
{

// The layout of a file store. Every number is little-endian (ValueCodec.h refuses other hosts),
// fields are fixed-width and offsets are 64-bit.
//
//   header, 64 bytes: magic "ZEDRAIO\0" | version u32 (4) | flags u32 (0) | 48 zero bytes
//   payloads: each at a 16-byte-aligned offset, in the order they were written, in the layout
//             of ValueCodec.h. Identical payloads are stored once. Bytes no entry refers to
//             (removed values, the index and trailer of an earlier close) may lie between them.
//   index, at an 8-byte-aligned offset:
//     stringCount u32 | directoryCount u32 | entryCount u32 | payloadCount u32 | runCount u32
//       | literalCount u32
//     stringOffsets u64[stringCount + 1]: where each name starts in the name bytes, and their end
//     directory runs, 8 bytes each: count u32 | source u32. In order, the runs give the records of
//       directories 0, 1, ...: `count` records copied from directories source, source + 1, ...
//       (which come before the first of the run), or, when `source` is `g_literalRun`, the next
//       `count` literal records.
//     literal directory records, 8 bytes each: firstEntry u32 | entryCount u32
//     entries, 16 bytes each, each directory's contiguous and in byte order of their names:
//       name u32 | kind u8 | dataType u8 | 0 u16 | value u64
//       `value` is, for a directory entry, the child's number less the number of the directory
//       holding the entry; for a numeric single value, the value itself (inline); otherwise the
//       number of its payload record.
//     payload records, 32 bytes each: offset u64 | size u64 | count u64 | checksum u64
//       `count` is the array length (0 for a single value).
//     name bytes (de-duplicated, no terminators), zero-padded to a multiple of 8
//   trailer, the last 64 bytes: magic "ZIOINDEX" | version u32 | root directory u32 (0)
//     | index offset u64 | index size u64 | index checksum u64 | payload end u64 | file size u64
//     | trailer checksum u64 (of the 56 bytes before it)
//   Every checksum is the one of FileChecksum.h.
//
// Directory 0 is the root. Every other directory is named by exactly one directory entry, held by a
// directory of a lower number, so the directories form a tree. The writer numbers them depth first,
// each before its children and these in the order of their entries. Directories whose entries are
// the same share one range of entries: a scene file repeats the same structure from sample to
// sample, and because a child is found relative to its parent, identical subtrees have identical
// entries. Ranges are either the same or disjoint, and together they cover the entries without
// gaps; an empty directory's range is (0, 0). Identical subtrees also have identical directory
// records, which a run copies. The index sits right before the trailer, so a truncated file has no
// valid trailer.
namespace FileFormat
{

constexpr char g_headerMagic[8] = {'Z', 'E', 'D', 'R', 'A', 'I', 'O', '\0'};
constexpr char g_trailerMagic[8] = {'Z', 'I', 'O', 'I', 'N', 'D', 'E', 'X'};
// Version 2 changed the checksum to XXH3, version 3 to the low half of XXH3-128 (the writer keys
// identical payloads by the whole of it), version 4 to the compact index. Files of older
// versions (written only during development) are refused rather than misread.
constexpr std::uint32_t g_version = 4;

constexpr std::size_t g_headerSize = 64;
constexpr std::size_t g_trailerSize = 64;
constexpr std::size_t g_indexHeaderSize = 24;
constexpr std::size_t g_directoryRecordSize = 8;
constexpr std::size_t g_runRecordSize = 8;
constexpr std::size_t g_entryRecordSize = 16;
constexpr std::size_t g_payloadRecordSize = 32;
constexpr std::uint64_t g_payloadAlignment = 16;
constexpr std::uint64_t g_indexAlignment = 8;

enum EntryKind : std::uint8_t
{
    DirectoryKind = 0,
    ScalarKind = 1,
    ArrayKind = 2,
};

struct DirectoryRecord
{
    std::uint32_t firstEntry;
    std::uint32_t entryCount;
};

struct RunRecord
{
    std::uint32_t count;
    std::uint32_t source;
};
constexpr std::uint32_t g_literalRun = 0xffffffffu;

struct EntryRecord
{
    std::uint32_t name;
    std::uint8_t kind;
    std::uint8_t dataType;
    std::uint16_t reserved;
    std::uint64_t value;
};

struct PayloadRecord
{
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t count;
    std::uint64_t checksum;
};

struct Trailer
{
    char magic[8];
    std::uint32_t version;
    std::uint32_t rootDirectory;
    std::uint64_t indexOffset;
    std::uint64_t indexSize;
    std::uint64_t indexChecksum;
    std::uint64_t payloadEnd;
    std::uint64_t fileSize;
    std::uint64_t trailerChecksum;
};

static_assert(sizeof(DirectoryRecord) == g_directoryRecordSize, "directory records are 8 bytes");
static_assert(sizeof(RunRecord) == g_runRecordSize, "run records are 8 bytes");
static_assert(sizeof(EntryRecord) == g_entryRecordSize, "entry records are 16 bytes");
static_assert(sizeof(PayloadRecord) == g_payloadRecordSize, "payload records are 32 bytes");
static_assert(sizeof(Trailer) == g_trailerSize, "the trailer is 64 bytes");
static_assert(offsetof(Trailer, trailerChecksum) == g_trailerSize - 8, "the trailer checksum comes last");

// Records are copied out of the file rather than cast in place, so that no alignment is assumed.
template <typename T> inline T load(const unsigned char* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

template <typename T> inline void store(unsigned char* bytes, const T& value)
{
    std::memcpy(bytes, &value, sizeof(T));
}

/// The counts of an index header and where its tables begin, in bytes from the start of the index.
/// Counts are 32-bit, so no sum here overflows.
struct IndexLayout
{
    std::uint32_t stringCount, directoryCount, entryCount, payloadCount, runCount, literalCount;
    std::uint64_t stringOffsets, runs, literals, entries, payloads, stringBytes;

    /// `header` holds `g_indexHeaderSize` bytes.
    static IndexLayout of(const unsigned char* header)
    {
        IndexLayout layout;
        layout.stringCount = load<std::uint32_t>(header);
        layout.directoryCount = load<std::uint32_t>(header + 4);
        layout.entryCount = load<std::uint32_t>(header + 8);
        layout.payloadCount = load<std::uint32_t>(header + 12);
        layout.runCount = load<std::uint32_t>(header + 16);
        layout.literalCount = load<std::uint32_t>(header + 20);
        layout.stringOffsets = g_indexHeaderSize;
        layout.runs = layout.stringOffsets + 8 * (std::uint64_t(layout.stringCount) + 1);
        layout.literals = layout.runs + g_runRecordSize * std::uint64_t(layout.runCount);
        layout.entries = layout.literals + g_directoryRecordSize * std::uint64_t(layout.literalCount);
        layout.payloads = layout.entries + g_entryRecordSize * std::uint64_t(layout.entryCount);
        layout.stringBytes = layout.payloads + g_payloadRecordSize * std::uint64_t(layout.payloadCount);
        return layout;
    }
};

/// The most directories an index of `indexSize` bytes may describe: runs and shared entries let a
/// small index describe many, and a reader spends memory and time on each. The writer keeps to it
/// by copying fewer records.
inline std::uint64_t maxDirectories(std::uint64_t indexSize)
{
    return (std::uint64_t(1) << 20) + 64 * indexSize;
}

inline std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace FileFormat

} // namespace Zedra::Detail
