/*
 * Exercises a hierarchical store kept in a single file, from typed values and directories down to
 * what the file system shows of it. A typical test writes through open(), drops its last handle so
 * that the file appears under its name, then reopens it to see what was kept. While a writer or
 * appender is at work the destination stays as it was until a flush or the close, so many tests
 * depend on the scope in which handles live. Sizes, raw bytes and directory listings are compared
 * where the stored form matters and not just the values read.
 */
#include "FileIndexedIOTestSupport.h"
#include "IndexedIOContractCases.h"

#include "Zedra/Exception.h"
#include "Zedra/FileIndexedIO.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace Zedra;
using namespace FileIndexedIOTestSupport;
using namespace IndexedIOContractCases;

namespace
{

using EntryIDList = IndexedIO::EntryIDList;

const IndexedIO::OpenMode R = IndexedIO::Read, W = IndexedIO::Write, A = IndexedIO::Append;

// Puts the mode before the root, unlike create(), so that tests which use neither another root nor
// unmapped reading can leave both out.
IndexedIOPtr open(const std::string& path, IndexedIO::OpenMode mode,
                  const EntryIDList& root = IndexedIO::rootPath, bool mmap = true)
{
    CompoundDataPtr options = storeOptions(mmap);
    return FileIndexedIO::create(path, root, mode, options.get());
}

// The same cases pass through a writer, a mapped reader, a pread reader and an appender, and at
// the end the file is read once more to see that appending disturbed nothing.
TEST(FileIndexedIOTest, EveryTypeRoundTripsInEveryMode)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("types.fio");
    std::vector<RoundTripCase> cases = roundTripCases();
    // Larger than the write buffer's direct-write threshold.
    std::vector<float> large(300000);
    // Every value is a multiple of 0.5 below 150000, which a float holds exactly, so equality is a
    // fair test. The array takes 1.2 million bytes.
    for (std::size_t i = 0; i < large.size(); ++i)
    {
        large[i] = float(i) * 0.5f;
    }
    cases.push_back(arrayCase("large float[]", large));
    const EntryIDList root = {"deep", "down"};
    {
        // The block ends the writer's life before the file is opened for reading; until the last
        // handle goes, nothing is at the destination.
        IndexedIOPtr writer = open(path, W, root);
        for (const RoundTripCase& c : cases)
        {
            SCOPED_TRACE(c.label + " (write)");
            IndexedIOPtr child = writer->makeChild(c.label);
            c.write(*child);
            // Reads back through the same open writer, so data that is still on its way to the
            // file must be visible already.
            c.check(*child);
        }
    }
    const auto checkAll = [&](const IndexedIO& io, const std::string& mode)
    {
        for (const RoundTripCase& c : cases)
        {
            SCOPED_TRACE(c.label + " (" + mode + ")");
            c.check(*io.openChild(c.label));
        }
    };
    // The temporary handle lives until the end of the statement, which keeps the store open for
    // all the checks.
    checkAll(*open(path, R, root, true), "read, mapped");
    checkAll(*open(path, R, root, false), "read, pread");
    {
        IndexedIOPtr appender = open(path, A, root);
        checkAll(*appender, "append");
        // Climbs from /deep/down to /deep, so "more" becomes a sibling of "down" and the existing
        // entries are left alone.
        IndexedIOPtr more = appender->openParent()->makeChild("more");
        for (const RoundTripCase& c : cases)
        {
            SCOPED_TRACE(c.label + " (appending)");
            IndexedIOPtr child = more->makeChild(c.label);
            c.write(*child);
            c.check(*child);
        }
    }
    checkAll(*open(path, R, {"deep", "more"}), "appended, read");
    checkAll(*open(path, R, root), "kept by append, read");
}

TEST(FileIndexedIOTest, WritingAnExistingNameReplacesTheEntry)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("replace.fio");
    {
        IndexedIOPtr io = open(path, W);
        io->writeValue("v", 1.0f);
        // The same name changes from a single float to an array of ints, so type and length are
        // replaced along with the bytes.
        io->writeArray("v", std::vector<int>{1, 2, 3});
        io->makeChild("d")->writeValue("inside", 1);
        io->writeValue("d", std::string("now a value"));
        // "d" still exists, but as a value. NullIfMissing must then give null and not the former
        // directory.
        EXPECT_FALSE(io->openChild("d", IndexedIO::NullIfMissing));
    }
    IndexedIOPtr io = open(path, R);
    std::vector<int> ints;
    io->readArray("v", ints);
    EXPECT_EQ(ints, (std::vector<int>{1, 2, 3}));
    float f = 0;
    // The name is found but holds int[] now; reading the old float must fail and not bring back
    // 1.0.
    EXPECT_THROW(io->readValue("v", f), IOException);
    std::string text;
    io->readValue("d", text);
    EXPECT_EQ(text, "now a value");
}

TEST(FileIndexedIOTest, MissingBehavioursInEveryMode)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("missing.fio");
    const auto fill = [](IndexedIO& io)
    {
        io.makeChild("dir")->writeValue("marker", 1);
        io.writeValue("value", 2);
    };
    // The store is a temporary and closes at the end of this statement, so the file is complete
    // before the loop opens it.
    fill(*open(path, W));

    for (const OpenChildCase& c : openChildCases())
    {
        for (const bool throughConst : {false, true})
        {
            SCOPED_TRACE(describe(c, throughConst));
            // Write mode starts a new, empty store (in another file, so the fixture stays).
            IndexedIOPtr io = c.mode == W ? open(dir.file("new.fio"), W) : open(path, c.mode);
            // The new store is empty and needs the same "dir" and "value" entries that the cases
            // expect to find.
            if (c.mode == W)
            {
                fill(*io);
            }
            if (ConstIndexedIOPtr child = checkOpenChild(*io, c, throughConst))
            {
                EXPECT_TRUE(runTimeCast<const FileIndexedIO>(child));
            }
        }
    }
    // Appending that only opened directories changed nothing; the one that created "absent" did.
    EXPECT_TRUE(open(path, R)->containsEntry("absent"));
}

TEST(FileIndexedIOTest, ReadModeRefusesEveryChange)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("readonly.fio");
    {
        IndexedIOPtr writer = open(path, W);
        writer->makeChild("dir");
        writer->writeValue("value", 1);
    }
    const std::vector<unsigned char> before = fileBytes(path);
    IndexedIOPtr reader = open(path, R);
    EXPECT_EQ(reader->accessMode(), R);
    IndexedIOPtr child = reader->openChild("dir");

    // Changes through the root, through a child and through openChild() with CreateIfMissing. The
    // last case is refused although "dir" exists and nothing would have to be created, so the mode
    // of opening alone decides.
    const std::vector<std::function<void()>> changes = {
        [&] { reader->writeValue("value", 2); },
        [&] { reader->writeValue("new", std::string("x")); },
        [&] { reader->writeArray("new", std::vector<float>{1.0f}); },
        [&] { reader->writeArray("new", std::vector<bool>{true}); },
        [&] { reader->makeChild("new"); },
        [&] { reader->remove("value"); },
        [&] { reader->remove("dir"); },
        [&] { reader->clearEntries(); },
        [&] { child->clearEntries(); },
        [&] { child->writeValue("new", 1); },
        [&] { reader->openChild("new", IndexedIO::CreateIfMissing); },
        [&] { reader->openChild("dir", IndexedIO::CreateIfMissing); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i)
    {
        EXPECT_THROW(changes[i](), IOException) << "change " << i;
    }
    EXPECT_NO_THROW(reader->flush());
    // Both handles are released before the bytes are compared, so anything written at closing time
    // would be noticed too.
    reader = child = nullptr;
    EXPECT_EQ(fileBytes(path), before);
}

TEST(FileIndexedIOTest, ListingsFilterAndComeInByteOrderInEveryMode)
{
    using namespace std::string_literals;
    TemporaryDirectory dir;
    const std::string path = dir.file("order.fio");
    // The s suffix makes a std::string of full length; without it the name would end at the null
    // byte.
    const EntryIDList directories = {"\xe9t\xe9", "a\0b"s, "B", "zz"};
    const EntryIDList values = {"ab", "a", "Z", "10", "9"};
    // Names compare as unsigned bytes: "10" comes before "9", capitals before small letters, and
    // "a" before "a\0b" before "ab". The name starting with byte 0xE9 comes last; with signed
    // characters it would come first.
    const EntryIDList all = {"10", "9", "B", "Z", "a", "a\0b"s, "ab", "zz", "\xe9t\xe9"};
    const EntryIDList onlyDirectories = {"B", "a\0b"s, "zz", "\xe9t\xe9"};
    const EntryIDList onlyValues = {"10", "9", "Z", "a", "ab"};
    const auto check = [&](const IndexedIO& io)
    {
        // The old content shows that listEntries() replaces the list it is given and does not add
        // to it.
        EntryIDList names = {"stale"};
        io.listEntries(names);
        EXPECT_EQ(names, all);
        io.listEntries(names, IndexedIO::DirectoryEntry);
        EXPECT_EQ(names, onlyDirectories);
        io.listEntries(names, IndexedIO::ValueEntry);
        EXPECT_EQ(names, onlyValues);
        io.openChild("B")->listEntries(names);
        EXPECT_TRUE(names.empty());
        EXPECT_THROW(io.listEntries(names, IndexedIO::EntryType(7)), IOException);
    };
    {
        IndexedIOPtr io = open(path, W);
        // Values and directories are created in turns and out of order, so neither the order of
        // creation nor the kind of entry can explain the sorted result.
        for (std::size_t i = 0; i < 5; ++i)
        {
            io->writeValue(values[i], int(i));
            if (i < directories.size())
            {
                io->makeChild(directories[i]);
            }
        }
        SCOPED_TRACE("write");
        check(*io);
    }
    {
        SCOPED_TRACE("read");
        check(*open(path, R));
    }
    SCOPED_TRACE("append");
    check(*open(path, A));
}

TEST(FileIndexedIOTest, NamesAreAtoms)
{
    using namespace std::string_literals;
    TemporaryDirectory dir;
    const std::string path = dir.file("names.fio");
    // Slashes, dots, colons, blanks, null bytes and bytes that are not valid UTF-8 are ordinary
    // characters of a name. A name that were split or normalised would not be found again below.
    const EntryIDList names = {"sceneInterface:link.fileName",
                               "a.b",
                               "p/q",
                               " blank name ",
                               "/",
                               ".",
                               "..",
                               "nul\0inside"s,
                               "\xff\xfe"};
    {
        IndexedIOPtr io = open(path, W);
        for (const IndexedIO::EntryID& name : names)
        {
            // Uses one name as directory, as entry and as stored value, so all three ways of
            // writing it are tested at once.
            io->makeChild(name)->writeValue(name, name);
        }
        // The empty name is refused wherever an entry would be created, while asking for it with
        // containsEntry() below just gives false.
        EXPECT_THROW(io->makeChild(""), IOException);
        EXPECT_THROW(io->writeValue("", 1), IOException);
        EXPECT_THROW(io->openChild("", IndexedIO::CreateIfMissing), IOException);
    }
    IndexedIOPtr io = open(path, R);
    for (const IndexedIO::EntryID& name : names)
    {
        SCOPED_TRACE(name.string());
        ConstIndexedIOPtr child = io->openChild(name);
        EntryIDList path;
        child->locationPath(path);
        // The path has one component for each name: "p/q" must come back as a single element and
        // not as "p" and "q".
        EXPECT_EQ(path, EntryIDList{name});
        EXPECT_EQ(child->directoryName(), name);
        IndexedIO::EntryID read;
        child->readValue(name, read);
        EXPECT_EQ(read, name);
    }
    // These would exist if "p/q" had been split at the slash or the name with the null byte cut
    // short there.
    EXPECT_FALSE(io->containsEntry("p"));
    EXPECT_FALSE(io->containsEntry("nul"));
    EXPECT_FALSE(io->containsEntry(""));
}

TEST(FileIndexedIOTest, ReadsIntoNewBuffersCheckTheLengthBeforeAllocating)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("lengths.fio");
    {
        IndexedIOPtr io = open(path, W);
        io->writeArray("floats", std::vector<float>{1, 2, 3, 4});
        SCOPED_TRACE("write");
        checkReadsIntoNewBuffers(*io);
    }
    // Append mode reads an existing file as well, so both modes are tried with mapping on and off.
    for (const IndexedIO::OpenMode mode : {R, A})
    {
        for (const bool mmap : {true, false})
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " mmap " << mmap);
            checkReadsIntoNewBuffers(*open(path, mode, IndexedIO::rootPath, mmap));
        }
    }
}

// Large arrays are copied and checked in pieces: their values come back whole, an element split
// between two pieces included, and damage in the last piece is found at every read.
TEST(FileIndexedIOTest, LargeArraysLoadWholeAndDamageIsFoundAtEveryRead)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("large.fio");
    // 100003 floats take 400012 bytes and 50001 points of 12 bytes take 600012, so neither array
    // is a round multiple of a large power of two.
    std::vector<float> floats(100003);
    std::vector<Imath::V3f> points(50001);
    for (std::size_t i = 0; i < floats.size(); ++i)
    {
        floats[i] = float(i) * 0.5f;
    }
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        // The three components of a point differ in nearly every case, so a shift by one float
        // where two pieces meet would show in the comparison.
        points[i] = Imath::V3f(float(i), float(i) + 0.25f, -float(i));
    }
    {
        IndexedIOPtr io = open(path, W);
        io->writeArray("floats", floats);
        V3fVectorDataPtr data = new V3fVectorData(points);
        data->save(io, "points");
    }
    for (const bool mmap : {true, false})
    {
        SCOPED_TRACE(mmap);
        IndexedIOPtr io = open(path, R, IndexedIO::rootPath, mmap);
        std::vector<float> read;
        io->readArray("floats", read);
        EXPECT_EQ(read, floats);
        // A null pointer asks readArray() to allocate. The buffer then belongs to the caller and
        // is released with delete[].
        float* buffer = nullptr;
        io->readArray("floats", buffer, floats.size());
        EXPECT_TRUE(std::equal(floats.begin(), floats.end(), buffer));
        delete[] buffer;
        V3fVectorDataPtr loaded = runTimeCast<V3fVectorData>(Object::load(io, "points"));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->readable(), points);
    }

    // The last float of the array, found by its bytes.
    std::vector<unsigned char> bytes = fileBytes(path);
    // The last value is 100002 * 0.5 = 50001. The points reach only 50000.25, so the search cannot
    // stop at one of them instead.
    const float last = floats.back();
    const auto at = std::search(bytes.begin(), bytes.end(), reinterpret_cast<const unsigned char*>(&last),
                                reinterpret_cast<const unsigned char*>(&last) + sizeof(float));
    // Has to end the test on failure, since the next statement writes through the iterator.
    ASSERT_NE(at, bytes.end());
    *at ^= 1;
    writeFileBytes(path, bytes);
    for (const bool mmap : {true, false})
    {
        SCOPED_TRACE(mmap);
        IndexedIOPtr io = open(path, R, IndexedIO::rootPath, mmap);
        std::vector<float> read;
        // The second attempt shows that a failed check is not remembered as done: the damaged
        // array has to be refused again.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            EXPECT_THROW(io->readArray("floats", read), IOException);
        }
        // The vector was empty before, and a failed read must not leave a partly filled array in
        // it.
        EXPECT_TRUE(read.empty());
        // With the second argument false the same damaged file can be read. The array then arrives
        // with its last value altered, which shows that the check caused the exceptions above.
        CompoundDataPtr unchecked = storeOptions(mmap, false);
        FileIndexedIO::create(path, IndexedIO::rootPath, R, unchecked.get())->readArray("floats", read);
        EXPECT_NE(read.back(), last);
    }
}

TEST(FileIndexedIOTest, LargeDirectoriesFindEveryEntryAfterRemovals)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("large.fio");
    // The writer is a temporary, so the store is closed and its file in place once the helper
    // returns.
    checkLargeDirectoryAfterRemovals(*open(path, W));
    // What was written is what a reader finds.
    IndexedIOPtr io = open(path, R);
    EXPECT_FALSE(io->containsEntry("entry3"));
    EXPECT_TRUE(io->containsEntry("entry6"));
    EXPECT_EQ(io->entryInfo("entry20").entryType(), IndexedIO::DirectoryEntry);
}

TEST(FileIndexedIOTest, LocationNameAndParentAtTheRootAndBelow)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("location.fio");
    // In write mode the directories of the root path are created as needed; /a/b exists afterwards
    // although makeChild() is not called.
    open(path, W, {"a", "b"})->writeValue("here", 1);

    for (const IndexedIO::OpenMode mode : {R, A})
    {
        SCOPED_TRACE(mode);
        IndexedIOContractCases::checkLocationsFromRoot(*open(path, mode));
        EntryIDList location;

        // Opened below its root, a store still climbs to the root.
        IndexedIOPtr nested = open(path, mode, {"a", "b"});
        nested->locationPath(location);
        EXPECT_EQ(location, (EntryIDList{"a", "b"}));
        EXPECT_EQ(nested->directoryName(), "b");
        EXPECT_TRUE(nested->containsEntry("here"));
        EXPECT_EQ(nested->openParent()->openParent()->directoryName(), IndexedIO::rootName);
        EXPECT_EQ(nested->accessMode(), mode);
    }
    // Reading does not create missing directories. A root that leads to a value is refused in
    // append mode too, so "here" is not replaced by a directory.
    EXPECT_THROW(open(path, R, {"a", "missing"}), IOException);
    EXPECT_THROW(open(path, R, {"a", "b", "here"}), IOException);
    EXPECT_THROW(open(path, A, {"a", "b", "here"}), IOException);
}

TEST(FileIndexedIOTest, HandlesStayUsableAndTheFileAppearsWhenTheLastGoes)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("handles.fio");
    IndexedIOPtr io = open(path, W);
    IndexedIOPtr early = io->makeChild("early");
    IndexedIOPtr earlyChild = early->makeChild("child");
    // Both directories grow by 2000 entries after handles to them and to "child" were taken. A
    // handle tied to the place where its directory was first stored would fail in the writes that
    // follow.
    for (int i = 0; i < 2000; ++i)
    {
        io->makeChild(InternedString(i))->writeValue("i", i);
        early->writeValue(InternedString(i), i);
    }
    earlyChild->writeValue("late", std::string("written late"));
    // Two handles of one directory see each other's writes.
    IndexedIOPtr again = io->openChild("early", IndexedIO::CreateIfMissing);
    // Written through one handle and read through the other, with no flush between them.
    again->writeValue("fromAgain", 5);
    int i = 0;
    early->readValue("fromAgain", i);
    EXPECT_EQ(i, 5);

    // A kept handle keeps the store open: nothing is at the destination yet.
    IndexedIOPtr kept = io->openChild("early")->openChild("child");
    // Only "kept" remains, two levels below the root, and it alone has to hold the whole store
    // open.
    io = early = again = earlyChild = nullptr;
    EXPECT_FALSE(std::filesystem::exists(path));
    // The handles of the parent directories are gone, yet the climb to the root works and new
    // entries can still be made there.
    kept->openParent()->openParent()->makeChild("last")->writeValue("x", 1);
    // Drops the last handle, which completes the file and puts it at its destination.
    kept = nullptr;

    IndexedIOPtr reader = open(path, R);
    std::string late;
    reader->openChild("early")->openChild("child")->readValue("late", late);
    EXPECT_EQ(late, "written late");
    reader->openChild("1999")->readValue("i", i);
    EXPECT_EQ(i, 1999);
    reader->openChild("early")->readValue("1234", i);
    EXPECT_EQ(i, 1234);
    EXPECT_TRUE(reader->openChild("last")->containsEntry("x"));
    // Only the store itself is left in the directory: no temporary file.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"handles.fio"});
}

TEST(FileIndexedIOTest, ReadHandlesOutliveTheHandlesTheyWereOpenedFrom)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("chain.fio");
    open(path, W)->makeChild("d")->writeValue("x", 7);
    // A long walk keeps only its last handle: each opened handle outlives its opener, and
    // releasing the end of the walk must not recurse once per step.
    IndexedIOPtr io = open(path, R);
    // Each round opens two handles and drops the old one. If every handle owned its opener, a
    // chain of 400000 would build up, and destroying it recursively could exhaust the stack.
    for (int i = 0; i < 200000; ++i)
    {
        io = io->openChild("d")->openParent();
    }
    int x = 0;
    io->openChild("d")->readValue("x", x);
    EXPECT_EQ(x, 7);
    io = nullptr;
}

TEST(FileIndexedIOTest, RemoveAndClearEntriesInvalidateHandlesBelow)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("remove.fio");
    {
        IndexedIOPtr io = open(path, W);
        io->makeChild("a")->makeChild("b")->makeChild("c")->writeValue("deep", 1);
        io->openChild("a")->writeValue("keep", 2);
        io->makeChild("sibling")->writeArray("data", std::vector<int>(100, 7));
        io->writeValue("top", 3);
    }
    {
        IndexedIOPtr io = open(path, A);
        // These handles are taken before the removals, since the test is about what happens to
        // handles that are already open.
        IndexedIOPtr a = io->openChild("a");
        IndexedIOPtr b = a->openChild("b");
        IndexedIOPtr sibling = io->openChild("sibling");
        a->remove("b");
        EXPECT_FALSE(a->containsEntry("b"));
        // A handle to a removed directory refuses reads and writes alike; it neither shows the old
        // entries nor brings the directory back.
        EXPECT_THROW(b->containsEntry("c"), IOException);
        EXPECT_THROW(b->writeValue("x", 1), IOException);
        EXPECT_THROW(a->remove("b"), IOException);

        // Clearing removes the entries but keeps the directory, so the handle on which it was
        // called stays usable, unlike the one to "b".
        sibling->clearEntries();
        EntryIDList names;
        sibling->listEntries(names);
        EXPECT_TRUE(names.empty());
        io->remove("top");
        EXPECT_THROW(io->remove("never"), IOException);
    }
    // Reopening shows that the removals went into the file and not just into the open store.
    // "sibling" is still listed, but empty.
    IndexedIOPtr io = open(path, R);
    EntryIDList names;
    io->listEntries(names);
    EXPECT_EQ(names, (EntryIDList{"a", "sibling"}));
    io->openChild("a")->listEntries(names);
    EXPECT_EQ(names, EntryIDList{"keep"});
    io->openChild("sibling")->listEntries(names);
    EXPECT_TRUE(names.empty());
}

TEST(FileIndexedIOTest, ReadsAreStrict)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("strict.fio");
    {
        // The root lies two levels down so that the error message checked below has a path to
        // show.
        IndexedIOPtr io = open(path, W, {"a", "b"});
        io->writeValue("scalar", 1.0f);
        io->writeArray("array", std::vector<float>{1, 2, 3});
        io->writeValue("text", std::string("x"));
        io->writeArray("bits", std::vector<bool>{true, false});
        io->makeChild("dir");
    }
    for (const IndexedIO::OpenMode mode : {R, A})
    {
        IndexedIOPtr io = open(path, mode, {"a", "b"});
        float f;
        int i;
        double d;
        std::string s;
        std::vector<float> floats;
        std::vector<double> doubles;
        std::vector<bool> bits;
        std::vector<std::string> strings;
        // Room for two floats, while the stored array has three. As the pointer is not null, the
        // store must refuse the read and neither allocate nor write past the end.
        float shortBuffer[2];
        float* shortPointer = shortBuffer;
        // Nothing is converted on reading: a float is not read as a double, a single value not as
        // an array of one, and bits not as floats.
        const std::vector<std::pair<const char*, std::function<void()>>> cases = {
            {"absent", [&] { io->readValue("absent", f); }},
            {"directory as value", [&] { io->readValue("dir", f); }},
            {"directory as array", [&] { io->readArray("dir", floats); }},
            {"float as int", [&] { io->readValue("scalar", i); }},
            {"float as double", [&] { io->readValue("scalar", d); }},
            {"scalar as array", [&] { io->readArray("scalar", floats); }},
            {"array as scalar", [&] { io->readValue("array", f); }},
            {"float array as double", [&] { io->readArray("array", doubles); }},
            {"short buffer", [&] { io->readArray("array", shortPointer, 2); }},
            {"string as array", [&] { io->readArray("text", strings); }},
            {"bits as floats", [&] { io->readArray("bits", floats); }},
            {"floats as bits", [&] { io->readArray("array", bits); }},
            {"entryInfo of absent", [&] { io->entryInfo("absent"); }},
        };
        for (const auto& [label, read] : cases)
        {
            EXPECT_THROW(read(), IOException) << label << " mode " << mode;
        }
        // One message is compared in full: it names the calling method, the entry and the
        // directory in which it was sought.
        try
        {
            io->readValue("absent", f);
        }
        catch (const IOException& e)
        {
            EXPECT_STREQ(e.what(), "FileIndexedIO::readValue : No entry \"absent\" in \"/a/b\"");
        }
        io->readValue("text", s);
        EXPECT_EQ(s, "x");
        // A directory has no data of its own, so its entry reports the invalid data type and
        // length 0.
        const IndexedIO::Entry directory = io->entryInfo("dir");
        EXPECT_EQ(directory.entryType(), IndexedIO::DirectoryEntry);
        EXPECT_EQ(directory.dataType(), IndexedIO::InvalidDataType);
        EXPECT_EQ(directory.arrayLength(), 0u);
    }
}

TEST(FileIndexedIOTest, IdenticalPayloadsAreStoredOnce)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("dedup.fio");
    const std::size_t count = 50000;
    std::vector<float> points(count), others(count);
    // Every element of the second array differs from its neighbour in the first by 0.5, so the two
    // share no payload.
    for (std::size_t i = 0; i < count; ++i)
    {
        points[i] = float(i);
        others[i] = float(i) + 0.5f;
    }
    // 50000 floats of 4 bytes are 200000 bytes.
    const std::uint64_t payload = count * sizeof(float);
    {
        IndexedIOPtr io = open(path, W);
        // Many samples of the same topology, one that differs, and equal strings.
        for (int sample = 0; sample < 10; ++sample)
        {
            IndexedIOPtr child = io->makeChild(InternedString(sample));
            child->writeArray("P", points);
            child->writeValue("name", std::string(1000, 'n'));
        }
        io->makeChild("other")->writeArray("P", others);
        // Read back while writing, from the buffer and from the file.
        std::vector<float> read;
        // Sample 3 repeats a payload first written by sample 0, so this read follows a shared
        // reference while the store is still being written.
        io->openChild("3")->readArray("P", read);
        EXPECT_EQ(read, points);
    }
    const std::uint64_t once = std::filesystem::file_size(path);
    EXPECT_GT(once, 2 * payload);
    // Two distinct payloads take 400000 bytes and the rest must fit in 30000. Storing all eleven
    // arrays separately would take 2200000.
    EXPECT_LT(once, 2 * payload + 30000);

    {
        // Found again when appending too.
        IndexedIOPtr io = open(path, A);
        io->makeChild("appended")->writeArray("P", points);
    }
    // The appended array alone has 200000 bytes. A growth below 5000 is possible only if the
    // appender recognised the payload already in the file.
    EXPECT_LT(std::filesystem::file_size(path), once + 5000);

    IndexedIOPtr io = open(path, R);
    for (const char* name : {"0", "9", "appended"})
    {
        std::vector<float> read;
        io->openChild(name)->readArray("P", read);
        EXPECT_EQ(read, points) << name;
    }
    std::vector<float> read;
    io->openChild("other")->readArray("P", read);
    EXPECT_EQ(read, others);
    std::string name;
    io->openChild("5")->readValue("name", name);
    EXPECT_EQ(name, std::string(1000, 'n'));
}

// Samples that repeat the same structure, as a scene file's do, cost about their changed values
// in the index, and stay independent: changing one, on append, changes no other.
TEST(FileIndexedIOTest, RepeatedStructureCostsItsChangesAndStaysIndependent)
{
    TemporaryDirectory dir;
    const auto writeSamples = [&](const std::string& path, int samples)
    {
        IndexedIOPtr io = open(path, W);
        for (int sample = 0; sample < samples; ++sample)
        {
            IndexedIOPtr s = io->makeChild(InternedString(sample));
            s->writeValue("type", std::string("Mesh"));
            IndexedIOPtr data = s->makeChild("data");
            data->writeValue("ioVersion", 2u);
            // The ids, tags and version are the same in every sample; only the values under "P"
            // depend on the sample's number.
            data->makeChild("topology")->writeArray("ids", std::vector<int>(30, 7));
            data->makeChild("tags")->makeChild("empty");
            data->makeChild("P")->writeArray("value", std::vector<float>(3, float(sample)));
        }
    };
    const std::string few = dir.file("few.fio"), many = dir.file("many.fio");
    writeSamples(few, 10);
    writeSamples(many, 1010);
    // Each further sample holds 6 directories and 8 entries; what it adds is its name, its P and
    // the records that say where they are.
    const double perSample =
        double(std::filesystem::file_size(many) - std::filesystem::file_size(few)) / 1000.0;
    // Taking the difference between 1010 and 10 samples removes what a file costs once. The 30 ids
    // alone have 120 bytes, so 140 per sample leaves no room to store them again next to the name,
    // the 12 bytes of P and the records.
    EXPECT_LT(perSample, 140.0);

    {
        IndexedIOPtr io = open(many, A);
        // Changes sample 500 deep inside a structure that the other samples repeat, and removes an
        // entry from sample 501. Each change must stay in its own sample.
        io->openChild("500")
            ->openChild("data")
            ->openChild("topology")
            ->writeArray("ids", std::vector<int>(2, 1));
        io->openChild("501")->openChild("data")->openChild("tags")->remove("empty");
    }
    IndexedIOPtr io = open(many, R);
    // The changed samples, their direct neighbours and both ends of the range; a change that
    // leaked through shared storage would show in the untouched ones.
    for (const int sample : {0, 499, 500, 501, 502, 1009})
    {
        ConstIndexedIOPtr data = io->openChild(InternedString(sample))->openChild("data");
        std::vector<int> ids;
        data->openChild("topology")->readArray("ids", ids);
        EXPECT_EQ(ids, sample == 500 ? std::vector<int>(2, 1) : std::vector<int>(30, 7)) << sample;
        EXPECT_EQ(data->openChild("tags")->containsEntry("empty"), sample != 501) << sample;
        std::vector<float> p;
        data->openChild("P")->readArray("value", p);
        EXPECT_EQ(p, std::vector<float>(3, float(sample))) << sample;
        EntryIDList path;
        // The way back up must lead to the sample from which the walk began, even where equal
        // directories are stored once.
        data->openChild("P")->openParent()->locationPath(path);
        EXPECT_EQ(path, (EntryIDList{InternedString(sample), "data"})) << sample;
    }
}

TEST(FileIndexedIOTest, DataWrittenAgainIsKnownByItsHolderUntilItChanges)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("holders.fio");
    const std::vector<float> first(30000, 1.0f);
    {
        IndexedIOPtr io = open(path, W);
        FloatVectorDataPtr data = new FloatVectorData(first);
        // The store keeps the holder, so a write in place after the first save copies the value
        // first, and the second save is of new bytes under a new holder.
        data->save(io, "0");
        // The same object with the same value as in the first save, so no second copy of its
        // 120000 bytes is needed.
        data->save(io, "1");
        data->writable()[0] = 2.0f;
        data->save(io, "2");
        // Many holders that nobody keeps come and go; the one still held is known throughout.
        for (int i = 0; i < 10000; ++i)
        {
            // Each of these objects is released right after its save, so its address may be used
            // again by the next one. Recognising data by address alone would then confuse
            // different values. Each save also replaces the entry "x".
            FloatVectorDataPtr(new FloatVectorData(std::vector<float>{float(i)}))->save(io, "x");
        }
        data->save(io, "3");
    }
    // Three copies of the value written twice, the changed one and the small ones' few bytes.
    EXPECT_LT(std::filesystem::file_size(path), 2 * first.size() * sizeof(float) + 200000);
    IndexedIOPtr io = open(path, R);
    std::vector<float> changed = first;
    changed[0] = 2.0f;
    for (const auto& [name, expected] : {std::pair{"0", first}, {"1", first}, {"2", changed}, {"3", changed}})
    {
        const auto data = runTimeCast<FloatVectorData>(Object::load(io, name));
        ASSERT_TRUE(data) << name;
        EXPECT_EQ(data->readable(), expected) << name;
    }
}

TEST(FileIndexedIOTest, AppendAddsRemovesAndKeepsAnUnchangedFileAsItWas)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("append.fio");
    {
        IndexedIOPtr io = open(path, W);
        io->makeChild("kept")->writeArray("values", std::vector<double>{1, 2, 3});
        io->makeChild("dropped")->writeValue("x", 1);
    }
    // Taken after the writer's block has closed the file; it is the reference for the session
    // below that changes nothing.
    const std::vector<unsigned char> original = fileBytes(path);
    {
        // Opening, reading and opening existing children changes nothing.
        IndexedIOPtr io = open(path, A);
        std::vector<double> values;
        // CreateIfMissing on a child that exists must not count as a change, or the file would be
        // written anew at closing.
        io->openChild("kept", IndexedIO::CreateIfMissing)->readArray("values", values);
        EXPECT_EQ(values, (std::vector<double>{1, 2, 3}));
    }
    EXPECT_EQ(fileBytes(path), original);

    for (int round = 0; round < 3; ++round)
    {
        IndexedIOPtr io = open(path, A);
        io->makeChild("round" + std::to_string(round))->writeValue("round", round);
        // The removal comes in the middle round, so the last round has to start from a file
        // without "dropped" and must not bring it back.
        if (round == 1)
        {
            io->remove("dropped");
        }
    }
    IndexedIOPtr io = open(path, R);
    EntryIDList names;
    io->listEntries(names);
    EXPECT_EQ(names, (EntryIDList{"kept", "round0", "round1", "round2"}));
    int round = -1;
    io->openChild("round2")->readValue("round", round);
    EXPECT_EQ(round, 2);
    std::vector<double> values;
    io->openChild("kept")->readArray("values", values);
    EXPECT_EQ(values, (std::vector<double>{1, 2, 3}));

    // Appending needs an existing file; unlike write mode it does not create one.
    EXPECT_THROW(open(dir.file("absent.fio"), A), IOException);
}

EntryIDList entryNames(const IndexedIOPtr& io)
{
    EntryIDList names;
    io->listEntries(names);
    return names;
}

TEST(FileIndexedIOTest, AFlushedFileStaysCompleteWhileTheStoreGoesOn)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("flush.fio");
    IndexedIOPtr io = open(path, W);
    const std::vector<int> small(100, 7);
    io->writeArray("first", small);
    // Puts a complete file at the destination while the writer stays open, so a reader can be
    // opened before the store closes.
    io->flush();
    // A reader of the flushed file keeps what it saw while the store goes on.
    IndexedIOPtr early = open(path, R);
    EXPECT_EQ(entryNames(early), EntryIDList{"first"});

    // Larger than the write buffer, so that it goes to a file at once.
    const std::vector<float> large(600000, 2.5f);
    io->writeArray("large", large);
    io->writeArray("again", small);
    // The large array may have left the write buffer already, but readers must not see it before
    // the next flush.
    EXPECT_EQ(entryNames(open(path, R)), EntryIDList{"first"});
    // Flushing twice in a row shows that a flush with nothing new to write does no harm.
    io->flush();
    io->flush();
    EXPECT_EQ(entryNames(open(path, R)), (EntryIDList{"again", "first", "large"}));

    // Another writer replaces the file meanwhile; the next flush replaces it again, with all of ours.
    open(path, W)->writeValue("other", 1);
    io->writeValue("third", 3);
    // The entry "third" is pending in our store, so the name still leads to the other writer's
    // file.
    EXPECT_EQ(entryNames(open(path, R)), EntryIDList{"other"});
    io = nullptr;

    IndexedIOPtr reader = open(path, R);
    // The final file holds everything this store ever wrote and nothing of the other writer: files
    // are replaced whole and not merged.
    EXPECT_EQ(entryNames(reader), (EntryIDList{"again", "first", "large", "third"}));
    std::vector<float> readLarge;
    reader->readArray("large", readLarge);
    EXPECT_EQ(readLarge, large);
    std::vector<int> readSmall;
    reader->readArray("again", readSmall);
    EXPECT_EQ(readSmall, small);
    // The first reader still sees the file it opened, although the name has led to several newer
    // ones since. Replacing must therefore not overwrite the old file in place.
    EXPECT_EQ(entryNames(early), EntryIDList{"first"});
    early->readArray("first", readSmall);
    EXPECT_EQ(readSmall, small);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"flush.fio"});
}

TEST(FileIndexedIOTest, AppendLeavesTheFileCompleteUntilItCloses)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("append.fio");
    open(path, W)->writeArray("old", std::vector<double>(1000, 1.0));
    const std::vector<unsigned char> original = fileBytes(path);
    {
        IndexedIOPtr io = open(path, A);
        io->writeArray("new", std::vector<float>(600000, 3.0f));
        io->remove("old");
        // Neither 2.4 million bytes of new data nor the removal may touch the file before a flush;
        // the bytes are compared and not just the entries.
        EXPECT_EQ(fileBytes(path), original);
        EXPECT_EQ(entryNames(open(path, R)), EntryIDList{"old"});
        io->flush();
        EXPECT_EQ(entryNames(open(path, R)), EntryIDList{"new"});
        io->writeValue("later", 1);
        // Until the close the file is the flushed one, which is what a crash would leave.
        EXPECT_EQ(entryNames(open(path, R)), EntryIDList{"new"});
    }
    // Closing works like a flush: "later", written after the last explicit one, is in the file
    // once the handle is gone.
    EXPECT_EQ(entryNames(open(path, R)), (EntryIDList{"later", "new"}));
    EXPECT_EQ(dir.files(), std::vector<std::string>{"append.fio"});
}

TEST(FileIndexedIOTest, WritingThroughALinkReplacesItsTargetAndKeepsPermissions)
{
    TemporaryDirectory dir;
    const std::string target = dir.file("target.fio");
    const std::string link = dir.file("link.fio");
    open(target, W)->writeValue("version", 1);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // The link holds a relative name, which counts from the link's own directory. A store that
    // resolved it against the working directory would miss the target.
    ASSERT_EQ(::symlink("target.fio", link.c_str()), 0);

    for (const IndexedIO::OpenMode mode : {W, A})
    {
        SCOPED_TRACE(mode);
        // Stores the mode's own number, so the check below can tell that this round's write
        // arrived and not the previous one's.
        open(link, mode)->writeValue("version", int(mode));
        struct stat status;
        // lstat() looks at the link itself and shows that it was not replaced by a file; stat()
        // below follows it to the target.
        ASSERT_EQ(::lstat(link.c_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode));
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        // The mask drops the file type bits and leaves the permissions. A replacement file created
        // with default permissions would be expected to differ from 0640.
        EXPECT_EQ(status.st_mode & 07777, mode_t(0640));
        int version = 0;
        open(target, R)->readValue("version", version);
        EXPECT_EQ(version, int(mode));
    }

    // Written by its own name too, a file keeps its permission bits.
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    open(target, W)->writeValue("version", 5);
    struct stat status;
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode_t(0604));

    // A link to a file not made yet makes that file.
    const std::string dangling = dir.file("dangling.fio");
    ASSERT_EQ(::symlink("made.fio", dangling.c_str()), 0);
    open(dangling, W)->writeValue("made", 1);
    EXPECT_TRUE(open(dir.file("made.fio"), R)->containsEntry("made"));
    // Four names and no more: the links still exist beside their targets, and no temporary file is
    // left behind.
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"dangling.fio", "link.fio", "made.fio", "target.fio"}));
}

TEST(FileIndexedIOTest, FailedWritersLeaveTheOldFileAndNoTemporaryFile)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("old.fio");
    open(path, W)->writeValue("old", 1);
    const std::vector<unsigned char> original = fileBytes(path);

    // A writer that cannot open its root changes nothing.
    EXPECT_THROW(open(path, W, {"ok", ""}), IOException);
    // "old" is a value, so no directory can be opened below it. The write attempt above fails
    // later in its path, at the empty name, after "ok" was accepted.
    EXPECT_THROW(open(path, A, {"old", "below"}), IOException);
    EXPECT_EQ(fileBytes(path), original);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"old.fio"});

    // A writer whose close fails reports it from flush and removes its temporary file.
    const std::string blocked = dir.file("blocked.fio");
    IndexedIOPtr io = open(blocked, W);
    io->writeArray("data", std::vector<int>(1000, 1));
    // The writer is open already, so the obstacle appears only when the finished file is to take
    // its place. With a file inside, the directory cannot be replaced by a rename.
    std::filesystem::create_directory(blocked);
    std::ofstream(blocked + "/occupied") << "x";
    EXPECT_THROW(io->flush(), IOException);
    // After a failed flush the store stays failed: further writes and flushes throw, so a caller
    // cannot go on as if the data had been kept.
    EXPECT_THROW(io->writeValue("more", 1), IOException);
    EXPECT_THROW(io->flush(), IOException);
    io = nullptr;
    // The temporary file is gone, and the directory that stood in the way is left as it was.
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"blocked.fio", "old.fio"}));
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    EXPECT_EQ(fileBytes(path), original);

    // Failing when the last handle goes can only be logged, and is, at Error.
    auto messages = std::make_shared<CapturingMessageHandler>();
    const std::string blockedLater = dir.file("later.fio");
    {
        // Declared before the store handle and hence destroyed after it, so the handler is still
        // installed when the failing close logs its message.
        MessageHandler::Scope scope(messages);
        IndexedIOPtr later = open(blockedLater, W, {"x"});
        later->writeValue("v", 1);
        std::filesystem::create_directory(blockedLater);
        std::ofstream(blockedLater + "/occupied") << "x";
    }
    // Must end the test if the count is wrong, because the next check indexes the first message.
    ASSERT_EQ(messages->count(MessageHandler::Error), 1u);
    EXPECT_NE(messages->messages()[0].message.find(blockedLater), std::string::npos)
        << messages->messages()[0].message;
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"blocked.fio", "later.fio", "old.fio"}));
}

TEST(FileIndexedIOTest, OpenFailuresNameTheFile)
{
    TemporaryDirectory dir;
    const std::string garbage = dir.file("garbage.fio");
    // 500 equal bytes, so this file fails because of its content and not for being empty, which
    // the next one covers.
    writeFileBytes(garbage, std::vector<unsigned char>(500, 'g'));
    const std::string empty = dir.file("empty.fio");
    writeFileBytes(empty, {});
    const std::string directory = dir.file("directory.fio");
    std::filesystem::create_directory(directory);

    struct Case
    {
        std::string path;
        IndexedIO::OpenMode mode;
    };
    // Garbage and directories are tried in append mode too. In write mode the old content would
    // not matter, so only destinations that cannot be written are listed.
    const std::vector<Case> cases = {
        {dir.file("absent.fio"), R},
        {garbage, R},
        {empty, R},
        {directory, R},
        {garbage, A},
        {directory, A},
        {directory, W},
        {dir.file("no/such/dir.fio"), W},
    };
    for (const Case& c : cases)
    {
        for (const bool mmap : {true, false})
        {
            try
            {
                open(c.path, c.mode, IndexedIO::rootPath, mmap);
                ADD_FAILURE() << c.path << " mode " << c.mode << " opened";
            }
            catch (const IOException& e)
            {
                // The message has to name both the operation and the file, whichever step of
                // opening failed.
                EXPECT_NE(std::string(e.what()).find("FileIndexedIO::create : "), std::string::npos)
                    << e.what();
                EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
            }
        }
    }
    // The list shows only the three fixtures, so none of the failed opens left a new or temporary
    // file behind.
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"directory.fio", "empty.fio", "garbage.fio"}));
}

TEST(FileIndexedIOTest, ModesAndOptionsAreChecked)
{
    TemporaryDirectory dir;
    const std::string path = dir.file("modes.fio");
    // The loop leaves out 1, 2 and 4. The refused values have either none of the three low bits
    // set, like 0 and 8, or more than one, like 5 = 4 + 1.
    for (const IndexedIO::OpenMode mode : {0u, 3u, 5u, 6u, 7u, 8u})
    {
        EXPECT_THROW(FileIndexedIO::create(path, IndexedIO::rootPath, mode), InvalidArgumentException)
            << mode;
    }
    EXPECT_FALSE(std::filesystem::exists(path));

    // Higher bits are ignored, and reported back as given.
    IndexedIOPtr writer = FileIndexedIO::create(path, IndexedIO::rootPath, W | 16u);
    EXPECT_EQ(writer->accessMode(), W | 16u);
    // The file must be in place before the next line opens it for reading.
    writer = nullptr;
    EXPECT_NO_THROW(FileIndexedIO::create(path, IndexedIO::rootPath, R | 32u));

    CompoundDataPtr options = new CompoundData;
    // A known option with data of the wrong type is an error, even though 1 could be understood as
    // true.
    options->writable()["mmap"] = new IntData(1);
    EXPECT_THROW(FileIndexedIO::create(path, IndexedIO::rootPath, R, options.get()),
                 InvalidArgumentException);
    options = new CompoundData;
    options->writable()["compression"] = new StringData("zstd");
    EXPECT_THROW(FileIndexedIO::create(path, IndexedIO::rootPath, R, options.get()),
                 InvalidArgumentException);
    // The same key with a supported value is accepted, so the refusal above concerned "zstd" and
    // not the option. Unknown keys such as "unrelated" are ignored.
    options->writable()["compression"] = new StringData("none");
    options->writable()["sync"] = new BoolData(true);
    options->writable()["unrelated"] = new IntData(3);
    FileIndexedIO::create(dir.file("synced.fio"), IndexedIO::rootPath, W, options.get())->writeValue("x", 1);
    EXPECT_TRUE(FileIndexedIO::create(dir.file("synced.fio"), IndexedIO::rootPath, R)->containsEntry("x"));
}

TEST(FileIndexedIOTest, RegisteredExtensionsAndFileNames)
{
    TemporaryDirectory dir;
    // Two extensions lead to the same class, and upper or lower case makes no difference.
    for (const std::string name : {"a.fio", "b.FIO", "c.zio", "d.ZiO"})
    {
        const std::string path = dir.file(name);
        // Goes through the general factory of the base class, which has only the file name from
        // which to choose the store's class.
        IndexedIOPtr writer = IndexedIO::create(path, {"x"}, W);
        ASSERT_TRUE(runTimeCast<FileIndexedIO>(writer)) << name;
        EXPECT_EQ(runTimeCast<FileIndexedIO>(writer)->fileName(), path);
        EXPECT_EQ(writer->typeId(), TypeId(370));
        writer->makeChild("y")->writeValue("v", 1);
        // A child handle reports the file of the whole store and not its place within it.
        EXPECT_EQ(runTimeCast<FileIndexedIO>(writer->openChild("y"))->fileName(), path);
        // The handles returned by the calls above were temporaries, so this releases the last one
        // and the file can be opened for reading.
        writer = nullptr;

        IndexedIOPtr reader = IndexedIO::create(path, IndexedIO::rootPath, R);
        ConstIndexedIOPtr child = reader->openChild("x")->openChild("y");
        ASSERT_TRUE(runTimeCast<const FileIndexedIO>(child)) << name;
        EXPECT_EQ(runTimeCast<const FileIndexedIO>(child)->fileName(), path);
        // Children and parents reached by navigation have the concrete class too, also when they
        // are opened through a const handle.
        EXPECT_TRUE(runTimeCast<const FileIndexedIO>(child->openParent()));
        EXPECT_TRUE(child->isInstanceOf("FileIndexedIO"));
        EXPECT_TRUE(child->isInstanceOf(IndexedIO::staticTypeId()));
    }
}

} // namespace
