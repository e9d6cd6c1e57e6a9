/*
 * Tests scene creation, path conversion, type identity, hashing and time-sampled reading through
 * the public calls of the scene interfaces. The registry tests share one fixture that registers
 * two creators for the same extension, and each creator writes its arguments to a global record
 * that the test reads back. The sampled tests fill the sample lists of a TestSampledScene with
 * (time, value) pairs, then read at and between those times. Expected blends are small enough to
 * work out by hand.
 */
#include "ZedraScene/SampledSceneInterface.h"

#include "support/SceneTestSupport.h"
#include "support/TestSampledScene.h"

#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using Zedra::IndexedIO;

namespace
{

struct Opened
{
    std::string fileName;
    unsigned mode = 0;
    // Registered creators use 1 and 2, so 0 means that none has run since the last reset.
    int creator = 0;
};

Opened g_lastOpened;

// Each Creator number gives a separate function, so two registrations can be told apart by the
// number they record.
template <int Creator>
SceneInterfacePtr recordingCreator(const std::string& fileName, IndexedIO::OpenMode mode)
{
    g_lastOpened = {fileName, mode, Creator};
    return new TestSampledScene(fileName);
}

// Registers once, before the first test of the suite. The order matters: both calls claim Read for
// the same lower-cased extension, and the tests expect creator 1 to keep it.
class SceneInterfaceRegistry : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        SceneInterface::registerCreator(".Tstscene", IndexedIO::Read | IndexedIO::Write,
                                        &recordingCreator<1>);
        SceneInterface::registerCreator(".tstscene", IndexedIO::Read | IndexedIO::Append,
                                        &recordingCreator<2>);
    }
};

} // namespace

TEST_F(SceneInterfaceRegistry, CreateLooksUpTheLowerCasedExtensionAndOneModeBit)
{
    g_lastOpened = {};
    // The dot in "dir.x" must not be taken for the start of the extension, and the upper-case
    // ending must still match. The extra 0x100 bit must not disturb the lookup for Read.
    SceneInterfacePtr scene = SceneInterface::create("dir.x/shot.TSTSCENE", IndexedIO::Read | 0x100);
    ASSERT_TRUE(scene);
    EXPECT_EQ(g_lastOpened.fileName, "dir.x/shot.TSTSCENE");
    // The mode is passed on as the caller gave it, high bits included.
    EXPECT_EQ(g_lastOpened.mode, IndexedIO::Read | 0x100u);
    // The first registration of (extension, Read) stays; the second only added Append.
    EXPECT_EQ(g_lastOpened.creator, 1);
    SceneInterface::create("a.tstscene", IndexedIO::Append);
    EXPECT_EQ(g_lastOpened.creator, 2);

    // The third name has its only dot in the directory part, so it counts as having no extension.
    // The first is registered, and fails purely because of the modes below.
    for (const std::string& fileName : {std::string("shot.tstscene"), std::string("noextension"),
                                        std::string("dir.tstscene/file"), std::string("a.unknown")})
    {
        // Read and Write are both registered to creator 1, yet asking for them together must
        // throw: create wants a single mode, not a set.
        for (unsigned mode : {IndexedIO::Read | IndexedIO::Write, 0u, 7u})
        {
            expectMessage<Zedra::IOException>([&] { SceneInterface::create(fileName, mode); }, fileName);
        }
    }
    // A valid single mode does not help when the extension is unknown.
    expectMessage<Zedra::IOException>([] { SceneInterface::create("b.other", IndexedIO::Read); }, "b.other");
}

TEST_F(SceneInterfaceRegistry, SupportedExtensionsFollowTheModesWithoutRepeats)
{
    // Returns a count rather than a yes or no, so an extension listed twice, once for Read and
    // once for Append, would fail the comparison with 1.
    auto has = [](const std::vector<std::string>& list, const std::string& name)
    { return std::count(list.begin(), list.end(), name); };
    EXPECT_EQ(has(SceneInterface::supportedExtensions(IndexedIO::Read | IndexedIO::Append), "tstscene"), 1);
    EXPECT_EQ(has(SceneInterface::supportedExtensions(IndexedIO::Write), "tstscene"), 1);
    EXPECT_EQ(has(SceneInterface::supportedExtensions(IndexedIO::Append), "tstscene"), 1);
    EXPECT_EQ(has(SceneInterface::supportedExtensions(0), "tstscene"), 0);
}

TEST(SceneInterface, PathsConvertToAndFromText)
{
    const std::vector<std::pair<std::string, SceneInterface::Path>> cases = {
        {"/", {}}, {"", {}}, {"//a///b//", {"a", "b"}}, {"a/b", {"a", "b"}}, {"/a b/c", {"a b", "c"}}};
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        // Starts non-empty so that a conversion that appended instead of replacing would be
        // caught.
        SceneInterface::Path path = {"previous", "contents"};
        SceneInterface::stringToPath(text, path);
        EXPECT_EQ(path, expected);
    }
    std::string text = "previous";
    SceneInterface::pathToString({}, text);
    EXPECT_EQ(text, "/");
    SceneInterface::pathToString({"a", "bc", "d"}, text);
    EXPECT_EQ(text, "/a/bc/d");
    std::ostringstream stream;
    stream << SceneInterface::Path{} << " " << SceneInterface::Path{"a", "b"};
    EXPECT_EQ(stream.str(), "/ /a/b");
    EXPECT_EQ(SceneInterface::rootPath.size(), 0u);
    EXPECT_EQ(SceneInterface::visibilityName.string(), "scene:visible");
}

TEST(SceneInterface, RunTimeTypesAndDefaultHash)
{
    TestSampledScene scene;
    EXPECT_TRUE(scene.isInstanceOf("SampledSceneInterface"));
    EXPECT_TRUE(scene.isInstanceOf("SceneInterface"));
    EXPECT_TRUE(scene.isInstanceOf(Zedra::TypeId(SceneInterfaceTypeId)));
    EXPECT_EQ(Zedra::RunTimeTyped::registeredBaseTypeId(Zedra::TypeId(SampledSceneInterfaceTypeId)),
              Zedra::TypeId(SceneInterfaceTypeId));
    EXPECT_EQ(std::string(Zedra::RunTimeTyped::typeNameFromTypeId(Zedra::TypeId(SceneInterfaceTypeId))),
              "SceneInterface");

    // The default hash is expected to hold the type id alone, so hash type and time make no
    // difference to it.
    Zedra::MurmurHash expected;
    expected.append(std::uint32_t(scene.typeId()));
    for (auto type : {SceneInterface::HashTransform, SceneInterface::HashHierarchy})
    {
        for (double time : {0.0, 7.5})
        {
            Zedra::MurmurHash h;
            // The qualified call bypasses virtual dispatch and runs the base class version, even
            // if a derived class overrides it.
            scene.SceneInterface::hash(type, time, h);
            EXPECT_EQ(h, expected);
        }
    }
    Zedra::MurmurHash setHash;
    scene.hashSet("s", setHash);
    EXPECT_EQ(setHash, expected);
}

namespace
{

TestSampledScene twoSampleScene()
{
    TestSampledScene scene;
    scene.bounds = {{0.0, Imath::Box3d(Imath::V3d(0), Imath::V3d(1))},
                    {1.0, Imath::Box3d(Imath::V3d(2), Imath::V3d(3))}};
    scene.transforms = {{0.0, new Zedra::M44dData(Imath::M44d().setTranslation(Imath::V3d(0)))},
                        {1.0, new Zedra::M44dData(Imath::M44d().setTranslation(Imath::V3d(4, 0, 0)))}};
    // Strings do not interpolate: reads between samples take the nearer one.
    scene.objects = {{0.0, new Zedra::StringData("early")}, {1.0, new Zedra::StringData("late")}};
    scene.attributes["a"] = {{0.0, new Zedra::DoubleData(1)}, {1.0, new Zedra::DoubleData(3)}};
    return scene;
}

std::string stringOf(const Zedra::ConstObjectPtr& object)
{
    // The cast result is dereferenced unchecked, so the object must hold StringData.
    return Zedra::runTimeCast<const Zedra::StringData>(object.get())->readable();
}

} // namespace

TEST(SampledSceneInterface, ReadsOneSampleOnSampleTimesAndBlendsBetween)
{
    TestSampledScene scene = twoSampleScene();
    // Reset so that the count below covers just the three reads that follow, each of which must
    // cost one sample read.
    scene.sampleReads = 0;
    EXPECT_EQ(stringOf(scene.readObject(0.0)), "early");
    EXPECT_EQ(stringOf(scene.readObject(1.0)), "late");
    EXPECT_EQ(scene.readBound(1.0), scene.bounds[1].second);
    EXPECT_EQ(scene.sampleReads, 3);

    // An exact tie goes to the later sample.
    EXPECT_EQ(stringOf(scene.readObject(0.5)), "late");
    EXPECT_EQ(stringOf(scene.readObject(0.49)), "early");

    // Halfway between the boxes 0..1 and 2..3 is 1..2. Below, a quarter of the way from x = 0 to x
    // = 4 gives 1.
    EXPECT_EQ(scene.readBound(0.5), Imath::Box3d(Imath::V3d(1), Imath::V3d(2)));
    EXPECT_EQ(scene.readTransformAsMatrix(0.25).translation(), Imath::V3d(1, 0, 0));
    const Zedra::ConstObjectPtr blended = scene.readAttribute("a", 0.5);
    const auto attribute = Zedra::runTimeCast<const Zedra::DoubleData>(blended.get());
    ASSERT_TRUE(attribute);
    EXPECT_EQ(attribute->readable(), 2.0);
}

TEST(SampledSceneInterface, BoundsBlendTheirNumbersWithoutRepair)
{
    TestSampledScene scene;
    scene.bounds = {{0.0, Imath::Box3d()}, {1.0, Imath::Box3d(Imath::V3d(0), Imath::V3d(1))}};
    const Imath::Box3d blended = scene.readBound(0.5);
    const double big = std::numeric_limits<double>::max();
    // An empty box has min at the largest double and max at its negative. Halfway to 0..1 that
    // leaves about big/2 and -big/2, so the result is still inverted: empty boxes get no special
    // case.
    EXPECT_EQ(blended.min.x, big + (0 - big) * 0.5);
    EXPECT_EQ(blended.max.x, -big + (1 + big) * 0.5);
}

TEST(SampledSceneInterface, TransformsReadAsMatrices)
{
    // Reads a single sample at its own time, so only the conversion to a matrix is tested, not
    // blending.
    const auto matrixOf = [](const Zedra::DataPtr& data)
    {
        TestSampledScene scene;
        scene.transforms = {{0.0, data}};
        return scene.readTransformAsMatrix(0.0);
    };
    Zedra::TransformationMatrixd translation;
    translation.translate = Imath::V3d(1, 2, 3);
    EXPECT_EQ(matrixOf(new Zedra::TransformationMatrixdData(translation)),
              Imath::M44d().setTranslation(Imath::V3d(1, 2, 3)));

    Zedra::TransformationMatrixd pivoted;
    pivoted.rotatePivot = Imath::V3d(1, 1, 0);
    pivoted.rotate = Imath::Eulerd(0, 0, M_PI / 2);
    const Imath::M44d m = matrixOf(new Zedra::TransformationMatrixdData(pivoted));
    // The pivot itself stays put under the rotation, while (2, 1, 0), one unit away from it, has
    // to move.
    EXPECT_TRUE((Imath::V3d(1, 1, 0) * m).equalWithAbsError(Imath::V3d(1, 1, 0), 1e-12));
    EXPECT_FALSE((Imath::V3d(2, 1, 0) * m).equalWithAbsError(Imath::V3d(2, 1, 0), 1e-6));

    // A float matrix, an unrelated type and a null pointer must all give the same error.
    for (const Zedra::DataPtr& data :
         {Zedra::DataPtr(new Zedra::M44fData()), Zedra::DataPtr(new Zedra::IntData(1)), Zedra::DataPtr()})
    {
        expectMessage([&] { matrixOf(data); }, "Unsupported transform data type");
    }
}
