/*
 * Writes OBJ text to files in a temporary directory, reads it with OBJReader and checks the
 * meshes, warnings and exception texts that come out. Most tests append faces to g_triangleData,
 * which supplies three positions, texture coordinates and normals, and compare the topology and
 * variables of the resulting mesh. Expected failures are the plain message followed by at(), which
 * adds the line and path. The last two tests accept either a valid mesh or an exception, one for
 * every prefix of a text and the other for installed model files, where the exception must also
 * say where it arose.
 */
#include "support/SceneTestSupport.h"
#include "support/TemporaryFiles.h"

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/OBJReader.h"

#include "Zedra/MessageHandler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace ZedraScene;
using ZedraTestSupport::TemporaryDirectory;
using ZedraTestSupport::writeFileText;

namespace
{

class OBJReaderTest : public ::testing::Test
{
protected:
    // Calls without a name share one path, so a later text takes the place of an earlier one.
    // Tests that need several files name them.
    std::string write(const std::string& text, const std::string& name = "mesh.obj")
    {
        const std::string path = m_directory.file(name);
        writeFileText(path, text);
        return path;
    }

    // Exceptions from the reader pass through to the caller. The result is null if the reader
    // returns something other than a mesh, which is why callers assert on it first.
    MeshPrimitivePtr read(const std::string& text)
    {
        OBJReaderPtr reader = new OBJReader(write(text));
        return Zedra::runTimeCast<MeshPrimitive>(reader->read());
    }

    TemporaryDirectory m_directory;
};

// Returns null when the variable is absent, which tests use to show that it was left out. The
// pointer refers to data of the mesh, so the mesh must outlive it. It is meant for "s" and "t"
// only, since it expects one value per face corner and casts to floats without a check.
const std::vector<float>* floatsOf(const MeshPrimitive* mesh, const char* name)
{
    const auto found = mesh->variables.find(name);
    if (found == mesh->variables.end())
    {
        return nullptr;
    }
    EXPECT_EQ(found->second.interpolation, PrimitiveVariable::FaceVarying);
    return &static_cast<const Zedra::FloatVectorData*>(found->second.data.get())->readable();
}

/// What every successful read gives: one position per vertex and valid variables.
void expectSoundMesh(const MeshPrimitive* mesh)
{
    // A failed ASSERT in a helper leaves only the helper, so the calling test goes on, and its
    // loops reach their next case.
    ASSERT_TRUE(mesh);
    const auto* positions = mesh->variableData<Zedra::V3fVectorData>("P");
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->readable().size(), mesh->variableSize(PrimitiveVariable::Vertex));
    EXPECT_TRUE(mesh->arePrimitiveVariablesValid());
}

/// What a failed read says after its message: where the face is.
std::string at(size_t line, const std::string& path)
{
    return " (line " + std::to_string(line) + " of \"" + path + "\")";
}

const std::string g_triangleData = "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                   "vt 0.25 0.75\nvt 0.5 0.5 0.5\nvt 1 1\n"
                                   "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\n";

} // namespace

TEST_F(OBJReaderTest, Registration)
{
    EXPECT_EQ(OBJReader::staticTypeId(), 108020);
    // No such file exists; the name is stored and reported without being opened.
    OBJReaderPtr reader = new OBJReader("x.obj");
    EXPECT_EQ(reader->fileName(), "x.obj");
    EXPECT_EQ(reader->description(), "Alias Wavefront OBJ 3D data reader");
    EXPECT_EQ(reader->resultParameter()->description(), "the loaded 3D object");
    EXPECT_TRUE(reader->isInstanceOf("Reader"));

    const std::string path = write(g_triangleData + "f 1 2 3\n");
    Zedra::ReaderPtr created = Zedra::Reader::create(path);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->typeId(), OBJReader::staticTypeId());

    EXPECT_TRUE(OBJReader::canRead(path));
    // Extension and existence both matter: a name in capitals, a file called just "obj" with no
    // dot, and a path without a file are all refused.
    EXPECT_FALSE(OBJReader::canRead(write("v 0 0 0\n", "upper.OBJ")));
    EXPECT_FALSE(OBJReader::canRead(write("v 0 0 0\n", "obj")));
    EXPECT_FALSE(OBJReader::canRead(m_directory.file("missing.obj")));
}

TEST_F(OBJReaderTest, FaceForms)
{
    struct Case
    {
        const char* face;
        std::vector<int> vertexIds;
        std::vector<float> s; // empty: no "s" and "t"
        std::vector<float> t;
        std::vector<Imath::V3f> normals; // empty: no "N"
    };
    const std::vector<Imath::V3f> allNormals = {Imath::V3f(0, 0, 1), Imath::V3f(0, 1, 0),
                                                Imath::V3f(1, 0, 0)};
    // References count from 1 and the mesh from 0, so "f 1 2 3" gives 0, 1, 2. Negative ones count
    // back from the end of the list: with three positions, -3 becomes index 0. Trailing slashes
    // mean that the part is absent. Values follow the order of the corners and not that of the
    // file, so "f 3/1/ 2/2/ 1/3/" gives the vertices 2, 1, 0 with the texture coordinates in their
    // original order. The last case repeats a vertex and is kept as a face with four corners.
    const std::vector<Case> cases = {
        {"f 1 2 3", {0, 1, 2}, {}, {}, {}},
        {"f -3 -2 -1", {0, 1, 2}, {}, {}, {}},
        {"f 1/1/1 2/2/2 3/3/3", {0, 1, 2}, {0.25f, 0.5f, 1}, {0.75f, 0.5f, 1}, allNormals},
        {"f 1//1 2//2 3//3", {0, 1, 2}, {}, {}, allNormals},
        {"f 1/1 2/2 3/3", {0, 1, 2}, {0.25f, 0.5f, 1}, {0.75f, 0.5f, 1}, {}},
        {"f 3/1/ 2/2/ 1/3/", {2, 1, 0}, {0.25f, 0.5f, 1}, {0.75f, 0.5f, 1}, {}},
        {"f 1// 2// 3//", {0, 1, 2}, {}, {}, {}},
        {"f -1/-1/-1 -2/-2/-2 -3/-3/-3",
         {2, 1, 0},
         {1, 0.5f, 0.25f},
         {1, 0.5f, 0.75f},
         {allNormals[2], allNormals[1], allNormals[0]}},
        {"f\t1 2\t3 \r", {0, 1, 2}, {}, {}, {}},
        {"f +1 2 3 # a comment is no reference", {0, 1, 2}, {}, {}, {}},
        {"  f 1 2 3 1/", {0, 1, 2, 0}, {}, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.face);
        MeshPrimitivePtr mesh = read(g_triangleData + c.face + "\n");
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->vertexIds()->readable(), c.vertexIds);
        // Each text holds one face, so the list has a single entry: 3, or 4 in the last case.
        EXPECT_EQ(mesh->verticesPerFace()->readable(), std::vector<int>{int(c.vertexIds.size())});
        const auto* s = floatsOf(mesh.get(), "s");
        const auto* t = floatsOf(mesh.get(), "t");
        // The two variables come as a pair; having one without the other is a failure.
        if (c.s.empty())
        {
            EXPECT_FALSE(s);
            EXPECT_FALSE(t);
        }
        else
        {
            ASSERT_TRUE(s && t);
            EXPECT_EQ(*s, c.s);
            EXPECT_EQ(*t, c.t);
        }
        // Normals are vectors, so floatsOf() cannot be used for them, and they are looked up here
        // directly.
        const auto normals = mesh->variables.find("N");
        if (c.normals.empty())
        {
            EXPECT_EQ(normals, mesh->variables.end());
        }
        else
        {
            ASSERT_NE(normals, mesh->variables.end());
            const auto* data = static_cast<const Zedra::V3fVectorData*>(normals->second.data.get());
            EXPECT_EQ(data->readable(), c.normals);
            EXPECT_EQ(data->getInterpretation(), Zedra::GeometricData::None);
        }
        EXPECT_TRUE(mesh->arePrimitiveVariablesValid());
    }
}

TEST_F(OBJReaderTest, BadFaces)
{
    struct Case
    {
        const char* face;
        const char* message;
    };
    // The first two cases mix forms within one face, which is refused. With three entries in each
    // list, 4 is past the end, while -4 falls before the start: for a position it has a message of
    // its own, for the other lists the general one. Numbers behind a lone slash, or one too large
    // for an int, leave too few corners. "foo" counts as a face because it begins with "f", and it
    // has no corners at all.
    const std::vector<Case> cases = {
        {"f 1//1 2 3", "invalid face specification"},
        {"f 1/1 2/2 3", "invalid face specification"},
        {"f 0 1 2", "invalid face specification"},
        {"f 1 2 4", "invalid face specification"},
        {"f 1/4 2/1 3/1", "invalid face specification"},
        {"f 1//0 2//1 3//1", "invalid face specification"},
        {"f 1//-4 2//1 3//1", "invalid face specification"},
        {"f 1/-4 2/1 3/1", "invalid face specification"},
        {"f 1 2 2147483647", "invalid face specification"},
        {"f -4 1 2", "Bad topology - vertexId less than 0."},
        {"f 1 2", "Bad topology - number of vertices per face less than 3."},
        {"foo", "Bad topology - number of vertices per face less than 3."},
        {"f 1 / 2 3", "Bad topology - number of vertices per face less than 3."},
        {"f 99999999999 2 3", "Bad topology - number of vertices per face less than 3."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.face);
        // The face is the eleventh line, after a good one, and the first bad face ends the read.
        const std::string path = write(g_triangleData + "f 1 2 3\n" + c.face + "\nf 0 0 0\n");
        ZedraSceneTest::expectMessage([&] { OBJReaderPtr(new OBJReader(path))->read(); },
                                      c.message + at(11, path));
    }
}

TEST_F(OBJReaderTest, StatementsAndLines)
{
    // CRLF endings, statements of no effect, vertex colours, a short "v" line that is skipped, a
    // "vt" of one number that keeps its place, and references to data given further down.
    const std::string text = "# a comment\r\n"
                             "mtllib scene.mtl\r\n"
                             "o cube\r\n"
                             "g group one\r\n"
                             "s 1\r\n"
                             "usemtl red\r\n"
                             "v 0 0 0 1 0.5 0\r\n"
                             "v 5 5\r\n"
                             "v 1e0 0 -0\r\n"
                             "v +0 .5e1 0.\r\n"
                             "vt 0.125\r\n"
                             "vt 0.25 0.75\r\n"
                             "p 1\r\n"
                             "l 1 2\r\n"
                             "f 1/2 2/1 3/2\r\n"
                             "v 9 9 9\r\n"
                             "f 4/2 1/2 2/2\r\n"
                             "v1 1 1\r\n"
                             "vt 1\r\n"
                             "vn 0 0\r\n";
    auto messages = std::make_shared<Zedra::CapturingMessageHandler>();
    Zedra::MessageHandler::Scope scope(messages);
    const std::string path = write(text);
    MeshPrimitivePtr mesh = Zedra::runTimeCast<MeshPrimitive>(OBJReaderPtr(new OBJReader(path))->read());
    // The last position is used by no face and is left out.
    const auto& positions = mesh->variableData<Zedra::V3fVectorData>("P")->readable();
    // Negative zero compares equal to zero, so this does not check the sign.
    EXPECT_EQ(positions, (std::vector<Imath::V3f>{Imath::V3f(0), Imath::V3f(1, 0, -0.0f), Imath::V3f(0, 5, 0),
                                                  Imath::V3f(9)}));
    EXPECT_TRUE(mesh->arePrimitiveVariablesValid());
    // The first skipped line is told, once, with its line; a "vt" of one number is no fault.
    const auto warnings = messages->messages();
    // The first comes from parsing and the second from building the mesh. The short "vn" line at
    // the end is malformed as well, but adds nothing, because the first message already covers it.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].context, "OBJReader::parseOBJ");
    EXPECT_EQ(warnings[0].message, "Skipped the malformed \"v\" statement" + at(8, path) +
                                       "; later references count without it (further malformed vertex data "
                                       "lines are skipped without a message).");
    EXPECT_EQ(warnings[1].message,
              "1 position of \"" + path + "\" after the last one a face uses is left out.");
    EXPECT_EQ(mesh->vertexIds()->readable(), (std::vector<int>{0, 1, 2, 3, 0, 1}));
    // One value for each of the six corners. The first face refers to entries 2, 1 and 2, hence
    // 0.25, 0.125 and 0.25. Entry 1 was given one number only, so its "t" below is 0.
    EXPECT_EQ(*floatsOf(mesh.get(), "s"), (std::vector<float>{0.25f, 0.125f, 0.25f, 0.25f, 0.25f, 0.25f}));
    EXPECT_EQ(*floatsOf(mesh.get(), "t"), (std::vector<float>{0.75f, 0, 0.75f, 0.75f, 0.75f, 0.75f}));
    EXPECT_EQ(mesh->variables.at("P").interpolation, PrimitiveVariable::Vertex);
    EXPECT_EQ(mesh->variableData<Zedra::V3fVectorData>("P")->getInterpretation(),
              Zedra::GeometricData::Point);
    EXPECT_EQ(mesh->interpolation(), "linear");
}

TEST_F(OBJReaderTest, ReferencesResolveAgainstTheListReadSoFar)
{
    // The faces are written alike, but -1 is the first texture coordinate for the earlier one and
    // the second for the later. Had references been resolved at the end of the file, both would
    // give 2.
    const std::string text =
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 1 0\nf 1/-1 2/-1 3/-1\nvt 2 0\nf 1/-1 2/-1 3/-1\n";
    MeshPrimitivePtr mesh = read(text);
    EXPECT_EQ(*floatsOf(mesh.get(), "s"), (std::vector<float>{1, 1, 1, 2, 2, 2}));
    // A texture coordinate given further down does not exist yet.
    const std::string path = write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2/1 3/1\nvt 1 0\n");
    ZedraSceneTest::expectMessage([&] { OBJReaderPtr(new OBJReader(path))->read(); },
                                  "invalid face specification" + at(4, path));
}

TEST_F(OBJReaderTest, PartlyTexturedMeshesLeaveTheVariablesOut)
{
    auto messages = std::make_shared<Zedra::CapturingMessageHandler>();
    Zedra::MessageHandler::Scope scope(messages);
    // A variable with one value per corner would need six here, and only the first face supplies
    // its three. Unlike a mixture within one face, this does not fail: the variables are dropped,
    // each group with its own warning.
    const std::string path = write(g_triangleData + "f 1/1/1 2/2/2 3/3/3\nf 1 2 3\n");
    MeshPrimitivePtr mesh = Zedra::runTimeCast<MeshPrimitive>(OBJReaderPtr(new OBJReader(path))->read());
    // Only "P" remains.
    EXPECT_EQ(mesh->variables.size(), 1u);
    EXPECT_TRUE(mesh->arePrimitiveVariablesValid());
    const auto warnings = messages->messages();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].context, "OBJReader::doOperation");
    EXPECT_EQ(warnings[0].message,
              "Only some faces of \"" + path + "\" have texture coordinates; \"s\" and \"t\" are left out.");
    EXPECT_EQ(warnings[1].message, "Only some faces of \"" + path + "\" have normals; \"N\" is left out.");
}

TEST_F(OBJReaderTest, PositionsThatNoFaceReachesAreLeftOut)
{
    // A cube with one stray vertex at the end, and a file of positions without faces: "P" is as
    // long as the mesh's vertices, so that the mesh is valid and later operations take it.
    struct Case
    {
        std::string text;
        size_t positions;
        std::string warning; // after the file name
    };
    const std::string cube = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                             "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
    // The cube has eight positions and its faces use them all, so anything after them goes. In the
    // third case the extra position comes first, making nine, and the cube's faces are replaced by
    // one that uses the last three; the unused ones before those must stay, or every index would
    // shift. Cutting at the first "f" works because the position lines have none. An empty file
    // gives an empty mesh with no warning, as there is nothing to leave out.
    const std::vector<Case> cases = {
        {cube + "v 5 5 5\n", 8, "1 position of \"%\" after the last one a face uses is left out."},
        {cube + "v 5 5 5\nv 6 6 6\n", 8, "2 positions of \"%\" after the last one a face uses are left out."},
        // Positions before the last used one stay, used or not.
        {"v 9 9 9\n" + cube.substr(0, cube.find('f')) + "f -1 -2 -3\n", 9, ""},
        {"v 1 2 3\nv 4 5 6\n", 0, "\"%\" has no faces; its 2 positions are left out."},
        {"", 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        auto messages = std::make_shared<Zedra::CapturingMessageHandler>();
        Zedra::MessageHandler::Scope scope(messages);
        const std::string path = write(c.text);
        MeshPrimitivePtr mesh = Zedra::runTimeCast<MeshPrimitive>(OBJReaderPtr(new OBJReader(path))->read());
        expectSoundMesh(mesh.get());
        EXPECT_EQ(mesh->variableData<Zedra::V3fVectorData>("P")->readable().size(), c.positions);
        const auto warnings = messages->messages();
        if (c.warning.empty())
        {
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        std::string expected = c.warning;
        // The "%" stands for the path, which is known only once the file is written. Each warning
        // has exactly one.
        expected.replace(expected.find('%'), 1, path);
        EXPECT_EQ(warnings[0].message, expected);
    }
}

TEST_F(OBJReaderTest, MissingFiles)
{
    const std::string missing = m_directory.file("missing.obj");
    // Asks for the I/O exception by type, which sets a file that cannot be opened apart from one
    // with bad contents.
    ZedraSceneTest::expectMessage<Zedra::IOException>([&] { OBJReaderPtr(new OBJReader(missing))->read(); },
                                                      "OBJReader : Cannot open \"" + missing + "\".");
}

TEST_F(OBJReaderTest, EachReadStartsAfresh)
{
    OBJReaderPtr reader = new OBJReader(write(g_triangleData + "f 1/1/1 2/2/2 3/3/3\n", "first.obj"));
    MeshPrimitivePtr first = Zedra::runTimeCast<MeshPrimitive>(reader->read());
    // Entry 1 means 9 in this file. If the lists of the first read were still there, the same
    // reference would give 0.25.
    reader->fileNameParameter()->setTypedValue(write("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 9 9\nvn 0 0 -1\n"
                                                     "f 1/1/1 2/1/1 3/1/1\n",
                                                     "second.obj"));
    MeshPrimitivePtr second = Zedra::runTimeCast<MeshPrimitive>(reader->read());
    EXPECT_EQ(*floatsOf(second.get(), "s"), (std::vector<float>{9, 9, 9}));
    // The first result keeps its own values.
    EXPECT_EQ(*floatsOf(first.get(), "s"), (std::vector<float>{0.25f, 0.5f, 1}));
    // This file has no texture coordinates at all, so entry 3 could only resolve against values
    // left over from an earlier read. It must therefore throw.
    reader->fileNameParameter()->setTypedValue(
        write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/3 2/3 3/3\n", "third.obj"));
    EXPECT_THROW(reader->read(), Zedra::Exception);
}

TEST_F(OBJReaderTest, EveryPrefixReadsOrThrows)
{
    const std::string text =
        "# all forms\nmtllib a.mtl\no thing\ng one two\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
        "vt 0 0\nvt 1 0 0\nvt 1 1\nvn 0 0 1\nvn 0 0 -1\np 1\nl 1 2\ns off\n"
        "f 1 2 3\nf 1/1/1 2/2/1 3/3/1\nf 2//2 4//2 3//2\nf 1/1 2/2 4/3 3/1\nf -1 -2 -3\n"
        "f 1/1/ 2/2/ 3/3/\nf 1// 2// 3//\n";
    // Many prefixes draw warnings, which are of no interest here and would fill the output.
    Zedra::MessageHandler::Scope quiet(std::make_shared<Zedra::CapturingMessageHandler>());
    // Includes both ends, the empty file and the whole text. The cuts leave half-written keywords,
    // numbers and references, and either outcome is accepted so long as a returned mesh is valid.
    for (size_t size = 0; size <= text.size(); ++size)
    {
        const std::string path = write(text.substr(0, size), "prefix.obj");
        try
        {
            MeshPrimitivePtr mesh =
                Zedra::runTimeCast<MeshPrimitive>(OBJReaderPtr(new OBJReader(path))->read());
            expectSoundMesh(mesh.get());
        }
        catch (const Zedra::Exception&)
        {
        }
    }
}

// The OBJ files of Debian's assimp-testmodels (installed with the test dependencies by
// scripts/install-deps.sh), as the package lists them: each reads to a valid mesh, or fails with
// a message that says where.
TEST(OBJReaderCorpusTest, InstalledTestModelsReadOrSayWhere)
{
#ifndef ZEDRA_TEST_OBJ_CORPUS
    // The macro is set at configure time only if the package is present. Skipping shows in the
    // results that nothing was checked, where an empty test would appear as passed.
    GTEST_SKIP() << "assimp-testmodels was not installed when configuring";
#else
    // The macro names a text file with one path per line.
    std::ifstream list(ZEDRA_TEST_OBJ_CORPUS);
    ASSERT_TRUE(list.is_open()) << ZEDRA_TEST_OBJ_CORPUS;
    Zedra::MessageHandler::Scope quiet(std::make_shared<Zedra::CapturingMessageHandler>());
    size_t files = 0;
    for (std::string path; std::getline(list, path);)
    {
        if (path.empty())
        {
            continue;
        }
        SCOPED_TRACE(path);
        // A listed file that is absent ends the test, since the list no longer matches the
        // installation.
        ASSERT_TRUE(std::filesystem::is_regular_file(path));
        ++files;
        try
        {
            MeshPrimitivePtr mesh =
                Zedra::runTimeCast<MeshPrimitive>(OBJReaderPtr(new OBJReader(path))->read());
            expectSoundMesh(mesh.get());
        }
        catch (const Zedra::Exception& e)
        {
            const std::string message = e.what();
            // The location must be the very end of the message. The length is compared first
            // because the subtraction is unsigned and would wrap round for a shorter message.
            const std::string where = " of \"" + path + "\")";
            EXPECT_NE(message.find(" (line "), std::string::npos) << message;
            EXPECT_TRUE(message.size() > where.size() &&
                        message.compare(message.size() - where.size(), where.size(), where) == 0)
                << message;
        }
    }
    // An empty list would otherwise pass without reading a single file.
    EXPECT_GT(files, 0u) << "no OBJ files listed in " << ZEDRA_TEST_OBJ_CORPUS;
#endif
}
