/*
 * Builds small IFF cache files in memory, writes them to a temporary directory and checks what
 * NParticleReader makes of them: frame times, channel names, particle counts, converted data and
 * the exact texts of its messages. A test composes a file with header() and frame(), or with raw
 * builder calls where the layout must be unusual, and hands the path from the fixture's write() to
 * a reader. Messages are captured for the length of each test, so a loop that compares whole
 * message lists clears the capture before each pass. The later tests turn to malformed channels,
 * files that are no caches, and a file cut at every length.
 */
#include "support/IFFBuilder.h"
#include "support/SceneTestSupport.h"
#include "support/TemporaryFiles.h"

#include "ZedraScene/NParticleReader.h"
#include "ZedraScene/PointsPrimitive.h"

#include "Zedra/DespatchTypedData.h"
#include "Zedra/MessageHandler.h"

#include <gtest/gtest.h>

#include <memory>

using namespace ZedraScene;
using ZedraTestSupport::IFFBuilder;
using ZedraTestSupport::TemporaryDirectory;
using ZedraTestSupport::writeFileBytes;

namespace
{

// GoogleTest builds a new fixture for each test, so neither files nor captured messages pass from
// one test to the next.
class NParticleReaderTest : public ::testing::Test
{
protected:
    // The name decides the path, so a test that needs several files side by side must give each
    // its own name.
    std::string write(const IFFBuilder& file, const std::string& name = "cache.mc")
    {
        const std::string path = m_directory.file(name);
        writeFileBytes(path, file.bytes());
        return path;
    }

    // Joins context and text as "context | message", so one string comparison checks both. The
    // order of capture is kept, and messages of other levels are dropped.
    std::vector<std::string> messages(Zedra::MessageHandler::Level level) const
    {
        std::vector<std::string> texts;
        for (const auto& message : m_messages->messages())
        {
            if (message.level == level)
            {
                texts.push_back(message.context + " | " + message.message);
            }
        }
        return texts;
    }

    TemporaryDirectory m_directory;
    // Must stay declared before m_scope: members are initialised in order of declaration, and the
    // scope takes this handler in its initialiser.
    std::shared_ptr<Zedra::CapturingMessageHandler> m_messages =
        std::make_shared<Zedra::CapturingMessageHandler>();
    Zedra::MessageHandler::Scope m_scope{m_messages};
};

// Equal start and end times give the one-frame form: with 250 and 250 the reader lists the single
// time 250, though the frame group has no "TIME". Different times, such as 250 and 750, give the
// many-frames form, where each frame needs its own "TIME".
IFFBuilder& header(IFFBuilder& file, int start, int end)
{
    return file.beginGroup("CACH").text("VRSN", "0.1").int32("STIM", start).int32("ETIM", end).endGroup();
}

/// A frame at `time` (none when negative) whose "id" channel holds `idValue` for its 3 particles.
IFFBuilder& frame(IFFBuilder& file, int time, double idValue)
{
    // The three channels use three kinds of data chunk, double scalars, float vectors and double
    // vectors, so that conversion in both directions can be tested with one frame. An idValue of
    // 250 gives the ids 250, 251 and 252.
    file.beginGroup("MYCH");
    if (time >= 0)
    {
        file.int32("TIME", time);
    }
    file.text("CHNM", "cloud_id").int32("SIZE", 3).doubles("DBLA", {idValue, idValue + 1, idValue + 2});
    file.text("CHNM", "cloud_position")
        .int32("SIZE", 3)
        .floatVectors("FVCA", {Imath::V3f(1, 2, 3), Imath::V3f(4, 5, 6), Imath::V3f(7, 8, 9)});
    file.text("CHNM", "cloud_velocity")
        .int32("SIZE", 3)
        .doubleVectors("DVCA", {Imath::V3d(0.1), Imath::V3d(0.2), Imath::V3d(0.3)});
    return file.endGroup();
}

/// The first value of the "cloud_id" channel of the chosen frame.
double firstId(NParticleReader& reader)
{
    // The reader's real type decides whether the ids arrive as doubles or floats, so the double
    // form is tried first and the float form is taken otherwise. Call this only when the chosen
    // frame has the channel, as a null answer is not handled.
    const Zedra::DataPtr ids = reader.readAttribute("cloud_id");
    const auto* doubles = Zedra::runTimeCast<const Zedra::DoubleVectorData>(ids.get());
    if (doubles)
    {
        return doubles->readable().at(0);
    }
    return static_cast<const Zedra::FloatVectorData*>(ids.get())->readable().at(0);
}

} // namespace

TEST_F(NParticleReaderTest, Registration)
{
    EXPECT_EQ(NParticleReader::staticTypeId(), 108060);
    // No file name is given: type, description and parameters must be available before there is a
    // file to read.
    NParticleReaderPtr reader = new NParticleReader;
    EXPECT_TRUE(reader->isInstanceOf("ParticleReader"));
    EXPECT_EQ(reader->description(), "Reads Maya .mc format nCaches");
    EXPECT_EQ(reader->frameIndexParameter()->description(), "Index of the desired frame to be loaded");
    // Pins the parameter order as well as the name: the frame index has to come last.
    EXPECT_EQ(reader->parameters()->orderedParameters().back()->name(), "frameIndex");

    IFFBuilder file;
    frame(header(file, 250, 250), -1, 1);
    const std::string path = write(file);
    // Reader::create() gets only the path, so the type check shows that this reader is the one
    // chosen for such a file.
    Zedra::ReaderPtr created = Zedra::Reader::create(path);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->typeId(), NParticleReader::staticTypeId());
}

TEST_F(NParticleReaderTest, OneFrameForm)
{
    IFFBuilder file;
    frame(header(file, 250, 250), -1, 1);
    NParticleReaderPtr reader = new NParticleReader(write(file));
    // The frame carries no "TIME", so this 250 can only come from the header.
    EXPECT_EQ(reader->frameTimes()->readable(), std::vector<int>{250});
    EXPECT_EQ(reader->numParticles(), 3u);
    std::vector<std::string> names;
    reader->attributeNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"cloud_id", "cloud_position", "cloud_velocity"}));
    EXPECT_EQ(reader->positionPrimVarName(), "cloud_position");

    // In the primitive the position channel appears as "P", while the other channels keep the
    // names they have in the file.
    PointsPrimitivePtr points = Zedra::runTimeCast<PointsPrimitive>(reader->read());
    ASSERT_EQ(points->getNumPoints(), 3u);
    const auto* positions =
        Zedra::runTimeCast<const Zedra::V3fVectorData>(points->variables.at("P").data.get());
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->readable()[2], Imath::V3f(7, 8, 9));
    EXPECT_EQ(positions->getInterpretation(), Zedra::GeometricData::None);
    // The ids were stored as doubles. With the real type left at its default they come back as
    // floats, as do the velocities below, which were stored as double vectors.
    EXPECT_EQ(
        static_cast<const Zedra::FloatVectorData*>(points->variables.at("cloud_id").data.get())->readable(),
        (std::vector<float>{1, 2, 3}));
    EXPECT_TRUE(
        Zedra::runTimeCast<const Zedra::V3fVectorData>(points->variables.at("cloud_velocity").data.get()));
    // A well-formed file must be read without any message, not merely without errors.
    EXPECT_TRUE(m_messages->messages().empty());
}

TEST_F(NParticleReaderTest, ManyFramesSortedByTime)
{
    IFFBuilder file;
    header(file, 250, 750);
    // The frames are written out of order, and each uses its time as its first id, so the id read
    // back tells which group was chosen. Index 0 must give 250, although that group is the second
    // in the file.
    frame(file, 500, 500);
    frame(file, 250, 250);
    frame(file, 750, 750);
    frame(file, -1, 0); // no "TIME": no frame
    NParticleReaderPtr reader = new NParticleReader(write(file));
    EXPECT_EQ(reader->frameTimes()->readable(), (std::vector<int>{250, 500, 750}));
    for (int index = 0; index < 3; ++index)
    {
        // Setting the parameter on the same reader is enough to move to another frame. The
        // expected ids are 250, 500 and 750 for the indices 0, 1 and 2.
        reader->frameIndexParameter()->setNumericValue(index);
        EXPECT_EQ(firstId(*reader), 250.0 * (index + 1));
    }

    // A time given twice is listed twice, and both indices choose the later group.
    IFFBuilder twice;
    header(twice, 0, 1);
    frame(twice, 250, 1);
    frame(twice, 250, 2);
    // The frame index is still 2 from the loop above, outside this file's two frames. The list of
    // times does not depend on it.
    reader->fileNameParameter()->setTypedValue(write(twice, "twice.mc"));
    EXPECT_EQ(reader->frameTimes()->readable(), (std::vector<int>{250, 250}));
    for (int index = 0; index < 2; ++index)
    {
        reader->frameIndexParameter()->setNumericValue(index);
        EXPECT_EQ(firstId(*reader), 2.0);
    }

    // Without "STIM" the many-frames form holds even for one frame.
    IFFBuilder noStart;
    // Built by hand because header() writes "STIM" whenever it is used. The end time of 0 differs
    // from the frame's 100, so the time listed below must come from the frame itself.
    noStart.beginGroup("CACH").int32("ETIM", 0).endGroup();
    frame(noStart, 100, 7);
    reader->fileNameParameter()->setTypedValue(write(noStart, "nostart.mc"));
    reader->frameIndexParameter()->setNumericValue(0);
    EXPECT_EQ(reader->frameTimes()->readable(), std::vector<int>{100});
}

TEST_F(NParticleReaderTest, FramesOutsideTheTimesAreMissing)
{
    IFFBuilder file;
    header(file, 0, 500);
    frame(file, 250, 1);
    frame(file, 500, 2);
    const std::string path = write(file);
    NParticleReaderPtr reader = new NParticleReader(path);
    // Two frames make 0 and 1 the valid indices, so -1 and 2 are the nearest values outside on
    // either side.
    for (int index : {-1, 2})
    {
        // Without this, the second pass would also find the three warnings of the first.
        m_messages->clear();
        reader->frameIndexParameter()->setNumericValue(index);
        EXPECT_EQ(reader->numParticles(), 0u);
        // The entry put in beforehand shows that attributeNames() empties the vector even when it
        // finds no frame.
        std::vector<std::string> names = {"stale"};
        reader->attributeNames(names);
        EXPECT_TRUE(names.empty());
        EXPECT_FALSE(reader->readAttribute("cloud_id"));
        const std::string text = "Frame '" + std::to_string(index) + "' (index '" + std::to_string(index) +
                                 "') does not exist in '" + path + "'.";
        // The list follows the order of the three queries. The first warning belongs to
        // numParticles(), which reports it under the context of attributeNames(), so that text is
        // expected twice.
        EXPECT_EQ(messages(Zedra::MessageHandler::Warning),
                  (std::vector<std::string>{"NParticleReader::attributeNames() | " + text,
                                            "NParticleReader::attributeNames() | " + text,
                                            "NParticleReader::readAttribute() | " + text}));
    }
}

TEST_F(NParticleReaderTest, PrecisionAndTheFirstSize)
{
    IFFBuilder file;
    header(file, 0, 0);
    // The two channels disagree on their sizes, 10 and 12, to show that the particle count is
    // taken from the first "SIZE" in the frame and not from the last or the largest.
    file.beginGroup("MYCH")
        .text("CHNM", "a")
        .int32("SIZE", 10)
        .doubles("DBLA", std::vector<double>(10, 0.5))
        .text("CHNM", "b")
        .int32("SIZE", 12)
        .doubles("DBLA", std::vector<double>(12, 0.5))
        .endGroup();
    NParticleReaderPtr reader = new NParticleReader(write(file));
    EXPECT_EQ(reader->numParticles(), 10u);

    struct Case
    {
        const char* channel;
        int realType;
        Zedra::TypeId type;
    };
    // For a channel stored as doubles, only real type 1 narrows to float; 0 and 2 both give
    // doubles.
    const std::vector<Case> cases = {
        {"a", 1, Zedra::FloatVectorDataTypeId},
        {"a", 0, Zedra::DoubleVectorDataTypeId},
        {"a", 2, Zedra::DoubleVectorDataTypeId},
    };
    for (const Case& c : cases)
    {
        reader->realTypeParameter()->setNumericValue(c.realType);
        EXPECT_EQ(reader->readAttribute(c.channel)->typeId(), c.type) << c.channel << " " << c.realType;
    }

    IFFBuilder vectors;
    frame(header(vectors, 0, 0), -1, 1);
    reader->fileNameParameter()->setTypedValue(write(vectors, "vectors.mc"));
    // The first channel is stored as floats and the second as doubles. Real type 0 gives doubles
    // even for the float channel, so it does not mean the stored precision.
    const std::vector<Case> vectorCases = {
        {"cloud_position", 0, Zedra::V3dVectorDataTypeId},
        {"cloud_position", 1, Zedra::V3fVectorDataTypeId},
        {"cloud_velocity", 1, Zedra::V3fVectorDataTypeId},
        {"cloud_velocity", 2, Zedra::V3dVectorDataTypeId},
    };
    for (const Case& c : vectorCases)
    {
        reader->realTypeParameter()->setNumericValue(c.realType);
        const Zedra::DataPtr data = reader->readAttribute(c.channel);
        EXPECT_EQ(data->typeId(), c.type) << c.channel << " " << c.realType;
    }
    // Checks the values as well as the type after widening. Small whole numbers are exact in both
    // precisions, so plain equality is enough.
    reader->realTypeParameter()->setNumericValue(0);
    EXPECT_EQ(static_cast<const Zedra::V3dVectorData*>(reader->readAttribute("cloud_position").get())
                  ->readable()[1],
              Imath::V3d(4, 5, 6));
}

TEST_F(NParticleReaderTest, MalformedChannels)
{
    IFFBuilder file;
    header(file, 0, 0);
    // A channel is read as a run of chunks: its name, its count, then its data. Each channel here
    // breaks that run in a different way, and all stand in one frame, so the test also shows that
    // damage to one does not spoil the lookup of those after it.
    file.beginGroup("MYCH")
        // No "SIZE": the data chunk is read as the count, and the next chunk as the data.
        .text("CHNM", "noSize")
        .chunk("DBLA", {0, 0, 0, 1, 0, 0, 0, 0})
        .doubleVectors("DVCA", {Imath::V3d(1, 2, 3)})
        .text("CHNM", "wrongData")
        .int32("SIZE", 1)
        .chunk("XXXX", {0, 0, 0, 0})
        .text("CHNM", "wrongCount")
        .chunk("YYYY", {0, 0, 0, 1})
        .doubles("DBLA", {1})
        .text("CHNM", "shortSize")
        .chunk("SIZE", {0, 1})
        .doubles("DBLA", {})
        .text("CHNM", "negative")
        .int32("SIZE", -5)
        .doubles("DBLA", {1})
        .text("CHNM", "huge")
        .int32("SIZE", 0x7fffffff)
        .doubles("DBLA", {1})
        .text("CHNM", "short")
        .int32("SIZE", 3)
        .doubles("DBLA", {1, 2})
        .text("CHNM", "long")
        .int32("SIZE", 2)
        .doubles("DBLA", {1, 2, 3})
        .text("CHNM", "lastCount")
        .int32("SIZE", 2)
        .endGroup();
    NParticleReaderPtr reader = new NParticleReader(write(file));
    reader->realTypeParameter()->setNumericValue(0);

    std::vector<std::string> names;
    reader->attributeNames(names);
    // All nine names are listed, though several channels have no usable data: listing does not
    // check what follows a name.
    EXPECT_EQ(names.size(), 9u);

    struct Case
    {
        const char* channel;
        size_t size; // of the answer; unset (-1) for null
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
    };
    const std::string chunkRead = "IFFFile::Chunk::read() | ";
    const std::string readAttribute = "NParticleReader::readAttribute() | ";
    // A value no real vector size can have, which keeps a null answer apart from an empty vector.
    // The "shortSize" channel gives the latter, with size 0.
    const size_t null = size_t(-1);
    // The count of "noSize" comes from the first four bytes of its "DBLA" chunk, 0 0 0 1, which is
    // 1, so one vector is read. "short" asks for 3 doubles, 24 bytes, but has 16, and gives null.
    // "long" asks for 16 bytes of 24 and gives its first two values, though still with an error.
    // "huge" would need far more bytes than 32 bits can count, so its size must not wrap round to
    // something that seems to fit.
    const std::vector<Case> cases = {
        {"noSize",
         1,
         {chunkRead + "Attempting to read data of size '4' for a Chunk 'DBLA' with dataSize '8'."},
         {}},
        {"wrongData",
         null,
         {readAttribute + "CHNM 'wrongData' found, but was followed by invalid Tag 'XXXX'."},
         {}},
        {"wrongCount",
         null,
         {},
         {readAttribute + "CHNM 'wrongCount' found, but was followed by invalid Tag 'YYYY'."}},
        {"shortSize",
         0,
         {chunkRead + "Attempting to read data of size '4' for a Chunk 'SIZE' with dataSize '2'."},
         {}},
        {"negative",
         null,
         {chunkRead +
          "Attempting to read '-5' pieces of data of size '8' for a Chunk 'DBLA' with dataSize '8'."},
         {}},
        {"huge",
         null,
         {chunkRead +
          "Attempting to read '2147483647' pieces of data of size '8' for a Chunk 'DBLA' with dataSize '8'."},
         {}},
        {"short",
         null,
         {chunkRead +
          "Attempting to read '3' pieces of data of size '8' for a Chunk 'DBLA' with dataSize '16'."},
         {}},
        {"long",
         2,
         {chunkRead +
          "Attempting to read '2' pieces of data of size '8' for a Chunk 'DBLA' with dataSize '24'."},
         {}},
        {"lastCount",
         null,
         {},
         {readAttribute + "CHNM 'lastCount' found, but the frame ends before its data."}},
        {"absent", null, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.channel);
        // The lists compared below must belong to this channel alone.
        m_messages->clear();
        const Zedra::DataPtr data = reader->readAttribute(c.channel);
        if (c.size == null)
        {
            EXPECT_FALSE(data);
        }
        else
        {
            ASSERT_TRUE(data);
            // Counts the elements whatever the vector type is; the answers here hold scalars in
            // some cases and 3D vectors in others.
            Zedra::TypedDataSize sizeOf;
            EXPECT_EQ((Zedra::despatchTypedData<Zedra::TypedDataSize, Zedra::TypeTraits::IsVectorTypedData>(
                          data.get(), sizeOf)),
                      c.size);
        }
        // Both levels are compared in full, empty lists included, so a message moved from error to
        // warning fails too. A wrong data tag is an error, a wrong count tag only a warning.
        EXPECT_EQ(messages(Zedra::MessageHandler::Error), c.errors);
        EXPECT_EQ(messages(Zedra::MessageHandler::Warning), c.warnings);
    }

    // The last chunk of a frame may be its "CHNM".
    IFFBuilder cut;
    header(cut, 0, 0);
    // The "SIZE" stands before the name here. It still serves as the particle count, 1, but
    // readAttribute() looks only at what follows the name and finds nothing.
    cut.beginGroup("MYCH").int32("SIZE", 1).text("CHNM", "last").endGroup();
    reader->fileNameParameter()->setTypedValue(write(cut, "cut.mc"));
    EXPECT_FALSE(reader->readAttribute("last"));
    EXPECT_EQ(reader->numParticles(), 1u);
}

TEST_F(NParticleReaderTest, PercentageFilterByIndex)
{
    IFFBuilder file;
    header(file, 0, 0);
    std::vector<double> values(100);
    std::vector<Imath::V3d> vectors(100);
    for (size_t i = 0; i < values.size(); ++i)
    {
        // Each particle's id is its index, and its position repeats that number three times, so a
        // filtered particle can still be traced to its place in the file.
        values[i] = double(i);
        vectors[i] = Imath::V3d(double(i));
    }
    file.beginGroup("MYCH")
        .text("CHNM", "a_id")
        .int32("SIZE", 100)
        .doubles("DBLA", values)
        .text("CHNM", "a_position")
        .int32("SIZE", 100)
        .doubleVectors("DVCA", vectors)
        .endGroup();
    NParticleReaderPtr reader = new NParticleReader(write(file));
    // Real type 2 gives doubles, which the static casts below rely on.
    reader->realTypeParameter()->setNumericValue(2);
    reader->percentageParameter()->setNumericValue(50.0f);
    reader->percentageSeedParameter()->setNumericValue(3);
    PointsPrimitivePtr points = Zedra::runTimeCast<PointsPrimitive>(reader->read());
    // The references point into data held by the primitive, so points must stay alive while they
    // are used.
    const auto& ids =
        static_cast<const Zedra::DoubleVectorData*>(points->variables.at("a_id").data.get())->readable();
    const auto& positions =
        static_cast<const Zedra::V3dVectorData*>(points->variables.at("P").data.get())->readable();
    ASSERT_EQ(ids.size(), positions.size());
    // The selection is random, so the number kept is only near 50 of 100. The wide bounds avoid
    // tying the test to one generator, yet fail if nearly everything or nothing is kept.
    EXPECT_GT(ids.size(), 20u);
    EXPECT_LT(ids.size(), 80u);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        // Holds only if both channels drop the same indices. If each were filtered on its own, ids
        // and positions would soon be out of step.
        EXPECT_EQ(positions[i], Imath::V3d(ids[i]));
    }
    // The same seed gives the same selection again.
    const auto again = Zedra::runTimeCast<Zedra::DoubleVectorData>(reader->readAttribute("a_id"));
    EXPECT_EQ(again->readable(), ids);
}

TEST_F(NParticleReaderTest, PositionNameFallsBackToP)
{
    IFFBuilder file;
    header(file, 0, 0);
    // The only channel is "id", so there is no position channel to find, and the reader has to
    // answer with a default name and a warning.
    file.beginGroup("MYCH").text("CHNM", "id").int32("SIZE", 1).doubles("DBLA", {1}).endGroup();
    NParticleReaderPtr reader = new NParticleReader(write(file));
    EXPECT_EQ(reader->positionPrimVarName(), "P");
    EXPECT_EQ(
        messages(Zedra::MessageHandler::Warning),
        std::vector<std::string>{
            "NParticleReader::posPrimVarName() | Cannot find name for particle position channel, using P"});
}

TEST_F(NParticleReaderTest, UnreadableFilesThrowFromEveryQuery)
{
    IFFBuilder notCache;
    // A well-formed IFF file with a usable frame, but its first group is "HEAD" instead of "CACH",
    // which alone must be enough to refuse it.
    notCache.beginGroup("HEAD").int32("STIM", 0).endGroup();
    frame(notCache, 0, 1);
    IFFBuilder text;
    text.chunk("this", {}, 0x20697320);
    const std::vector<std::string> paths = {m_directory.file("missing.mc"), write(notCache, "notcache.mc"),
                                            write(text, "text.mc")};
    for (const std::string& path : paths)
    {
        SCOPED_TRACE(path);
        EXPECT_FALSE(NParticleReader::canRead(path));
        // Constructing a reader with such a path does not throw; the failure comes with the first
        // query.
        NParticleReaderPtr reader = new NParticleReader(path);
        const std::string message = ZedraSceneTest::messageOf<Zedra::IOException>([&] { reader->read(); });
        EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
        std::vector<std::string> names;
        // The same reader is asked again after read() has failed. Each query must throw anew, so a
        // failed open may not leave the reader looking like one with an empty file.
        EXPECT_THROW(reader->frameTimes(), Zedra::IOException);
        EXPECT_THROW(reader->numParticles(), Zedra::IOException);
        EXPECT_THROW(reader->attributeNames(names), Zedra::IOException);
        EXPECT_THROW(reader->readAttribute("cloud_id"), Zedra::IOException);
        EXPECT_THROW(reader->positionPrimVarName(), Zedra::IOException);
    }

    // A good file reads again after a bad one, whatever its extension.
    IFFBuilder good;
    frame(header(good, 0, 0), -1, 4);
    const std::string goodPath = write(good, "good.dat");
    EXPECT_TRUE(NParticleReader::canRead(goodPath));
    // Starts from the IFF file without a "CACH" group, so that the reader has already failed when
    // it is given the good path.
    NParticleReaderPtr reader = new NParticleReader(paths[1]);
    EXPECT_THROW(reader->numParticles(), Zedra::IOException);
    reader->fileNameParameter()->setTypedValue(goodPath);
    EXPECT_EQ(reader->numParticles(), 3u);
}

TEST_F(NParticleReaderTest, TruncationAtEveryByteThrowsOrReadsLess)
{
    IFFBuilder file;
    header(file, 0, 250);
    frame(file, 0, 1);
    frame(file, 250, 2);
    const std::vector<unsigned char> whole = file.bytes();
    const std::string path = m_directory.file("cut.mc");
    // Runs from an empty file up to one byte short of the whole, so cuts fall inside tags, sizes
    // and data alike.
    for (size_t size = 0; size < whole.size(); ++size)
    {
        writeFileBytes(path, std::vector<unsigned char>(whole.begin(), whole.begin() + long(size)));
        NParticleReaderPtr reader = new NParticleReader(path);
        try
        {
            // Reading both frames brings cuts within the second one to light. If the first read
            // throws, this length is finished.
            for (int index : {0, 1})
            {
                reader->frameIndexParameter()->setNumericValue(index);
                reader->read();
            }
        }
        catch (const Zedra::IOException&)
        {
        }
    }
}
