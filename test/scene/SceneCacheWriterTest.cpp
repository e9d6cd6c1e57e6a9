/*
 * Writes small scenes through SceneCache and checks what ends up in the store. Calls on a location
 * collect samples, tags and sets, and the flush, run by close() or by the release of the root,
 * adds what depends on the whole hierarchy: inherited tags, set names, animation marks and bounds
 * in the parent's space. For that reason the tests that inspect a file first let the root go out
 * of scope, reset it or close it, and then open the store. Other tests hold the writer open to
 * check refusals. The bound tests share rootBounds, which turns a writing callback into the list
 * of times and boxes stored at the root.
 */
#include "ZedraScene/Camera.h"
#include "ZedraScene/SceneCache.h"
#include "ZedraScene/SharedSceneInterfaces.h"

#include "support/SceneCacheTestSupport.h"
#include "support/SceneTestSupport.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/ObjectInterpolator.h"
#include "Zedra/PathMatcherData.h"

#include <gtest/gtest.h>

#include <Imath/ImathBoxAlgo.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <tuple>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using Zedra::IndexedIO;

namespace
{

// Loads sample "0" of the list of animated variables, the one sample this helper looks at. The
// names are sorted, so expectations don't depend on the stored order. If the entry isn't a string
// vector, the check fails the test and an empty list is returned, so a wrong type can't pass as
// "nothing animated".
std::vector<std::string> primVarsList(const Zedra::ConstIndexedIOPtr& store, const std::string& location)
{
    const Zedra::ObjectPtr list = Zedra::Object::load(
        storeDirectory(store, location + "/attributes/sceneInterface:animatedObjectPrimVars"), "0");
    const auto* names = Zedra::runTimeCast<const Zedra::InternedStringVectorData>(list.get());
    EXPECT_TRUE(names);
    return names ? sortedStrings(names->readable()) : std::vector<std::string>();
}

// Tests for the presence of the entry and doesn't load its value. The tests therefore treat an
// absent entry as "topology not animated".
bool animatedTopology(const Zedra::ConstIndexedIOPtr& store, const std::string& location)
{
    const Zedra::ConstIndexedIOPtr attributes = storeDirectory(store, location + "/attributes");
    return attributes->containsEntry("sceneInterface:animatedObjectTopology");
}

} // namespace

// An empty writer still has to leave a complete layout, with all three top-level entries present
// and the two directories empty.
TEST(SceneCacheWriter, AFileWithOnlyARootHoldsTheTopLevelEntries)
{
    TemporarySceneFile file;
    // The unnamed writer is destroyed at the end of this statement, which flushes the file before
    // the next line opens it.
    SceneCache(file, IndexedIO::Write);
    const Zedra::ConstIndexedIOPtr store = openStore(file);
    EXPECT_EQ(entryNames(store), (std::vector<std::string>{"header", "root", "sampleTimes"}));
    EXPECT_TRUE(entryNames(store->openChild("sampleTimes")).empty());
    EXPECT_TRUE(entryNames(store->openChild("root")).empty());
}

// Builds root, a and b with one kind of data each where possible, then checks each kind in the
// store. Everything is written in the inner block, since the inherited entries checked below exist
// only once the root has been released.
TEST(SceneCacheWriter, WritesTheHierarchySamplesTagsAndSharedTimeLists)
{
    TemporarySceneFile file;
    {
        // The root must be declared inside this block: its release at the closing brace is what
        // completes the file.
        SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
        SceneInterfacePtr a = root->createChild("a");
        MeshPrimitivePtr mesh = cubeMesh();
        a->writeObject(mesh.get(), 0.0);
        a->writeTransform(translation(Imath::V3d(0)).get(), 0.0);
        // The second mesh is the same cube shifted by 1 in x. Only its positions differ from the
        // first sample, which is why the list of animated variables is expected to be just "P",
        // with no topology mark.
        MeshPrimitivePtr moved = cubeMesh(Imath::V3f(1, 0, 0));
        a->writeObject(moved.get(), 1.0);
        a->writeTransform(translation(Imath::V3d(5, 0, 0)).get(), 1.0);
        a->writeTags({"t"});
        SceneInterfacePtr b = a->createChild("b");
        // The one sample sits at time 1.5, so the checks can tell sample indices from times: the
        // entry is named "0", and 1.5 shows up only in the list of times.
        b->writeAttribute("user:x", Zedra::ConstObjectPtr(new Zedra::IntData(1)).get(), 1.5);
        // Reserved names are written only by the flush.
        a->writeAttribute(SceneCache::animatedObjectTopologyAttribute,
                          Zedra::ConstObjectPtr(new Zedra::BoolData(true)).get(), 0.0);
        // The two sets are placed at different depths on purpose. "s" at the root has no ancestor
        // to be announced to, while "inner" at b must be announced at both a and the root.
        root->writeSet("s", Zedra::PathMatcher({{"a"}}));
        b->writeSet("inner", Zedra::PathMatcher({{"x"}}));

        SceneInterface::NameList local;
        a->readTags(local, SceneInterface::LocalTag);
        // Nobody wrote the "ObjectType:MeshPrimitive" tag by hand: writing the object added it.
        // Local tags can be read back before the flush, but a request that also covers descendants
        // is refused.
        EXPECT_EQ(sortedStrings(local), (std::vector<std::string>{"ObjectType:MeshPrimitive", "t"}));
        expectMessage([&] { a->readTags(local, SceneInterface::LocalTag | SceneInterface::DescendentTag); },
                      "Function not supported when writing a scene file.");
    }
    const Zedra::ConstIndexedIOPtr store = openStore(file);
    EXPECT_EQ(storedTimes(store, "root/children/a/transform"), (std::vector<double>{0.0, 1.0}));
    // Times are stored apart from the samples. The transform and the object were both written at 0
    // and 1, so the entries in their sampleTimes directories must carry the same names.
    EXPECT_EQ(entryNames(storeDirectory(store, "root/children/a/transform/sampleTimes")),
              entryNames(storeDirectory(store, "root/children/a/object/sampleTimes")));
    EXPECT_EQ(entryNames(storeDirectory(store, "root/children/a/object")),
              (std::vector<std::string>{"0", "1", "sampleTimes"}));
    EXPECT_EQ(storedTimes(store, "root/children/a/children/b/attributes/user:x"), (std::vector<double>{1.5}));
    EXPECT_EQ(entryNames(storeDirectory(store, "root/children/a/children/b/attributes/user:x")),
              (std::vector<std::string>{"0", "sampleTimes"}));
    EXPECT_EQ(primVarsList(store, "root/children/a"), (std::vector<std::string>{"P"}));
    // The explicit write of the reserved attribute above passed true, yet no entry may appear: the
    // topology didn't change between the two samples, and the flush alone decides about the mark.
    EXPECT_FALSE(animatedTopology(store, "root/children/a"));

    // Tags go down as ancestor tags and up as descendant tags.
    EXPECT_EQ(entryNames(storeDirectory(store, "root/descendentTags")),
              (std::vector<std::string>{"ObjectType:MeshPrimitive", "t"}));
    EXPECT_EQ(entryNames(storeDirectory(store, "root/children/a/children/b/ancestorTags")),
              (std::vector<std::string>{"ObjectType:MeshPrimitive", "t"}));
    // Inherited tags must stay apart from local ones. The root was given no tag itself, so it has
    // descendant tags but no localTags entry.
    EXPECT_FALSE(storeDirectory(store, "root")->containsEntry("localTags"));

    // Set names are marked at every ancestor of the location storing them.
    EXPECT_EQ(entryNames(storeDirectory(store, "root/childSets")), (std::vector<std::string>{"inner"}));
    EXPECT_EQ(entryNames(storeDirectory(store, "root/children/a/childSets")),
              (std::vector<std::string>{"inner"}));
    // The root's own set is listed under "sets" and not in its childSets, which holds "inner"
    // alone.
    EXPECT_EQ(entryNames(storeDirectory(store, "root/sets")), (std::vector<std::string>{"s"}));

    // The root's bound is the mesh's bound moved by its transform at each sample.
    EXPECT_EQ(storedTimes(store, "root/bound"), (std::vector<double>{0.0, 1.0}));
    std::vector<double> bound;
    // Reads the second sample, at time 1. A bound is six doubles, the minimum corner followed by
    // the maximum: the cube spans 1 to 2 in x after its own shift, and the transform adds 5,
    // giving 6 to 7, with y and z left at 0 to 1.
    storeDirectory(store, "root/bound")->readArray("1", bound);
    const std::vector<double> expectedBound = {6, 0, 0, 7, 1, 1};
    // Must stop the test on a wrong size, because the loop below indexes six elements.
    ASSERT_EQ(bound.size(), 6u);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_NEAR(bound[i], expectedBound[i], 1e-9);
    }
    // Transforms aren't allowed at the root, and the flush must not create an entry for one
    // either.
    EXPECT_FALSE(storeDirectory(store, "root")->containsEntry("transform"));
}

TEST(SceneCacheWriter, TenSamplesAndMoreAreNamedInPlainDecimal)
{
    TemporarySceneFile file;
    {
        SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
        SceneInterfacePtr a = root->createChild("a");
        // Eleven samples give the indices 0 to 10, so the last one is the first index with two
        // digits. Readers look samples up by name, so "10" must not be padded to "010".
        for (int i = 0; i < 11; ++i)
        {
            a->writeTransform(translation(Imath::V3d(i)).get(), i);
        }
    }
    const std::vector<std::string> names =
        entryNames(storeDirectory(openStore(file), "root/children/a/transform"));
    EXPECT_EQ(std::count(names.begin(), names.end(), "10"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "010"), 0);
}

// A refused write must throw with a message naming the location and time, and must leave the
// recorded samples as they were. The first half covers the order of times, the table covers bad
// arguments and calls, and the end reads the file to see that nothing refused got in.
TEST(SceneCacheWriter, RefusedWritesSayWhyAndChangeNothing)
{
    TemporarySceneFile file;
    SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
    SceneInterfacePtr a = root->createChild("a");
    // The first sample is at 1, and the next call repeats that time. Equal times are refused as
    // well as earlier ones, so the times of a transform must strictly increase.
    a->writeTransform(translation(Imath::V3d(1)).get(), 1.0);
    expectMessage(
        [&] { a->writeTransform(translation(Imath::V3d(1)).get(), 1.0); },
        "SceneCache::writeTransform ( for location /a, time: 1 ) : transform written at previous time: "
        "1,\nSample times must be written sequentially for each transform.");
    // The bound starts at 2.5 although the transform is at 1, and going back to 2.0 is refused by
    // the bound's own history.
    a->writeBound(Imath::Box3d(), 2.5);
    expectMessage([&] { a->writeBound(Imath::Box3d(), 2.0); },
                  "SceneCache::writeBound ( for location /a, time: 2 ) : bound written at previous time: "
                  "2.5,\nSample times must be written sequentially for each bound.");
    a->writeAttribute("x", Zedra::ConstObjectPtr(new Zedra::IntData(1)).get(), 3.0);
    expectMessage(
        [&] { a->writeAttribute("x", Zedra::ConstObjectPtr(new Zedra::IntData(1)).get(), 3.0); },
        "SceneCache::writeAttribute ( for location /a, time: 3 ) : name: 'x' written at previous time: "
        "3,\nSample times must be written sequentially for each attribute.");
    // Each kind and each attribute keeps its own times.
    a->writeAttribute("y", Zedra::ConstObjectPtr(new Zedra::IntData(1)).get(), 0.0);
    // The first object sits at 5 and has a bound. Both facts matter later: the table's object
    // writes at 9 are in order in time, so they can fail only for their content, and a sample
    // without a bound no longer fits.
    a->writeObject(cubeMesh().get(), 5.0);
    expectMessage([&] { a->writeObject(cubeMesh().get(), 4.0); },
                  "SceneCache::writeObject ( for location /a, time: 4 ) : object written at previous time: "
                  "5,\nSample times must be written sequentially for each object.");

    // Each row pairs a call with the message it must give. The writes to "a" use time 9, later
    // than anything written there so far, so the order of times can't be the cause of a refusal.
    // The rows run against the same open writer, so a row that changed state would disturb the
    // ones after it or the checks at the end.
    const std::vector<std::pair<std::function<void()>, std::string>> refusals = {
        {[&] { a->writeTransform(nullptr, 9); }, "writeTransform: NULL transform data!"},
        {[&] { a->writeTransform(Zedra::ConstDataPtr(new Zedra::M44fData()).get(), 9); },
         "Invalid transform data type! Must be M44dData or TransformationMatrixdData."},
        {[&] { root->writeTransform(translation(Imath::V3d(0)).get(), 0); },
         "Call to writeTransform at the root scene is not allowed!"},
        {[&] { root->writeObject(cubeMesh().get(), 0); },
         "Call to writeObject at the root scene is not allowed!"},
        {[&] { a->writeObject(nullptr, 9); }, "writeObject: NULL object data!"},
        {[&] { a->writeAttribute("z", nullptr, 9); },
         "SceneCache::writeAttribute ( name: 'z' ): NULL attribute data!  "},
        {[&] { root->createChild("a"); }, "Child already exists!"},
        // A sample without a bound after bounded ones.
        {[&] { a->writeObject(Zedra::ConstObjectPtr(new Zedra::IntData(1)).get(), 9); },
         "Either all object samples must have bounds (VisibleRenderable) or none of them!"},
        {[&] { a->readBound(0); }, "Function not supported when writing a scene file."},
        {[&] { static_cast<SceneCache*>(a.get())->numObjectSamples(); },
         "Function not supported when writing a scene file."},
    };
    for (const auto& [refusal, message] : refusals)
    {
        SCOPED_TRACE(message);
        expectMessage(refusal, message);
    }
    // With NullIfMissing a missing child gives null and does not throw, in the writer too.
    EXPECT_FALSE(root->child("missing", SceneInterface::NullIfMissing));
    // The refused sample left no time behind: the next one is sample 1.
    a->writeObject(cubeMesh().get(), 9.0);
    // Bounds and attributes are accepted at the root, in contrast to the transforms and objects
    // refused in the table.
    root->writeBound(Imath::Box3d(Imath::V3d(0), Imath::V3d(1)), 0.0);
    root->writeAttribute("r", Zedra::ConstObjectPtr(new Zedra::IntData(1)).get(), 0.0);
    // Both handles are dropped before the store is opened. The release of the root runs the flush,
    // and without it there would be no finished file to read.
    a.reset();
    root.reset();

    const Zedra::ConstIndexedIOPtr store = openStore(file);
    // The times 5 and 9 show that neither the write at 4 nor the two refused writes at 9 were
    // recorded. Had a refused write kept its time, the good sample at 9 would have been turned
    // away as a repeat.
    EXPECT_EQ(storedTimes(store, "root/children/a/object"), (std::vector<double>{5.0, 9.0}));
    EXPECT_EQ(entryNames(storeDirectory(store, "root/children")), (std::vector<std::string>{"a"}));
    EXPECT_EQ(storedTimes(store, "root/children/a/attributes/x"), (std::vector<double>{3.0}));
    // The null value for "z" must be refused before the attribute is registered, or an entry
    // without samples would be left behind.
    EXPECT_FALSE(storeDirectory(store, "root/children/a/attributes")->containsEntry("z"));
}

// Covers two kinds of input that would break the store later: child names that a path can't
// address, and times that can't be ordered or stored as a sample time. Both must be refused at the
// call and leave the writer usable.
TEST(SceneCacheWriter, NamesNoPathReachesAndTimesThatAreNotFiniteAreRefused)
{
    TemporarySceneFile file;
    SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
    // Covers the empty name, the two names with a special meaning in paths, and a slash in the
    // middle, alone and at the end.
    for (const std::string name : {"", ".", "..", "p/q", "/", "a/"})
    {
        SCOPED_TRACE(name);
        const std::string why =
            "Invalid child name \"" + name + "\": a name must not be empty, \".\" or \"..\", nor hold \"/\".";
        // The same rule has to hold for both ways of creating a child, and each message names the
        // method that was called.
        expectMessage<Zedra::InvalidArgumentException>([&] { root->createChild(name); },
                                                       "SceneCache::createChild : " + why);
        expectMessage<Zedra::InvalidArgumentException>(
            [&] { root->child(name, SceneInterface::CreateIfMissing); }, "SceneCache::child : " + why);
    }
    // Names that merely look like these are ordinary names.
    for (const std::string name : {"...", ".a", "a.b", "a\\b"})
    {
        // The rule compares whole names and looks for "/" alone. Three dots, a leading dot, a dot
        // inside and a backslash are therefore accepted.
        EXPECT_TRUE(root->createChild(name)) << name;
    }

    SceneInterfacePtr a = root->createChild("a");
    const double inf = std::numeric_limits<double>::infinity();
    const Zedra::ConstObjectPtr value = new Zedra::IntData(1);
    // Each row holds a time that must be refused, the end of the expected message and the write to
    // try. The two attribute rows use different names, "x" and "y", so that the sample one row
    // stores at 1 can't affect the other.
    const std::vector<std::tuple<double, std::string, std::function<void(double)>>> writes = {
        {inf, "bound written at a time that is not finite.",
         [&](double t) { a->writeBound(Imath::Box3d(), t); }},
        {-inf, "transform written at a time that is not finite.",
         [&](double t) { a->writeTransform(translation(Imath::V3d(1)).get(), t); }},
        {inf, "object written at a time that is not finite.",
         [&](double t) { a->writeObject(cubeMesh().get(), t); }},
        {-inf, "name: 'x' written at a time that is not finite.",
         [&](double t) { a->writeAttribute("x", value.get(), t); }},
        {std::nan(""), "name: 'y' written at a time that is not a number.",
         [&](double t) { a->writeAttribute("y", value.get(), t); }},
    };
    for (const auto& row : writes)
    {
        // Named copies: structured bindings cannot be captured by lambdas before C++20.
        const double time = std::get<0>(row);
        const std::string& message = std::get<1>(row);
        const std::function<void(double)>& write = std::get<2>(row);
        SCOPED_TRACE(message);
        // The time is printed through a stream so that the expected text uses the platform's own
        // spelling of infinity and NaN.
        std::ostringstream timeText;
        timeText << time;
        // The first letter of the message picks the method name. For example "bound written..."
        // gives writeBound, while "name: 'x' written..." starts with n, matches none of the three
        // letters and falls through to writeAttribute.
        expectMessage([&] { write(time); }, std::string("SceneCache::write") +
                                                (message[0] == 'b'   ? "Bound"
                                                 : message[0] == 't' ? "Transform"
                                                 : message[0] == 'o' ? "Object"
                                                                     : "Attribute") +
                                                " ( for location /a, time: " + timeText.str() +
                                                " ) : " + message);
        // A refused time leaves room for any finite one, after as well as before.
        write(1.0);
        // Repeats the refusal now that a sample at 1 exists. Positive infinity is later than 1, so
        // a test for increasing times alone would let it in; the time itself has to be checked.
        EXPECT_THROW(write(time), Zedra::Exception);
    }
    a.reset();
    root.reset();
    const Zedra::ConstIndexedIOPtr store = openStore(file);
    // Exactly the accepted names are present, so none of the refused names left a directory
    // behind.
    EXPECT_EQ(entryNames(storeDirectory(store, "root/children")),
              (std::vector<std::string>{"...", ".a", "a", "a.b", "a\\b"}));
    EXPECT_EQ(storedTimes(store, "root/children/a/object"), (std::vector<double>{1.0}));
}

// Guards the rule that neither the flush nor the release of the locations may use one nested call
// per level. A change that brings back such recursion would crash here and not just fail a check.
TEST(SceneCacheWriter, AHierarchyTooDeepForOneCallPerLevelClosesAndReadsBack)
{
    // Deep enough that a flush recursing once per level would overflow the stack; every level
    // has a transform, a bound and a tag, which the flush carries down and up.
    constexpr int depth = 20000;
    TemporarySceneFile file;
    {
        SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
        SceneInterfacePtr location = root;
        for (int level = 0; level < depth; ++level)
        {
            location = location->createChild("c");
            location->writeTransform(translation(Imath::V3d(1, 0, 0)).get(), 0.0);
            // Just the topmost child is tagged. The tag then has one step to go up to the root and
            // almost the full depth to go down, which the two checks at the end cover.
            if (level == 0)
            {
                location->writeTags({"top"});
            }
        }
        // This is the only bound written by hand. It starts as 0 to 1 in each axis, and each of
        // the 20000 transforms adds 1 in x, so the root must read 20000 to 20001 in x and 0 to 1
        // in y and z.
        location->writeBound(Imath::Box3d(Imath::V3d(0), Imath::V3d(1)), 0.0);
        // Drops the last handle on the chain before closing, so that the root is the only location
        // the test still holds.
        location = nullptr;
        // Closes explicitly because close() throws when the flush fails, whereas the destructor
        // would just log it and the test would go on with a damaged file.
        root->close();
    }
    SceneCachePtr root = new SceneCache(file, IndexedIO::Read);
    // The bound of the deepest box reaches the root through every transform.
    EXPECT_EQ(root->readBound(0.0), Imath::Box3d(Imath::V3d(depth, 0, 0), Imath::V3d(depth + 1, 1, 1)));
    EXPECT_TRUE(root->hasTag("top", SceneInterface::DescendentTag));
    // The tag went down every level too (looked at in the store: a location read through the
    // scene cache works out its identity from the whole path, which would make this slow).
    Zedra::ConstIndexedIOPtr directory = storeDirectory(openStore(file), "root");
    // Opens the store one directory at a time, holding just the current one, so the walk is a
    // plain loop. It ends at the deepest location, the one farthest from the tag.
    for (int level = 0; level < depth; ++level)
    {
        directory = directory->openChild("children")->openChild("c");
    }
    EXPECT_TRUE(directory->openChild("ancestorTags")->containsEntry("top"));
}

// A handle to a location may outlive the root. The flush happens when the root is released all the
// same, and from then on the kept location must refuse changes, since they could no longer reach
// the file.
TEST(SceneCacheWriter, LocationsKeptAfterTheFlushRefuseChanges)
{
    TemporarySceneFile file;
    // Declared outside the block so that it survives the root and its parent "a", whose handle was
    // a temporary.
    SceneInterfacePtr kept;
    {
        SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
        kept = root->createChild("a")->createChild("b");
    }
    const std::string flushed = " '" + file.name() +
                                "' has already been flushed to disk. You can't make further "
                                "changes to it.";
    expectMessage([&] { kept->writeTransform(translation(Imath::V3d(1)).get(), 0); }, flushed);
    expectMessage([&] { kept->writeSet("s", Zedra::PathMatcher()); }, flushed);
    expectMessage([&] { kept->createChild("c"); }, flushed);
    // Reaching the root would climb through released parents.
    expectMessage([&] { kept->scene({"a"}); }, flushed);
    // close() on a location that is already flushed must do nothing. Throwing here would make
    // cleanup code depend on the order of release.
    EXPECT_NO_THROW(static_cast<SceneCache*>(kept.get())->close());
    kept.reset();
    // The location exists because it was created before the flush, but it is empty: neither the
    // refused transform nor the refused set or child left an entry.
    EXPECT_EQ(entryNames(storeDirectory(openStore(file), "root/children/a/children/b")).size(), 0u);
}

// Paths given to scene() start at the root, whichever location it is called on. The location
// returned must share its recorded times with handles obtained earlier, or two handles could write
// clashing samples.
TEST(SceneCacheWriter, SceneFromAnyLocationReachesTheSameWriter)
{
    TemporarySceneFile file;
    SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
    SceneInterfacePtr b = root->createChild("a")->createChild("b");
    SceneInterfacePtr again = b->scene({"a", "b"});
    // Written through one handle and repeated through the other below. The refusal there proves
    // that both see the same last time.
    again->writeTransform(translation(Imath::V3d(1)).get(), 0);
    expectMessage(
        [&] { b->writeTransform(translation(Imath::V3d(1)).get(), 0); },
        "SceneCache::writeTransform ( for location /a/b, time: 0 ) : transform written at previous time: "
        "0,\nSample times must be written sequentially for each transform.");
    EXPECT_FALSE(b->scene({"a", "missing"}, SceneInterface::NullIfMissing));
    SceneInterface::Path path;
    again->path(path);
    EXPECT_EQ(path, (SceneInterface::Path{"a", "b"}));
    EXPECT_EQ(again->name(), "b");
    EXPECT_EQ(root->name(), SceneInterface::rootName);
    EXPECT_FALSE(static_cast<SceneCache*>(root.get())->readOnly());
}

// The flush compares object samples and marks what changes, so that a reader may reload only the
// marked variables. Each case changes one thing between two samples. A missed change would let
// such a partial read keep stale data, so whatever can't be expressed as a changed variable must
// raise the topology mark.
TEST(SceneCacheWriter, AnimatedObjectMarkingNeverLetsAPartialReadComeBackWrong)
{
    using Change = std::function<void(MeshPrimitive&)>;
    // One change to the second sample and the marks it must lead to.
    struct Case
    {
        std::string name;
        // Applied to a copy of the first mesh, so whatever the function doesn't touch is identical
        // in both samples.
        Change change;
        // Whether the topology mark must be present. It stands for more than the face arrays: an
        // added variable, a changed interpolation, creases, corners and blind data raise it too.
        bool topology;
        // The variables expected in the list. It is compared only in cases without the topology
        // mark, and is left empty in the others.
        std::vector<std::string> animated;
    };
    const std::vector<Case> cases = {
        {"nothing", [](MeshPrimitive&) {}, false, {}},
        {"P",
         [](MeshPrimitive& m) { m.variables["P"] = cubeMesh(Imath::V3f(2))->variables["P"]; },
         false,
         {"P"}},
        {"topology",
         [](MeshPrimitive& m) {
             // Replaces the cube's faces by a single triangle.
             m.setTopology(ints({3}), ints({0, 1, 2}));
         },
         true,
         {}},
        {"added variable",
         [](MeshPrimitive& m)
         { m.variables["w"] = PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::FloatData(1)); },
         true,
         {}},
        {"interpolation",
         [](MeshPrimitive& m) { m.variables["c"].interpolation = PrimitiveVariable::Uniform; },
         true,
         {}},
        {"indices", [](MeshPrimitive& m) { m.variables["c"].indices = ints({0}); }, false, {"c"}},
        // A copy shares its value's holder with the first sample's data, which alone says that
        // nothing changed, but not that its interpretation is the same, nor once it is written.
        {"interpretation of a copy",
         [](MeshPrimitive& m)
         {
             Zedra::DataPtr p = m.variables["P"].data->copy();
             // The numbers in P stay the same and just their meaning changes. Comparing values
             // alone would miss this, so the interpretation has to be part of the comparison.
             Zedra::setGeometricInterpretation(p.get(), Zedra::GeometricData::Normal);
             m.variables["P"].data = p;
         },
         false,
         {"P"}},
        {"copy written in place",
         [](MeshPrimitive& m)
         {
             Zedra::V3fVectorDataPtr p =
                 Zedra::runTimeCast<Zedra::V3fVectorData>(m.variables["P"].data->copy());
             // The call to writable() separates the copy's values from those of the first sample,
             // so this edit leaves the first mesh alone. Moving one point by 1 in x must be enough
             // to mark P.
             p->writable()[0].x += 1.0f;
             m.variables["P"].data = p;
         },
         false,
         {"P"}},
        {"creases",
         [](MeshPrimitive& m) {
             m.setCreases(ints({2}).get(), ints({0, 1}).get(), floats({1.0f}).get());
         },
         true,
         {}},
        {"blind data",
         [](MeshPrimitive& m) { m.blindData()->writable()["k"] = new Zedra::IntData(1); },
         true,
         {}},
        // The same topology arrays, shared with the first sample, and something else changed.
        {"mesh interpolation", [](MeshPrimitive& m) { m.setInterpolation("catmullClark"); }, true, {}},
        {"corners", [](MeshPrimitive& m) { m.setCorners(ints({0}).get(), floats({2.0f}).get()); }, true, {}},
        {"vertex count",
         [](MeshPrimitive& m)
         {
             // Passes the very same face arrays and raises the vertex count by one. A shortcut
             // that compares only the arrays would report no change.
             m.setTopologyUnchecked(m.verticesPerFace(), m.vertexIds(),
                                    m.variableSize(PrimitiveVariable::Vertex) + 1, m.interpolation());
         },
         true,
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh file for each case, so marks from one case can't leak into the next.
        TemporarySceneFile file;
        {
            SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
            SceneInterfacePtr a = root->createChild("a");
            MeshPrimitivePtr first = cubeMesh();
            // Adds a second variable next to P. It shows that marks are kept per variable, and the
            // "interpolation" and "indices" cases need it. For the latter, indices {0} pick out
            // its single value 1.0, so the data array is unchanged and yet "c" must be listed.
            first->variables["c"] =
                PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::FloatVectorData({1.0f}));
            a->writeObject(first.get(), 0.0);
            // Copied after the first sample was written, so the comparison also has to cope with
            // data shared between the two samples.
            MeshPrimitivePtr second = first->copy();
            c.change(*second);
            a->writeObject(second.get(), 1.0);
        }
        const Zedra::ConstIndexedIOPtr store = openStore(file);
        EXPECT_EQ(animatedTopology(store, "root/children/a"), c.topology);
        if (!c.topology)
        {
            EXPECT_EQ(primVarsList(store, "root/children/a"), c.animated);
        }
    }

    // Objects without variables get an empty list.
    TemporarySceneFile file("cameras");
    {
        SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
        SceneInterfacePtr a = root->createChild("a");
        a->writeObject(Zedra::ConstObjectPtr(new Camera()).get(), 0.0);
        a->writeObject(Zedra::ConstObjectPtr(new Camera()).get(), 1.0);
    }
    // The entry must exist and hold no names. If it were missing, the check inside the helper
    // would fail even though the returned list is empty too.
    EXPECT_EQ(primVarsList(openStore(file), "root/children/a"), std::vector<std::string>());
}

namespace
{

// Writes one child below the root and returns the root's stored bounds.
std::vector<std::pair<double, Imath::Box3d>>
rootBounds(const std::function<void(SceneInterface&, SceneInterface&)>& write)
{
    TemporarySceneFile file;
    {
        SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
        SceneInterfacePtr child = root->createChild("c");
        // Hands both the root and its child "c" to the callback, so a case can write bounds at the
        // root itself or add siblings.
        write(*root, *child);
    }
    const Zedra::ConstIndexedIOPtr store = openStore(file);
    std::vector<std::pair<double, Imath::Box3d>> result;
    // No bound entry means that nothing below the root has a bound, which is a valid outcome and
    // is reported as an empty list.
    if (!storeDirectory(store, "root")->containsEntry("bound"))
    {
        return result;
    }
    const std::vector<double> times = storedTimes(store, "root/bound");
    for (std::size_t i = 0; i < times.size(); ++i)
    {
        // Each sample is stored under its index and read as six doubles, the minimum corner first.
        // Sample i belongs to times[i].
        std::vector<double> v;
        storeDirectory(store, "root/bound")
            ->readArray(Zedra::InternedString::numberString(std::int64_t(i)), v);
        result.emplace_back(times[i],
                            Imath::Box3d(Imath::V3d(v[0], v[1], v[2]), Imath::V3d(v[3], v[4], v[5])));
    }
    return result;
}

using Bounds = std::vector<std::pair<double, Imath::Box3d>>;

// Matrix blending leaves rounding in the widening, so bounds compare to a tolerance.
void expectBounds(const Bounds& actual, const Bounds& expected)
{
    // Ends the comparison when the counts differ, so the loop can't index past the shorter list.
    // Times are then compared exactly and corners to 1e-9.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_EQ(actual[i].first, expected[i].first);
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR(actual[i].second.min[axis], expected[i].second.min[axis], 1e-9) << i;
            EXPECT_NEAR(actual[i].second.max[axis], expected[i].second.max[axis], 1e-9) << i;
        }
    }
}

// A cube with the same range on each axis: box(0, 2) runs from (0, 0, 0) to (2, 2, 2).
Imath::Box3d box(double lo, double hi)
{
    return Imath::Box3d(Imath::V3d(lo), Imath::V3d(hi));
}

Imath::Box3d box(const Imath::V3d& lo, const Imath::V3d& hi)
{
    return Imath::Box3d(lo, hi);
}

// The root of `count` children written by `write(child, k)` must get exactly the union of the
// bounds each child gives it alone, at two sample times.
void expectUnionOfEachAlone(int count, const std::function<void(SceneInterface&, int)>& write)
{
    Bounds expected;
    for (int k = 0; k < count; ++k)
    {
        // Writes child k into a file of its own, where it is the root's only child, to get its
        // contribution with no siblings to influence it.
        const Bounds alone = rootBounds([&](SceneInterface&, SceneInterface& c) { write(c, k); });
        // Boxes are merged by sample index below, so each child must produce the same two sample
        // times. A callback for this helper has to write its samples accordingly.
        ASSERT_EQ(alone.size(), 2u);
        // The first child's boxes seed the result, and the later ones extend them in place.
        if (expected.empty())
        {
            expected = alone;
            continue;
        }
        for (std::size_t i = 0; i < alone.size(); ++i)
        {
            expected[i].second.extendBy(alone[i].second);
        }
    }
    const Bounds all = rootBounds(
        [&](SceneInterface& r, SceneInterface& c)
        {
            // Child 0 uses the location "c" that rootBounds already made; the others become its
            // siblings c1, c2 and so on.
            write(c, 0);
            for (int k = 1; k < count; ++k)
            {
                write(*r.createChild("c" + std::to_string(k)), k);
            }
        });
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_EQ(all[i].first, expected[i].first);
        // Compared without a tolerance. A union just picks the smallest and largest corner values,
        // so carrying the children together must give the very same numbers as carrying them one
        // by one.
        EXPECT_EQ(all[i].second.min, expected[i].second.min) << i;
        EXPECT_EQ(all[i].second.max, expected[i].second.max) << i;
    }
}

} // namespace

// Checks the sample times as well as the boxes. When bounds and transforms are sampled at
// different times, the parent gets a sample at each time from either, with the missing side
// blended between its samples or held at its nearest end.
TEST(SceneCacheWriter, BoundsPropagateFromChildrenThroughTheirTransforms)
{
    // One static transform moves every bound.
    expectBounds(rootBounds(
                     [](SceneInterface&, SceneInterface& c)
                     {
                         // The boxes 0 to 1 and 0 to 2 are moved by 10, giving 10 to 11 and 10 to
                         // 12 in x. The single transform applies to both samples and adds no
                         // sample time of its own.
                         c.writeBound(box(0, 1), 0);
                         c.writeBound(box(0, 2), 1);
                         c.writeTransform(translation(Imath::V3d(10, 0, 0)).get(), 0);
                     }),
                 (Bounds{{0, box(Imath::V3d(10, 0, 0), Imath::V3d(11, 1, 1))},
                         {1, box(Imath::V3d(10, 0, 0), Imath::V3d(12, 2, 2))}}));
    // An explicit bound of the parent and a child bound at another time: each is the union.
    expectBounds(rootBounds(
                     [](SceneInterface& r, SceneInterface& c)
                     {
                         // Each location has a single bound, at different times. Each is held at
                         // the other's time, so the union 0 to 3 appears at both 0 and 1.
                         r.writeBound(box(0, 1), 0);
                         c.writeBound(box(2, 3), 1);
                     }),
                 (Bounds{{0, box(0, 3)}, {1, box(0, 3)}}));
    // An object bound and a child's bound at the same time.
    expectBounds(rootBounds(
                     [](SceneInterface&, SceneInterface& c)
                     {
                         // The cube spans 0 to 1 and the child of "c" spans 5 to 6, so the union
                         // runs from 0 to 6 and also covers the gap.
                         c.writeObject(cubeMesh().get(), 0);
                         c.createChild("d")->writeBound(box(5, 6), 0);
                     }),
                 (Bounds{{0, box(0, 6)}}));
    // Transforms without bounds contribute nothing.
    expectBounds(rootBounds(
                     [](SceneInterface&, SceneInterface& c)
                     {
                         // Two transform times alone must not create bound samples; the root ends
                         // up without a bound entry.
                         c.writeTransform(translation(Imath::V3d(1)).get(), 0);
                         c.writeTransform(translation(Imath::V3d(2)).get(), 1);
                     }),
                 Bounds{});
    // Bounds at 0 and 2, transforms at 0 and 1: a bound at 1 blended from both, moved by the
    // transform at 1, and the one at 2 moved by it too. Pure translations need no widening.
    expectBounds(rootBounds(
                     [](SceneInterface&, SceneInterface& c)
                     {
                         // At time 1 the bound is halfway between 0 to 1 and 0 to 3, which is 0 to
                         // 2; moved by 10 it is 10 to 12 in x. At time 2 the last transform is
                         // held, so 0 to 3 becomes 10 to 13 in x.
                         c.writeBound(box(0, 1), 0);
                         c.writeBound(box(0, 3), 2);
                         c.writeTransform(translation(Imath::V3d(0)).get(), 0);
                         c.writeTransform(translation(Imath::V3d(10, 0, 0)).get(), 1);
                     }),
                 (Bounds{{0, box(0, 1)},
                         {1, box(Imath::V3d(10, 0, 0), Imath::V3d(12, 2, 2))},
                         {2, box(Imath::V3d(10, 0, 0), Imath::V3d(13, 3, 3))}}));
    // Bounds at 0.5 and 1.5, transforms at 0 and 1: bounds at every one of those times, moved by
    // the transform at each (blended at 0.5, the last one after 1).
    expectBounds(rootBounds(
                     [](SceneInterface&, SceneInterface& c)
                     {
                         // The bound is the same at both samples, so just the transform shows: 0
                         // at time 0, 5 at time 0.5, 10 at time 1, and still 10 at 1.5. The sample
                         // at time 0 lies before the first bound, which is held back to it.
                         c.writeBound(box(0, 1), 0.5);
                         c.writeBound(box(0, 1), 1.5);
                         c.writeTransform(translation(Imath::V3d(0)).get(), 0);
                         c.writeTransform(translation(Imath::V3d(10, 0, 0)).get(), 1);
                     }),
                 Bounds{{0, box(0, 1)},
                        {0.5, box(Imath::V3d(5, 0, 0), Imath::V3d(6, 1, 1))},
                        {1, box(Imath::V3d(10, 0, 0), Imath::V3d(11, 1, 1))},
                        {1.5, box(Imath::V3d(10, 0, 0), Imath::V3d(11, 1, 1))}});
}

// Stored bounds are blended in straight lines between samples, while a corner under rotation
// follows an arc. For a true turn of 45 degrees the corner (2, -0.5) lies at x = 1.77, but the
// unwidened faces at 2 and 0.5 average 1.25. The stored bounds must therefore be wide enough for
// their blend to hold the moving box.
TEST(SceneCacheWriter, BoundsOfARotatingChildHoldItBetweenSamples)
{
    // Placed away from the axis of rotation, so that the turn sweeps it along an arc.
    const Imath::Box3d child = box(Imath::V3d(1, -0.5, -0.5), Imath::V3d(2, 0.5, 0.5));
    const auto rotation = [](double angle) {
        return Zedra::M44dDataPtr(new Zedra::M44dData(Imath::M44d().setEulerAngles(Imath::V3d(0, 0, angle))));
    };
    const auto bounds = rootBounds(
        [&](SceneInterface&, SceneInterface& c)
        {
            // One static bound, so the two sample times checked below come from the transforms.
            c.writeBound(child, 0);
            c.writeTransform(rotation(0).get(), 0);
            c.writeTransform(rotation(M_PI / 2).get(), 1);
        });
    ASSERT_EQ(bounds.size(), 2u);
    EXPECT_EQ(bounds[0].first, 0);
    EXPECT_EQ(bounds[1].first, 1);
    // Tests the times 0.1 to 0.9, strictly between the two samples.
    for (int step = 1; step < 10; ++step)
    {
        // The blended matrix moves the box; the blend of the two stored bounds must hold it.
        const double x = step / 10.0;
        // Uses the library's own interpolation of the two matrices as the reference for where the
        // child is at this time.
        Zedra::ConstObjectPtr blended =
            Zedra::linearObjectInterpolation(rotation(0).get(), rotation(M_PI / 2).get(), x);
        const Imath::Box3d moved =
            Imath::transform(child, Zedra::runTimeCast<const Zedra::M44dData>(blended.get())->readable());
        const Imath::Box3d a = bounds[0].second, b = bounds[1].second;
        // What a reader gets by blending the two stored boxes corner by corner.
        const Imath::Box3d linear(a.min + (b.min - a.min) * x, a.max + (b.max - a.max) * x);
        for (int axis = 0; axis < 3; ++axis)
        {
            // The blended box may be larger than the moved one but not smaller; 1e-6 allows for
            // rounding.
            EXPECT_LE(linear.min[axis], moved.min[axis] + 1e-6) << x;
            EXPECT_GE(linear.max[axis], moved.max[axis] - 1e-6) << x;
        }
    }
}

TEST(SceneCacheWriter, ManyMovingChildrenGiveTheParentTheUnionOfTheirBounds)
{
    // Children behind moving transforms are carried into the parent's space side by side; the
    // parent's bound must be exactly the union of what each child gives it alone.
    const auto writeChild = [](SceneInterface& c, int k)
    {
        // Each child gets a different box, and both samples have their own size, so a result
        // stored under the wrong child or sample would change the union.
        c.writeBound(box(Imath::V3d(k, -0.5, 0), Imath::V3d(k + 1, 0.5, 1)), 0);
        c.writeBound(box(Imath::V3d(k, -1, 0), Imath::V3d(k + 2, 1, 1)), 1);
        for (int t = 0; t < 2; ++t)
        {
            // At t = 0 there is no rotation. At t = 1 the angle grows with k, from 0.3 for the
            // first child to 2.4 radians for the last, so no two children move alike.
            Imath::M44d m = Imath::M44d().setEulerAngles(Imath::V3d(0, 0, 0.3 * (k + 1) * t));
            m.translate(Imath::V3d(0, k, t));
            c.writeTransform(Zedra::M44dDataPtr(new Zedra::M44dData(m)).get(), t);
        }
    };
    const int children = 8;
    expectUnionOfEachAlone(children, writeChild);
}

TEST(SceneCacheWriter, BoundsOfBranchesCarriedSideBySideMatchEachBranchAlone)
{
    // Branches of moving locations several levels deep are carried on separate threads before
    // the flush, and one branch deeper than that pass goes is left to the flush itself; the root
    // must get exactly the union of what each branch gives it alone.
    const auto writeMoving = [](SceneInterface& c, int k)
    {
        // Two samples with different rotation and translation, which makes the location a moving
        // one. The result depends on k, so branches and leaves can be given motions of their own.
        for (int t = 0; t < 2; ++t)
        {
            Imath::M44d m = Imath::M44d().setEulerAngles(Imath::V3d(0, 0.2 * (k + 1) * t, 0.1 * k));
            m.translate(Imath::V3d(k, t, -k));
            c.writeTransform(Zedra::M44dDataPtr(new Zedra::M44dData(m)).get(), t);
        }
    };
    const auto writeBranch = [&](SceneInterface& branch, int k)
    {
        if (k == 0)
        {
            // A chain deeper than the pass ahead of the flush goes, moving at its top.
            writeMoving(branch, 1);
            SceneInterfacePtr location = &branch;
            // Each of the 100 levels has one static step of 0.5 in x, 50 in total, so the first
            // box arrives at the branch as 50 to 51 in x before the branch's own motion is
            // applied.
            for (int level = 0; level < 100; ++level)
            {
                location = location->createChild("c");
                location->writeTransform(translation(Imath::V3d(0.5, 0, 0)).get(), 0.0);
            }
            location->writeBound(box(Imath::V3d(0), Imath::V3d(1)), 0);
            location->writeBound(box(Imath::V3d(0), Imath::V3d(2)), 1);
            return;
        }
        writeMoving(branch, k);
        // Six middles with four leaves each give 24 bounded leaves per branch, behind three levels
        // of moving transforms.
        for (int i = 0; i < 6; ++i)
        {
            SceneInterfacePtr middle = branch.createChild("m" + std::to_string(i));
            writeMoving(*middle, k + i);
            for (int j = 0; j < 4; ++j)
            {
                SceneInterfacePtr leaf = middle->createChild("l" + std::to_string(j));
                writeMoving(*leaf, j);
                // Ranges depend on j, k and i, so leaves differ from one another. This shape needs
                // k to be at least 1, which holds here because k = 0 took the chain above.
                leaf->writeBound(box(Imath::V3d(-j, 0, 0), Imath::V3d(1, k, 1 + i)), 0);
                leaf->writeBound(box(Imath::V3d(-j, -1, 0), Imath::V3d(2, k, 1 + i)), 1);
            }
        }
    };
    // Branch 0 is the deep chain, and branches 1 to 5 are the bushy ones.
    expectUnionOfEachAlone(6, writeBranch);
}

// A flush can fail after each single write was accepted. A destructor can't usefully throw, so it
// logs the failure; close() throws it to the caller. Code that has to know whether the file is
// good should call close().
TEST(SceneCacheWriter, FlushFailuresAreLoggedByTheDestructorAndThrownByClose)
{
    const auto writeUnblendable = [](SceneInterface& c)
    {
        c.writeBound(box(0, 1), 0);
        c.writeBound(box(0, 1), 1);
        c.writeTransform(translation(Imath::V3d(0)).get(), 0);
        // Both transform types are accepted when written, but a plain matrix and this type can't
        // be blended with each other. The failure therefore appears in the flush, when the bound
        // is carried to the parent.
        c.writeTransform(Zedra::ConstDataPtr(new Zedra::TransformationMatrixdData()).get(), 0.5);
    };
    // The message names "/", the location whose bound was being computed, and not the child
    // holding the transforms. Both ways of failing share this text.
    const std::string located =
        "Zedra::Exception : Failed to interpolate transforms while computing bounding "
        "boxes! Different types? ( for location \"/\" )";
    {
        TemporarySceneFile file;
        auto handler = std::make_shared<Zedra::CapturingMessageHandler>();
        // Installed before the writer is created and still active when it is destroyed at the
        // inner brace, so the message logged by the destructor is captured.
        Zedra::MessageHandler::Scope scope(handler);
        {
            SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
            writeUnblendable(*root->createChild("c"));
        }
        ASSERT_EQ(handler->count(Zedra::MessageHandler::Error), 1u);
        EXPECT_EQ(handler->messages()[0].context, "SceneCache::~SceneCache");
        EXPECT_EQ(handler->messages()[0].message,
                  "Corrupted file resulted from exception while flushing data: " + located + ".");
    }
    TemporarySceneFile file;
    SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
    writeUnblendable(*root->createChild("c"));
    // The same failure through close(), this time as an exception carrying the text without the
    // destructor's prefix.
    expectMessage([&] { root->close(); }, located);
    // Closed once: releasing the root neither flushes again nor logs.
    auto handler = std::make_shared<Zedra::CapturingMessageHandler>();
    Zedra::MessageHandler::Scope scope(handler);
    root.reset();
    EXPECT_EQ(handler->messages().size(), 0u);
}

TEST(SceneCacheWriter, StoresThatAreNotFilesAndStoresBelowTheRoot)
{
    Zedra::MemoryIndexedIOPtr store = new Zedra::MemoryIndexedIO();
    {
        // The writer works on the store it is given. The test keeps its own pointer to the store,
        // so it can look at the result after the writer is gone.
        SceneCachePtr scene = new SceneCache(store);
        expectMessage([&] { scene->fileName(); }, "File name not available in scene cache!");
        scene->createChild("a")->writeTransform(translation(Imath::V3d(1)).get(), 0.0);
    }
    EXPECT_TRUE(store->openChild("root")->openChild("children")->containsEntry("a"));
    // The writer puts its entries at the top level of the store, so it has to be given a store
    // positioned at its root.
    expectMessage<Zedra::InvalidArgumentException>([&] { SceneCache scene(store->openChild("root")); },
                                                   "The given IndexedIO object is not at root!");
    TemporarySceneFile file;
    expectMessage<Zedra::InvalidArgumentException>([&] { SceneCache scene(file, IndexedIO::Append); },
                                                   "Append mode not supported");
    // Append must be refused before the file is touched: the stream can't open it, so nothing was
    // created.
    EXPECT_FALSE(std::ifstream(file.name()));
}

// Readers of one file share an entry. Writing the file again must not disturb them while the new
// contents are incomplete, but a request made after the flush must see the new file.
TEST(SceneCacheWriter, TheSharedEntryOfAFileIsDroppedOnlyOnceTheFileIsComplete)
{
    TemporarySceneFile file;
    {
        SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
        root->createChild("old");
    }
    // Holding this pointer keeps the old reader alive after its shared entry is dropped, and lets
    // the comparisons below tell the two readers apart.
    ConstSceneInterfacePtr before = SharedSceneInterfaces::get(file);
    {
        SceneCachePtr root = new SceneCache(file, IndexedIO::Write);
        root->createChild("new");
        // Until the file is complete, readers keep the old one.
        EXPECT_EQ(SharedSceneInterfaces::get(file), before);
    }
    ConstSceneInterfacePtr after = SharedSceneInterfaces::get(file);
    // The entry was dropped when the second writer finished, so this request opened the file anew.
    // The old reader still answers for the old hierarchy.
    EXPECT_NE(after, before);
    EXPECT_TRUE(after->hasChild("new"));
    EXPECT_TRUE(before->hasChild("old"));
    // The shared entries outlive this test's local variables, so they are emptied here to keep
    // later tests independent.
    SharedSceneInterfaces::clear();
}
