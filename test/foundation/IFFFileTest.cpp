/*
 * Runs IFFFile over a small byte image: the walk through nested groups, reads that disagree with a
 * chunk's size, and files that are cut short or carry bad sizes. The fixture writes bytes to a
 * temporary directory and can install a handler that records logged messages. A read of the wrong
 * size is logged and zero-filled, or refused in the counted form, whereas a damaged structure
 * throws from the constructor. The error tests alter copies of the same image, so their offsets
 * depend on its exact layout.
 */
#include "support/TemporaryFiles.h"

#include "Zedra/Exception.h"
#include "Zedra/IFFFile.h"
#include "Zedra/MessageHandler.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Zedra;
using ZedraTestSupport::TemporaryDirectory;
using ZedraTestSupport::writeFileBytes;

namespace
{

// Written out by hand, so that no builder shares a mistake with the reader:
//   FOR4 CACH { "ODD " (3 bytes and a pad byte), STIM 500 }
//   FOR4 MYCH { FOR4 INNR { DBLA 1.0, -2.0 }, TEXT "ab" padded with NULs }
// clang-format off
const std::vector<unsigned char> g_file = {
    'F', 'O', 'R', '4', 0, 0, 0, 28, 'C', 'A', 'C', 'H',
        'O', 'D', 'D', ' ', 0, 0, 0, 3, 'x', 'y', 'z', 0,
        'S', 'T', 'I', 'M', 0, 0, 0, 4, 0, 0, 0x01, 0xf4,
    'F', 'O', 'R', '4', 0, 0, 0, 56, 'M', 'Y', 'C', 'H',
        'F', 'O', 'R', '4', 0, 0, 0, 28, 'I', 'N', 'N', 'R',
            'D', 'B', 'L', 'A', 0, 0, 0, 16,
                0x3f, 0xf0, 0, 0, 0, 0, 0, 0,
                0xc0, 0x00, 0, 0, 0, 0, 0, 0,
        'T', 'E', 'X', 'T', 0, 0, 0, 8, 'a', 'b', 0, 0, 0, 0, 0, 0,
};
// clang-format on

class IFFFileTest : public ::testing::Test
{
protected:
    std::string write(const std::vector<unsigned char>& bytes, const std::string& name = "cache.mc")
    {
        const std::string path = m_directory.file(name);
        writeFileBytes(path, bytes);
        return path;
    }

    // Recording starts here, so call it after the steps whose messages don't matter. A second call
    // replaces the handler and ends the life of the one returned before.
    CapturingMessageHandler& capture()
    {
        m_messages = std::make_shared<CapturingMessageHandler>();
        m_scope = std::make_unique<MessageHandler::Scope>(m_messages);
        return *m_messages;
    }

    // Members are destroyed in reverse order, so the handler scope ends before the messages and
    // the directory go.
    TemporaryDirectory m_directory;
    std::shared_ptr<CapturingMessageHandler> m_messages;
    std::unique_ptr<MessageHandler::Scope> m_scope;
};

// Children lie next to each other in memory, so pointer subtraction counts them and adding 1 steps
// to the next sibling. A chunk without children gives 0.
size_t childCount(const IFFFile::Chunk* chunk)
{
    return size_t(chunk->childrenEnd() - chunk->childrenBegin());
}

} // namespace

TEST(IFFFileTagTest, IdsAndNames)
{
    const IFFFile::Tag tag("CACH");
    // The first character is the most significant byte: C is 0x43, A is 0x41 and H is 0x48.
    EXPECT_EQ(tag.id(), 0x43414348u);
    EXPECT_EQ(tag.name(), "CACH");
    EXPECT_EQ(IFFFile::Tag(0x4d594348u).name(), "MYCH");
    EXPECT_EQ(IFFFile::Tag("MYCH"), IFFFile::Tag(0x4d594348u));
    EXPECT_NE(IFFFile::Tag("MYCH"), tag);
    EXPECT_THROW(IFFFile::Tag("ABC"), InvalidArgumentException);
    EXPECT_THROW(IFFFile::Tag("ABCDE"), InvalidArgumentException);
}

TEST_F(IFFFileTest, WalksGroupsInFileOrder)
{
    IFFFilePtr file = new IFFFile(write(g_file));
    const IFFFile::Chunk* root = file->root();
    EXPECT_TRUE(root->isGroup());
    ASSERT_EQ(childCount(root), 2u);

    const IFFFile::Chunk* cache = root->childrenBegin();
    EXPECT_TRUE(cache->isGroup());
    EXPECT_EQ(cache->type(), IFFFile::Tag("FOR4"));
    EXPECT_EQ(cache->groupName(), IFFFile::Tag("CACH"));
    // A group's size includes its type tag: 4 bytes for CACH, 12 for "ODD " with its pad byte and
    // 12 for STIM. Its data position is that of the tag, right after the 8-byte header.
    EXPECT_EQ(cache->dataSize(), 28u);
    EXPECT_EQ(cache->dataPosition(), 8u);
    ASSERT_EQ(childCount(cache), 2u);

    const IFFFile::Chunk* odd = cache->childrenBegin();
    EXPECT_FALSE(odd->isGroup());
    EXPECT_EQ(odd->type().name(), "ODD ");
    EXPECT_EQ(odd->groupName(), IFFFile::Tag());
    EXPECT_EQ(odd->dataSize(), 3u);
    EXPECT_EQ(odd->dataPosition(), 20u);
    EXPECT_EQ(childCount(odd), 0u);
    std::string text;
    odd->read(text);
    EXPECT_EQ(text, "xyz");
    // The pad byte is skipped: the next chunk starts on the 4-byte boundary.
    int start = 0;
    (odd + 1)->read(start);
    EXPECT_EQ(start, 500);

    const IFFFile::Chunk* frame = cache + 1;
    EXPECT_EQ(frame->groupName().name(), "MYCH");
    ASSERT_EQ(childCount(frame), 2u);
    const IFFFile::Chunk* inner = frame->childrenBegin();
    EXPECT_EQ(inner->groupName().name(), "INNR");
    ASSERT_EQ(childCount(inner), 1u);
    std::vector<double> values(2);
    inner->childrenBegin()->read(values);
    EXPECT_EQ(values, (std::vector<double>{1.0, -2.0}));
    (inner + 1)->read(text);
    // The chunk is 8 bytes long; the NULs that pad it do not reach the string.
    EXPECT_EQ(text, "ab");
}

TEST_F(IFFFileTest, SizeErrorsAreLoggedAndReadsStayInTheChunk)
{
    IFFFilePtr file = new IFFFile(write(g_file));
    const IFFFile::Chunk* cache = file->root()->childrenBegin();
    const IFFFile::Chunk* odd = cache->childrenBegin();
    const IFFFile::Chunk* doubles = (cache + 1)->childrenBegin()->childrenBegin();
    auto& messages = capture();

    int value = -1;
    odd->read(value);
    // A chunk too short for one value gives 0, neither the old -1 nor a number made from its three
    // bytes.
    EXPECT_EQ(value, 0);

    std::vector<double> three(3, 9.0);
    doubles->read(three);
    EXPECT_EQ(three, (std::vector<double>{1.0, -2.0, 0.0}));

    std::vector<Imath::V3d> vectors(1, Imath::V3d(9));
    doubles->read(vectors);
    EXPECT_EQ(vectors[0], Imath::V3d(1, -2, 0));

    std::vector<Imath::V3f> floatVectors(2, Imath::V3f(9));
    doubles->read(floatVectors);
    // The 16 bytes hold four of the six floats. The fourth is the all-zero low half of -2.0 and
    // the last two lie beyond the chunk, so the second vector is zero throughout.
    EXPECT_EQ(floatVectors[1], Imath::V3f(0));

    // The counted forms allocate nothing the chunk cannot fill.
    std::vector<double> counted = {5.0};
    EXPECT_FALSE(doubles->read(counted, 3));
    EXPECT_TRUE(counted.empty());
    EXPECT_FALSE(doubles->read(counted, -1));
    // 2^60 values of 8 bytes make 2^63 bytes, one more than a signed 64-bit size can hold, so a
    // size check by plain multiplication would overflow.
    EXPECT_FALSE(doubles->read(counted, std::int64_t(1) << 60));
    // Asking for less than the chunk holds succeeds but is still logged. The exact count of 2
    // below adds no message, which the comparison of the whole list confirms.
    EXPECT_TRUE(doubles->read(counted, 1));
    EXPECT_EQ(counted, std::vector<double>{1.0});
    EXPECT_TRUE(doubles->read(counted, 2));
    EXPECT_EQ(counted, (std::vector<double>{1.0, -2.0}));

    std::vector<std::string> texts;
    for (const auto& message : messages.messages())
    {
        EXPECT_EQ(message.level, MessageHandler::Error);
        EXPECT_EQ(message.context, "IFFFile::Chunk::read()");
        texts.push_back(message.message);
    }
    const std::vector<std::string> expected = {
        "Attempting to read data of size '4' for a Chunk 'ODD ' with dataSize '3'.",
        "Attempting to read '3' pieces of data of size '8' for a Chunk 'DBLA' with dataSize '16'.",
        "Attempting to read 1 pieces of IMath::Vec3 data of size 8 for a Chunk 'DBLA' with dataSize 16.",
        "Attempting to read 2 pieces of IMath::Vec3 data of size 4 for a Chunk 'DBLA' with dataSize 16.",
        "Attempting to read '3' pieces of data of size '8' for a Chunk 'DBLA' with dataSize '16'.",
        "Attempting to read '-1' pieces of data of size '8' for a Chunk 'DBLA' with dataSize '16'.",
        "Attempting to read '1152921504606846976' pieces of data of size '8' for a Chunk 'DBLA' with "
        "dataSize "
        "'16'.",
        "Attempting to read '1' pieces of data of size '8' for a Chunk 'DBLA' with dataSize '16'.",
    };
    EXPECT_EQ(texts, expected);
}

TEST_F(IFFFileTest, UnreadableFilesThrow)
{
    EXPECT_THROW(IFFFile(m_directory.file("missing.mc")), IOException);
    EXPECT_THROW(IFFFile(m_directory.file("")), IOException);
    const std::string text = "this is a text file\n";
    EXPECT_THROW(IFFFile(write(std::vector<unsigned char>(text.begin(), text.end()))), IOException);

    // Every prefix throws, except those that end between top-level chunks.
    for (size_t size = 0; size < g_file.size(); ++size)
    {
        const std::string path =
            write(std::vector<unsigned char>(g_file.begin(), g_file.begin() + long(size)));
        // An empty file is valid, and 36 is the end of the first group: an 8-byte header and 28
        // bytes of data.
        if (size == 0 || size == 36)
        {
            // The braces matter: as a statement, IFFFile(path) would declare a new variable called
            // path instead of opening the file.
            EXPECT_NO_THROW(IFFFile{path}) << size;
        }
        else
        {
            EXPECT_THROW(IFFFile{path}, IOException) << size;
        }
    }
}

TEST_F(IFFFileTest, CorruptedSizesThrow)
{
    struct Case
    {
        const char* description;
        size_t offset; // of a size field in g_file
        std::uint32_t size;
    };
    // Offsets 4, 16 and 52 are the size fields of CACH, "ODD " and INNR. For example, "ODD " data
    // starts at 20, so size 20 ends at 40, past its group's end at 36. Group size 20 ends at 28,
    // after the STIM tag but before its size.
    const std::vector<Case> cases = {
        {"group past the file", 4, 29},           {"group size all ones", 4, 0xffffffffu},
        {"group without its type", 4, 3},         {"child past its group", 16, 20},
        {"child size all ones", 16, 0x7fffffffu}, {"inner group past its parent", 52, 100},
        {"half a header left in a group", 4, 20},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        std::vector<unsigned char> bytes = g_file;
        for (int i = 0; i < 4; ++i)
        {
            bytes[c.offset + size_t(i)] = static_cast<unsigned char>(c.size >> (24 - 8 * i));
        }
        EXPECT_THROW(IFFFile{write(bytes)}, IOException);
    }
}

TEST_F(IFFFileTest, DeepNestingNeedsNoRecursion)
{
    const size_t depth = 100000;
    std::vector<unsigned char> bytes;
    bytes.reserve(depth * 12);
    for (size_t level = 0; level < depth; ++level)
    {
        // Each level adds 12 bytes, and a size leaves out its own 8-byte header. The innermost
        // group gets 12 - 8 = 4, just its type tag; the outermost gets 1200000 - 8 = 1199992.
        const std::uint32_t size = std::uint32_t((depth - level) * 12 - 8);
        bytes.insert(bytes.end(),
                     {'F', 'O', 'R', '4', static_cast<unsigned char>(size >> 24),
                      static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 8),
                      static_cast<unsigned char>(size), 'D', 'E', 'E', 'P'});
    }
    IFFFilePtr file = new IFFFile(write(bytes));
    const IFFFile::Chunk* chunk = file->root();
    size_t levels = 0;
    while (chunk->childrenBegin() != chunk->childrenEnd())
    {
        chunk = chunk->childrenBegin();
        ++levels;
    }
    // The root is not one of the groups written, so the number of steps down equals the depth.
    EXPECT_EQ(levels, depth);
}
