#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>

using namespace Zedra;

namespace
{

using EntryIDList = IndexedIO::EntryIDList;

// Bit-exact, so that NaN, -0 and half patterns are compared as stored.
template <typename T> bool sameValue(const T& a, const T& b)
{
    if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, half>)
    {
        return std::memcmp(&a, &b, sizeof(T)) == 0;
    }
    else
    {
        return a == b;
    }
}

template <typename T> bool sameValues(const std::vector<T>& a, const std::vector<T>& b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (!sameValue(a[i], b[i]))
        {
            return false;
        }
    }
    return true;
}

// One row of the round trip: writes one entry "v" and checks everything a reader sees of it.
struct RoundTripCase
{
    std::string label;
    std::function<void(IndexedIO&)> write;
    std::function<void(const IndexedIO&)> check;
};

void checkInfo(const IndexedIO& io, IndexedIO::DataType type, bool isArray, std::uint64_t length)
{
    const IndexedIO::Entry entry = io.entryInfo("v");
    EXPECT_EQ(entry.id(), "v");
    EXPECT_EQ(entry.entryType(), IndexedIO::ValueEntry);
    EXPECT_EQ(entry.dataType(), type);
    EXPECT_EQ(entry.isArray(), isArray);
    EXPECT_EQ(entry.arrayLength(), length);
}

template <typename T> RoundTripCase scalarCase(const std::string& label, T value)
{
    return {label, [value](IndexedIO& io) { io.writeValue("v", value); },
            [value](const IndexedIO& io)
            {
                checkInfo(io, IndexedIO::dataTypeOf<T>(), false, 0);
                T read{};
                io.readValue("v", read);
                EXPECT_TRUE(sameValue(read, value));
            }};
}

template <typename T> RoundTripCase arrayCase(const std::string& label, std::vector<T> values)
{
    return {label, [values](IndexedIO& io) { io.writeArray("v", values); },
            [values](const IndexedIO& io)
            {
                checkInfo(io, IndexedIO::dataTypeOf<T>(), true, values.size());
                std::vector<T> read(3);
                io.readArray("v", read);
                EXPECT_TRUE(sameValues(read, values));

                // Into the caller's buffer, and into a new one.
                std::vector<T> buffer(values.size() + 1);
                T* into = buffer.data();
                io.readArray("v", into, values.size());
                EXPECT_TRUE(sameValues(std::vector<T>(buffer.begin(), buffer.end() - 1), values));
                T* fresh = nullptr;
                io.readArray("v", fresh, values.size());
                ASSERT_NE(fresh, nullptr);
                EXPECT_TRUE(sameValues(std::vector<T>(fresh, fresh + values.size()), values));
                delete[] fresh;
            }};
}

RoundTripCase boolCase(std::size_t length)
{
    std::vector<bool> values(length);
    for (std::size_t i = 0; i < length; ++i)
    {
        values[i] = (i * 7 + i / 3) % 5 < 2;
    }
    return {"bool[" + std::to_string(length) + "]", [values](IndexedIO& io) { io.writeArray("v", values); },
            [values](const IndexedIO& io)
            {
                checkInfo(io, IndexedIO::Bool, true, values.size());
                std::vector<bool> read(5, true);
                io.readArray("v", read);
                EXPECT_EQ(read, values);
            }};
}

std::vector<RoundTripCase> roundTripCases()
{
    using namespace std::string_literals;
    const std::string withZeros = "a\0b\0\0c"s;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {
        scalarCase("float", -0.0f),
        scalarCase("float NaN", nan),
        scalarCase("double", 1.0 / 3.0),
        scalarCase("half", half(0.1f)),
        scalarCase("int", std::numeric_limits<int>::min()),
        scalarCase("unsigned int", std::numeric_limits<unsigned int>::max()),
        scalarCase("char", char(-7)),
        scalarCase("unsigned char", (unsigned char)(250)),
        scalarCase("short", short(-32768)),
        scalarCase("unsigned short", (unsigned short)(65535)),
        scalarCase("int64", std::numeric_limits<std::int64_t>::min()),
        scalarCase("uint64", std::numeric_limits<std::uint64_t>::max()),
        scalarCase("string", "text"s),
        scalarCase("empty string", ""s),
        scalarCase("string with zero bytes", withZeros),
        scalarCase("interned string", InternedString("sceneInterface:link.fileName")),
        scalarCase("interned string with zero bytes", InternedString(withZeros)),
        arrayCase("float[]", std::vector<float>{1.5f, nan, -0.0f, std::numeric_limits<float>::infinity()}),
        arrayCase("empty float[]", std::vector<float>{}),
        arrayCase("double[]", std::vector<double>{0.0, -1e300, 5e-324}),
        arrayCase("half[]", std::vector<half>{half(1.0f), half(-2.5f), half(65504.0f)}),
        arrayCase("int[]", std::vector<int>{0, -1, std::numeric_limits<int>::max()}),
        arrayCase("empty int[]", std::vector<int>{}),
        arrayCase("unsigned int[]", std::vector<unsigned int>{1u, 0xffffffffu}),
        arrayCase("char[]", std::vector<char>{'a', '\0', char(-128)}),
        arrayCase("unsigned char[]", std::vector<unsigned char>{0, 255, 17}),
        arrayCase("short[]", std::vector<short>{-1, 2, 300}),
        arrayCase("unsigned short[]", std::vector<unsigned short>{1, 65535}),
        arrayCase("int64[]", std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max(), -5}),
        arrayCase("uint64[]", std::vector<std::uint64_t>{0, std::numeric_limits<std::uint64_t>::max()}),
        arrayCase("string[]", std::vector<std::string>{"one", "", withZeros, std::string(1000, 'x')}),
        arrayCase("empty string[]", std::vector<std::string>{}),
        arrayCase("interned string[]",
                  std::vector<InternedString>{"ObjectType:MeshPrimitive", "", withZeros}),
        arrayCase("empty interned string[]", std::vector<InternedString>{}),
        boolCase(0),
        boolCase(1),
        boolCase(8),
        boolCase(9),
        boolCase(1000),
    };
}

TEST(MemoryIndexedIOTest, EveryTypeRoundTripsInEveryMode)
{
    for (const RoundTripCase& c : roundTripCases())
    {
        for (const IndexedIO::OpenMode mode : {IndexedIO::Write, IndexedIO::Append})
        {
            SCOPED_TRACE(c.label + (mode == IndexedIO::Write ? " (write)" : " (append)"));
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
    EXPECT_FALSE(io->openChild("d", IndexedIO::NullIfMissing));
}

TEST(MemoryIndexedIOTest, MissingBehavioursInEveryMode)
{
    enum Existing
    {
        Absent,
        Directory,
        Value
    };
    enum Outcome
    {
        Opens,
        Null,
        Created,
        Throws
    };
    struct Case
    {
        IndexedIO::OpenMode mode;
        IndexedIO::MissingBehaviour missing;
        Existing existing;
        Outcome outcome;
    };
    const IndexedIO::OpenMode R = IndexedIO::Read, W = IndexedIO::Write, A = IndexedIO::Append;
    const IndexedIO::MissingBehaviour T = IndexedIO::ThrowIfMissing, N = IndexedIO::NullIfMissing,
                                      C = IndexedIO::CreateIfMissing;
    const std::vector<Case> cases = {
        {R, T, Directory, Opens}, {R, N, Directory, Opens}, {R, C, Directory, Throws},
        {R, T, Absent, Throws},   {R, N, Absent, Null},     {R, C, Absent, Throws},
        {R, T, Value, Throws},    {R, N, Value, Null},      {R, C, Value, Throws},
        {W, T, Directory, Opens}, {W, N, Directory, Opens}, {W, C, Directory, Opens},
        {W, T, Absent, Throws},   {W, N, Absent, Null},     {W, C, Absent, Created},
        {W, T, Value, Throws},    {W, N, Value, Null},      {W, C, Value, Throws},
        {A, T, Directory, Opens}, {A, N, Directory, Opens}, {A, C, Directory, Opens},
        {A, T, Absent, Throws},   {A, N, Absent, Null},     {A, C, Absent, Created},
        {A, T, Value, Throws},    {A, N, Value, Null},      {A, C, Value, Throws},
    };
    for (const Case& c : cases)
    {
        for (const bool throughConst : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " missing " << c.missing << " existing "
                                              << c.existing << (throughConst ? " const" : ""));
            MemoryIndexedIOPtr writer = new MemoryIndexedIO;
            writer->makeChild("dir")->writeValue("marker", 1);
            writer->writeValue("value", 2);
            IndexedIOPtr io = writer->reopen(c.mode);
            const IndexedIO::EntryID name = c.existing == Absent      ? "absent"
                                            : c.existing == Directory ? "dir"
                                                                      : "value";

            const auto open = [&]() -> ConstIndexedIOPtr
            {
                if (throughConst)
                {
                    return static_cast<const IndexedIO&>(*io).openChild(name, c.missing);
                }
                return io->openChild(name, c.missing);
            };
            if (c.outcome == Throws)
            {
                EXPECT_THROW(open(), IOException);
                EXPECT_EQ(io->containsEntry(name), c.existing != Absent);
                continue;
            }
            ConstIndexedIOPtr child = open();
            if (c.outcome == Null)
            {
                EXPECT_FALSE(child);
                continue;
            }
            ASSERT_TRUE(child);
            EXPECT_EQ(child->directoryName(), name);
            EXPECT_EQ(child->accessMode(), c.mode);
            EXPECT_EQ(child->containsEntry("marker"), c.outcome == Opens);
            EXPECT_EQ(io->entryInfo(name).entryType(), IndexedIO::DirectoryEntry);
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
    IndexedIOPtr child = reader->openChild("dir");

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
    EntryIDList names;
    reader->listEntries(names);
    EXPECT_EQ(names, (EntryIDList{"dir", "value"}));
    int value = 0;
    reader->readValue("value", value);
    EXPECT_EQ(value, 1);

    // A Read handle on a new store sees only the root.
    EXPECT_NO_THROW(MemoryIndexedIO(IndexedIO::rootPath, IndexedIO::Read));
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
    EXPECT_THROW(io->reopen(IndexedIO::Read | IndexedIO::Append), IOException);
}

TEST(MemoryIndexedIOTest, ListingsFilterAndComeInByteOrder)
{
    using namespace std::string_literals;
    MemoryIndexedIOPtr io = new MemoryIndexedIO;
    // Made out of order; "\xe9" must sort after ASCII (unsigned bytes), "a" before "a\0b" before "ab".
    const EntryIDList directories = {"\xe9t\xe9", "a\0b"s, "B", "zz"};
    const EntryIDList values = {"ab", "a", "Z", "10", "9"};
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

    EntryIDList names = {"stale"};
    io->listEntries(names);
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
    const EntryIDList names = {"sceneInterface:link.fileName", "a.b", "p/q", " blank name ", "/", ".", ".."};
    for (const IndexedIO::EntryID& name : names)
    {
        SCOPED_TRACE(name.string());
        IndexedIOPtr child = io->makeChild(name);
        child->writeValue(name, name);
        EntryIDList path;
        child->locationPath(path);
        EXPECT_EQ(path, EntryIDList{name});
        EXPECT_EQ(child->directoryName(), name);
        IndexedIO::EntryID read;
        io->openChild(name)->readValue(name, read);
        EXPECT_EQ(read, name);
    }
    EXPECT_FALSE(io->containsEntry("p"));
    EXPECT_FALSE(io->containsEntry("a"));
    EXPECT_FALSE(io->openChild("p", IndexedIO::NullIfMissing));
    // An empty name cannot be made.
    EXPECT_THROW(io->makeChild(""), IOException);
    EXPECT_THROW(io->writeValue("", 1), IOException);
    EXPECT_THROW(io->openChild("", IndexedIO::CreateIfMissing), IOException);
    EXPECT_FALSE(io->containsEntry(""));
}

TEST(MemoryIndexedIOTest, LocationNameAndParentAtTheRootAndBelow)
{
    MemoryIndexedIOPtr root = new MemoryIndexedIO;
    EntryIDList path = {"stale"};
    root->locationPath(path);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(root->directoryName(), IndexedIO::rootName);
    EXPECT_THROW(root->openParent(), IOException);
    EXPECT_THROW(static_cast<const IndexedIO&>(*root).openParent(), IOException);

    IndexedIOPtr b = root->makeChild("a")->makeChild("b");
    b->locationPath(path);
    EXPECT_EQ(path, (EntryIDList{"a", "b"}));
    EXPECT_EQ(b->directoryName(), "b");
    IndexedIOPtr a = b->openParent();
    EXPECT_EQ(a->directoryName(), "a");
    ConstIndexedIOPtr top = static_cast<const IndexedIO&>(*a).openParent();
    EXPECT_EQ(top->directoryName(), IndexedIO::rootName);
    top->locationPath(path);
    EXPECT_TRUE(path.empty());

    // A store opened below its root still sees, and can climb to, the root.
    MemoryIndexedIOPtr nested = new MemoryIndexedIO({"x", "y"}, IndexedIO::Append);
    nested->locationPath(path);
    EXPECT_EQ(path, (EntryIDList{"x", "y"}));
    EXPECT_EQ(nested->directoryName(), "y");
    EXPECT_EQ(nested->openParent()->openParent()->directoryName(), IndexedIO::rootName);
    EXPECT_EQ(nested->accessMode(), IndexedIO::Append);
}

TEST(MemoryIndexedIOTest, HandlesStayUsableWhileTheTreeGrows)
{
    MemoryIndexedIOPtr io = new MemoryIndexedIO;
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
    EXPECT_EQ(kept->openParent()->openParent()->openChild("1999")->directoryName(), "1999");
}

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

    a->remove("b");
    EXPECT_FALSE(a->containsEntry("b"));
    EXPECT_TRUE(a->containsEntry("keep"));
    expectRemoved(b);
    expectRemoved(c);

    // A new directory of the same name is a different directory.
    IndexedIOPtr newB = a->makeChild("b");
    EXPECT_FALSE(newB->containsEntry("c"));
    expectRemoved(b);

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
             float f[4];
             float* p = f;
             io->readArray("array", p, 4);
         }},
        {"string as interned", "text",
         [&]
         {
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
            EXPECT_EQ(message.rfind("MemoryIndexedIO::", 0), 0u) << message;
            EXPECT_NE(message.find("\"" + std::string(c.entry) + "\""), std::string::npos) << message;
        }
    }

    // A failed read leaves the caller's buffer alone.
    float buffer[2] = {7, 8};
    float* p = buffer;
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
    EXPECT_TRUE(runTimeCast<MemoryIndexedIO>(io->openChild("c", IndexedIO::CreateIfMissing)));
    EXPECT_TRUE(RunTimeTyped::inheritsFrom(MemoryIndexedIOTypeId, IndexedIOTypeId));
    EXPECT_NO_THROW(io->flush());
}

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
        threads.emplace_back(
            [&, t]
            {
                std::mt19937 random(t);
                for (int i = 0; i < 2000; ++i)
                {
                    const int d = int(random() % numDirectories);
                    const int v = int(random() % numValues);
                    const IndexedIOPtr& directory = shared[d];
                    int value = -1;
                    directory->readValue(InternedString(v), value);
                    std::vector<int> array;
                    reader->openChild(InternedString(d))
                        ->readArray(InternedString("array" + std::to_string(v)), array);
                    EntryIDList names;
                    directory->listEntries(names, IndexedIO::ValueEntry);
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
            IndexedIOPtr scratch = writer->makeChild("scratch");
            for (int i = 0; i < 2000; ++i)
            {
                scratch->writeValue(InternedString(i % 50), i);
                if (i % 100 == 99)
                {
                    scratch->clearEntries();
                }
            }
        });
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
