/*
 * Writes point clouds with PDCParticleWriter and checks the resulting bytes, warnings and
 * failures. The points() helper builds a primitive, the fixture's written() saves it to one fixed
 * path and returns the bytes, and some tests read that path back with PDCParticleReader.
 * Attributes that cannot be stored are expected to be dropped with a warning, which a capturing
 * handler collects if installed before the write. The last tests make writes fail and check that
 * an earlier file survives unchanged with no stray files beside it.
 */
#include "io/PDCTestSupport.h"
#include "support/SceneTestSupport.h"
#include "support/TemporaryFiles.h"

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/PDCParticleReader.h"
#include "ZedraScene/PDCParticleWriter.h"

#include "Zedra/MessageHandler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include <sys/resource.h>

using namespace ZedraScene;
using namespace PDCTestSupport;
using ZedraTestSupport::fileBytes;
using ZedraTestSupport::TemporaryDirectory;

namespace
{

class PDCParticleWriterTest : public ::testing::Test
{
protected:
    // Each call writes to the same out.pdc, so a second call replaces the first file, and a test
    // can look at that path after a call has thrown. An empty attribute list places no
    // restriction, and the writer then takes whatever it supports.
    std::vector<unsigned char> written(const PointsPrimitivePtr& points,
                                       std::vector<std::string> attributes = {})
    {
        const std::string path = m_directory.file("out.pdc");
        PDCParticleWriterPtr writer = new PDCParticleWriter(points, path);
        writer->attributesParameter()->setTypedValue(attributes);
        writer->write();
        return fileBytes(path);
    }

    // Takes effect for writes after this call and lasts as long as the fixture. The handler is
    // shared with m_messages, so the returned reference stays usable throughout the test.
    Zedra::CapturingMessageHandler& capture()
    {
        m_messages = std::make_shared<Zedra::CapturingMessageHandler>();
        m_scope = std::make_unique<Zedra::MessageHandler::Scope>(m_messages);
        return *m_messages;
    }

    TemporaryDirectory m_directory;
    std::shared_ptr<Zedra::CapturingMessageHandler> m_messages;
    std::unique_ptr<Zedra::MessageHandler::Scope> m_scope;
};

// Marks each variable as Vertex and checks neither its length nor its type, so tests can also pass
// in arrays that do not fit. Constant variables have to be added by the caller afterwards.
PointsPrimitivePtr points(size_t n, std::vector<std::pair<std::string, Zedra::DataPtr>> variables = {})
{
    PointsPrimitivePtr result = new PointsPrimitive(n);
    for (auto& [name, data] : variables)
    {
        result->variables[name] = PrimitiveVariable(PrimitiveVariable::Vertex, data);
    }
    return result;
}

} // namespace

TEST_F(PDCParticleWriterTest, Registration)
{
    EXPECT_EQ(PDCParticleWriter::staticTypeId(), 108006);
    EXPECT_EQ(ParticleWriter::staticTypeId(), 108010);
    PDCParticleWriterPtr writer = new PDCParticleWriter;
    EXPECT_TRUE(writer->isInstanceOf("ParticleWriter"));
    EXPECT_TRUE(writer->isInstanceOf("Writer"));
    EXPECT_EQ(writer->description(), "Creates files in maya pdc format");

    // The base class looks only at the object: a points primitive passes with any file name, while
    // null and a mesh are refused.
    EXPECT_TRUE(ParticleWriter::canWrite(points(1), "anything.txt"));
    EXPECT_FALSE(ParticleWriter::canWrite(nullptr, "a.pdc"));
    EXPECT_FALSE(ParticleWriter::canWrite(new MeshPrimitive, "a.pdc"));
    // The generic factory has to arrive at the PDC writer from points and a .pdc name.
    Zedra::WriterPtr created = Zedra::Writer::create(points(1), m_directory.file("a.pdc"));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->typeId(), PDCParticleWriter::staticTypeId());
}

TEST_F(PDCParticleWriterTest, WritesTheLayoutByteForByte)
{
    // clang-format off
    std::vector<unsigned char> expected = {
        'P', 'D', 'C', ' ',
        0, 0, 0, 1, // version
        0, 0, 0, 1, // byte-order word
        0, 0, 0, 0,
        0, 0, 0, 0,
        0, 0, 0, 5, // points
        0, 0, 0, 0, // attributes
    };
    // clang-format on
    EXPECT_EQ(written(points(5)), expected);
    // Four bytes of magic and six four-byte integers make the 28-byte header, the base for the
    // size checks in later tests. The integers are big-endian whatever the machine.
    EXPECT_EQ(expected.size(), 28u);

    // Two points of "P": the count 1, length 1, "P", code 5 and six big-endian doubles.
    PointsPrimitivePtr twoPoints =
        points(2, {{"P", new Zedra::V3fVectorData({Imath::V3f(1, 2, 3), Imath::V3f(-2, 0.5, 0)})}});
    // clang-format off
    expected = {
        'P', 'D', 'C', ' ',
        0, 0, 0, 1,
        0, 0, 0, 1,
        0, 0, 0, 0,
        0, 0, 0, 0,
        0, 0, 0, 2, // points
        0, 0, 0, 1, // attributes
        0, 0, 0, 1, // name length
        'P',
        0, 0, 0, 5, // type code
    };
    // clang-format on
    // The six doubles need only their two leading bytes: 1, 2, 3, -2, 0.5 and 0.
    const unsigned char leading[6][2] = {{0x3f, 0xf0}, {0x40, 0x00}, {0x40, 0x08},
                                         {0xc0, 0x00}, {0x3f, 0xe0}, {0x00, 0x00}};
    for (const auto& bytes : leading)
    {
        // Fills each double up to eight bytes with six zeros, which works because these values
        // need few mantissa bits. For example, 3 is 1.5 * 2, with exponent field 1023 + 1 = 0x400
        // and top mantissa digit 8, hence 40 08.
        expected.insert(expected.end(), {bytes[0], bytes[1], 0, 0, 0, 0, 0, 0});
    }
    // The source holds floats but the file holds doubles, so the writer must widen each component.
    // The size is 28 + 4 + 1 + 4 + 48 = 85 bytes.
    EXPECT_EQ(written(twoPoints), expected);
}

TEST_F(PDCParticleWriterTest, ChoosesAndWarns)
{
    // Only "P" can be stored. "long" has three elements for two points, "names" holds strings, and
    // "ghostFrames" has a storable type but a name that is refused.
    PointsPrimitivePtr cloud = points(2, {
                                             {"P", new Zedra::V3fVectorData({Imath::V3f(1), Imath::V3f(2)})},
                                             {"long", ZedraSceneTest::floats({1, 2, 3})},
                                             {"names", new Zedra::StringVectorData({"a", "b"})},
                                             {"ghostFrames", ZedraSceneTest::ints({1, 2})},
                                         });
    auto& messages = capture();
    // "P" is requested twice to show that repeated requests are not merged.
    written(cloud, {"P", "P", "missing", "long", "names", "ghostFrames"});
    const auto warnings = messages.messages();
    std::vector<std::string> texts;
    for (const auto& warning : warnings)
    {
        texts.push_back(warning.context + " | " + warning.message);
    }
    // The order shows two stages. ParticleWriter first drops variables of the wrong length and
    // then goes through the requests, so "long" is reported twice: once for its length and once as
    // unavailable. PDCParticleWriter afterwards refuses what it cannot store.
    const std::vector<std::string> expected = {
        "ParticleWriter::particleAttributes | Ignoring attribute \"long\" due to insufficient elements "
        "(expected 2 "
        "but found 3).",
        "ParticleWriter::particleAttributes | Attribute \"missing\" requested via parameters but is not "
        "available.",
        "ParticleWriter::particleAttributes | Attribute \"long\" requested via parameters but is not "
        "available.",
        "PDCParticleWriter::write | Attribute \"names\" is of unsupported type \"StringVectorData\".",
        "PDCParticleWriter::write | Attribute \"ghostFrames\" is left out: PDC readers do not read it as "
        "data.",
    };
    EXPECT_EQ(texts, expected);

    // "P" twice, and the count says two.
    PDCParticleReaderPtr reader = new PDCParticleReader(m_directory.file("out.pdc"));
    const auto bytes = fileBytes(m_directory.file("out.pdc"));
    // Byte 27 is the lowest byte of the attribute count at offsets 24 to 27. It must count the
    // records written, not the six requests, or a reader would look for records that are not
    // there.
    EXPECT_EQ(bytes[27], 2);
    // Each "P" record takes a length, one letter, a type code and 2 * 3 * 8 = 48 bytes of doubles,
    // 57 in all, so the file has 28 + 114 = 142 bytes.
    EXPECT_EQ(bytes.size(), 28u + 2 * (4 + 1 + 4 + 48));
}

TEST_F(PDCParticleWriterTest, RoundTripsEverySupportedType)
{
    const std::vector<Imath::V3f> v3f = {Imath::V3f(0.1f, 0.2f, 0.3f), Imath::V3f(-1, 2, 1e-3f)};
    PointsPrimitivePtr cloud = points(
        2, {
               {"position", new Zedra::V3fVectorData(v3f)},
               {"velocity", new Zedra::V3dVectorData({Imath::V3d(1, 2, 3), Imath::V3d(4, 5, 6.125)})},
               {"rgbPP", new Zedra::Color3fVectorData({Imath::Color3f(1, 0.5f, 0), Imath::Color3f(0, 0, 1)})},
               {"id", ZedraSceneTest::ints({7, -8})},
               {"mass", ZedraSceneTest::floats({0.1f, 2})},
               {"age", new Zedra::DoubleVectorData({0.1, 0.2})},
           });
    // Set directly because points() would mark them as Vertex, and a single value is written only
    // as Constant data.
    cloud->variables["count"] = PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::IntData(9));
    cloud->variables["scale"] = PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::FloatData(0.3f));
    cloud->variables["weight"] = PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::DoubleData(0.7));
    cloud->variables["up"] =
        PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::V3fData(Imath::V3f(0, 1, 0)));
    cloud->variables["tint"] =
        PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::Color3fData(Imath::Color3f(1, 2, 3)));
    cloud->variables["down"] =
        PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::V3dData(Imath::V3d(0, -1, 0)));
    // The one variable of an unsupported type, so exactly one warning is due below.
    cloud->variables["flag"] = PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::BoolData(true));
    // Taken before the write, to show afterwards that writing left the caller's primitive
    // unchanged.
    const PointsPrimitivePtr original = Zedra::runTimeCast<PointsPrimitive>(cloud->copy());

    auto& messages = capture();
    written(cloud);
    EXPECT_TRUE(cloud->isEqualTo(original.get()));
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].message, "Attribute \"flag\" is of unsupported type \"BoolData\".");

    PDCParticleReaderPtr reader = new PDCParticleReader(m_directory.file("out.pdc"));
    // Doubles keep what the file holds, so the comparisons below can be exact. The casts there are
    // static and rely on this setting: with real type 1 they would name the wrong types.
    reader->realTypeParameter()->setNumericValue(2);
    PointsPrimitivePtr back = Zedra::runTimeCast<PointsPrimitive>(reader->read());
    ASSERT_EQ(back->getNumPoints(), 2u);
    // Throws if the variable is missing, so a lost attribute fails the test instead of giving a
    // null pointer.
    auto data = [&](const char* name) { return back->variables.at(name).data.get(); };
    // Written as "position", read back as "P".
    EXPECT_EQ(static_cast<const Zedra::V3dVectorData*>(data("P"))->readable()[1], Imath::V3d(v3f[1]));
    EXPECT_EQ(static_cast<const Zedra::V3dVectorData*>(data("velocity"))->readable()[1],
              Imath::V3d(4, 5, 6.125));
    // Colours are stored as plain triples of doubles, so they return as V3d data and the fact that
    // they were colours is lost.
    EXPECT_EQ(static_cast<const Zedra::V3dVectorData*>(data("rgbPP"))->readable()[0], Imath::V3d(1, 0.5, 0));
    EXPECT_EQ(static_cast<const Zedra::IntVectorData*>(data("id"))->readable(), (std::vector<int>{7, -8}));
    // Compared with the widened float, because double(0.1f) is not the double 0.1.
    EXPECT_EQ(static_cast<const Zedra::DoubleVectorData*>(data("mass"))->readable()[0], double(0.1f));
    EXPECT_EQ(static_cast<const Zedra::IntData*>(data("count"))->readable(), 9);
    EXPECT_EQ(static_cast<const Zedra::DoubleData*>(data("scale"))->readable(), double(0.3f));
    EXPECT_EQ(static_cast<const Zedra::DoubleData*>(data("weight"))->readable(), 0.7);
    EXPECT_EQ(static_cast<const Zedra::V3dData*>(data("tint"))->readable(), Imath::V3d(1, 2, 3));
    EXPECT_EQ(static_cast<const Zedra::V3dData*>(data("down"))->readable(), Imath::V3d(0, -1, 0));
    EXPECT_EQ(back->variables.count("flag"), 0u);
}

TEST_F(PDCParticleWriterTest, UnsupportedTypesAreLeftOut)
{
    // Each array has one element for the one point, so the length check passes and the type alone
    // is the reason for refusal.
    PointsPrimitivePtr cloud = points(1, {
                                             {"b", new Zedra::BoolVectorData({true})},
                                             {"v2", new Zedra::V2fVectorData({Imath::V2f(1)})},
                                             {"c4", new Zedra::Color4fVectorData({Imath::Color4f(1)})},
                                             {"h", new Zedra::HalfVectorData({half(1)})},
                                             {"u", new Zedra::UIntVectorData({1u})},
                                             {"i64", new Zedra::Int64VectorData({1})},
                                             {"m", new Zedra::M44fVectorData({Imath::M44f()})},
                                         });
    auto& messages = capture();
    const auto bytes = written(cloud);
    EXPECT_EQ(messages.messages().size(), 7u);
    // Seven warnings and a file of just the header: no bytes of a refused attribute may reach the
    // output.
    EXPECT_EQ(bytes.size(), 28u);
}

TEST_F(PDCParticleWriterTest, FailuresLeaveNoPartialFile)
{
    // A directory that does not exist.
    const std::string unopenable = m_directory.file("no/such/dir.pdc");
    ZedraSceneTest::expectMessage<Zedra::IOException>(
        [&] { PDCParticleWriterPtr(new PDCParticleWriter(points(1), unopenable))->write(); },
        "Unable to open file " + unopenable + "\".");

    // A count beyond the int32 range is refused before anything is written.
    PointsPrimitivePtr tooMany = points(0);
    // 2147483648 is one more than the largest int32 value, 2147483647. No arrays are needed, since
    // the point count alone triggers the refusal.
    tooMany->setNumPoints(size_t(1) << 31);
    const std::string path = m_directory.file("big.pdc");
    EXPECT_THROW(PDCParticleWriterPtr(new PDCParticleWriter(tooMany, path))->write(),
                 Zedra::InvalidArgumentException);
    // The whole directory is listed, so a temporary file left under another name would be noticed
    // as well.
    EXPECT_TRUE(m_directory.files().empty());

    // Data of no known type throws after the header, and the old file stays.
    written(points(3));
    const auto old = fileBytes(m_directory.file("out.pdc"));
    PointsPrimitivePtr bad = points(3);
    // A null pointer has no type to despatch on. It ends in an exception, unlike an unsupported
    // type, which gives a warning and is skipped.
    bad->variables["null"] = PrimitiveVariable(PrimitiveVariable::Vertex, nullptr);
    EXPECT_THROW(written(bad), Zedra::InvalidArgumentException);
    EXPECT_EQ(fileBytes(m_directory.file("out.pdc")), old);
    // The earlier file must be the only one left, with no unfinished output next to it.
    EXPECT_EQ(m_directory.files(), std::vector<std::string>{"out.pdc"});
}

TEST_F(PDCParticleWriterTest, WriteErrorsThrowUnderAFileSizeLimit)
{
    // The positions alone take 100000 * 3 * 8 = 2400000 bytes, far above the 65536-byte limit set
    // below, so the write has to fail partway.
    std::vector<Imath::V3f> many(100000, Imath::V3f(1));
    PointsPrimitivePtr cloud = points(many.size(), {{"P", new Zedra::V3fVectorData(many)}});
    // The file to be preserved is written before the limit is lowered.
    written(points(1));
    const auto old = fileBytes(m_directory.file("out.pdc"));

    struct sigaction ignore = {}, previousAction = {};
    // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignored, the signal
    // lets the write call fail with an error that the writer can report.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previousAction);
    rlimit previousLimit = {};
    ::getrlimit(RLIMIT_FSIZE, &previousLimit);
    // Starts from the current values so that only the soft limit changes. The hard limit stays as
    // it was, which allows an unprivileged process to raise the soft one again.
    rlimit limit = previousLimit;
    limit.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Stays empty if nothing is thrown, in which case the prefix check below fails.
    std::string message;
    // The exception is caught by hand so that the limit and the signal action, which apply to the
    // whole process, are restored before the checks and the tests that follow.
    try
    {
        written(cloud);
    }
    catch (const Zedra::IOException& e)
    {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    ::sigaction(SIGXFSZ, &previousAction, nullptr);

    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the message begins with this text.
    EXPECT_EQ(message.rfind("PDCParticleWriter::write : Failed writing", 0), 0u) << message;
    // The failed write had got past opening its output, yet the earlier file must be unchanged
    // down to the byte.
    EXPECT_EQ(fileBytes(m_directory.file("out.pdc")), old);
    EXPECT_EQ(m_directory.files(), std::vector<std::string>{"out.pdc"});
}
