/*
 * Checks how IndexedIO picks a store from a file extension, and how vectors of bool reach that
 * store. The registry tests register a creator that notes its arguments in a global and builds a
 * memory store, then call create and compare the notes. The fixture clears the notes and registers
 * the creator again before each test, since nothing here removes a registration. The bool test
 * uses a subclass that copies the raw bytes on their way into the memory store, then reads the
 * array back.
 */
#include "Zedra/IndexedIO.h"
#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Zedra;

namespace
{

// Arguments of the latest testCreator call; count tells a call that never happened from one that
// repeated the same values.
struct CreatorCall
{
    std::string path;
    IndexedIO::EntryIDList root;
    IndexedIO::OpenMode mode = 0;
    int count = 0;
};

CreatorCall g_lastCall;

IndexedIOPtr testCreator(const std::string& path, const IndexedIO::EntryIDList& root,
                         IndexedIO::OpenMode mode, const CompoundData*)
{
    g_lastCall.path = path;
    g_lastCall.root = root;
    g_lastCall.mode = mode;
    ++g_lastCall.count;
    return new MemoryIndexedIO(root, mode);
}

class IndexedIORegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_lastCall = CreatorCall();
        IndexedIO::registerCreator(".ziotest", testCreator);
    }
};

TEST_F(IndexedIORegistryTest, CreateMatchesTheLowerCasedExtensionAndPassesThePathUnchanged)
{
    const IndexedIO::EntryIDList root = {"a", "b"};
    // Dots in a directory name or earlier in the file name must not be taken for the extension:
    // two.dots.ziotest is looked up as .ziotest.
    for (const std::string path : {"x.ziotest", "x.ZIOTEST", "/some.dir/x.ZioTest", "two.dots.ziotest"})
    {
        SCOPED_TRACE(path);
        // SetUp runs once per test, not once per path, so each call is measured against the count
        // before it.
        const int before = g_lastCall.count;
        IndexedIOPtr io = IndexedIO::create(path, root, IndexedIO::Write);
        ASSERT_TRUE(io);
        EXPECT_EQ(g_lastCall.count, before + 1);
        EXPECT_EQ(g_lastCall.path, path);
        EXPECT_EQ(g_lastCall.root, root);
        EXPECT_EQ(g_lastCall.mode, IndexedIO::Write);
        IndexedIO::EntryIDList location;
        io->locationPath(location);
        EXPECT_EQ(location, root);
    }
}

TEST_F(IndexedIORegistryTest, UnknownOrMissingExtensionsThrowWithThePath)
{
    // In dir.ziotest/noextension the registered suffix belongs to the directory, and in
    // x.ziotest.bak the last suffix is .bak, so neither may reach testCreator.
    for (const std::string path :
         {"x.unknownext", "noextension", "dir.ziotest/noextension", "x.ziotest.bak", ""})
    {
        SCOPED_TRACE(path);
        try
        {
            IndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read);
            // FAIL returns from the test, so the remaining paths are not tried after a missing
            // exception.
            FAIL() << "no exception";
        }
        catch (const IOException& e)
        {
            EXPECT_NE(std::string(e.what()).find("IndexedIO::create : "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("\"" + path + "\""), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(g_lastCall.count, 0);
}

TEST_F(IndexedIORegistryTest, RegistrationLowerCasesReplacesAndIsListed)
{
    // The lambda below refers to this local, so it must leave the registry before the test
    // returns; registering testCreator for the same extension does that.
    int second = 0;
    IndexedIO::registerCreator(".ZIOTEST2",
                               [&second](const std::string&, const IndexedIO::EntryIDList& root,
                                         IndexedIO::OpenMode mode, const CompoundData*)
                               {
                                   ++second;
                                   return IndexedIOPtr(new MemoryIndexedIO(root, mode));
                               });
    IndexedIO::create("file.ziotest2", IndexedIO::rootPath, IndexedIO::Write);
    EXPECT_EQ(second, 1);

    // The seeded entry shows that the list is replaced, not appended to.
    std::vector<std::string> extensions = {"stale"};
    IndexedIO::supportedExtensions(extensions);
    EXPECT_TRUE(std::is_sorted(extensions.begin(), extensions.end()));
    EXPECT_EQ(std::count(extensions.begin(), extensions.end(), ".ziotest"), 1);
    EXPECT_EQ(std::count(extensions.begin(), extensions.end(), ".ziotest2"), 1);
    EXPECT_EQ(std::count(extensions.begin(), extensions.end(), "stale"), 0);

    // Registering again replaces the creator.
    IndexedIO::registerCreator(".ziotest2", testCreator);
    // second staying at 1 while testCreator's count goes from 0 to 1 shows that only the new
    // creator ran.
    IndexedIO::create("file.ZIOTEST2", IndexedIO::rootPath, IndexedIO::Write);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(g_lastCall.count, 1);
}

TEST_F(IndexedIORegistryTest, BadRegistrationsAndNullHandlesAreRefused)
{
    for (const std::string extension : {"", ".", "zio", ".a/b", ".a.b"})
    {
        EXPECT_THROW(IndexedIO::registerCreator(extension, testCreator), InvalidArgumentException)
            << extension;
    }
    EXPECT_THROW(IndexedIO::registerCreator(".ziotest3", IndexedIO::CreatorFn()), InvalidArgumentException);

    // A creator that yields a null handle must surface as an IOException from create, so callers
    // need not test the result.
    IndexedIO::registerCreator(".ziotestnull",
                               [](const std::string&, const IndexedIO::EntryIDList&, IndexedIO::OpenMode,
                                  const CompoundData*) { return nullptr; });
    EXPECT_THROW(IndexedIO::create("x.ziotestnull", IndexedIO::rootPath, IndexedIO::Read), IOException);
}

TEST(IndexedIOTest, RootNameAndPath)
{
    EXPECT_EQ(IndexedIO::rootName, "/");
    EXPECT_TRUE(IndexedIO::rootPath.empty());
    EXPECT_TRUE(RunTimeTyped::inheritsFrom(IndexedIOTypeId, RunTimeTypedTypeId));
    EXPECT_STREQ(RunTimeTyped::typeNameFromTypeId(IndexedIOTypeId), "IndexedIO");
}

// Sees the bytes the bool-vector front end hands to the store.
class RecordingIndexedIO : public MemoryIndexedIO
{
public:
    std::vector<unsigned char> bytes;
    std::size_t count = 0;
    DataType type = InvalidDataType;

protected:
    void writeRaw(const EntryID& name, DataType dataType, const void* data, std::size_t n,
                  bool isArray) override
    {
        type = dataType;
        count = n;
        const auto* begin = static_cast<const unsigned char*>(data);
        // For Bool, n counts bits, so the byte length rounds up: 10 bits give (10 + 7) / 8 = 2
        // bytes. Other types record no bytes, because n is not their size in bytes.
        bytes.assign(begin, begin + (dataType == Bool ? (n + 7) / 8 : 0));
        MemoryIndexedIO::writeRaw(name, dataType, data, n, isArray);
    }
};

TEST(IndexedIOTest, BoolVectorsArePackedLowBitFirst)
{
    boost::intrusive_ptr<RecordingIndexedIO> io = new RecordingIndexedIO;
    // Bits 0 and 7 give 0x01 + 0x80 = 0x81 in the first byte; bit 9 is bit 1 of the second byte,
    // giving 0x02.
    const std::vector<bool> bits = {true, false, false, false, false, false, false, true, false, true};
    io->writeArray("bits", bits);
    EXPECT_EQ(io->type, IndexedIO::Bool);
    EXPECT_EQ(io->count, bits.size());
    EXPECT_EQ(io->bytes, (std::vector<unsigned char>{0x81, 0x02}));

    const IndexedIO::Entry entry = io->entryInfo("bits");
    EXPECT_EQ(entry.dataType(), IndexedIO::Bool);
    EXPECT_TRUE(entry.isArray());
    EXPECT_EQ(entry.arrayLength(), bits.size());

    // The old element must go, and exactly 10 values must come back, not the 16 that two bytes
    // could hold.
    std::vector<bool> read = {true};
    io->readArray("bits", read);
    EXPECT_EQ(read, bits);
}

} // namespace
