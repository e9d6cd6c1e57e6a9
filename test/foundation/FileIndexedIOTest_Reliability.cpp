// Damaged files, many reading threads, replacement under an open reader, and the checksum.

#include "FileIndexedIOTestSupport.h"

#include "foundation/Detail/FileChecksum.h"
#include "foundation/Detail/FileFormat.h"

#include "Zedra/Exception.h"
#include "Zedra/FileIndexedIO.h"

#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <type_traits>

using namespace Zedra;
using namespace FileIndexedIOTestSupport;

namespace
{

using EntryIDList = IndexedIO::EntryIDList;

// A small store of known contents: values of several kinds, a directory tree, an empty marker
// directory, and a shared payload.
struct Item
{
    EntryIDList directory;
    std::function<void(IndexedIO&)> write;
    /// Reads the item and tells whether it is what was written; damage may make it throw.
    std::function<bool(const IndexedIO&)> matches;
};

template <typename T> Item valueItem(EntryIDList directory, const char* name, T value)
{
    return {std::move(directory), [=](IndexedIO& io) { io.writeValue(name, value); },
            [=](const IndexedIO& io)
            {
                T read{};
                io.readValue(name, read);
                return read == value;
            }};
}

template <typename T> Item arrayItem(EntryIDList directory, const char* name, std::vector<T> values)
{
    return {std::move(directory), [=](IndexedIO& io) { io.writeArray(name, values); },
            [=](const IndexedIO& io)
            {
                const IndexedIO::Entry entry = io.entryInfo(name);
                if (entry.arrayLength() != values.size())
                {
                    return false;
                }
                std::vector<T> read;
                io.readArray(name, read);
                return read == values;
            }};
}

std::vector<Item> knownItems()
{
    std::vector<float> floats(40);
    for (std::size_t i = 0; i < floats.size(); ++i)
    {
        floats[i] = float(i) * 1.25f;
    }
    return {
        valueItem<float>({}, "f", 2.5f),
        valueItem<std::int64_t>({}, "i", -77),
        valueItem<std::string>({}, "s", "a text value"),
        arrayItem<float>({}, "floats", floats),
        arrayItem<std::string>({}, "strings", {"one", "", "three"}),
        arrayItem<bool>({}, "bools",
                        {true, false, true, true, false, false, true, false, true, true, true, false, true}),
        arrayItem<half>({}, "halves", {half(1.0f), half(-3.0f)}),
        arrayItem<int>({"a"}, "ints", std::vector<int>(20, 9)),
        valueItem<InternedString>({"a"}, "name", InternedString("ObjectType:MeshPrimitive")),
        arrayItem<double>({"a", "b"}, "bound", {0, 1, 2, 3, 4, 5}),
        arrayItem<float>({"c"}, "floats", floats),
        arrayItem<InternedString>({"c"}, "sets", {"x", "y"}),
        // Two identical subtrees and a third of the same shape, which share records in the index.
        valueItem<int>({"r", "0", "in"}, "v", 5),
        valueItem<int>({"r", "1", "in"}, "v", 5),
        valueItem<int>({"r", "2", "in"}, "v", 6),
    };
}

// Every directory and what it lists.
const std::vector<std::pair<EntryIDList, EntryIDList>>& knownListings()
{
    static const std::vector<std::pair<EntryIDList, EntryIDList>> listings = {
        {{}, {"a", "bools", "c", "f", "floats", "halves", "i", "r", "s", "strings"}},
        {{"a"}, {"b", "ints", "name", "tag"}},
        {{"a", "b"}, {"bound"}},
        {{"a", "tag"}, {}},
        {{"c"}, {"floats", "sets"}},
        {{"r"}, {"0", "1", "2"}},
        {{"r", "0"}, {"in"}},
        {{"r", "1"}, {"in"}},
        {{"r", "2"}, {"in"}},
    };
    return listings;
}

void writeKnownStore(const std::string& path)
{
    IndexedIOPtr root = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Write);
    root->makeChild("a")->makeChild("tag");
    for (const Item& item : knownItems())
    {
        IndexedIOPtr io = root;
        for (const IndexedIO::EntryID& name : item.directory)
        {
            io = io->openChild(name, IndexedIO::CreateIfMissing);
        }
        item.write(*io);
    }
}

ConstIndexedIOPtr descend(ConstIndexedIOPtr io, const EntryIDList& path)
{
    for (const IndexedIO::EntryID& name : path)
    {
        io = io->openChild(name);
    }
    return io;
}

// Reads everything; each read either gives what was written or throws IOException. Anything
// else (a wrong value, another exception, a crash) fails the test. Returns the reads that worked.
int readEverything(const std::string& path, bool mmap, bool verifyChecksums)
{
    ConstIndexedIOPtr root;
    try
    {
        CompoundDataPtr options = storeOptions(mmap, verifyChecksums);
        root = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read, options.get());
    }
    catch (const IOException&)
    {
        return 0;
    }
    int good = 0;
    for (const Item& item : knownItems())
    {
        try
        {
            const bool same = item.matches(*descend(root, item.directory));
            // Without checksums damaged payloads read as other values; only safety is asked then.
            EXPECT_TRUE(same || !verifyChecksums) << "wrong data read from a damaged file";
            good += same;
        }
        catch (const IOException&)
        {
        }
    }
    for (const auto& [directory, names] : knownListings())
    {
        try
        {
            EntryIDList listed;
            descend(root, directory)->listEntries(listed);
            EXPECT_TRUE(listed == names || !verifyChecksums) << "wrong listing read from a damaged file";
            good += listed == names;
        }
        catch (const IOException&)
        {
        }
    }
    return good;
}

const int g_allReads = 15 + 9;

TEST(FileIndexedIOReliabilityTest, TheKnownStoreReadsBackWhole)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("known.fio");
    writeKnownStore(path);
    for (const bool mmap : {true, false})
    {
        EXPECT_EQ(readEverything(path, mmap, true), g_allReads);
    }
}

TEST(FileIndexedIOReliabilityTest, DamageGivesIOExceptionOrCorrectData)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("known.fio");
    writeKnownStore(path);
    const std::vector<unsigned char> original = fileBytes(path);
    const std::size_t size = original.size();
    ASSERT_GT(size, 256u);
    const std::string damaged = dir.file("damaged.fio");

    const auto check = [&](const std::vector<unsigned char>& bytes, const std::string& what)
    {
        SCOPED_TRACE(what);
        writeFileBytes(damaged, bytes);
        for (const bool mmap : {true, false})
        {
            readEverything(damaged, mmap, true);
            readEverything(damaged, mmap, false);
        }
    };

    // Truncated at every length: nothing opens.
    for (std::size_t length = 0; length < size; ++length)
    {
        writeFileBytes(damaged, std::vector<unsigned char>(original.begin(), original.begin() + length));
        EXPECT_EQ(readEverything(damaged, true, true), 0) << "truncated to " << length;
        EXPECT_EQ(readEverything(damaged, false, false), 0) << "truncated to " << length;
    }
    // Extended by garbage: the trailer is no longer at the end.
    std::vector<unsigned char> extended = original;
    extended.insert(extended.end(), 64, 0);
    writeFileBytes(damaged, extended);
    EXPECT_EQ(readEverything(damaged, true, true), 0);

    // One flipped bit in every byte (every bit of the header and trailer).
    for (std::size_t at = 0; at < size; ++at)
    {
        const bool allBits = at < 64 || at >= size - 64;
        for (int bit = 0; bit < 8; ++bit)
        {
            if (!allBits && bit != int(at % 8))
            {
                continue;
            }
            std::vector<unsigned char> bytes = original;
            bytes[at] ^= (unsigned char)(1u << bit);
            check(bytes, "bit " + std::to_string(bit) + " of byte " + std::to_string(at));
        }
    }
}

// Recomputes the index and trailer checksums of a damaged file, as a crafted file would have them,
// so that only the structure checks stand between the damage and the reader.
void reseal(std::vector<unsigned char>& bytes)
{
    using namespace Detail::FileFormat;
    unsigned char* trailerBytes = bytes.data() + bytes.size() - g_trailerSize;
    Trailer trailer = load<Trailer>(trailerBytes);
    if (trailer.indexOffset <= bytes.size() && trailer.indexSize <= bytes.size() - trailer.indexOffset)
    {
        trailer.indexChecksum = Detail::fileChecksum(bytes.data() + trailer.indexOffset, trailer.indexSize);
    }
    trailer.trailerChecksum = Detail::fileChecksum(&trailer, g_trailerSize - 8);
    store(trailerBytes, trailer);
}

// The known store's bytes, its trailer, and a path for damaged copies of it.
struct KnownBytes
{
    KnownBytes()
    {
        writeKnownStore(dir.file("known.fio"));
        original = fileBytes(dir.file("known.fio"));
        trailer = Detail::FileFormat::load<Detail::FileFormat::Trailer>(original.data() + original.size() -
                                                                        Detail::FileFormat::g_trailerSize);
    }
    TemporaryDirectory dir;
    std::vector<unsigned char> original;
    Detail::FileFormat::Trailer trailer;
    const std::string damaged = dir.file("crafted.fio");
};

TEST(FileIndexedIOReliabilityTest, StructureIsCheckedEvenWhenChecksumsMatch)
{
    using namespace Detail::FileFormat;
    const KnownBytes known;
    const std::vector<unsigned char>& original = known.original;
    const Trailer& trailer = known.trailer;
    const std::string& damaged = known.damaged;

    // Two bits of every byte of the index and trailer (a different pair from byte to byte),
    // resealed: reads end in IOException or in some data, never in a crash or an access outside
    // the file (the sanitizer build checks that).
    for (std::size_t at = trailer.indexOffset; at < original.size() - 8; ++at)
    {
        for (const int bit : {int(at % 8), int((at + 4) % 8)})
        {
            std::vector<unsigned char> bytes = original;
            bytes[at] ^= (unsigned char)(1u << bit);
            reseal(bytes);
            writeFileBytes(damaged, bytes);
            for (const bool mmap : {true, false})
            {
                try
                {
                    CompoundDataPtr options = storeOptions(mmap);
                    ConstIndexedIOPtr root =
                        FileIndexedIO::create(damaged, IndexedIO::rootPath, IndexedIO::Read, options.get());
                    for (const Item& item : knownItems())
                    {
                        try
                        {
                            item.matches(*descend(root, item.directory));
                        }
                        catch (const IOException&)
                        {
                        }
                    }
                }
                catch (const IOException&)
                {
                }
            }
        }
    }

    // A stored length that disagrees with its payload is refused, so that it can never size an
    // allocation or a read: at open, or for string arrays (whose layout the index does not
    // describe) at the latest when the entry is read.
    const IndexLayout layout = IndexLayout::of(original.data() + trailer.indexOffset);
    const std::size_t entries = trailer.indexOffset + layout.entries;
    const std::size_t payloads = trailer.indexOffset + layout.payloads;
    const std::uint32_t entryCount = layout.entryCount;
    int lengthsChanged = 0;
    for (std::uint32_t e = 0; e < entryCount; ++e)
    {
        const EntryRecord rec = load<EntryRecord>(original.data() + entries + e * g_entryRecordSize);
        if (rec.kind != ArrayKind)
        {
            continue;
        }
        const std::size_t at = payloads + std::size_t(rec.value) * g_payloadRecordSize;
        const PayloadRecord payload = load<PayloadRecord>(original.data() + at);
        // Bool lengths move by whole bytes, since bits within the last byte are not told apart.
        for (const std::uint64_t length :
             {payload.count + 8, payload.count * 2 + 9, ~std::uint64_t(0), std::uint64_t(1) << 61})
        {
            std::vector<unsigned char> bytes = original;
            PayloadRecord changed = payload;
            changed.count = length;
            store(bytes.data() + at, changed);
            reseal(bytes);
            writeFileBytes(damaged, bytes);
            const bool isText =
                rec.dataType == IndexedIO::String || rec.dataType == IndexedIO::InternedString;
            if (!isText)
            {
                EXPECT_THROW(FileIndexedIO::create(damaged, IndexedIO::rootPath, IndexedIO::Read),
                             IOException)
                    << "entry " << e << " length " << length;
            }
            for (const bool mmap : {true, false})
            {
                EXPECT_LT(readEverything(damaged, mmap, true), g_allReads)
                    << "entry " << e << " length " << length;
            }
            ++lengthsChanged;
        }
    }
    EXPECT_GT(lengthsChanged, 20);
}

// Shared ranges of entries, copied directory records and child numbers: each kind of damage that
// would alias, overlap or orphan directories is refused when the file is opened.
TEST(FileIndexedIOReliabilityTest, SharedStructureIsCheckedAtOpen)
{
    using namespace Detail::FileFormat;
    const KnownBytes known;
    const std::vector<unsigned char>& original = known.original;
    const Trailer& trailer = known.trailer;
    const IndexLayout layout = IndexLayout::of(original.data() + trailer.indexOffset);
    ASSERT_GT(layout.runCount, 1u) << "the known store should copy directory records";
    ASSERT_LT(layout.literalCount, layout.directoryCount);
    const std::string& damaged = known.damaged;
    const auto refused = [&](std::vector<unsigned char> bytes, const std::string& what)
    {
        reseal(bytes);
        writeFileBytes(damaged, bytes);
        EXPECT_THROW(FileIndexedIO::create(damaged, IndexedIO::rootPath, IndexedIO::Read), IOException)
            << what;
    };

    std::vector<unsigned char> many = original;
    store(many.data() + trailer.indexOffset + 4, std::uint32_t(1) << 31);
    refused(many, "a directory count past what the index can hold");

    for (std::uint32_t i = 0; i < layout.literalCount; ++i)
    {
        const std::size_t at = trailer.indexOffset + layout.literals + i * g_directoryRecordSize;
        const DirectoryRecord record = load<DirectoryRecord>(original.data() + at);
        if (record.entryCount == 0)
        {
            continue;
        }
        for (const DirectoryRecord changed : {DirectoryRecord{record.firstEntry + 1, record.entryCount},
                                              DirectoryRecord{record.firstEntry, record.entryCount + 1}})
        {
            std::vector<unsigned char> bytes = original;
            store(bytes.data() + at, changed);
            refused(bytes, "literal record " + std::to_string(i) + " moved or grown");
        }
    }
    for (std::uint32_t r = 0; r < layout.runCount; ++r)
    {
        const std::size_t at = trailer.indexOffset + layout.runs + r * g_runRecordSize;
        const RunRecord run = load<RunRecord>(original.data() + at);
        std::vector<unsigned char> bytes = original;
        store(bytes.data() + at, RunRecord{run.count + 1, run.source});
        refused(bytes, "run " + std::to_string(r) + " grown");
    }
    int directoryEntries = 0;
    for (std::uint32_t e = 0; e < layout.entryCount; ++e)
    {
        const std::size_t at = trailer.indexOffset + layout.entries + e * g_entryRecordSize;
        EntryRecord rec = load<EntryRecord>(original.data() + at);
        if (rec.kind != DirectoryKind)
        {
            continue;
        }
        ++rec.value;
        std::vector<unsigned char> bytes = original;
        store(bytes.data() + at, rec);
        refused(bytes, "directory entry " + std::to_string(e) + " naming the next directory");
        ++directoryEntries;
    }
    EXPECT_GT(directoryEntries, 5);
}

// More directories than one thread checks at open, many of them sharing a range of entries: read
// back whole, and refused when a child number or a shared range is damaged, as a small store is.
TEST(FileIndexedIOReliabilityTest, ALargeStoreIsCheckedOnManyThreads)
{
    using namespace Detail::FileFormat;
    TemporaryDirectory dir;
    const std::string path = dir.file("large.fio");
    const std::string damaged = dir.file("large-crafted.fio");
    constexpr int groups = 300, members = 100;
    {
        IndexedIOPtr root = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Write);
        for (int g = 0; g < groups; ++g)
        {
            IndexedIOPtr group = root->makeChild("g" + std::to_string(g));
            for (int m = 0; m < members; ++m)
            {
                group->makeChild(std::to_string(m))->writeValue("v", m % 3);
            }
        }
        root->flush();
    }
    const std::vector<unsigned char> original = fileBytes(path);
    const Trailer trailer = load<Trailer>(original.data() + original.size() - g_trailerSize);
    const IndexLayout layout = IndexLayout::of(original.data() + trailer.indexOffset);
    ASSERT_GT(layout.directoryCount, std::uint32_t(groups * members));
    ASSERT_LT(layout.entryCount, layout.directoryCount) << "the members should share their entries";

    ConstIndexedIOPtr root = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read);
    for (int g = 0; g < groups; g += 37)
    {
        for (int m = 0; m < members; m += 11)
        {
            int v = -1;
            root->openChild("g" + std::to_string(g))->openChild(std::to_string(m))->readValue("v", v);
            EXPECT_EQ(v, m % 3);
        }
    }

    const auto refused = [&](std::vector<unsigned char> bytes, const std::string& what)
    {
        reseal(bytes);
        writeFileBytes(damaged, bytes);
        EXPECT_THROW(FileIndexedIO::create(damaged, IndexedIO::rootPath, IndexedIO::Read), IOException)
            << what;
    };
    // The last directory entries name members far into the table, whose checks other threads make.
    int changed = 0;
    for (std::uint32_t e = layout.entryCount; e-- > 0 && changed < 3;)
    {
        const std::size_t at = trailer.indexOffset + layout.entries + e * g_entryRecordSize;
        EntryRecord rec = load<EntryRecord>(original.data() + at);
        if (rec.kind != DirectoryKind)
        {
            continue;
        }
        for (const std::uint64_t value : {rec.value + 1, rec.value - 1, std::uint64_t(layout.directoryCount)})
        {
            std::vector<unsigned char> bytes = original;
            EntryRecord wrong = rec;
            wrong.value = value;
            store(bytes.data() + at, wrong);
            refused(bytes,
                    "directory entry " + std::to_string(e) + " naming " + std::to_string(value) + " on");
        }
        ++changed;
    }
    EXPECT_EQ(changed, 3);
    // The last literal record, grown into the entries after it.
    const std::size_t lastLiteral =
        trailer.indexOffset + layout.literals + (layout.literalCount - 1) * g_directoryRecordSize;
    DirectoryRecord record = load<DirectoryRecord>(original.data() + lastLiteral);
    if (record.entryCount != 0 && record.firstEntry + record.entryCount < layout.entryCount)
    {
        std::vector<unsigned char> bytes = original;
        ++record.entryCount;
        store(bytes.data() + lastLiteral, record);
        refused(bytes, "the last literal record grown");
    }
}

TEST(FileIndexedIOReliabilityTest, ALargeTreeWrittenInSubtreesSharesAcrossThemAndReadsBack)
{
    // Wide enough that its groups are indexed each on its own before they are put together: names,
    // payloads and entry ranges that several groups hold must still be stored once.
    using namespace Detail::FileFormat;
    constexpr int groups = 300, members = 10;
    const auto shared = [](int m) { return std::vector<float>(64, float(m)); };
    const auto own = [](int g) { return std::vector<int>(40, g); };
    const auto write = [&](const std::string& path)
    {
        IndexedIOPtr root = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Write);
        for (int g = 0; g < groups; ++g)
        {
            IndexedIOPtr group = root->makeChild("g" + std::to_string(g));
            group->writeArray("own", own(g));
            group->writeValue("k", g % 5);
            for (int m = 0; m < members; ++m)
            {
                IndexedIOPtr member = group->makeChild(std::to_string(m));
                member->writeArray("a", shared(m));
                member->writeValue("v", m % 3);
                if (m == 5)
                {
                    member->makeChild("deep")->makeChild("x")->writeArray("a", shared(m));
                }
            }
        }
        root->flush();
    };
    TemporaryDirectory dir;
    const std::string path = dir.file("wide.fio");
    write(path);

    const std::vector<unsigned char> bytes = fileBytes(path);
    const Trailer trailer = load<Trailer>(bytes.data() + bytes.size() - g_trailerSize);
    const IndexLayout layout = IndexLayout::of(bytes.data() + trailer.indexOffset);
    // "g0".."g299", "own", "k", "0".."9", "a", "v", "deep", "x".
    EXPECT_EQ(layout.stringCount, std::uint32_t(groups + 2 + members + 4));
    EXPECT_EQ(layout.directoryCount, std::uint32_t(1 + groups * (1 + members + 2)));
    // Every group's own array, and one array per member number.
    EXPECT_EQ(layout.payloadCount, std::uint32_t(groups + members));
    // The members' ranges (two entries each, three for the one with "deep"), those of "deep" and
    // "x", once for all groups; each group's own; the root's.
    EXPECT_EQ(layout.entryCount, std::uint32_t(2 * members + 1 + 2 + groups * (members + 2) + groups));

    // Each group and each member holds an array and a value.
    const auto expectArrayAndValue = [](const ConstIndexedIOPtr& directory, const char* arrayName,
                                        const auto& array, const char* valueName, int value)
    {
        std::decay_t<decltype(array)> readArray;
        directory->readArray(arrayName, readArray);
        EXPECT_EQ(readArray, array);
        int readValue = -1;
        directory->readValue(valueName, readValue);
        EXPECT_EQ(readValue, value);
    };
    ConstIndexedIOPtr root = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read);
    for (int g = 0; g < groups; ++g)
    {
        ConstIndexedIOPtr group = root->openChild("g" + std::to_string(g));
        expectArrayAndValue(group, "own", own(g), "k", g % 5);
        for (int m = 0; m < members; ++m)
        {
            ConstIndexedIOPtr member = group->openChild(std::to_string(m));
            expectArrayAndValue(member, "a", shared(m), "v", m % 3);
            EXPECT_EQ(member->containsEntry("deep"), m == 5);
        }
        std::vector<float> deep;
        group->openChild("5")->openChild("deep")->openChild("x")->readArray("a", deep);
        EXPECT_EQ(deep, shared(5));
    }
    // The index does not depend on the threads it was made on.
    const std::string alone = dir.file("wide-one-thread.fio");
    tbb::task_arena(1).execute([&] { write(alone); });
    EXPECT_EQ(fileBytes(alone), bytes);
}

TEST(FileIndexedIOReliabilityTest, OtherFormatVersionsAreNamed)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("version.fio");
    writeKnownStore(path);
    const std::vector<unsigned char> original = fileBytes(path);
    const std::uint32_t current = Detail::FileFormat::g_version;
    // The version before the checksum changed is refused too, not read with the wrong checksum.
    for (const auto& [version, word] : std::vector<std::pair<std::uint32_t, std::string>>{
             {current + 1, "a newer"}, {current - 1, "an older"}})
    {
        std::vector<unsigned char> bytes = original;
        std::memcpy(bytes.data() + 8, &version, 4);
        unsigned char* trailer = bytes.data() + bytes.size() - 64;
        std::memcpy(trailer + 8, &version, 4);
        const std::uint64_t checksum = Detail::fileChecksum(trailer, 56);
        std::memcpy(trailer + 56, &checksum, 8);
        writeFileBytes(path, bytes);
        try
        {
            FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read);
            FAIL() << "opened version " << version;
        }
        catch (const IOException& e)
        {
            EXPECT_NE(std::string(e.what()).find("written by " + word + " format version"), std::string::npos)
                << e.what();
        }
    }
}

TEST(FileIndexedIOReliabilityTest, ManyThreadsReadOneOpenFile)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("threads.fio");
    const int directories = 64;
    const auto valuesOf = [](int d, int e)
    {
        std::vector<int> values(64 + (d * 7 + e) % 200);
        for (std::size_t i = 0; i < values.size(); ++i)
        {
            values[i] = d * 100000 + e * 1000 + int(i);
        }
        return values;
    };
    {
        IndexedIOPtr io = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Write);
        for (int d = 0; d < directories; ++d)
        {
            IndexedIOPtr child = io->makeChild(InternedString(d));
            for (int e = 0; e < 8; ++e)
            {
                child->writeArray(InternedString(e), valuesOf(d, e));
                child->writeValue("name" + std::to_string(e), std::to_string(d) + "/" + std::to_string(e));
            }
        }
    }

    for (const bool mmap : {true, false})
    {
        CompoundDataPtr options = storeOptions(mmap);
        const ConstIndexedIOPtr root =
            FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read, options.get());
        // Shared child handles, used by every thread at once, and a second independent open.
        std::vector<ConstIndexedIOPtr> shared;
        for (int d = 0; d < directories; ++d)
        {
            shared.push_back(root->openChild(InternedString(d)));
        }
        const ConstIndexedIOPtr second = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read);

        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
        {
            threads.emplace_back(
                [&, t]
                {
                    std::mt19937 random(t);
                    for (int i = 0; i < 400; ++i)
                    {
                        const int d = int(random() % directories);
                        const int e = int(random() % 8);
                        ConstIndexedIOPtr child =
                            i % 3 == 0 ? shared[d] : (t % 2 ? second : root)->openChild(InternedString(d));
                        std::vector<int> values;
                        child->readArray(InternedString(e), values);
                        std::string name;
                        child->readValue("name" + std::to_string(e), name);
                        EntryIDList names;
                        child->listEntries(names, IndexedIO::ValueEntry);
                        EntryIDList location;
                        child->locationPath(location);
                        if (values != valuesOf(d, e) || name != std::to_string(d) + "/" + std::to_string(e) ||
                            names.size() != 16 || child->containsEntry("missing") ||
                            location != EntryIDList{InternedString(d)} ||
                            child->openParent()->directoryName() != IndexedIO::rootName)
                        {
                            ++failures;
                        }
                    }
                });
        }
        for (std::thread& thread : threads)
        {
            thread.join();
        }
        EXPECT_EQ(failures.load(), 0) << (mmap ? "mapped" : "pread");
    }
}

TEST(FileIndexedIOReliabilityTest, AReaderKeepsTheOldFileWhileANewOneReplacesIt)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("replaced.fio");
    // Arrays large enough that a mapped reader reads them through its descriptor.
    {
        IndexedIOPtr io = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Write);
        io->writeValue("version", 1);
        io->writeArray("data", std::vector<int>(20000, 1));
    }
    for (const bool mmap : {true, false})
    {
        CompoundDataPtr options = storeOptions(mmap);
        IndexedIOPtr old = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read, options.get());
        int version = 0;
        {
            IndexedIOPtr io = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Write);
            io->writeValue("version", 2);
            io->writeArray("data", std::vector<int>(30000, 2));
            // While the new file is being written, the old one is still what the name opens.
            FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read)->readValue("version", version);
            EXPECT_EQ(version, 1);
        }
        std::vector<int> data;
        old->readValue("version", version);
        old->readArray("data", data);
        EXPECT_EQ(version, 1);
        EXPECT_EQ(data, std::vector<int>(20000, 1));

        IndexedIOPtr fresh = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read);
        fresh->readValue("version", version);
        fresh->readArray("data", data);
        EXPECT_EQ(version, 2);
        EXPECT_EQ(data, std::vector<int>(30000, 2));

        // Put version 1 back for the next round.
        IndexedIOPtr io = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Write);
        io->writeValue("version", 1);
        io->writeArray("data", std::vector<int>(20000, 1));
    }
    EXPECT_EQ(dir.files(), std::vector<std::string>{"replaced.fio"});
}

TEST(FileIndexedIOReliabilityTest, ChecksumInPiecesAgreesAndSeesEveryBit)
{
    std::vector<unsigned char> bytes(5000);
    std::mt19937 random(7);
    for (unsigned char& b : bytes)
    {
        b = (unsigned char)(random());
    }
    // Taken in pieces of several sizes, at aligned and unaligned starts, it is the same value.
    for (std::size_t start : {0, 1, 7})
    {
        for (std::size_t piece : {1, 63, 64, 1000, 4999})
        {
            Detail::FileChecksumStream stream;
            for (std::size_t done = start; done < bytes.size(); done += piece)
            {
                stream.update(bytes.data() + done, std::min(piece, bytes.size() - done));
            }
            ASSERT_EQ(stream.value(), Detail::fileChecksum(bytes.data() + start, bytes.size() - start))
                << "piece " << piece << " start " << start;
        }
    }

    const std::uint64_t original = Detail::fileChecksum(bytes.data(), 3000);
    for (std::size_t bit = 0; bit < 3000 * 8; ++bit)
    {
        bytes[bit / 8] ^= (unsigned char)(1u << (bit % 8));
        ASSERT_NE(Detail::fileChecksum(bytes.data(), 3000), original) << "bit " << bit;
        bytes[bit / 8] ^= (unsigned char)(1u << (bit % 8));
    }
    // Zeros of different lengths, and swapped stripes, differ.
    const std::vector<unsigned char> zeros(200, 0);
    EXPECT_NE(Detail::fileChecksum(zeros.data(), 100), Detail::fileChecksum(zeros.data(), 101));
    std::vector<unsigned char> swapped = bytes;
    std::swap_ranges(swapped.begin(), swapped.begin() + 64, swapped.begin() + 64);
    EXPECT_NE(Detail::fileChecksum(swapped.data(), 3000), original);
    std::swap_ranges(swapped.begin(), swapped.begin() + 64, swapped.begin() + 64);
    std::swap_ranges(swapped.begin(), swapped.begin() + 64, swapped.begin() + 1024);
    EXPECT_NE(Detail::fileChecksum(swapped.data(), 3000), original);
}

} // namespace
