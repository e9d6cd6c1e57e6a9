// Opens arbitrary bytes as a file store and walks it: every directory, every entry, every value,
// and loads every object saved at its root. Anything but a clean IOException from the store (or
// a Zedra::Exception from an object's load) is a fault: a crash, a sanitizer report, another
// exception, a hang. Each input is opened with and without checksums, mapped and read with
// pread, so that the structure checks are exercised on their own too.
//
// Random mutations of a valid store almost always fail a checksum or the trailer check first,
// so the custom mutator also mutates a valid store in place (a payload, the index or the
// trailer) and then recomputes its checksums and trailer, which takes the mutation past those
// checks to the structure checks and the decoders. The plain mutation is kept for the rest.
// Seeds written by the library itself are in corpus/FileIndexedIO (see WriteFileIndexedIOSeeds).
#include "foundation/Detail/FileChecksum.h"
#include "foundation/Detail/FileFormat.h"

#include "Zedra/CompoundData.h"
#include "Zedra/Exception.h"
#include "Zedra/FileIndexedIO.h"
#include "Zedra/Object.h"
#include "Zedra/TypedData.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Zedra;

// libFuzzer's own mutation, for the custom mutator to build on.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace
{

template <typename T> void readOne(const IndexedIO& io, const IndexedIO::Entry& entry)
{
    if (entry.isArray())
    {
        std::vector<T> values;
        io.readArray(entry.id(), values);
        return;
    }
    T value{};
    io.readValue(entry.id(), value);
}

void readEntry(const IndexedIO& io, const IndexedIO::Entry& entry)
{
    switch (entry.dataType())
    {
    case IndexedIO::Float:
        return readOne<float>(io, entry);
    case IndexedIO::Double:
        return readOne<double>(io, entry);
    case IndexedIO::Half:
        return readOne<half>(io, entry);
    case IndexedIO::Int:
        return readOne<int>(io, entry);
    case IndexedIO::UInt:
        return readOne<unsigned int>(io, entry);
    case IndexedIO::Char:
        return readOne<char>(io, entry);
    case IndexedIO::UChar:
        return readOne<unsigned char>(io, entry);
    case IndexedIO::Short:
        return readOne<short>(io, entry);
    case IndexedIO::UShort:
        return readOne<unsigned short>(io, entry);
    case IndexedIO::Int64:
        return readOne<std::int64_t>(io, entry);
    case IndexedIO::UInt64:
        return readOne<std::uint64_t>(io, entry);
    case IndexedIO::String:
        return readOne<std::string>(io, entry);
    case IndexedIO::InternedString:
        return readOne<InternedString>(io, entry);
    case IndexedIO::Bool:
    {
        std::vector<bool> values;
        io.readArray(entry.id(), values);
        return;
    }
    default:
        return;
    }
}

// Loads each object saved at the root: the decoders of the mesh, group and compound seeds.
void loadObjects(const ConstIndexedIOPtr& root)
{
    IndexedIO::EntryIDList names;
    root->listEntries(names, IndexedIO::DirectoryEntry);
    for (const IndexedIO::EntryID& name : names)
    {
        try
        {
            Object::load(root, name);
        }
        catch (const Exception&)
        {
            // A damaged object fails alone.
        }
    }
}

void walk(const ConstIndexedIOPtr& root)
{
    std::vector<ConstIndexedIOPtr> pending{root};
    while (!pending.empty())
    {
        const ConstIndexedIOPtr io = pending.back();
        pending.pop_back();
        IndexedIO::EntryIDList names, path;
        io->listEntries(names);
        io->locationPath(path);
        for (const IndexedIO::EntryID& name : names)
        {
            const IndexedIO::Entry entry = io->entryInfo(name);
            if (entry.entryType() == IndexedIO::DirectoryEntry)
            {
                ConstIndexedIOPtr child = io->openChild(name);
                child->openParent();
                pending.push_back(child);
                continue;
            }
            try
            {
                readEntry(*io, entry);
            }
            catch (const IOException&)
            {
                // A damaged payload fails alone; the walk goes on.
            }
        }
    }
}

// The store is opened by name, so each input goes to a file of this process's own, removed at exit.
struct InputFile
{
    InputFile() : path("/tmp/zedra-fileio-fuzz-" + std::to_string(::getpid()) + ".fio") {}
    ~InputFile() { ::unlink(path.c_str()); }
    const std::string path;
};

const std::string& inputPath()
{
    static const InputFile file;
    return file.path;
}

namespace Format = Detail::FileFormat;

// Recomputes what a valid store's checks would find wrong after an in-place change: each
// payload checksum whose range lies inside the file, then the index checksum, the sizes and the
// trailer checksum. Inputs that are not laid out as a store are left as they are.
void reseal(std::uint8_t* data, std::size_t size)
{
    if (size < Format::g_headerSize + Format::g_trailerSize)
    {
        return;
    }
    std::uint8_t* trailerBytes = data + size - Format::g_trailerSize;
    Format::Trailer trailer = Format::load<Format::Trailer>(trailerBytes);
    if (std::memcmp(trailer.magic, Format::g_trailerMagic, sizeof(trailer.magic)) != 0)
    {
        return;
    }
    const std::uint64_t indexEnd = size - Format::g_trailerSize;
    trailer.fileSize = size;
    if (trailer.indexOffset <= indexEnd)
    {
        trailer.indexSize = indexEnd - trailer.indexOffset;
        std::uint8_t* index = data + trailer.indexOffset;
        if (trailer.indexSize >= Format::g_indexHeaderSize)
        {
            const Format::IndexLayout layout = Format::IndexLayout::of(index);
            if (layout.stringBytes <= trailer.indexSize)
            {
                for (std::uint64_t p = 0; p < layout.payloadCount; ++p)
                {
                    std::uint8_t* record = index + layout.payloads + Format::g_payloadRecordSize * p;
                    Format::PayloadRecord payload = Format::load<Format::PayloadRecord>(record);
                    if (payload.size && payload.offset <= size && payload.size <= size - payload.offset)
                    {
                        payload.checksum =
                            Detail::fileChecksum(data + payload.offset, std::size_t(payload.size));
                        Format::store(record, payload);
                    }
                }
            }
        }
        trailer.indexChecksum = Detail::fileChecksum(index, std::size_t(trailer.indexSize));
    }
    trailer.trailerChecksum = Detail::fileChecksum(&trailer, Format::g_trailerSize - 8);
    Format::store(trailerBytes, trailer);
}

// Mutates `length` bytes at `start` in place, keeping their number.
void mutateRegion(std::uint8_t* data, std::size_t start, std::size_t length)
{
    if (length == 0)
    {
        return;
    }
    std::vector<std::uint8_t> region(data + start, data + start + length);
    const std::size_t mutated = LLVMFuzzerMutate(region.data(), length, length);
    std::memcpy(data + start, region.data(), std::min(mutated, length));
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    std::minstd_rand random(seed);
    const bool looksLikeStore =
        size >= Format::g_headerSize + Format::g_trailerSize &&
        std::memcmp(data + size - Format::g_trailerSize, Format::g_trailerMagic, 8) == 0;
    if (!looksLikeStore || random() % 4 == 0)
    {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    const Format::Trailer trailer = Format::load<Format::Trailer>(data + size - Format::g_trailerSize);
    const std::size_t indexEnd = size - Format::g_trailerSize;
    const std::size_t indexStart =
        trailer.indexOffset <= indexEnd ? std::size_t(trailer.indexOffset) : indexEnd;
    const std::size_t payloadEnd =
        trailer.payloadEnd <= indexStart && trailer.payloadEnd >= Format::g_headerSize
            ? std::size_t(trailer.payloadEnd)
            : indexStart;
    switch (random() % 3)
    {
    case 0:
        // A stretch of the payloads, where the decoders read.
        if (payloadEnd > Format::g_headerSize)
        {
            const std::size_t start = Format::g_headerSize + random() % (payloadEnd - Format::g_headerSize);
            mutateRegion(data, start, std::min<std::size_t>(payloadEnd - start, 1 + random() % 64));
        }
        break;
    case 1:
        mutateRegion(data, indexStart, indexEnd - indexStart);
        break;
    default:
        // The trailer's fields other than the magic; those that reseal sets are set again.
        mutateRegion(data, indexEnd + 8, Format::g_trailerSize - 16);
        break;
    }
    reseal(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = inputPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
    {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    for (const bool verify : {false, true})
    {
        for (const bool mmap : {true, false})
        {
            CompoundDataPtr options = new CompoundData;
            options->writable()["mmap"] = new BoolData(mmap);
            options->writable()["verifyChecksums"] = new BoolData(verify);
            try
            {
                const ConstIndexedIOPtr root =
                    FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read, options.get());
                walk(root);
                loadObjects(root);
            }
            catch (const IOException&)
            {
            }
        }
    }
    // Appending loads the same index into the writable tree; closing it unchanged writes nothing.
    try
    {
        CompoundDataPtr options = new CompoundData;
        options->writable()["verifyChecksums"] = new BoolData(false);
        walk(FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Append, options.get()));
    }
    catch (const IOException&)
    {
    }
    return 0;
}
