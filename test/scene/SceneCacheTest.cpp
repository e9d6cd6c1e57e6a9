/*
 * Checks reading scene files back: hierarchy, blended samples, tags, sets, hashes, sharing of
 * pooled samples, older layouts, and damaged or wrongly typed stores. Tests on the fixture get the
 * same example scene, written afresh and opened for reading; the others write scenes of their own
 * or lay out a store by hand in memory. Expected values follow from the written samples by linear
 * blending, and whole meshes are compared with freshly built ones. Read samples go to an object
 * pool shared by the whole process, so the order of reads matters where a test looks at sharing or
 * memory use.
 */
#include "ZedraScene/SceneCache.h"
#include "ZedraScene/Camera.h"
#include "ZedraScene/SceneAlgo.h"
#include "ZedraScene/Shader.h"
#include "ZedraScene/ShaderNetwork.h"

#include "support/SceneCacheTestSupport.h"
#include "support/SceneTestSupport.h"

#include "Zedra/CompoundData.h"
#include "Zedra/DataAlgo.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/ObjectInterpolator.h"
#include "Zedra/ObjectPool.h"
#include "Zedra/ObjectVector.h"
#include "Zedra/PathMatcherData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using Zedra::IndexedIO;

namespace
{

Zedra::PathMatcher paths(const std::vector<Zedra::PathMatcher::Path>& p)
{
    return Zedra::PathMatcher(p);
}

// The constant "s" is the same whatever the offset, so between two of these meshes "P" is what
// changes. The tests of rebuilt samples rely on everything else being unchanged.
MeshPrimitivePtr animatedMesh(float offset)
{
    MeshPrimitivePtr mesh = cubeMesh(Imath::V3f(offset, 0, 0));
    mesh->variables["s"] = PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::StringData("static"));
    return mesh;
}

/// /a: a mesh at 0 and 1 with "P" moved, transforms at 0 and 1, attributes, tags and a set;
/// /a/b: a tag only; /c: cameras. The root stores a set naming /c.
void writeExampleScene(const std::string& fileName)
{
    SceneCachePtr root = new SceneCache(fileName, IndexedIO::Write);
    SceneInterfacePtr a = root->createChild("a");
    a->writeObject(animatedMesh(0).get(), 0.0);
    a->writeObject(animatedMesh(2).get(), 1.0);
    a->writeTransform(translation(Imath::V3d(0)).get(), 0.0);
    a->writeTransform(translation(Imath::V3d(4, 0, 0)).get(), 1.0);
    a->writeAttribute("user:d", Zedra::ConstObjectPtr(new Zedra::DoubleData(1)).get(), 0.0);
    a->writeAttribute("user:d", Zedra::ConstObjectPtr(new Zedra::DoubleData(3)).get(), 1.0);
    // A single sample at 0.5 rather than 0, so that a stored time can be told from a default one.
    a->writeAttribute("user:s", Zedra::ConstObjectPtr(new Zedra::StringData("x")).get(), 0.5);
    a->writeTags({"t"});
    // The path is relative to /a, where the set is stored: read from the root, the same member is
    // /a/b.
    a->writeSet("inner", paths({{"b"}}));
    SceneInterfacePtr b = a->createChild("b");
    b->writeTags({"deep"});
    SceneInterfacePtr c = root->createChild("c");
    c->writeObject(Zedra::ConstObjectPtr(new Camera()).get(), 0.0);
    root->writeSet("cameras", paths({{"c"}}));
    root->writeAttribute("user:r", Zedra::ConstObjectPtr(new Zedra::IntData(1)).get(), 0.0);
}

// Gives each test its own file and a reading scene from which nothing has been read yet. Members
// are destroyed in reverse order of declaration, so the held locations and the root go before the
// file object.
class SceneCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_file = std::make_unique<TemporarySceneFile>();
        writeExampleScene(*m_file);
        m_root = new SceneCache(*m_file, IndexedIO::Read);
    }

    // The raw pointer returned stays valid until the end of the test, because the owning reference
    // is kept in m_held. The static cast relies on m_root being a SceneCache, whose locations are
    // sampled scenes.
    const SampledSceneInterface* at(const std::string& path) const
    {
        SceneInterface::Path p;
        SceneInterface::stringToPath(path, p);
        m_held.push_back(m_root->scene(p));
        return static_cast<const SampledSceneInterface*>(m_held.back().get());
    }

    std::unique_ptr<TemporarySceneFile> m_file;
    SceneCachePtr m_root;
    // Mutable because at() is const and yet adds one reference per call.
    mutable std::vector<ConstSceneInterfacePtr> m_held;
};

// The cube's first point lies at the mesh's offset, so its x tells which sample, or which blend of
// two samples, was read.
Imath::V3f firstPoint(const Zedra::ConstObjectPtr& object)
{
    const auto* mesh = Zedra::runTimeCast<const MeshPrimitive>(object.get());
    EXPECT_TRUE(mesh);
    return Zedra::runTimeCast<const Zedra::V3fVectorData>(mesh->variables.at("P").data.get())->readable()[0];
}

} // namespace

TEST_F(SceneCacheTest, OpensThroughTheRegistryByExtensionInEitherCase)
{
    // Drops the last four characters, the dot and three-letter extension, and puts the upper-case
    // form in their place. The file is then renamed to match, so the scene opens under that
    // spelling alone.
    const std::string upper = m_file->name().substr(0, m_file->name().size() - 4) + ".SCC";
    std::rename(m_file->name().c_str(), upper.c_str());
    SceneInterfacePtr scene = SceneInterface::create(upper, IndexedIO::Read);
    EXPECT_TRUE(Zedra::runTimeCast<SceneCache>(scene.get()));
    EXPECT_TRUE(scene->isInstanceOf("SampledSceneInterface"));
    EXPECT_TRUE(static_cast<SceneCache*>(scene.get())->readOnly());
    EXPECT_EQ(scene->fileName(), upper);
    // Reading and writing at once is refused, as is appending below; both errors must name the
    // file.
    expectMessage<Zedra::IOException>(
        [&] { SceneInterface::create(upper, IndexedIO::Read | IndexedIO::Write); }, upper);
    expectMessage<Zedra::IOException>([&] { SceneInterface::create(upper, IndexedIO::Append); }, upper);
    // The fixture's file object still has the old name, so the renamed file is removed here by
    // hand.
    std::remove(upper.c_str());
    const std::vector<std::string> extensions = SceneInterface::supportedExtensions(IndexedIO::Read);
    EXPECT_EQ(extensions, (std::vector<std::string>{"lscc", "scc"}));
    EXPECT_TRUE(SceneInterface::supportedExtensions(IndexedIO::Append).empty());
}

TEST_F(SceneCacheTest, ReadsTheHierarchyAndEverySampleBack)
{
    SceneInterface::NameList names;
    m_root->childNames(names);
    EXPECT_EQ(sortedStrings(names), (std::vector<std::string>{"a", "c"}));
    const SampledSceneInterface* a = at("/a");
    EXPECT_EQ(a->name(), "a");
    EXPECT_EQ(m_root->name(), SceneInterface::rootName);
    // The list still holds "a" and "c" from childNames. The comparison below passes because
    // attributeNames replaces the contents instead of adding to them.
    a->attributeNames(names);
    EXPECT_EQ(sortedStrings(names),
              (std::vector<std::string>{"sceneInterface:animatedObjectPrimVars", "user:d", "user:s"}));
    EXPECT_TRUE(a->hasObject());
    EXPECT_FALSE(m_root->hasObject());
    EXPECT_TRUE(m_root->hasChild("a"));
    // /a/b exists, but hasChild looks at direct children and not at deeper descendants.
    EXPECT_FALSE(m_root->hasChild("b"));

    EXPECT_EQ(a->numObjectSamples(), 2u);
    EXPECT_EQ(a->objectSampleTime(1), 1.0);
    EXPECT_EQ(firstPoint(a->readObject(0.0)), Imath::V3f(0, 0, 0));
    EXPECT_EQ(firstPoint(a->readObject(1.0)), Imath::V3f(2, 0, 0));
    // A quarter of the way from x = 0 to x = 2 gives 0.5. The transform below is halfway from 0 to
    // 4, hence 2, and "user:d" halfway from 1 to 3, hence 2.
    EXPECT_EQ(firstPoint(a->readObject(0.25)), Imath::V3f(0.5, 0, 0));
    EXPECT_TRUE(a->readObject(0.0)->isEqualTo(animatedMesh(0).get()));
    EXPECT_TRUE(a->readObject(1.0)->isEqualTo(animatedMesh(2).get()));
    EXPECT_EQ(a->readTransformAsMatrix(0.5).translation(), Imath::V3d(2, 0, 0));
    EXPECT_EQ(Zedra::runTimeCast<const Zedra::DoubleData>(a->readAttribute("user:d", 0.5).get())->readable(),
              2.0);
    EXPECT_EQ(a->numAttributeSamples("user:s"), 1u);
    EXPECT_EQ(a->attributeSampleTime("user:s", 0), 0.5);
    // The mesh's bounds at each of its samples, in its own space.
    EXPECT_EQ(a->numBoundSamples(), 2u);
    EXPECT_EQ(a->readBoundAtSample(1), Imath::Box3d(Imath::V3d(2, 0, 0), Imath::V3d(3, 1, 1)));
    // The root's bound covers its children with their transforms applied: at time 1 the mesh of /a
    // ends at x = 3 and is moved by 4, giving 7. The comparison has a tolerance since the result
    // need not be exact.
    EXPECT_NEAR(m_root->readBound(1.0).max.x, 7.0, 1e-9);

    // A location storing no transform or bound has one default sample of each.
    const SampledSceneInterface* b = at("/a/b");
    EXPECT_EQ(b->numTransformSamples(), 1u);
    EXPECT_EQ(b->transformSampleTime(0), 0.0);
    // Without stored samples the time makes no difference: 7.0 gives the identity, which is what a
    // default Imath::M44d is.
    EXPECT_EQ(b->readTransformAsMatrix(7.0), Imath::M44d());
    EXPECT_TRUE(b->readBound(0.0).isEmpty());
    // Pairs of a call and the message it must fail with. The default transform and bound of /a/b
    // have index 0, so index 1 is out of range there, while objects and attributes have no default
    // and report that no samples exist. The calls that would change or close the scene are refused
    // because it was opened for reading.
    const std::vector<std::pair<std::function<void()>, std::string>> failures = {
        {[&] { b->readTransformAtSample(1); }, "Sample index out of bounds!"},
        {[&] { b->readBoundAtSample(1); }, "Sample index out of bounds!"},
        {[&] { a->objectSampleTime(2); }, "Sample index out of bounds!"},
        {[&] { b->numObjectSamples(); }, "No object samples available"},
        {[&] { b->readObject(0.0); }, "No object samples available"},
        {[&] { a->numAttributeSamples("nothing"); }, "No samples for attribute nothing available"},
        {[&] { m_root->writeBound(Imath::Box3d(), 0); }, "Function not supported when loading a scene file."},
        {[&] { m_root->createChild("x"); }, "Function not supported when loading a scene file."},
        {[&] { m_root->writeAttribute("x", Zedra::ConstObjectPtr(new Zedra::IntData(1)).get(), 0); },
         "Function not supported when loading a scene file."},
        {[&] { m_root->close(); }, "Function not supported when loading a scene file."},
    };
    for (const auto& [failure, message] : failures)
    {
        SCOPED_TRACE(message);
        expectMessage(failure, message);
    }
    // A missing location is reported in two ways, chosen by the caller: a null pointer, or an
    // exception. The path lookup must give null also when its first part exists and its last does
    // not.
    EXPECT_FALSE(m_root->child("x", SceneInterface::NullIfMissing));
    EXPECT_FALSE(m_root->scene({"a", "x"}, SceneInterface::NullIfMissing));
    EXPECT_THROW(m_root->child("x", SceneInterface::ThrowIfMissing), Zedra::IOException);
}

// Checks which two samples a time falls between and the blend weight x, with samples at 0, 1 and
// 2. Times outside the range give the same index twice and x = 0: -1 gives 0, 0 and 3 gives 2, 2.
// A time exactly on a later sample is the end of the interval before it, so 1 gives 0, 1 with x =
// 1. Close to a sample x snaps: 0.00005 becomes 0 and 0.99995 becomes 1, so no blend is needed
// there.
TEST(SceneCacheReader, SampleIntervalsSnapNearSamples)
{
    const std::vector<double> times = {0, 1, 2};
    struct Case
    {
        double time;
        std::size_t floor, ceil;
        double x;
    };
    for (const Case& c : std::vector<Case>{{-1, 0, 0, 0},
                                           {0.5, 0, 1, 0.5},
                                           {0.00005, 0, 1, 0},
                                           {0.99995, 0, 1, 1},
                                           {1, 0, 1, 1},
                                           {2, 1, 2, 1},
                                           {3, 2, 2, 0}})
    {
        SCOPED_TRACE(c.time);
        TemporarySceneFile file;
        {
            SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
            SceneInterfacePtr a = root->createChild("a");
            for (double t : times)
            {
                a->writeTransform(translation(Imath::V3d(t)).get(), t);
            }
        }
        SceneCachePtr scene = new SceneCache(file, IndexedIO::Read);
        // 9 is no valid index for three samples, so an output left unset makes the comparison
        // fail.
        std::size_t f = 9, ce = 9;
        EXPECT_EQ(
            static_cast<const SceneCache*>(scene->child("a").get())->transformSampleInterval(c.time, f, ce),
            c.x);
        EXPECT_EQ(f, c.floor);
        EXPECT_EQ(ce, c.ceil);
    }
}

TEST_F(SceneCacheTest, AnimatedVariablesAreRebuiltFromTheLastFullObject)
{
    // A fresh open, so that nothing is cached: reading sample 1 first loads it whole.
    SceneCachePtr scene = new SceneCache(*m_file, IndexedIO::Read);
    const ConstSceneInterfacePtr heldA = scene->child("a");
    const auto a = static_cast<const SampledSceneInterface*>(heldA.get());
    // Sample 1 comes first and is loaded whole, so sample 0 has to be built from a later sample.
    // The third read then checks that building sample 0 did not disturb sample 1.
    EXPECT_TRUE(a->readObjectAtSample(1)->isEqualTo(animatedMesh(2).get()));
    EXPECT_TRUE(a->readObjectAtSample(0)->isEqualTo(animatedMesh(0).get()));
    EXPECT_TRUE(a->readObjectAtSample(1)->isEqualTo(animatedMesh(2).get()));
    // The rebuilt sample shares the unchanged arrays with the full one.
    SceneCachePtr other = new SceneCache(*m_file, IndexedIO::Read);
    const ConstSceneInterfacePtr heldOtherA = other->child("a");
    const auto otherA = static_cast<const SampledSceneInterface*>(heldOtherA.get());
    const ConstMeshPrimitivePtr full = Zedra::runTimeCast<const MeshPrimitive>(otherA->readObjectAtSample(0));
    const Zedra::ObjectPoolPtr pool = Zedra::ObjectPool::defaultObjectPool();
    // Must be taken after sample 0 is read and before sample 1 is, so that the difference below is
    // the cost of the rebuilt sample alone.
    const std::size_t heldBefore = pool->memoryUsage();
    const ConstMeshPrimitivePtr rebuilt =
        Zedra::runTimeCast<const MeshPrimitive>(otherA->readObjectAtSample(1));
    // Compares addresses, not values: equal contents in two separate arrays would fail here.
    EXPECT_EQ(full->vertexIds()->readable().data(), rebuilt->vertexIds()->readable().data());
    // The pool counts only what the rebuilt sample adds, "P", and not the arrays it shares.
    EXPECT_EQ(pool->memoryUsage() - heldBefore, rebuilt->variables.at("P").data->memoryUsage());
    EXPECT_TRUE(rebuilt->isEqualTo(animatedMesh(2).get()));
    // A copy of it is the caller's own: changing it leaves the pooled samples as they were read.
    const MeshPrimitivePtr changed = Zedra::runTimeCast<MeshPrimitive>(rebuilt->copy());
    // "s" does not change between the samples, so the rebuilt sample has it in common with the
    // full one. A write that reached the shared data would show up in both of the comparisons that
    // follow.
    Zedra::runTimeCast<Zedra::StringData>(changed->variables.at("s").data.get())->writable() = "changed";
    EXPECT_TRUE(full->isEqualTo(animatedMesh(0).get()));
    EXPECT_TRUE(rebuilt->isEqualTo(animatedMesh(2).get()));
    EXPECT_TRUE(otherA->readObjectAtSample(1)->isEqualTo(animatedMesh(2).get()));

    Zedra::Canceller canceller;
    canceller.cancel();
    // Sample 1 has been read through this location before, and a cancelled read must throw all the
    // same rather than hand back the earlier result.
    EXPECT_THROW(a->readObjectAtSample(1, &canceller), Zedra::Cancelled);
}

TEST(SceneCacheReader, SamplesAreKeptPerOpeningOfTheFile)
{
    // Read samples are pooled under their file and location, never under what they hold: a file
    // rewritten under the same name, and opened again, reads its new contents.
    TemporarySceneFile file;
    // Writes two mesh samples at offset and offset + 1 and an attribute equal to offset, so what a
    // later read returns tells which version of the file it came from.
    auto write = [&](float offset)
    {
        SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
        SceneInterfacePtr a = root->createChild("a");
        a->writeObject(animatedMesh(offset).get(), 0.0);
        a->writeObject(animatedMesh(offset + 1).get(), 1.0);
        a->writeAttribute("user:d", Zedra::ConstObjectPtr(new Zedra::DoubleData(offset)).get(), 0.0);
        root->close();
    };
    write(0);
    SceneCachePtr first = new SceneCache(file, IndexedIO::Read);
    const ConstSceneInterfacePtr firstA = first->child("a");
    EXPECT_TRUE(firstA->readObject(0.0)->isEqualTo(animatedMesh(0).get()));
    EXPECT_TRUE(firstA->readObject(1.0)->isEqualTo(animatedMesh(1).get()));
    // The same sample of one opening is the same object.
    EXPECT_EQ(firstA->readObject(1.0), first->child("a")->readObject(1.0));

    // Rewrites the file while the first scene is still open and its samples are pooled. If the
    // pool went by file name and location alone, the second scene would get the old meshes.
    write(10);
    SceneCachePtr second = new SceneCache(file, IndexedIO::Read);
    const ConstSceneInterfacePtr secondA = second->child("a");
    // Reads sample 1 before sample 0, the opposite order to the first opening, so the new scene
    // cannot depend on sample 0 having been loaded.
    EXPECT_TRUE(secondA->readObject(1.0)->isEqualTo(animatedMesh(11).get()));
    EXPECT_TRUE(secondA->readObject(0.0)->isEqualTo(animatedMesh(10).get()));
    EXPECT_EQ(Zedra::runTimeCast<const Zedra::DoubleData>(secondA->readAttribute("user:d", 0.0))->readable(),
              10);
    // The first opening keeps what it read.
    EXPECT_TRUE(firstA->readObject(1.0)->isEqualTo(animatedMesh(1).get()));

    // Dropped from the pool, samples are read again, equal to what they were.
    Zedra::ObjectPool::defaultObjectPool()->clear();
    // With the pool empty, both the direct read and the blend at 0.5 have to load their samples
    // again. The blend must equal a linear interpolation of the two meshes, halfway between
    // offsets 10 and 11.
    EXPECT_TRUE(secondA->readObject(1.0)->isEqualTo(animatedMesh(11).get()));
    EXPECT_TRUE(secondA->readObject(0.5)->isEqualTo(
        Zedra::linearObjectInterpolation(animatedMesh(10).get(), animatedMesh(11).get(), 0.5).get()));
}

TEST(SceneCacheReader, PrimitiveVariablesBlendOnlyWhereTheSamplesLineUp)
{
    TemporarySceneFile file;
    {
        SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
        SceneInterfacePtr a = root->createChild("a");
        for (int i = 0; i < 2; ++i)
        {
            // The two samples differ in a way that decides how each variable is treated. "P" keeps
            // its size and can be blended; "s" is a string, which has no in-between value; "idx"
            // has other indices in its last element, 0 and then 1; "n" grows from one value to
            // two.
            MeshPrimitivePtr mesh = cubeMesh(Imath::V3f(2 * i, 0, 0));
            mesh->variables["s"] =
                PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::StringData(i ? "late" : "early"));
            mesh->variables["idx"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({0.0f, 10.0f * i}),
                                                       ints({0, 1, 0, 1, 0, i}));
            mesh->variables["n"] =
                PrimitiveVariable(PrimitiveVariable::Constant, floats(std::vector<float>(i + 1, 1.0f)));
            a->writeObject(mesh.get(), i);
        }
    }
    SceneCachePtr scene = new SceneCache(file, IndexedIO::Read);
    ConstSceneInterfacePtr a = scene->child("a");
    for (double t : {0.25, 0.75})
    {
        SCOPED_TRACE(t);
        const PrimitiveVariableMap variables =
            a->readObjectPrimitiveVariables({"P", "s", "idx", "n", "missing"}, t);
        // Five names are asked for and four come back: a name the mesh lacks is left out, not
        // returned as an entry without data.
        EXPECT_EQ(variables.size(), 4u);
        for (const auto& [name, variable] : variables)
        {
            EXPECT_TRUE(variable.data) << name;
        }
        const bool late = t > 0.5;
        // The offset goes from 0 to 2 over one unit of time, so x is 2 * t: 0.5 at 0.25 and 1.5 at
        // 0.75.
        EXPECT_EQ(
            Zedra::runTimeCast<const Zedra::V3fVectorData>(variables.at("P").data.get())->readable()[0].x,
            2 * t);
        EXPECT_EQ(Zedra::runTimeCast<const Zedra::StringData>(variables.at("s").data.get())->readable(),
                  late ? "late" : "early");
        // Other indices: the nearer sample's data and indices together.
        EXPECT_EQ(variables.at("idx").indices->readable().back(), late ? 1 : 0);
        // Blending the data would give 2.5 or 7.5 here. Getting exactly 0 or 10 shows that the
        // values were taken from one sample, the same one the indices came from.
        EXPECT_EQ(
            Zedra::runTimeCast<const Zedra::FloatVectorData>(variables.at("idx").data.get())->readable()[1],
            late ? 10.0f : 0.0f);
        // Arrays of one and two values cannot be blended element by element, so the nearer sample
        // is taken with its own length.
        EXPECT_EQ(Zedra::size(variables.at("n").data.get()), late ? 2u : 1u);
    }
}

TEST(SceneCacheReader, BothReadsOfABlendTakeTheNearerSampleOfAReindexedVariable)
{
    TemporarySceneFile file;
    {
        SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
        SceneInterfacePtr a = root->createChild("a");
        for (int i = 0; i < 2; ++i)
        {
            MeshPrimitivePtr mesh = cubeMesh(Imath::V3f(2 * i, 0, 0));
            mesh->variables["idx"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({0.0f, 10.0f * i}),
                                                       ints({0, 1, 0, 1, 0, i}));
            a->writeObject(mesh.get(), i);
        }
    }
    SceneCachePtr scene = new SceneCache(file, IndexedIO::Read);
    ConstSceneInterfacePtr a = scene->child("a");
    auto handler = std::make_shared<Zedra::CapturingMessageHandler>();
    // Installed before the reads, so that whatever message they send is captured for the check at
    // the end.
    Zedra::MessageHandler::Scope scope(handler);
    // Time 0.5 is equally far from both samples, and the later one is expected to win. Its
    // variable is read here at time 1 as the reference, and both ways of reading at 0.5 must
    // return it, since a caller may mix whole-object and single-variable reads.
    const PrimitiveVariable later = a->readObjectPrimitiveVariables({"idx"}, 1.0).at("idx");
    const ConstMeshPrimitivePtr mesh = Zedra::runTimeCast<const MeshPrimitive>(a->readObject(0.5));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->variables.at("idx"), later);
    EXPECT_EQ(a->readObjectPrimitiveVariables({"idx"}, 0.5).at("idx"), later);
    // Everything else still blends.
    EXPECT_EQ(
        Zedra::runTimeCast<const Zedra::V3fVectorData>(mesh->variables.at("P").data.get())->readable()[0].x,
        1.0f);
    // Falling back to the nearer sample is ordinary behaviour and must not produce a warning.
    EXPECT_TRUE(handler->messages().empty());
}

TEST(SceneCacheReader, OlderShaderListsReadAsNetworks)
{
    TemporarySceneFile file;
    Zedra::ObjectVectorPtr shaders = new Zedra::ObjectVector;
    shaders->members().push_back(new Shader("plastic", "surface"));
    // The flag says whether a stored list should come back as a network. The part after the last
    // colon decides, and it must match in full: "a:b:light" is converted, while "surfaceX" is not,
    // though it begins with a known name.
    const std::vector<std::pair<std::string, bool>> names = {{"surface", true},   {"ai:surface", true},
                                                             {"a:b:light", true}, {"displacement", true},
                                                             {"surfaceX", false}, {"other", false}};
    {
        SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
        for (const auto& [name, converted] : names)
        {
            root->writeAttribute(name, shaders.get(), 0.0);
        }
    }
    SceneCachePtr scene = new SceneCache(file, IndexedIO::Read);
    for (const auto& [name, converted] : names)
    {
        SCOPED_TRACE(name);
        const Zedra::ConstObjectPtr attribute = scene->readAttribute(name, 0.0);
        // The cast gives null for another type, so lists under the remaining names must not come
        // back as networks.
        EXPECT_EQ(bool(Zedra::runTimeCast<const ShaderNetwork>(attribute.get())), converted);
    }
}

TEST_F(SceneCacheTest, HashesSayWhichSamplesAReadBlends)
{
    // Starts from an empty hash on each call, so two results can be compared directly.
    auto hashOf = [](const SceneInterface* scene, SceneInterface::HashType type, double t)
    {
        Zedra::MurmurHash h;
        scene->hash(type, t, h);
        return h;
    };
    const SceneInterface* a = at("/a");
    // /a is animated below the root, so the hierarchy hash of the root changes with time. /c holds
    // a single camera sample, so its own must stay the same at any time asked for.
    EXPECT_NE(hashOf(m_root.get(), SceneInterface::HashHierarchy, 0.0),
              hashOf(m_root.get(), SceneInterface::HashHierarchy, 0.5));
    const SceneInterface* c = at("/c");
    EXPECT_EQ(hashOf(c, SceneInterface::HashHierarchy, 0.0), hashOf(c, SceneInterface::HashHierarchy, 3.0));
    // Both times resolve to sample 0 without a blend: -5 lies before the first sample and 0.00005
    // snaps to it. The pair below meets at sample 1 in the same way. Equal hashes let a cache
    // recognise that both reads give the same result.
    EXPECT_EQ(hashOf(a, SceneInterface::HashTransform, -5),
              hashOf(a, SceneInterface::HashTransform, 0.00005));
    EXPECT_EQ(hashOf(a, SceneInterface::HashTransform, 0.99995), hashOf(a, SceneInterface::HashTransform, 1));
    EXPECT_NE(hashOf(a, SceneInterface::HashTransform, 0.5), hashOf(a, SceneInterface::HashTransform, 1));
    // The same location and time with the same two-sample spacing, so the kind of data must itself
    // be part of the hash.
    EXPECT_NE(hashOf(a, SceneInterface::HashObject, 0.5), hashOf(a, SceneInterface::HashTransform, 0.5));
    // No transform stored: the same hash as any other such location.
    EXPECT_EQ(hashOf(at("/a/b"), SceneInterface::HashTransform, 0),
              hashOf(c, SceneInterface::HashTransform, 0));
    SceneCachePtr again = new SceneCache(*m_file, IndexedIO::Read);
    // A second opening of the unchanged file must hash alike, so the hash cannot depend on the
    // scene object in memory.
    EXPECT_EQ(hashOf(again->child("a").get(), SceneInterface::HashTransform, 0.3),
              hashOf(a, SceneInterface::HashTransform, 0.3));

    Zedra::MurmurHash setA, setA2, setB;
    // No set or tag called "s" is stored in the example scene, and hashing it must still work. The
    // result repeats for one location and differs between locations.
    a->hashSet("s", setA);
    a->hashSet("s", setA2);
    at("/a/b")->hashSet("s", setB);
    EXPECT_EQ(setA, setA2);
    EXPECT_NE(setA, setB);

    TemporarySceneFile written("w");
    SceneCachePtr writing = new SceneCache(written, IndexedIO::Write);
    Zedra::MurmurHash h;
    // The type id is added before the call is refused, so after the exception h is not empty but
    // equals a hash of that id alone, as checked below.
    expectMessage([&] { writing->hash(SceneInterface::HashBound, 0, h); },
                  "Function not supported when writing a scene file.");
    Zedra::MurmurHash typeOnly;
    typeOnly.append(std::uint32_t(SceneCacheTypeId));
    EXPECT_EQ(h, typeOnly);
}

TEST_F(SceneCacheTest, TagsAndStoredSetsReadAsSets)
{
    // "t" is written on /a, so from the root it is a descendant's tag and from /a/b an ancestor's.
    // Each flag covers its own direction, which is why the local check at the root fails.
    EXPECT_TRUE(m_root->hasTag("t", SceneInterface::DescendentTag));
    EXPECT_FALSE(m_root->hasTag("t", SceneInterface::LocalTag));
    EXPECT_TRUE(at("/a/b")->hasTag("t", SceneInterface::AncestorTag));
    SceneInterface::NameList tags;
    at("/a")->readTags(tags, SceneInterface::EveryTag);
    // The "ObjectType:" tag was not written by the test: it comes from storing an object at the
    // location.
    EXPECT_EQ(sortedStrings(tags), (std::vector<std::string>{"ObjectType:MeshPrimitive", "deep", "t"}));

    // A tag set only on /a/b is found through the descendant tags, whatever the flag says.
    EXPECT_EQ(m_root->readSet("deep", false), paths({{"a", "b"}}));
    // "inner" is stored on /a with the path b, and the read from the root puts /a in front.
    // Without the descendants the root has no such set, and the answer is an empty matcher, not an
    // error.
    EXPECT_EQ(m_root->readSet("inner", true), paths({{"a", "b"}}));
    EXPECT_TRUE(m_root->readSet("inner", false).isEmpty());
    EXPECT_EQ(m_root->readSet("cameras", false), paths({{"c"}}));
    // Tags count as set names: here the stored set "inner" is joined by the tags of /a itself and
    // by "deep" from its child.
    EXPECT_EQ(sortedStrings(at("/a")->setNames(false)),
              (std::vector<std::string>{"ObjectType:MeshPrimitive", "deep", "inner", "t"}));
    EXPECT_EQ(
        sortedStrings(m_root->setNames(false)),
        (std::vector<std::string>{"ObjectType:Camera", "ObjectType:MeshPrimitive", "cameras", "deep", "t"}));
    // The five names listed above plus "inner", which is stored on /a and so appears once the sets
    // of descendants are included.
    EXPECT_EQ(m_root->setNames(true).size(), 6u);

    Zedra::Canceller canceller;
    canceller.cancel();
    EXPECT_THROW(m_root->readSet("inner", true, &canceller), Zedra::Cancelled);
}

namespace
{

// A store laid out by hand, read as a scene.
SceneCachePtr handMadeScene(const std::function<void(Zedra::IndexedIO& root, Zedra::IndexedIO& times)>& make)
{
    Zedra::MemoryIndexedIOPtr store = new Zedra::MemoryIndexedIO();
    Zedra::IndexedIOPtr times = store->openChild("sampleTimes", IndexedIO::CreateIfMissing);
    Zedra::IndexedIOPtr root = store->openChild("root", IndexedIO::CreateIfMissing);
    make(*root, *times);
    return new SceneCache(store->reopen(IndexedIO::Read));
}

} // namespace

TEST(SceneCacheReader, OlderLayoutsAreStillRead)
{
    SceneCachePtr scene = handMadeScene(
        [](Zedra::IndexedIO& root, Zedra::IndexedIO& times)
        {
            times.writeArray("0", std::vector<double>{0.5, 1.5});
            Zedra::IndexedIOPtr transform = root.openChild("transform", IndexedIO::CreateIfMissing);
            // The number chooses a list of times: 0 refers to the array "0" written above. Here it
            // is stored as a plain value, whereas the next test names the list by a child entry.
            transform->writeValue("sampleTimes", std::int64_t(0));
            translation(Imath::V3d(1))->save(transform, "0");
            translation(Imath::V3d(3))->save(transform, "1");
            Zedra::IndexedIOPtr tags = root.openChild("tags", IndexedIO::CreateIfMissing);
            // The two tags are stored differently: "a" as a value, "b" as an empty directory. The
            // first reads as a local tag, the second is found only when DescendentTag is among the
            // flags.
            tags->writeValue("a", 1);
            tags->makeChild("b");
        });
    EXPECT_EQ(scene->numTransformSamples(), 2u);
    // Time 1.0 is halfway between the sample times 0.5 and 1.5, so the translation is halfway
    // between 1 and 3 on each axis.
    EXPECT_EQ(scene->readTransformAsMatrix(1.0).translation(), Imath::V3d(2));
    EXPECT_FALSE(scene->hasTag("b", SceneInterface::LocalTag));
    EXPECT_TRUE(scene->hasTag("b", SceneInterface::LocalTag | SceneInterface::DescendentTag));
    EXPECT_TRUE(scene->hasTag("a", SceneInterface::LocalTag));
    SceneInterface::NameList tags;
    scene->readTags(tags, SceneInterface::LocalTag);
    EXPECT_EQ(sortedStrings(tags), (std::vector<std::string>{"a"}));
    scene->readTags(tags, SceneInterface::DescendentTag);
    // Asking for descendants' tags lists the whole tag directory, so the local tag "a" is included
    // too.
    EXPECT_EQ(sortedStrings(tags), (std::vector<std::string>{"a", "b"}));
}

TEST(SceneCacheReader, StoredValuesOfTheWrongKindAreRefusedNamingTheLocation)
{
    const auto store = [](Zedra::IndexedIO& root, Zedra::IndexedIO& times)
    {
        times.writeArray("0", std::vector<double>{0.0});
        Zedra::IndexedIOPtr a = root.openChild("children", IndexedIO::CreateIfMissing)->makeChild("a");
        Zedra::IndexedIOPtr bound = a->makeChild("bound");
        bound->makeChild("sampleTimes")->makeChild("0");
        // Five numbers, although a box of two 3D corners takes six.
        bound->writeArray("0", std::vector<double>{0, 0, 0, 1, 1});
        Zedra::IndexedIOPtr transform = a->makeChild("transform");
        transform->makeChild("sampleTimes")->makeChild("0");
        // An integer is stored where a transform is expected. The set "s" and the list of animated
        // variables below get the same treatment, each having otherwise valid entries around it.
        Zedra::IntDataPtr(new Zedra::IntData(1))->save(transform, "0");
        Zedra::IndexedIOPtr sets = a->makeChild("sets");
        Zedra::IntDataPtr(new Zedra::IntData(1))->save(sets, "s");
        // The object needs a second list with two times, because a single sample would never be
        // rebuilt from another.
        times.writeArray("1", std::vector<double>{0.0, 1.0});
        Zedra::IndexedIOPtr object = a->makeChild("object");
        object->makeChild("sampleTimes")->makeChild("1");
        cubeMesh()->save(object, "0");
        cubeMesh()->save(object, "1");
        Zedra::IndexedIOPtr list =
            a->makeChild("attributes")->makeChild("sceneInterface:animatedObjectPrimVars");
        list->makeChild("sampleTimes")->makeChild("0");
        Zedra::IntDataPtr(new Zedra::IntData(1))->save(list, "0");
        // Two list numbers for one kind.
        Zedra::IndexedIOPtr bad = root.openChild("children")->makeChild("b")->makeChild("object");
        bad->makeChild("sampleTimes")->makeChild("0");
        bad->openChild("sampleTimes")->makeChild("1");
    };
    SceneCachePtr scene = handMadeScene(store);
    ConstSceneInterfacePtr a = scene->child("a");
    const auto sampled = static_cast<const SampledSceneInterface*>(a.get());
    const std::vector<std::function<void()>> reads = {[&] { sampled->readBoundAtSample(0); },
                                                      [&] { sampled->readTransform(0); },
                                                      [&] { a->readSet("s", false); },
                                                      [&]
                                                      {
                                                          // Two reads in a row: once the first sample is
                                                          // loaded whole, the second goes through the list of
                                                          // animated variables, which holds an integer.
                                                          sampled->readObjectAtSample(0);
                                                          sampled->readObjectAtSample(1);
                                                      }};
    for (std::size_t i = 0; i < reads.size(); ++i)
    {
        SCOPED_TRACE(i);
        const std::string message = messageOf<Zedra::IOException>(reads[i]);
        // The messages may differ in wording, but each must say where in the scene the bad value
        // was found.
        EXPECT_NE(message.find("at location /a"), std::string::npos) << message;
    }
    expectMessage([&] { static_cast<const SceneCache*>(scene->child("b").get())->numObjectSamples(); },
                  "Corrupted file! Could not find sample times key!!!");
}

TEST_F(SceneCacheTest, ManyThreadsReadWhatOneThreadReads)
{
    // The reference: every object, attribute, transform and bound of every location, one thread.
    auto collect = [](const SceneInterface* root, double t)
    {
        std::map<std::string, Zedra::MurmurHash> result;
        std::vector<ConstSceneInterfacePtr> pending{root};
        while (!pending.empty())
        {
            // Takes its own reference before pop_back drops the one in the stack, which could be
            // the last.
            ConstSceneInterfacePtr location = pending.back();
            pending.pop_back();
            SceneInterface::Path p;
            location->path(p);
            std::string key;
            SceneInterface::pathToString(p, key);
            Zedra::MurmurHash h;
            if (location->hasObject())
            {
                location->readObject(t)->hash(h);
            }
            location->readTransform(t)->hash(h);
            const Imath::Box3d bound = location->readBound(t);
            h.append(bound.min.x).append(bound.max.z);
            SceneInterface::NameList names;
            location->attributeNames(names);
            for (const auto& name : names)
            {
                location->readAttribute(name, t)->hash(h);
            }
            result[key] = h;
            location->childNames(names);
            for (const auto& name : names)
            {
                pending.push_back(location->child(name));
            }
        }
        return result;
    };
    const std::vector<double> times = {0.0, 0.3, 0.5, 1.0, 2.0};
    std::vector<std::map<std::string, Zedra::MurmurHash>> expected;
    {
        // A separate opening, so building the reference does not load samples into m_root, and the
        // threads meet a scene that has not been read yet.
        SceneCachePtr reference = new SceneCache(*m_file, IndexedIO::Read);
        for (double t : times)
        {
            expected.push_back(collect(reference.get(), t));
        }
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
    {
        threads.emplace_back(
            [&, i]
            {
                for (int round = 0; round < 10; ++round)
                {
                    // Starts each thread at another time and moves on by one each round, wrapping
                    // after five. In round 0, threads 0 and 5 both read time 0.0 while thread 1
                    // reads 0.3, so equal and different samples are requested side by side.
                    const std::size_t k = (i + round) % times.size();
                    if (collect(m_root.get(), times[k]) != expected[k])
                    {
                        // Counted in an atomic, since several threads may get here at once; the
                        // result is checked after they have been joined.
                        ++mismatches;
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(mismatches, 0);
    const auto counts = SceneAlgo::parallelReadAll(m_root.get(), 0, 24, 24.0f);
    // Frames 0 to 24 inclusive are 25. The locations are the root, /a, /a/b and /c, giving 100,
    // and the one mesh with 6 faces gives 150.
    EXPECT_EQ(counts.at("locations"), 4u * 25);
    EXPECT_EQ(counts.at("polygons"), 6u * 25);
}

TEST(SceneCacheReader, DamagedFilesFailWithExceptionsNeverCrashes)
{
    TemporarySceneFile file;
    writeExampleScene(file);
    std::string bytes;
    {
        std::ifstream in(file.name(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Also guards the random offsets below, which are taken modulo the size and need it to be
    // non-zero.
    ASSERT_GT(bytes.size(), 100u);
    TemporarySceneFile damaged("damaged");
    // Writes the given bytes to a file and reads as much of it as can be reached, with and without
    // checksums. Errors of the library's own type are accepted; another exception escapes and
    // fails the test, as a crash would. The stream has its own block, so the data is flushed and
    // closed before the file is opened as a scene.
    auto readEverything = [&](const std::string& contents)
    {
        {
            std::ofstream out(damaged.name(), std::ios::binary | std::ios::trunc);
            out.write(contents.data(), std::streamsize(contents.size()));
        }
        for (bool verify : {true, false})
            try
            {
                // Without the store's checksums the damage reaches the scene reader itself.
                Zedra::CompoundDataPtr options = new Zedra::CompoundData;
                options->writable()["verifyChecksums"] = new Zedra::BoolData(verify);
                SceneCachePtr root = new SceneCache(
                    Zedra::IndexedIO::create(damaged, IndexedIO::rootPath, IndexedIO::Read, options.get()));
                std::vector<ConstSceneInterfacePtr> pending{root};
                while (!pending.empty())
                {
                    ConstSceneInterfacePtr location = pending.back();
                    pending.pop_back();
                    for (double t : {0.0, 0.5, 1.0})
                    {
                        // Caught per time, so a failed read does not end the walk and the other
                        // times and the children are still tried. Failures to open the file or
                        // list the children reach the outer handler and end this pass.
                        try
                        {
                            SceneAlgo::parallelReadAll(location.get(), 0, 0, 1.0f);
                            location->readBound(t);
                            location->readTransformAsMatrix(t);
                            Zedra::MurmurHash h;
                            location->hash(SceneInterface::HashHierarchy, t, h);
                            for (const auto& name : location->setNames(true))
                            {
                                location->readSet(name);
                            }
                            if (location->hasObject())
                            {
                                location->readObjectPrimitiveVariables({"P"}, t);
                            }
                        }
                        catch (const Zedra::Exception&)
                        {
                        }
                    }
                    SceneInterface::NameList names;
                    location->childNames(names);
                    for (const auto& name : names)
                    {
                        // In a damaged file a listed child may turn out to be missing. Its null
                        // pointer is taken off again at once, so the loop above never calls
                        // through one.
                        pending.push_back(location->child(name, SceneInterface::NullIfMissing));
                        if (!pending.back())
                        {
                            pending.pop_back();
                        }
                    }
                }
            }
            catch (const Zedra::Exception&)
            {
            }
    };
    // A fixed seed, so a failing offset comes up again on the next run.
    std::mt19937 random(7);
    for (int i = 0; i < 60; ++i)
    {
        const std::size_t offset = random() % bytes.size();
        // Keeps fewer bytes than the whole file in each round, and none at all when offset is 0.
        readEverything(bytes.substr(0, offset));
        std::string corrupted = bytes;
        // The mask is between 1 and 255 and never 0, so the byte is certain to change.
        corrupted[offset] = char(corrupted[offset] ^ (1 + random() % 255));
        readEverything(corrupted);
    }
}
