// Opens arbitrary bytes as a file store and walks it: every directory, every entry, every value.
// Anything but a clean IOException (a crash, a sanitizer report, another exception, a hang) is a
// fault. Each input is opened with and without checksums, mapped and read with pread, so that the
// structure checks are exercised on their own too (random bytes rarely carry valid checksums).
#include "Zedra/CompoundData.h"
#include "Zedra/Exception.h"
#include "Zedra/FileIndexedIO.h"
#include "Zedra/TypedData.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Zedra;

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

} // namespace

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
                walk(FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read, options.get()));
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
