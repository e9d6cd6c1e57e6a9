/*
 * Exercises the in-memory store behind the IndexedIO interface: typed values, arrays and nested
 * directories that are written, read back, listed and removed through handles. A handle stands for
 * one directory and has an access mode; reopen() gives a further handle on the same store, often
 * in another mode, and this is how the tests look at written data from a second side. Checks taken
 * from IndexedIOContractCases are run here on memory stores. Much of the rest is about what
 * handles do when the tree changes under them: growth leaves them usable, removal makes them
 * throw, and several threads may use them at once.
 */
#include "IndexedIOContractCases.h"

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>

using namespace Zedra;
using namespace IndexedIOContractCases;

namespace
{

using EntryIDList = IndexedIO::EntryIDList;

TEST(MemoryIndexedIOTest, EveryTypeRoundTripsInEveryMode)
{
    for (const RoundTripCase& c : roundTripCases())
    {
        for (const IndexedIO::OpenMode mode : {IndexedIO::Write, IndexedIO::Append})
        {
            SCOPED_TRACE(c.label + (mode == IndexedIO::Write ? " (write)" : " (append)"));
            // Both modes create the missing directories of the path. The path given to reopen()
            // below counts from the root of the store and not from this handle, which is why it
            // repeats the full path.
            MemoryIndexedIOPtr io = new MemoryIndexedIO({"deep", "down"}, mode);
            c.write(*io);
            c.check(*io);
            c.check(*io->reopen(IndexedIO::Read, {"deep", "down"}));
            c.check(*io->reopen(IndexedIO::Append, {"deep", "down"}));
        }
    }
}

TEST(MemoryIndexedIOTest, WritingAnExistingNameReplacesTheEntry)
{
    MemoryIndexedIOPtr io = new MemoryIndexedIO;
    io->writeValue("v", 1.0f);
    // Neither the type nor the shape has to match the old entry: a single float becomes an array
    // of three ints, and reading it as a float then throws.
    io->writeArray("v", std::vector<int>{1, 2, 3});
    std::vector<int> ints;
    io->readArray("v", ints);
    EXPECT_EQ(ints, (std::vector<int>{1, 2, 3}));
    float f = 0;
    EXPECT_THROW(io->readValue("v", f), IOException);

    // A directory of that name goes too.
    io->makeChild("d")->writeValue("inside", 1);
    io->writeValue("d", std::string("now a value"));
    EXPECT_EQ(io->entryInfo("d").entryType(), IndexedIO::ValueEntry);
    // A value under that name counts as no child directory, so the lookup gives null instead of
    // throwing.
    EXPECT_FALSE(io->openChild("d", IndexedIO::NullIfMissing));
}

TEST(MemoryIndexedIOTest, MissingBehavioursInEveryMode)
{
    for (const OpenChildCase& c : openChildCases())
    {
        for (const bool throughConst : {false, true})
        {
            SCOPED_TRACE(describe(c, throughConst));
            // A fresh store for each combination, because a case that creates its missing child
            // would change what the next one finds.
            MemoryIndexedIOPtr writer = new MemoryIndexedIO;
            writer->makeChild("dir")->writeValue("marker", 1);
            writer->writeValue("value", 2);
            IndexedIOPtr io = writer->reopen(c.mode);
            checkOpenChild(*io, c, throughConst);
        }
    }
}

TEST(MemoryIndexedIOTest, OpenChildMessageNamesTheChildAndThePath)
{
    MemoryIndexedIOPtr io = new MemoryIndexedIO({"a", "b"});
    try
    {
        io->openChild("foo");
        FAIL() << "no exception";
    }
    catch (const IOException& e)
    {
        // The message gives the full path from the root, although the handle was opened directly
        // at the inner directory.
        EXPECT_STREQ(e.what(), "MemoryIndexedIO::openChild : No child directory \"foo\" in \"/a/b\"");
    }
}

TEST(MemoryIndexedIOTest, ReadModeRefusesEveryChange)
{
    MemoryIndexedIOPtr writer = new MemoryIndexedIO;
    writer->makeChild("dir");
    writer->writeValue("value", 1);
    IndexedIOPtr reader = writer->reopen(IndexedIO::Read);
    EXPECT_EQ(reader->accessMode(), IndexedIO::Read);
    // Opened through a Read handle, the child is read-only as well; the changes made through it
    // below must be refused too.
    IndexedIOPtr child = reader->openChild("dir");

    // Covers replacing, adding, removing and clearing. The last entry shows that CreateIfMissing
    // does not get round the mode when the child is absent.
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
    };
    for (std::size_t i = 0; i < changes.size(); ++i)
    {
        EXPECT_THROW(changes[i](), IOException) << "change " << i;
    }
    // The refusals have to come before any change is made: after all the attempts both names are
    // still listed and the value is still 1.
    EntryIDList names;
    reader->listEntries(names);
    EXPECT_EQ(names, (EntryIDList{"dir", "value"}));
    int value = 0;
    reader->readValue("value", value);
    EXPECT_EQ(value, 1);

    // A Read handle on a new store sees only the root.
    EXPECT_NO_THROW(MemoryIndexedIO(IndexedIO::rootPath, IndexedIO::Read));
    // Read mode cannot create the path, so it must exist already, and each step of it must be a
    // directory: "value" exists below but is refused as well.
    EXPECT_THROW(MemoryIndexedIO({"a"}, IndexedIO::Read), IOException);
    EXPECT_THROW(writer->reopen(IndexedIO::Read, {"missing"}), IOException);
    EXPECT_THROW(writer->reopen(IndexedIO::Read, {"value"}), IOException);
}

TEST(MemoryIndexedIOTest, InvalidModesAreRefused)
{
    for (const IndexedIO::OpenMode mode : {0u, 3u, 6u, 8u})
    {
        EXPECT_THROW(MemoryIndexedIO(IndexedIO::rootPath, mode), IOException) << mode;
    }
    MemoryIndexedIOPtr io = new MemoryIndexedIO;
    // Joining two valid modes with | does not make a valid one, and reopen() checks this just as
    // the constructor does.
    EXPECT_THROW(io->reopen(IndexedIO::Read | IndexedIO::Append), IOException);
}

TEST(MemoryIndexedIOTest, ListingsFilterAndComeInByteOrder)
{
    using namespace std::string_literals;
    MemoryIndexedIOPtr io = new MemoryIndexedIO;
    // Made out of order; "\xe9" must sort after ASCII (unsigned bytes), "a" before "a\0b" before "ab".
    const EntryIDList directories = {"\xe9t\xe9", "a\0b"s, "B", "zz"};
    const EntryIDList values = {"ab", "a", "Z", "10", "9"};
    // The lists differ in length, five values against four directories, so each index is tested
    // before use. Alternating between them mixes both kinds of entry in the order of creation, and
    // the sorted listing cannot come from that order.
    for (std::size_t i = 0; i < std::max(directories.size(), values.size()); ++i)
    {
        if (i < values.size())
        {
            io->writeValue(values[i], int(i));
        }
        if (i < directories.size())
        {
            io->makeChild(directories[i]);
        }
    }

    // The old content shows that listEntries() replaces the vector and does not append to it.
    EntryIDList names = {"stale"};
    io->listEntries(names);
    // Names compare as text and not as numbers, so "10" comes before "9", and capitals come before
    // small letters.
    EXPECT_EQ(names, (EntryIDList{"10", "9", "B", "Z", "a", "a\0b"s, "ab", "zz", "\xe9t\xe9"}));
    io->listEntries(names, IndexedIO::DirectoryEntry);
    EXPECT_EQ(names, (EntryIDList{"B", "a\0b"s, "zz", "\xe9t\xe9"}));
    io->listEntries(names, IndexedIO::ValueEntry);
    EXPECT_EQ(names, (EntryIDList{"10", "9", "Z", "a", "ab"}));

    // The same order through a reader, and an empty directory lists nothing.
    IndexedIOPtr reader = io->reopen(IndexedIO::Read);
    reader->listEntries(names, IndexedIO::ValueEntry);
    EXPECT_EQ(names, (EntryIDList{"10", "9", "Z", "a", "ab"}));
    reader->openChild("B")->listEntries(names);
    EXPECT_TRUE(names.empty());
}

TEST(MemoryIndexedIOTest, NamesAreAtoms)
{
    MemoryIndexedIOPtr io = new MemoryIndexedIO;
    // A slash or a dot has no special meaning inside a name, and "." and ".." are ordinary names
    // which do not lead to the current or the parent directory.
    const EntryIDList names = {"sceneInterface:link.fileName", "a.b", "p/q", " blank name ", "/", ".", ".."};
    for (const IndexedIO::EntryID& name : names)
    {
        SCOPED_TRACE(name.string());
        IndexedIOPtr child = io->makeChild(name);
        // The same text serves as directory name, value name and stored value, so a name altered
        // in any of these places shows up in the checks that follow.
        child->writeValue(name, name);
        EntryIDList path;
        child->locationPath(path);
        EXPECT_EQ(path, EntryIDList{name});
        EXPECT_EQ(child->directoryName(), name);
        IndexedIO::EntryID read;
        io->openChild(name)->readValue(name, read);
        EXPECT_EQ(read, name);
    }
    // Making "p/q" and "a.b" must not have created a "p" or an "a" on the way.
    EXPECT_FALSE(io->containsEntry("p"));
    EXPECT_FALSE(io->containsEntry("a"));
    EXPECT_FALSE(io->openChild("p", IndexedIO::NullIfMissing));
    // An empty name cannot be made.
    EXPECT_THROW(io->makeChild(""), IOException);
    EXPECT_THROW(io->writeValue("", 1), IOException);
    EXPECT_THROW(io->openChild("", IndexedIO::CreateIfMissing), IOException);
    // Asking for the empty name is allowed and answers false; only creating it throws.
    EXPECT_FALSE(io->containsEntry(""));
}

TEST(MemoryIndexedIOTest, ReadsIntoNewBuffersCheckTheLengthBeforeAllocating)
{
    MemoryIndexedIOPtr io = new MemoryIndexedIO;
    io->writeArray("floats", std::vector<float>{1, 2, 3, 4});
    checkReadsIntoNewBuffers(*io);
    checkReadsIntoNewBuffers(*io->reopen(IndexedIO::Read));
}

TEST(MemoryIndexedIOTest, LargeDirectoriesFindEveryEntryAfterRemovals)
{
    MemoryIndexedIOPtr io = new MemoryIndexedIO;
    checkLargeDirectoryAfterRemovals(*io);
}

TEST(MemoryIndexedIOTest, LocationNameAndParentAtTheRootAndBelow)
{
    MemoryIndexedIOPtr root = new MemoryIndexedIO;
    root->makeChild("a")->makeChild("b");
    IndexedIOContractCases::checkLocationsFromRoot(*root);
    EntryIDList path;

    // A store opened below its root still sees, and can climb to, the root.
    MemoryIndexedIOPtr nested = new MemoryIndexedIO({"x", "y"}, IndexedIO::Append);
    nested->locationPath(path);
    EXPECT_EQ(path, (EntryIDList{"x", "y"}));
    EXPECT_EQ(nested->directoryName(), "y");
    // Two steps up from "y" pass through "x" and end at the root, even though no handle was ever
    // opened there.
    EXPECT_EQ(nested->openParent()->openParent()->directoryName(), IndexedIO::rootName);
    EXPECT_EQ(nested->accessMode(), IndexedIO::Append);
}

TEST(MemoryIndexedIOTest, HandlesStayUsableWhileTheTreeGrows)
{
    MemoryIndexedIOPtr io = new MemoryIndexedIO;
    // Both handles are taken before the tree grows. They must still reach their own directories
    // afterwards, so a handle may not depend on a position inside a map that moves its elements
    // when it rehashes.
    IndexedIOPtr early = io->makeChild("early");
    IndexedIOPtr earlyChild = early->makeChild("child");
    // Enough siblings and children to make every map rehash many times.
    for (int i = 0; i < 2000; ++i)
    {
        io->makeChild(InternedString(i))->writeValue("i", i);
        early->writeValue(InternedString(i), i);
    }
    earlyChild->writeValue("late", std::string("written late"));
    early->writeArray("array", std::vector<double>{1, 2});

    std::string late;
    io->openChild("early")->openChild("child")->readValue("late", late);
    EXPECT_EQ(late, "written late");
    int i = 0;
    io->reopen(IndexedIO::Read, {"1999"})->readValue("i", i);
    EXPECT_EQ(i, 1999);
    early->readValue("1234", i);
    EXPECT_EQ(i, 1234);

    // Two handles of one directory see each other's writes.
    IndexedIOPtr again = io->openChild("early", IndexedIO::CreateIfMissing);
    again->writeValue("fromAgain", 5);
    early->readValue("fromAgain", i);
    EXPECT_EQ(i, 5);

    // A handle keeps the store alive.
    IndexedIOPtr kept = io->openChild("early")->openChild("child");
    io = nullptr;
    early = again = earlyChild = nullptr;
    kept->readValue("late", late);
    EXPECT_EQ(late, "written late");
    // The kept handle holds the whole store and not just its own branch: from it one can climb to
    // the root and go down into a sibling, with every other handle released.
    EXPECT_EQ(kept->openParent()->openParent()->openChild("1999")->directoryName(), "1999");
}

// Expects each operation on the handle to throw an IOException saying that the directory has been
// removed. The text matters, since a missing entry also throws an IOException and would otherwise
// pass for the right refusal. Call it only for a removed directory: on a live one the list would
// write and clear entries.
void expectRemoved(const IndexedIOPtr& handle)
{
    const std::vector<std::function<void()>> uses = {
        [&] { handle->containsEntry("x"); },
        [&] { handle->entryInfo("x"); },
        [&]
        {
            EntryIDList names;
            handle->listEntries(names);
        },
        [&]
        {
            EntryIDList path;
            handle->locationPath(path);
        },
        [&] { handle->directoryName(); },
        [&] { handle->openChild("x", IndexedIO::NullIfMissing); },
        [&] { handle->openChild("x", IndexedIO::CreateIfMissing); },
        [&] { handle->makeChild("x"); },
        [&] { handle->openParent(); },
        [&] { handle->writeValue("x", 1); },
        [&]
        {
            int v;
            handle->readValue("x", v);
        },
        [&] { handle->remove("x"); },
        [&] { handle->clearEntries(); },
    };
    for (std::size_t i = 0; i < uses.size(); ++i)
    {
        try
        {
            uses[i]();
            // ADD_FAILURE records the failure and goes on, so one use that does not throw does not
            // hide the others.
            ADD_FAILURE() << "use " << i << " of a removed directory did not throw";
        }
        catch (const IOException& e)
        {
            EXPECT_NE(std::string(e.what()).find("has been removed"), std::string::npos) << e.what();
        }
    }
}

TEST(MemoryIndexedIOTest, RemoveAndClearEntriesInvalidateHandlesBelow)
{
    MemoryIndexedIOPtr io = new MemoryIndexedIO;
    IndexedIOPtr a = io->makeChild("a");
    IndexedIOPtr b = a->makeChild("b");
    IndexedIOPtr c = b->makeChild("c");
    c->writeValue("deep", 1);
    a->writeValue("keep", 2);
    IndexedIOPtr sibling = io->makeChild("sibling");

    // Only "b" is named, but everything below it goes too, so the handle on "c" becomes invalid
    // along with it. The value "keep" beside it is untouched.
    a->remove("b");
    EXPECT_FALSE(a->containsEntry("b"));
    EXPECT_TRUE(a->containsEntry("keep"));
    expectRemoved(b);
    expectRemoved(c);

    // A new directory of the same name is a different directory.
    IndexedIOPtr newB = a->makeChild("b");
    EXPECT_FALSE(newB->containsEntry("c"));
    // The old handle belongs to the removed directory and not to the name, so it does not come
    // back to life when "b" is made again.
    expectRemoved(b);

    // Clearing reaches the whole tree below the handle: "a", the new "b" inside it and "sibling"
    // all become invalid, while the cleared directory itself survives.
    io->clearEntries();
    EntryIDList names;
    io->listEntries(names);
    EXPECT_TRUE(names.empty());
    expectRemoved(a);
    expectRemoved(newB);
    expectRemoved(sibling);
    // The root itself stays usable.
    io->writeValue("after", 3);
    EXPECT_TRUE(io->containsEntry("after"));

    // Values are removed too, and removing what is absent throws.
    io->remove("after");
    EXPECT_FALSE(io->containsEntry("after"));
    EXPECT_THROW(io->remove("after"), IOException);
    EXPECT_THROW(io->remove("never"), IOException);

    // Writing a value over a directory removes it as well.
    IndexedIOPtr d = io->makeChild("d");
    io->writeValue("d", 1.0f);
    expectRemoved(d);
}

TEST(MemoryIndexedIOTest, MakeChildOfAnExistingNameThrows)
{
    MemoryIndexedIOPtr io = new MemoryIndexedIO;
    io->makeChild("dir")->writeValue("inside", 1);
    io->writeValue("value", 1);
    // makeChild() is strict, unlike writeValue(), which replaces, and unlike openChild() with
    // CreateIfMissing, which opens what is there. After the refusal the old directory still has
    // its content and the value is still a value.
    EXPECT_THROW(io->makeChild("dir"), IOException);
    EXPECT_THROW(io->makeChild("value"), IOException);
    EXPECT_TRUE(io->openChild("dir")->containsEntry("inside"));
    EXPECT_EQ(io->entryInfo("value").entryType(), IndexedIO::ValueEntry);
}

TEST(MemoryIndexedIOTest, EntryInfo)
{
    MemoryIndexedIOPtr io = new MemoryIndexedIO;
    io->makeChild("dir");
    const IndexedIO::Entry dir = io->entryInfo("dir");
    EXPECT_EQ(dir.id(), "dir");
    EXPECT_EQ(dir.entryType(), IndexedIO::DirectoryEntry);
    // A directory carries no data, so its entry reports the invalid data type and an array length
    // of 0.
    EXPECT_EQ(dir.dataType(), IndexedIO::InvalidDataType);
    EXPECT_FALSE(dir.isArray());
    EXPECT_EQ(dir.arrayLength(), 0u);
    EXPECT_THROW(io->entryInfo("absent"), IOException);
}

TEST(MemoryIndexedIOTest, ReadsAreStrict)
{
    MemoryIndexedIOPtr io = new MemoryIndexedIO({"a", "b"});
    io->writeValue("scalar", 1.0f);
    io->writeArray("array", std::vector<float>{1, 2, 3});
    io->writeValue("text", std::string("x"));
    io->writeArray("bits", std::vector<bool>{true, false});
    io->makeChild("dir");

    // Each case makes one unsuitable read. The entry name is kept beside it because the error
    // message has to quote that name.
    struct Case
    {
        const char* label;
        const char* entry;
        std::function<void()> read;
    };
    const std::vector<Case> cases = {
        {"absent", "absent",
         [&]
         {
             float f;
             io->readValue("absent", f);
         }},
        {"directory as value", "dir",
         [&]
         {
             float f;
             io->readValue("dir", f);
         }},
        {"directory as array", "dir",
         [&]
         {
             std::vector<float> v;
             io->readArray("dir", v);
         }},
        {"float as int", "scalar",
         [&]
         {
             int i;
             io->readValue("scalar", i);
         }},
        {"float as double", "scalar",
         [&]
         {
             // No conversion takes place, not even a widening one: a stored float is readable only
             // as a float.
             double d;
             io->readValue("scalar", d);
         }},
        {"scalar as array", "scalar",
         [&]
         {
             std::vector<float> v;
             io->readArray("scalar", v);
         }},
        {"scalar into buffer", "scalar",
         [&]
         {
             // The buffer length of 1 would fit a single value, so the refusal comes from the
             // entry being a scalar and not from the size.
             float f[1];
             float* p = f;
             io->readArray("scalar", p, 1);
         }},
        {"array as scalar", "array",
         [&]
         {
             float f;
             io->readValue("array", f);
         }},
        {"array as int array", "array",
         [&]
         {
             std::vector<int> v;
             io->readArray("array", v);
         }},
        {"array into short buffer", "array",
         [&]
         {
             float f[2];
             float* p = f;
             io->readArray("array", p, 2);
         }},
        {"array into long buffer", "array",
         [&]
         {
             // The length has to match exactly. A buffer of four for three elements is refused
             // just like the buffer of two above.
             float f[4];
             float* p = f;
             io->readArray("array", p, 4);
         }},
        {"string as interned", "text",
         [&]
         {
             // A std::string and an InternedString are separate stored types, although both hold
             // text.
             InternedString s;
             io->readValue("text", s);
         }},
        {"string as string array", "text",
         [&]
         {
             std::vector<std::string> v;
             io->readArray("text", v);
         }},
        {"bits as uchar array", "bits",
         [&]
         {
             // An array of bools keeps a type of its own and cannot be read as bytes; the next
             // case shows that the reverse direction fails for floats too.
             std::vector<unsigned char> v;
             io->readArray("bits", v);
         }},
        {"float array as bits", "array",
         [&]
         {
             std::vector<bool> v;
             io->readArray("array", v);
         }},
        {"scalar as bits", "scalar",
         [&]
         {
             std::vector<bool> v;
             io->readArray("scalar", v);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        try
        {
            c.read();
            ADD_FAILURE() << "no exception";
        }
        catch (const IOException& e)
        {
            const std::string message = e.what();
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the message begins with the class name.
            EXPECT_EQ(message.rfind("MemoryIndexedIO::", 0), 0u) << message;
            EXPECT_NE(message.find("\"" + std::string(c.entry) + "\""), std::string::npos) << message;
        }
    }

    // A failed read leaves the caller's buffer alone.
    float buffer[2] = {7, 8};
    float* p = buffer;
    // The stored array has three elements. Copying the two that fit before throwing would
    // overwrite 7 and 8, so the length check must come first.
    EXPECT_THROW(io->readArray("array", p, 2), IOException);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(buffer[1], 8);
}

TEST(MemoryIndexedIOTest, RunTimeType)
{
    MemoryIndexedIOPtr io = new MemoryIndexedIO;
    EXPECT_EQ(io->typeId(), MemoryIndexedIOTypeId);
    EXPECT_STREQ(io->typeName(), "MemoryIndexedIO");
    EXPECT_TRUE(io->isInstanceOf(IndexedIOTypeId));
    // openChild() returns the interface type; the cast shows that the child is a memory store as
    // well.
    EXPECT_TRUE(runTimeCast<MemoryIndexedIO>(io->openChild("c", IndexedIO::CreateIfMissing)));
    EXPECT_TRUE(RunTimeTyped::inheritsFrom(MemoryIndexedIOTypeId, IndexedIOTypeId));
    EXPECT_NO_THROW(io->flush());
}

// Eight threads read through handles they share while a ninth keeps writing to another directory
// of the same store. Readers compare everything with values they can compute themselves, so a torn
// or misplaced read is counted as a failure.
TEST(MemoryIndexedIOTest, ThreadsReadThroughSharedHandles)
{
    constexpr int numDirectories = 32;
    constexpr int numValues = 16;
    MemoryIndexedIOPtr writer = new MemoryIndexedIO;
    for (int d = 0; d < numDirectories; ++d)
    {
        IndexedIOPtr directory = writer->makeChild(InternedString(d));
        for (int v = 0; v < numValues; ++v)
        {
            // The numbers tell where they belong: directory 3, value 7 holds 3007, and its array
            // has 8 elements that are all 10. A read that lands in the wrong directory or entry
            // therefore shows.
            directory->writeValue(InternedString(v), d * 1000 + v);
            directory->writeArray(InternedString("array" + std::to_string(v)),
                                  std::vector<int>(v + 1, d + v));
        }
    }
    IndexedIOPtr reader = writer->reopen(IndexedIO::Read);
    std::vector<IndexedIOPtr> shared;
    for (int d = 0; d < numDirectories; ++d)
    {
        shared.push_back(reader->openChild(InternedString(d)));
    }

    std::atomic<int> failures(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        // The thread number is captured by value because the loop changes it while the threads
        // run. Everything else is captured by reference and outlives the threads, which are joined
        // before the test ends.
        threads.emplace_back(
            [&, t]
            {
                // Seeding with the thread number gives each thread a different sequence that is
                // the same in every run.
                std::mt19937 random(t);
                for (int i = 0; i < 2000; ++i)
                {
                    const int d = int(random() % numDirectories);
                    const int v = int(random() % numValues);
                    const IndexedIOPtr& directory = shared[d];
                    // No stored value is negative, so -1 cannot pass for a successful read.
                    int value = -1;
                    directory->readValue(InternedString(v), value);
                    std::vector<int> array;
                    // This opens a new handle each time, whereas the value above comes through a
                    // long-lived one shared by all threads; both ways are exercised together.
                    reader->openChild(InternedString(d))
                        ->readArray(InternedString("array" + std::to_string(v)), array);
                    EntryIDList names;
                    directory->listEntries(names, IndexedIO::ValueEntry);
                    // Arrays are listed as values too, so a directory has 32 names: 16 single
                    // values and 16 arrays.
                    if (value != d * 1000 + v || array != std::vector<int>(v + 1, d + v) ||
                        names.size() != std::size_t(2 * numValues))
                    {
                        ++failures;
                    }
                }
            });
    }
    // A writer in another directory at the same time is serialised, not a corruption.
    threads.emplace_back(
        [&]
        {
            // The directory is added to the same root the readers are searching, so the root's
            // entries change during their lookups as well.
            IndexedIOPtr scratch = writer->makeChild("scratch");
            for (int i = 0; i < 2000; ++i)
            {
                // Only 50 names are used, so in each round of 100 writes the first 50 create
                // entries and the next 50 replace them. The clearing that follows empties the
                // directory for the next round.
                scratch->writeValue(InternedString(i % 50), i);
                if (i % 100 == 99)
                {
                    scratch->clearEntries();
                }
            }
        });
    for (std::thread& thread : threads)
    {
        // Joining comes before the counter is read, so the total is final, and a std::thread
        // destroyed while still joinable would end the program.
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
