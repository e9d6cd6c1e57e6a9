/*
 * Builds small PDC particle files byte by byte and checks what PDCParticleReader makes of them,
 * good and damaged alike. A test assembles a PDCBytes, the fixture writes it into a temporary
 * directory, and a reader is opened on the resulting path. Values are then inspected through
 * attributeNames(), readAttribute() or read(), the last giving a PointsPrimitive whose variables
 * are looked up by name and type. Tests about warnings first install a capturing message handler,
 * which has to be in place before the read that should warn. The later tests cover percentage
 * filtering, changes of file name, and truncated or corrupted input.
 */
#include "io/PDCTestSupport.h"
#include "support/SceneTestSupport.h"
#include "support/TemporaryFiles.h"

#include "ZedraScene/PDCParticleReader.h"
#include "ZedraScene/PointsPrimitive.h"

#include "Zedra/DespatchTypedData.h"
#include "Zedra/MessageHandler.h"

#include <gtest/gtest.h>

#include <Imath/ImathRandom.h>

#include <memory>

using namespace ZedraScene;
using namespace PDCTestSupport;
using ZedraTestSupport::TemporaryDirectory;
using ZedraTestSupport::writeFileBytes;

namespace
{

class PDCParticleReaderTest : public ::testing::Test
{
protected:
    // Returns the path so the call can be nested in a reader's constructor. The default name maps
    // to one path, so a second call with it replaces the earlier content; tests that need two
    // files at once pass their own names.
    std::string write(const PDCBytes& file, const std::string& name = "cloud.pdc")
    {
        const std::string path = m_directory.file(name);
        writeFileBytes(path, file.bytes);
        return path;
    }

    // Uses a new reader for each call, so nothing parsed earlier carries over. In these tests real
    // types 0 and 2 both deliver the stored doubles and 1 delivers floats. The cast gives null if
    // the result is not a PointsPrimitive.
    PointsPrimitivePtr read(const std::string& path, int realType = 0)
    {
        PDCParticleReaderPtr reader = new PDCParticleReader(path);
        reader->realTypeParameter()->setNumericValue(realType);
        return Zedra::runTimeCast<PointsPrimitive>(reader->read());
    }

    // Messages are collected from this call until the fixture is destroyed, so call it before the
    // reads under test. The reference stays valid because m_messages keeps the handler alive.
    Zedra::CapturingMessageHandler& capture()
    {
        m_messages = std::make_shared<Zedra::CapturingMessageHandler>();
        m_scope = std::make_unique<Zedra::MessageHandler::Scope>(m_messages);
        return *m_messages;
    }

    // Members are destroyed in reverse order: the scope ends first, then the handler is released,
    // then the directory goes. Keep m_scope last so that the handler outlives its scope.
    TemporaryDirectory m_directory;
    std::shared_ptr<Zedra::CapturingMessageHandler> m_messages;
    std::unique_ptr<Zedra::MessageHandler::Scope> m_scope;
};

// Gives null both when the variable is missing and when its data has another type, so a non-null
// result proves the exact type. The pointer is borrowed from the primitive and is valid only while
// that primitive keeps the data.
template <typename T> const T* variableData(const PointsPrimitive* points, const std::string& name)
{
    const auto found = points->variables.find(name);
    return found == points->variables.end() ? nullptr : Zedra::runTimeCast<const T>(found->second.data.get());
}

} // namespace

TEST_F(PDCParticleReaderTest, Registration)
{
    EXPECT_EQ(PDCParticleReader::staticTypeId(), 108005);
    PDCParticleReaderPtr reader = new PDCParticleReader;
    EXPECT_TRUE(reader->isInstanceOf("ParticleReader"));
    EXPECT_EQ(reader->description(), "Reads Maya .pdc format particle caches");
    EXPECT_EQ(reader->positionPrimVarName(), "position");

    // The generic factory gets only a path and must arrive at the PDC reader, with the file name
    // already set on it.
    const std::string path = write(everyCode(true));
    Zedra::ReaderPtr created = Zedra::Reader::create(path);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->typeId(), PDCParticleReader::staticTypeId());
    EXPECT_EQ(created->fileName(), path);
}

TEST_F(PDCParticleReaderTest, CanRead)
{
    // A missing file is answered with false here, whereas the queries on a reader throw for it.
    EXPECT_FALSE(PDCParticleReader::canRead(m_directory.file("missing.pdc")));
    // Three bytes are one short of the four-byte magic "PDC ".
    PDCBytes shortFile;
    shortFile.raw("PDC");
    EXPECT_FALSE(PDCParticleReader::canRead(write(shortFile, "short.pdc")));
    // The magic alone decides: neither the .dat extension nor the senseless bytes after it matter,
    // so a true result does not promise that the file can be read.
    PDCBytes magicOnly;
    magicOnly.raw("PDC whatever follows");
    EXPECT_TRUE(PDCParticleReader::canRead(write(magicOnly, "magic.dat")));
    // The fourth magic byte has to be a space, so "PDCX" is refused despite its extension.
    PDCBytes other;
    other.raw("PDCX");
    EXPECT_FALSE(PDCParticleReader::canRead(write(other, "other.pdc")));
}

TEST_F(PDCParticleReaderTest, ReadsEveryCodeAtEveryRealType)
{
    const std::string path = write(everyCode(true));
    PDCParticleReaderPtr reader = new PDCParticleReader(path);
    std::vector<std::string> names;
    reader->attributeNames(names);
    // Names come back sorted and as stored in the file. "position" is still called that here; it
    // becomes "P" only in the primitive that read() builds.
    EXPECT_EQ(names,
              (std::vector<std::string>{"count", "gravity", "id", "mass", "position", "scale", "velocity"}));
    EXPECT_EQ(reader->numParticles(), 2u);

    // Both values have to keep double precision, so the same expectations serve for each.
    for (int realType : {0, 2})
    {
        PointsPrimitivePtr points = read(path, realType);
        ASSERT_EQ(points->getNumPoints(), 2u);
        // Asserted before the dereferences below, which would crash on a null result.
        ASSERT_TRUE(variableData<Zedra::V3dVectorData>(points.get(), "P"));
        EXPECT_EQ(variableData<Zedra::V3dVectorData>(points.get(), "P")->readable(),
                  (std::vector<Imath::V3d>{Imath::V3d(0.5, -1, 2), Imath::V3d(7, 8, 9.25)}));
        EXPECT_EQ(variableData<Zedra::V3dVectorData>(points.get(), "velocity")->readable()[1],
                  Imath::V3d(4, 5, 6));
        EXPECT_EQ(variableData<Zedra::IntVectorData>(points.get(), "id")->readable(),
                  (std::vector<int>{10, 11}));
        EXPECT_EQ(variableData<Zedra::DoubleVectorData>(points.get(), "mass")->readable(),
                  (std::vector<double>{0.1, 0.2}));
        EXPECT_EQ(variableData<Zedra::IntData>(points.get(), "count")->readable(), -7);
        EXPECT_EQ(variableData<Zedra::DoubleData>(points.get(), "scale")->readable(), 2.5);
        EXPECT_EQ(variableData<Zedra::V3dData>(points.get(), "gravity")->readable(),
                  Imath::V3d(0, -9.75, 0.125));
        // Single-value records become Constant variables and per-particle arrays become Vertex
        // ones.
        EXPECT_EQ(points->variables.at("count").interpolation, PrimitiveVariable::Constant);
        EXPECT_EQ(points->variables.at("P").interpolation, PrimitiveVariable::Vertex);
    }

    // Real type 1 narrows scalars, vectors and their arrays to float, for example 0.1 to 0.1f. The
    // integer records "id" and "count" keep their types.
    PointsPrimitivePtr points = read(path, 1);
    EXPECT_EQ(variableData<Zedra::V3fVectorData>(points.get(), "P")->readable()[1], Imath::V3f(7, 8, 9.25));
    EXPECT_EQ(variableData<Zedra::FloatVectorData>(points.get(), "mass")->readable(),
              (std::vector<float>{0.1f, 0.2f}));
    EXPECT_TRUE(variableData<Zedra::IntVectorData>(points.get(), "id"));
    EXPECT_TRUE(variableData<Zedra::IntData>(points.get(), "count"));
    EXPECT_EQ(variableData<Zedra::FloatData>(points.get(), "scale")->readable(), 2.5f);
    EXPECT_EQ(variableData<Zedra::V3fData>(points.get(), "gravity")->readable(),
              Imath::V3f(0, -9.75f, 0.125f));
}

TEST_F(PDCParticleReaderTest, EitherByteOrderReadsTheSame)
{
    PointsPrimitivePtr big = read(write(everyCode(true), "big.pdc"));
    PointsPrimitivePtr little = read(write(everyCode(false), "little.pdc"));
    EXPECT_TRUE(big->isEqualTo(little.get()));
    // Rules out that the two results are equal merely because both are empty or incomplete.
    EXPECT_EQ(big->variables.size(), 7u);

    // A byte-order word that is neither 1 nor 1 swapped makes the reader swap everything.
    const bool machineBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    // The content is written in the order opposite to the machine's, so it is right only if the
    // reader swaps. On a little-endian machine this is a big-endian file.
    PDCBytes swapped = everyCode(!machineBigEndian);
    const std::int32_t two = 2;
    // Offset 8 is the byte-order word, after four bytes of magic and four of version. The 2 is
    // stored in native order, so the reader sees exactly 2 before any swapping.
    std::memcpy(swapped.bytes.data() + 8, &two, 4);
    PointsPrimitivePtr oddWord = read(write(swapped, "word2.pdc"));
    EXPECT_TRUE(oddWord->isEqualTo(big.get()));
}

TEST_F(PDCParticleReaderTest, VersionWarning)
{
    auto& messages = capture();
    // Only versions above 1 warn; zero and negative ones are accepted silently. The loop reuses
    // one path because each file is read before the next is written.
    for (int version : {0, -1, 1})
    {
        PDCBytes file;
        file.header(1, 1, version).record("mass", DoubleArray).doubles({4});
        EXPECT_EQ(read(write(file))->variables.size(), 1u);
    }
    EXPECT_TRUE(messages.messages().empty());

    PDCBytes file;
    // A newer version is still read in full. The warning is information for the user and does not
    // stop the parse.
    file.header(1, 1, 2).record("mass", DoubleArray).doubles({4});
    const std::string path = write(file, "v2.pdc");
    EXPECT_EQ(read(path)->variables.size(), 1u);
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].context, "PDCParticleReader::open()");
    EXPECT_EQ(messages.messages()[0].message, "File \"" + path + "\" has unknown version 2.");
}

TEST_F(PDCParticleReaderTest, RecordsOfNoteInTheTable)
{
    PDCBytes file;
    // The attribute count of 5 includes the ghostFrames entry, although that one carries neither
    // type code nor data.
    file.header(2, 5);
    file.record("b", DoubleArray).doubles({1, 2});
    // The string holds a big-endian length of 11 and the 11 letters, 4 + 11 = 15 bytes. The
    // explicit size is needed because the literal starts with zero bytes, at which a plain
    // conversion would stop. A reader that expected a type code here would misread the start of
    // record "a".
    file.raw(std::string("\0\0\0\x0bghostFrames", 15)); // a name and nothing more
    file.record("a", IntArray).ints({1, 2});
    file.record("b", IntArray).ints({3, 4}); // the later record wins
    file.record("B", Int).int32(9);
    PDCParticleReaderPtr reader = new PDCParticleReader(write(file));
    std::vector<std::string> names;
    reader->attributeNames(names);
    // The order is by character code, so "B" precedes "a", and "B" and "b" are different
    // attributes. The repeated "b" is listed once.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));
    // The winning record replaces the type as well as the values: "b" was first doubles and is now
    // ints.
    EXPECT_EQ(Zedra::runTimeCast<Zedra::IntVectorData>(reader->readAttribute("b"))->readable(),
              (std::vector<int>{3, 4}));
    // A name without data and a name not in the file both give null rather than an exception.
    EXPECT_FALSE(reader->readAttribute("ghostFrames"));
    EXPECT_FALSE(reader->readAttribute("absent"));
}

TEST_F(PDCParticleReaderTest, UnknownCodeEndsTheParseWithAWarning)
{
    PDCBytes file;
    file.header(1, 3);
    file.record("first", DoubleArray).doubles({1});
    // The type code determines how many bytes of data follow. With an unknown code the start of
    // the next record cannot be found, so "later" is out of reach even though the header announces
    // three records.
    file.record("odd", 9).doubles({1});
    file.record("later", DoubleArray).doubles({2});
    const std::string path = write(file);
    auto& messages = capture();
    PDCParticleReaderPtr reader = new PDCParticleReader(path);
    std::vector<std::string> names;
    reader->attributeNames(names);
    // The odd record keeps its place in the list of names, but reading it gives null and read()
    // leaves it out.
    EXPECT_EQ(names, (std::vector<std::string>{"first", "odd"}));
    EXPECT_FALSE(reader->readAttribute("odd"));
    PointsPrimitivePtr points = Zedra::runTimeCast<PointsPrimitive>(reader->read());
    EXPECT_EQ(points->variables.size(), 1u);
    // One warning after three queries on the same reader shows that the table is parsed once and
    // then kept.
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].message,
              "File \"" + path +
                  "\" has a record \"odd\" of unknown type code 9; the records after "
                  "it are not read.");
}

TEST_F(PDCParticleReaderTest, IdsFilterByPercentage)
{
    const std::vector<double> idValues = {3, 14, 15, 92, 65, 35, 89, 79};
    // Mirrors the selection the reader is expected to make: a generator seeded with seed plus id,
    // whose first number is compared with 50 / 100 = 0.5. Each particle gets its own generator, so
    // its fate depends on its id and not on its position in the file.
    auto selected = [&](int seed, double id)
    {
        Imath::Rand48 generator(static_cast<unsigned long>(static_cast<long>(seed + int(id))));
        return generator.nextf() <= 0.5;
    };
    struct Case
    {
        const char* description;
        bool particleId;
        bool idRecord;
        std::int32_t idCode;
    };
    const std::vector<Case> cases = {
        {"particleId, doubles", true, false, DoubleArray},
        {"id, ints", false, true, IntArray},
        {"particleId beside a decoy id", true, true, IntArray},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        PDCBytes file;
        // One record for "mass" plus one for each id record present, so 2 or 3. The count must
        // match what is written below.
        file.header(8, 1 + int(c.particleId) + int(c.idRecord));
        file.record("mass", DoubleArray).doubles({0, 1, 2, 3, 4, 5, 6, 7});
        if (c.particleId)
        {
            file.record("particleId", DoubleArray).doubles(idValues);
        }
        if (c.idRecord)
        {
            // As the decoy, the id record holds other ids in reverse.
            std::vector<std::int32_t> ints(idValues.rbegin(), idValues.rend());
            if (c.particleId)
            {
                // With particleId present, the ids here are all 1. Had the reader used them, each
                // particle would get the seed 4 + 1 = 5 and all eight would be kept or dropped
                // together.
                ints.assign(8, 1);
            }
            file.record("id", c.idCode).ints(ints);
        }
        PDCParticleReaderPtr reader = new PDCParticleReader(write(file));
        reader->percentageParameter()->setNumericValue(50.0f);
        reader->percentageSeedParameter()->setNumericValue(4);
        reader->realTypeParameter()->setNumericValue(0);
        const Zedra::DoubleVectorDataPtr mass =
            Zedra::runTimeCast<Zedra::DoubleVectorData>(reader->readAttribute("mass"));
        ASSERT_TRUE(mass);
        std::vector<double> expected;
        for (int i = 0; i < 8; ++i)
        {
            // Particle i takes its id from the record the reader should use. With the reversed
            // "id" record particle 0 has id 79 and seed 4 + 79 = 83; with "particleId" it has id 3
            // and seed 7.
            const double id = c.particleId ? idValues[i] : idValues[7 - i];
            if (selected(4, id))
            {
                // The mass values equal their indices, so the surviving indices are also the
                // expected data, in file order.
                expected.push_back(i);
            }
        }
        EXPECT_EQ(mass->readable(), expected);
        // The ids themselves are never filtered away from their particles.
        Zedra::TypedDataSize sizeOf;
        const Zedra::DataPtr ids = reader->readAttribute(c.particleId ? "particleId" : "id");
        // Despatching on the type lets one check count the elements of int ids and double ids
        // alike. The id array must shrink to the same length as the others, or ids and particles
        // would no longer line up.
        EXPECT_EQ((Zedra::despatchTypedData<Zedra::TypedDataSize, Zedra::TypeTraits::IsVectorTypedData>(
                      ids.get(), sizeOf)),
                  expected.size());
    }
}

TEST_F(PDCParticleReaderTest, WithoutIdsFiltersByIndexAndWarnsPerRead)
{
    PDCBytes file;
    file.header(6, 3);
    file.record("id", Int).int32(1); // a single value gives no ids
    file.record("mass", DoubleArray).doubles({0, 1, 2, 3, 4, 5});
    file.record("age", DoubleArray).doubles({0, 1, 2, 3, 4, 5});
    const std::string path = write(file);
    auto& messages = capture();
    PDCParticleReaderPtr reader = new PDCParticleReader(path);
    reader->percentageParameter()->setNumericValue(50.0f);
    reader->realTypeParameter()->setNumericValue(2);
    PointsPrimitivePtr points = Zedra::runTimeCast<PointsPrimitive>(reader->read());
    // A single read() gives three messages, so the warning is repeated and not limited to one per
    // reader.
    EXPECT_EQ(messages.messages().size(), 3u);
    EXPECT_EQ(messages.messages()[0].context, "PDCParticleReader::filterAttr");
    EXPECT_EQ(messages.messages()[0].message,
              "Percentage filtering requested but file \"" + path + "\" contains no particle Id attribute.");
    // One generator sequence per array: both arrays keep the same particles.
    EXPECT_EQ(variableData<Zedra::DoubleVectorData>(points.get(), "mass")->readable(),
              variableData<Zedra::DoubleVectorData>(points.get(), "age")->readable());
    // The point count follows the filtered arrays, not the 6 in the header.
    EXPECT_EQ(points->getNumPoints(),
              variableData<Zedra::DoubleVectorData>(points.get(), "age")->readable().size());
}

TEST_F(PDCParticleReaderTest, NoAttributesGiveBarePoints)
{
    PDCBytes file;
    // With no array to take a length from, the point count comes straight from the header.
    file.header(5, 0);
    PointsPrimitivePtr points = read(write(file));
    EXPECT_EQ(points->getNumPoints(), 5u);
    EXPECT_TRUE(points->variables.empty());
}

TEST_F(PDCParticleReaderTest, FileNameChangesRereadTheFile)
{
    PDCBytes a;
    a.header(1, 1).record("fromA", DoubleArray).doubles({1});
    PDCBytes b;
    b.header(1, 1).record("fromB", DoubleArray).doubles({2});
    const std::string pathA = write(a, "a.pdc");
    const std::string pathB = write(b, "b.pdc");
    PDCParticleReaderPtr reader = new PDCParticleReader(pathA);
    std::vector<std::string> names;
    reader->attributeNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"fromA"});
    // Setting the parameter is enough; the next query notices the new name and parses again. The
    // names vector is replaced, not appended to.
    reader->fileNameParameter()->setTypedValue(pathB);
    reader->attributeNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"fromB"});
    // Going back to an earlier name must bring back that file's table, not the one read last.
    reader->fileNameParameter()->setTypedValue(pathA);
    reader->attributeNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"fromA"});

    // A failure lasts until the name changes, and a good file reads again after it.
    reader->fileNameParameter()->setTypedValue(m_directory.file("missing.pdc"));
    // Two queries in a row must both throw, so a failed open may not leave behind a state that
    // looks like an empty file.
    EXPECT_THROW(reader->numParticles(), Zedra::IOException);
    EXPECT_THROW(reader->attributeNames(names), Zedra::IOException);
    // The vector still held "fromA" before the failing call, so it has to be cleared even when the
    // call throws.
    EXPECT_TRUE(names.empty());
    reader->fileNameParameter()->setTypedValue(pathB);
    EXPECT_EQ(Zedra::runTimeCast<PointsPrimitive>(reader->read())->variables.count("fromB"), 1u);
}

TEST_F(PDCParticleReaderTest, UnreadableFilesThrowFromEveryQuery)
{
    PDCBytes notPDC;
    notPDC.raw("this is a text file\n");
    const std::vector<std::string> paths = {m_directory.file("missing.pdc"), write(notPDC, "text.pdc"),
                                            m_directory.file("")};
    for (const std::string& path : paths)
    {
        SCOPED_TRACE(path);
        PDCParticleReaderPtr reader = new PDCParticleReader(path);
        // read() comes first, so the queries after it also prove that the same reader goes on
        // throwing once it has failed.
        const std::string message = ZedraSceneTest::messageOf<Zedra::IOException>([&] { reader->read(); });
        EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
        std::vector<std::string> names;
        EXPECT_THROW(reader->numParticles(), Zedra::IOException);
        EXPECT_THROW(reader->attributeNames(names), Zedra::IOException);
        EXPECT_THROW(reader->readAttribute("position"), Zedra::IOException);
    }
}

TEST_F(PDCParticleReaderTest, TruncationAtEveryByteThrows)
{
    const PDCBytes whole = everyCode(true);
    // Runs from an empty file to one byte short of the whole. Sizes up to 27 end inside the
    // 28-byte header, larger ones inside a record's length, name, type code or data.
    for (size_t size = 0; size < whole.bytes.size(); ++size)
    {
        PDCBytes cut;
        cut.bytes.assign(whole.bytes.begin(), whole.bytes.begin() + std::ptrdiff_t(size));
        // Each cut overwrites the same path, so a new reader is needed to be sure that nothing is
        // remembered from the last size.
        PDCParticleReaderPtr reader = new PDCParticleReader(write(cut, "cut.pdc"));
        EXPECT_THROW(reader->read(), Zedra::IOException) << size;
    }
    // The untruncated bytes must read completely; otherwise the throws above could have another
    // cause.
    EXPECT_EQ(read(write(whole))->variables.size(), 7u);
}

TEST_F(PDCParticleReaderTest, CorruptedCountsAndLengthsThrow)
{
    struct Case
    {
        const char* description;
        std::int32_t particles;
        std::int32_t attributes;
        std::int32_t nameLength;
    };
    const std::int32_t huge = 0x7fffffff;
    // Each case breaks one field and leaves the rest right for two particles and the name "mass".
    // A count of 1000 needs 1000 * 8 = 8000 bytes where 16 are present. The huge count needs
    // 17179869176 bytes, which wraps to -8 in 32 bits, so the size has to be computed more widely.
    // The huge attribute count gets past the first record and fails at the end of the file.
    const std::vector<Case> cases = {
        {"negative particle count", -1, 1, 4},
        {"huge particle count", huge, 1, 4},
        {"particle count past the data", 1000, 1, 4},
        {"negative name length", 2, 1, -1},
        {"huge name length", 2, 1, huge},
        {"large name length", 2, 1, 1 << 20},
        {"huge attribute count", 2, huge, 4},
        {"negative huge name length", 2, 1, std::numeric_limits<std::int32_t>::lowest()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        PDCBytes file;
        file.header(c.particles, c.attributes);
        // The record is spelled out field by field so that the stated name length can differ from
        // the four letters that follow.
        file.int32(c.nameLength).raw("mass").int32(DoubleArray).doubles({1, 2});
        PDCParticleReaderPtr reader = new PDCParticleReader(write(file));
        // The exception type matters: an allocation failure from trusting a huge length would fail
        // the test too.
        EXPECT_THROW(reader->read(), Zedra::IOException);
    }

    // Attribute counts of zero or less mean no records.
    PDCBytes negative;
    negative.header(2, -5);
    EXPECT_TRUE(read(write(negative))->variables.empty());
}
