#include "support/SceneTestSupport.h"
#include "support/TemporaryFiles.h"

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/OBJReader.h"

#include "Zedra/MessageHandler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace ZedraScene;
using ZedraTestSupport::TemporaryDirectory;
using ZedraTestSupport::writeFileText;

namespace
{

class OBJReaderTest : public ::testing::Test
{
protected:
    std::string write(const std::string& text, const std::string& name = "mesh.obj")
    {
        const std::string path = m_directory.file(name);
        writeFileText(path, text);
        return path;
    }

    MeshPrimitivePtr read(const std::string& text)
    {
        OBJReaderPtr reader = new OBJReader(write(text));
        return Zedra::runTimeCast<MeshPrimitive>(reader->read());
    }

    TemporaryDirectory m_directory;
};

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

/// What every successful read gives: "P" covers every vertex id and the face-varying variables
/// are valid.
void expectSoundMesh(const MeshPrimitive* mesh)
{
    ASSERT_TRUE(mesh);
    const auto* positions = mesh->variableData<Zedra::V3fVectorData>("P");
    ASSERT_TRUE(positions);
    EXPECT_GE(positions->readable().size(), mesh->variableSize(PrimitiveVariable::Vertex));
    for (const char* name : {"s", "t", "N"})
    {
        if (mesh->variables.count(name))
        {
            EXPECT_TRUE(mesh->isPrimitiveVariableValid(mesh->variables.at(name)));
        }
    }
}

const std::string g_triangleData = "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                   "vt 0.25 0.75\nvt 0.5 0.5 0.5\nvt 1 1\n"
                                   "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\n";

} // namespace

TEST_F(OBJReaderTest, Registration)
{
    EXPECT_EQ(OBJReader::staticTypeId(), 108020);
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
        EXPECT_EQ(mesh->verticesPerFace()->readable(), std::vector<int>{int(c.vertexIds.size())});
        const auto* s = floatsOf(mesh.get(), "s");
        const auto* t = floatsOf(mesh.get(), "t");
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
        const std::string path = write(g_triangleData + c.face + "\n");
        ZedraSceneTest::expectMessage([&] { OBJReaderPtr(new OBJReader(path))->read(); }, c.message);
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
                             "v1 1 1\r\n";
    MeshPrimitivePtr mesh = read(text);
    const auto& positions = mesh->variableData<Zedra::V3fVectorData>("P")->readable();
    EXPECT_EQ(positions, (std::vector<Imath::V3f>{Imath::V3f(0), Imath::V3f(1, 0, -0.0f), Imath::V3f(0, 5, 0),
                                                  Imath::V3f(9), Imath::V3f(1)}));
    EXPECT_EQ(mesh->vertexIds()->readable(), (std::vector<int>{0, 1, 2, 3, 0, 1}));
    EXPECT_EQ(*floatsOf(mesh.get(), "s"), (std::vector<float>{0.25f, 0.125f, 0.25f, 0.25f, 0.25f, 0.25f}));
    EXPECT_EQ(*floatsOf(mesh.get(), "t"), (std::vector<float>{0.75f, 0, 0.75f, 0.75f, 0.75f, 0.75f}));
    EXPECT_EQ(mesh->variables.at("P").interpolation, PrimitiveVariable::Vertex);
    EXPECT_EQ(mesh->variableData<Zedra::V3fVectorData>("P")->getInterpretation(),
              Zedra::GeometricData::Point);
    EXPECT_EQ(mesh->interpolation(), "linear");
}

TEST_F(OBJReaderTest, ReferencesResolveAgainstTheListReadSoFar)
{
    const std::string text =
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 1 0\nf 1/-1 2/-1 3/-1\nvt 2 0\nf 1/-1 2/-1 3/-1\n";
    MeshPrimitivePtr mesh = read(text);
    EXPECT_EQ(*floatsOf(mesh.get(), "s"), (std::vector<float>{1, 1, 1, 2, 2, 2}));
    // A texture coordinate given further down does not exist yet.
    const std::string path = write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2/1 3/1\nvt 1 0\n");
    ZedraSceneTest::expectMessage([&] { OBJReaderPtr(new OBJReader(path))->read(); },
                                  "invalid face specification");
}

TEST_F(OBJReaderTest, PartlyTexturedMeshesLeaveTheVariablesOut)
{
    auto messages = std::make_shared<Zedra::CapturingMessageHandler>();
    Zedra::MessageHandler::Scope scope(messages);
    const std::string path = write(g_triangleData + "f 1/1/1 2/2/2 3/3/3\nf 1 2 3\n");
    MeshPrimitivePtr mesh = Zedra::runTimeCast<MeshPrimitive>(OBJReaderPtr(new OBJReader(path))->read());
    EXPECT_EQ(mesh->variables.size(), 1u);
    EXPECT_TRUE(mesh->arePrimitiveVariablesValid());
    const auto warnings = messages->messages();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].context, "OBJReader::doOperation");
    EXPECT_EQ(warnings[0].message,
              "Only some faces of \"" + path + "\" have texture coordinates; \"s\" and \"t\" are left out.");
    EXPECT_EQ(warnings[1].message, "Only some faces of \"" + path + "\" have normals; \"N\" is left out.");
}

TEST_F(OBJReaderTest, FilesWithoutFacesAndMissingFiles)
{
    MeshPrimitivePtr mesh = read("v 1 2 3\nv 4 5 6\n");
    EXPECT_EQ(mesh->numFaces(), 0u);
    EXPECT_EQ(mesh->variableData<Zedra::V3fVectorData>("P")->readable().size(), 2u);
    EXPECT_EQ(read("")->numFaces(), 0u);

    const std::string missing = m_directory.file("missing.obj");
    ZedraSceneTest::expectMessage<Zedra::IOException>([&] { OBJReaderPtr(new OBJReader(missing))->read(); },
                                                      "OBJReader : Cannot open \"" + missing + "\".");
}

TEST_F(OBJReaderTest, EachReadStartsAfresh)
{
    OBJReaderPtr reader = new OBJReader(write(g_triangleData + "f 1/1/1 2/2/2 3/3/3\n", "first.obj"));
    MeshPrimitivePtr first = Zedra::runTimeCast<MeshPrimitive>(reader->read());
    reader->fileNameParameter()->setTypedValue(write("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 9 9\nvn 0 0 -1\n"
                                                     "f 1/1/1 2/1/1 3/1/1\n",
                                                     "second.obj"));
    MeshPrimitivePtr second = Zedra::runTimeCast<MeshPrimitive>(reader->read());
    EXPECT_EQ(*floatsOf(second.get(), "s"), (std::vector<float>{9, 9, 9}));
    // The first result keeps its own values.
    EXPECT_EQ(*floatsOf(first.get(), "s"), (std::vector<float>{0.25f, 0.5f, 1}));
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
    Zedra::MessageHandler::Scope quiet(std::make_shared<Zedra::CapturingMessageHandler>());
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

// Debian's assimp-testmodels package, when installed, gives a corpus of real files; the install
// scripts do not install it, so this test usually skips.
TEST(OBJReaderCorpusTest, InstalledTestModelsReadOrThrow)
{
    const std::filesystem::path root = "/usr/share/assimp-testmodels";
    std::error_code error;
    if (!std::filesystem::is_directory(root, error))
    {
        GTEST_SKIP() << root << " is not installed";
    }
    Zedra::MessageHandler::Scope quiet(std::make_shared<Zedra::CapturingMessageHandler>());
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error))
    {
        if (!entry.is_regular_file() || entry.path().extension() != ".obj")
        {
            continue;
        }
        ++files;
        SCOPED_TRACE(entry.path().string());
        try
        {
            MeshPrimitivePtr mesh =
                Zedra::runTimeCast<MeshPrimitive>(OBJReaderPtr(new OBJReader(entry.path().string()))->read());
            expectSoundMesh(mesh.get());
        }
        catch (const Zedra::Exception&)
        {
        }
    }
    if (!files)
    {
        GTEST_SKIP() << "no OBJ files under " << root;
    }
}
