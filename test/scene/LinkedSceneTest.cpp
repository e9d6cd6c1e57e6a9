/*
 * Tests scenes that graft a location of another scene file into their own tree. The fixture writes
 * an inner file and an outer one that links to it twice, once plainly and once with time reversed,
 * and then reads the outer file back. Through a link, objects, children, tags and sets come from
 * the linked file, while transforms and paths belong to the main file. The later tests cover
 * refused writes, older or damaged files, loops of links and linked files that have gone. Writers
 * are confined to inner blocks so that they are released before the same file is read.
 */
#include "ZedraScene/LinkedScene.h"
#include "ZedraScene/SceneAlgo.h"
#include "ZedraScene/SceneCache.h"
#include "ZedraScene/SharedSceneInterfaces.h"

#include "support/SceneCacheTestSupport.h"
#include "support/SceneTestSupport.h"

#include "Zedra/MessageHandler.h"
#include "Zedra/PathMatcherData.h"

#include <gtest/gtest.h>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using Zedra::IndexedIO;

namespace
{

// inner.scc: /x/y holds a mesh moving from 0 to 4 over the times 0 and 1, the tag "innerTag",
// the set "innerSet" = {c} and the child c.
void writeInner(const std::string& fileName)
{
    // All the handles are local, so the writer is released when the function returns and the file
    // can then be opened for reading.
    SceneCachePtr root = new SceneCache(fileName, IndexedIO::Write);
    SceneInterfacePtr y = root->createChild("x")->createChild("y");
    // The cube's first point moves from x = 0 to x = 4. Reading between the samples interpolates,
    // so time 0.5 gives 2; the later tests tell from x which time was really read.
    y->writeObject(cubeMesh(Imath::V3f(0)).get(), 0.0);
    y->writeObject(cubeMesh(Imath::V3f(4, 0, 0)).get(), 1.0);
    y->writeTags({"innerTag"});
    y->writeSet("innerSet", Zedra::PathMatcher({{"c"}}));
    y->createChild("c")->writeAttribute("user:c", Zedra::ConstObjectPtr(new Zedra::IntData(3)).get(), 0.0);
    root->createChild("other");
}

// Gives every test a fresh pair of files, with the outer one already open for reading. Its tree is
// /a and /t, both linked to /x/y of the inner file, and /b, an ordinary location.
class LinkedSceneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared before any file is written, and again in TearDown, so that no shared scene is
        // carried over from one test to the next.
        SharedSceneInterfaces::clear();
        writeInner(m_inner);
        SceneCachePtr inner = new SceneCache(m_inner, IndexedIO::Read);
        ConstSceneInterfacePtr y = inner->scene({"x", "y"});
        {
            LinkedScenePtr root = new LinkedScene(m_outer, IndexedIO::Write);
            SceneInterfacePtr a = root->createChild("a");
            // writeLink belongs to LinkedScene and not to the general interface, hence the cast.
            // It relies on the children of a LinkedScene being LinkedScenes as well.
            static_cast<LinkedScene*>(a.get())->writeLink(y.get());
            // A link location may still have a transform of its own. The offset of 10 occurs
            // nowhere in the inner file, so reading it back proves which file it came from.
            a->writeTransform(translation(Imath::V3d(10, 0, 0)).get(), 0.0);
            // Read backwards in time: main time 0 reads the linked file at 1, and 1 at 0.
            SceneInterfacePtr t = root->createChild("t");
            for (double time : {0.0, 1.0})
            {
                // Writes the link once per time, each sample naming the same target but another
                // time in it. This is the long form of writeLink, needed when the linked time is
                // to differ from the main one.
                t->writeAttribute(LinkedScene::linkAttribute,
                                  LinkedScene::linkAttributeData(y.get(), 1.0 - time).get(), time);
            }
            root->createChild("b")->writeObject(cubeMesh().get(), 0.0);
            root->writeSet("outerSet", Zedra::PathMatcher({{"b"}}));
        }
        // Opened only after the block above has released the writer.
        m_root = new LinkedScene(m_outer, IndexedIO::Read);
    }
    void TearDown() override { SharedSceneInterfaces::clear(); }

    // Members are destroyed in reverse order, so m_root lets go of its scene before the two file
    // objects are destroyed. Keep m_root last.
    TemporarySceneFile m_inner{"inner"};
    TemporarySceneFile m_outer{"outer", ".lscc"};
    LinkedScenePtr m_root;
};

// Reads the position that tells the time samples apart. An object that is not a mesh fails the
// test but still returns a zero vector, so the caller goes on without following a null pointer.
Imath::V3f firstPoint(const Zedra::ConstObjectPtr& object)
{
    const auto* mesh = Zedra::runTimeCast<const MeshPrimitive>(object.get());
    EXPECT_TRUE(mesh);
    return mesh ? Zedra::runTimeCast<const Zedra::V3fVectorData>(mesh->variables.at("P").data.get())
                      ->readable()[0]
                : Imath::V3f();
}

} // namespace

TEST_F(LinkedSceneTest, ReadsThroughLinks)
{
    // The general factory must choose LinkedScene for an .lscc file by itself.
    SceneInterfacePtr opened = SceneInterface::create(m_outer, IndexedIO::Read);
    EXPECT_TRUE(Zedra::runTimeCast<LinkedScene>(opened.get()));
    EXPECT_TRUE(m_root->isInstanceOf("SampledSceneInterface"));
    EXPECT_EQ(m_root->linkLocations(), Zedra::PathMatcher({{"a"}, {"t"}}));

    // At the link: objects and children from the linked location, transforms from the main file.
    ConstSceneInterfacePtr a = m_root->child("a");
    EXPECT_TRUE(a->hasObject());
    // Halfway between the samples at x = 0 and x = 4. A link written without a time reads the
    // linked file at the main scene's own time.
    EXPECT_EQ(firstPoint(a->readObject(0.5)), Imath::V3f(2, 0, 0));
    EXPECT_EQ(a->readTransformAsMatrix(0.0).translation(), Imath::V3d(10, 0, 0));
    // The unit cube moved by 4, so x runs from 4 to 5. The bound is in the location's own space
    // and does not include the transform of 10.
    EXPECT_EQ(a->readBound(1.0), Imath::Box3d(Imath::V3d(4, 0, 0), Imath::V3d(5, 1, 1)));
    SceneInterface::NameList names;
    a->childNames(names);
    EXPECT_EQ(sortedStrings(names), (std::vector<std::string>{"c"}));
    // names still holds "c" from the call above, so the check for an empty list also needs
    // attributeNames to replace the old contents.
    a->attributeNames(names);
    EXPECT_TRUE(names.empty());
    // The link attributes are kept out of the listing and the compound one is reported as absent,
    // yet the time attribute can still be asked for. On a plain link it answers with the time it
    // is given, so 0.25 comes back as 0.25.
    EXPECT_FALSE(a->hasAttribute(LinkedScene::linkAttribute));
    EXPECT_TRUE(a->hasAttribute(LinkedScene::timeLinkAttribute));
    EXPECT_EQ(Zedra::runTimeCast<const Zedra::DoubleData>(
                  a->readAttribute(LinkedScene::timeLinkAttribute, 0.25).get())
                  ->readable(),
              0.25);
    // The two samples are those of the linked mesh; the main file holds no object here.
    EXPECT_EQ(static_cast<const LinkedScene*>(a.get())->numObjectSamples(), 2u);

    // Below the link: the linked file, under the main file's path.
    ConstSceneInterfacePtr c = a->child("c");
    SceneInterface::Path path;
    c->path(path);
    // The inner path would be /x/y/c. Below a link the caller sees the link's place in the main
    // file instead, and the main file's name with it.
    EXPECT_EQ(path, (SceneInterface::Path{"a", "c"}));
    EXPECT_EQ(c->name(), "c");
    EXPECT_EQ(c->fileName(), m_outer.name());
    EXPECT_TRUE(c->hasAttribute("user:c"));
    // Resolves the whole path from the root in one call and has to cross the link on the way.
    EXPECT_EQ(m_root->scene({"a", "c"})->readAttribute("user:c", 0)->typeId(), Zedra::IntDataTypeId);
    expectMessage([&] { c->child("missing"); },
                  "Zedra::LinkedScene::child(): Couldn't find child named missing");
    // At the link a missing name is looked for in the main file too, which has its own error.
    EXPECT_THROW(a->child("missing"), Zedra::IOException);
    expectMessage([&] { m_root->scene({"missing", "q"}); }, "Could not find child 'missing'");
    // With NullIfMissing a missing name gives a null pointer instead of an exception, even across
    // a link.
    EXPECT_FALSE(m_root->scene({"a", "missing"}, SceneInterface::NullIfMissing));

    // Tags and sets see into the link.
    EXPECT_TRUE(m_root->hasTag("innerTag", SceneInterface::DescendentTag));
    // The one tag on the inner /x/y is seen from three sides: from the root as a descendant's, at
    // the link as its own, and from c as an ancestor's.
    EXPECT_TRUE(a->hasTag("innerTag", SceneInterface::LocalTag));
    EXPECT_TRUE(c->hasTag("innerTag", SceneInterface::AncestorTag));
    // The inner set holds just "c", relative to the linked location. Each link puts its own path
    // in front, so the two links turn one member into /a/c and /t/c.
    EXPECT_EQ(m_root->readSet("innerSet", true), Zedra::PathMatcher({{"a", "c"}, {"t", "c"}}));
    // Without descendants only sets written at the root itself count, and there are none.
    EXPECT_TRUE(m_root->readSet("innerSet", false).isEmpty());
    EXPECT_EQ(m_root->readSet("outerSet", true), Zedra::PathMatcher({{"b"}}));
    const SceneInterface::NameList sets = m_root->setNames(true);
    EXPECT_NE(std::find(sets.begin(), sets.end(), SceneInterface::Name("innerSet")), sets.end());

    Zedra::MurmurHash h, expected;
    m_root->hash(SceneInterface::HashBound, 0, h);
    // The expected hash starts with the LinkedScene type id, followed by what a plain scene cache
    // gives for the same file. The two readers therefore produce different hashes for one file.
    expected.append(std::uint32_t(LinkedSceneTypeId));
    SceneCachePtr(new SceneCache(m_outer, IndexedIO::Read))->hash(SceneInterface::HashBound, 0, expected);
    EXPECT_EQ(h, expected);

    Zedra::PathMatcher found;
    // Walking the tree must find the same links as the list that linkLocations() returned above.
    m_root->recurseLinkLocations(found);
    EXPECT_EQ(found, Zedra::PathMatcher({{"a"}, {"t"}}));
    const auto counts = SceneAlgo::parallelReadAll(m_root.get(), 0, 0, 24.0f);
    // The root, /a, /a/c, /t, /t/c and /b make 6, so the traversal enters both links.
    EXPECT_EQ(counts.at("locations"), 6u);
}

TEST_F(LinkedSceneTest, TimesAreRemappedThroughTheTimeAttribute)
{
    ConstSceneInterfacePtr t = m_root->child("t");
    // The sample functions are not part of the general interface, so the concrete type is needed.
    const auto* sampled = static_cast<const LinkedScene*>(t.get());
    EXPECT_EQ(firstPoint(t->readObject(0.0)), Imath::V3f(4, 0, 0));
    // Main time 0.25 lies a quarter of the way from linked time 1 to linked time 0, which gives
    // 0.75, and 0.75 * 4 = 3.
    EXPECT_EQ(firstPoint(t->readObject(0.25)), Imath::V3f(3, 0, 0));
    EXPECT_EQ(sampled->numObjectSamples(), 2u);
    // Sample times are given in the main scene's time. Sample 1 lies at main time 1, which reads
    // the linked file at 0, hence the x of 0 on the next line.
    EXPECT_EQ(sampled->objectSampleTime(1), 1.0);
    EXPECT_EQ(firstPoint(sampled->readObjectAtSample(1)), Imath::V3f(0, 0, 0));
    // The link's bounds were written at each link time, from the linked file at the remapped time.
    SceneCachePtr main = new SceneCache(m_outer, IndexedIO::Read);
    // A plain scene cache does not follow links, so what it finds at /t must be stored in the
    // outer file itself. Main time 0 stands for linked time 1, where the cube begins at x = 4.
    EXPECT_EQ(static_cast<const SceneCache*>(main->child("t").get())->numBoundSamples(), 2u);
    EXPECT_EQ(main->child("t")->readBound(0.0).min.x, 4.0);
}

// Tries each kind of write that a link forbids and then reads the file back. What matters is that
// a refusal leaves no half-written link behind, since attributes left over from one would later be
// taken for a link.
TEST_F(LinkedSceneTest, RefusedLinkWritesChangeNothing)
{
    TemporarySceneFile other("other", ".lscc");
    SceneCachePtr inner = new SceneCache(m_inner, IndexedIO::Read);
    ConstSceneInterfacePtr y = inner->scene({"x", "y"});
    auto handler = std::make_shared<Zedra::CapturingMessageHandler>();
    // Captures messages for the rest of the test, so the errors logged can be counted at the end.
    Zedra::MessageHandler::Scope scope(handler);
    {
        LinkedScenePtr root = new LinkedScene(other, IndexedIO::Write);
        SceneInterfacePtr clash = root->createChild("clash");
        // The linked /x/y has a child of the same name, and after linking, one name would stand
        // for two locations.
        clash->createChild("c");
        expectMessage([&] { static_cast<LinkedScene*>(clash.get())->writeLink(y.get()); },
                      "Attempting to write link will cause the following child name clashes: c");
        // The refused link left the location as it was: still writable, no link.
        clash->writeObject(cubeMesh().get(), 0.0);
        // The clashing child is still there, so getting this message shows that the object is
        // checked before the child names.
        expectMessage(
            [&] { static_cast<LinkedScene*>(clash.get())->writeLink(y.get()); },
            "Links to external scenes cannot be created on locations where there's already an object "
            "saved!");

        SceneInterfacePtr broken = root->createChild("broken");
        // Starts from valid link data and breaks only the file name, so nothing else can be the
        // cause of the refusal.
        Zedra::CompoundDataPtr missing = LinkedScene::linkAttributeData(y.get());
        missing->writable()[LinkedScene::g_fileName] = new Zedra::StringData("no-such-file.scc");
        expectMessage([&] { broken->writeAttribute(LinkedScene::linkAttribute, missing.get(), 0.0); },
                      "Trying to store a broken link!");
        // A broken link is both logged and thrown, with the log holding exactly one entry.
        EXPECT_EQ(handler->count(Zedra::MessageHandler::Error), 1u);
        expectMessage(
            [&]
            {
                broken->writeAttribute(LinkedScene::linkAttribute,
                                       Zedra::ConstObjectPtr(new Zedra::IntData(1)).get(), 0.0);
            },
            "SceneInterface:link attribute must be of type CompoundData!");

        SceneInterfacePtr link = root->createChild("link");
        static_cast<LinkedScene*>(link.get())->writeLink(y.get());
        // The order works both ways: an object prevents a later link, and a link prevents a later
        // object.
        expectMessage([&] { link->writeObject(cubeMesh().get(), 1.0); },
                      "Locations with links to external scene cannot have objects themselves!");
        expectMessage([&] { link->writeSet("s", Zedra::PathMatcher()); },
                      "Unable to write set to linked scene location: '/link'");
        // c exists only in the linked file, yet it counts as an existing child of the link.
        expectMessage([&] { link->createChild("c"); }, "Child already exist!");
        // Below the link nothing can be written: it would land on the link's own location.
        SceneInterfacePtr below = link->child("c", SceneInterface::CreateIfMissing);
        // c could be opened with CreateIfMissing because it already exists through the link; it is
        // the write to it that fails, and the message gives its path in the main file.
        expectMessage(
            [&] { below->writeBound(Imath::Box3d(), 0); },
            "LinkedScene::writeBound : Locations below a link cannot be written ( for location /link/c ).");
        // Here d really is missing, so it would have to be created below the link, and that is
        // refused.
        EXPECT_THROW(below->child("d", SceneInterface::CreateIfMissing), Zedra::Exception);
        // Direct writes of the link locations are left to the file.
        root->writeAttribute("linkLocations", Zedra::ConstObjectPtr(new Zedra::IntData(1)).get(), 0.0);
    }
    // Still the single entry from the broken link: the other refusals throw without logging.
    EXPECT_EQ(handler->count(Zedra::MessageHandler::Error), 1u);
    LinkedScenePtr read = new LinkedScene(other, IndexedIO::Read);
    // Only the successful link is listed. Neither the refused ones nor the integer written
    // directly to the attribute has any effect on the list.
    EXPECT_EQ(read->linkLocations(), Zedra::PathMatcher({{"link"}}));
    // Each refused location is probed for a different one of the separate link attributes, to show
    // that none was written before the refusal.
    EXPECT_FALSE(read->child("clash")->hasAttribute(LinkedScene::fileNameLinkAttribute));
    EXPECT_FALSE(read->child("broken")->hasAttribute(LinkedScene::rootLinkAttribute));

    LinkedScenePtr reading = new LinkedScene(m_outer, IndexedIO::Read);
    // The scene is open for reading, so the write is refused even at the root, where no link is
    // involved.
    expectMessage([&] { reading->writeBound(Imath::Box3d(), 0); }, "No write access to scene file!");
    expectMessage<Zedra::InvalidArgumentException>([&] { LinkedScene scene(other, IndexedIO::Append); },
                                                   "Append mode not supported");
}

TEST_F(LinkedSceneTest, OlderLinksAndDamagedLinkLocations)
{
    TemporarySceneFile older("older", ".lscc");
    {
        // Written through the plain scene cache, which stores the attributes as given, so the file
        // can hold forms that LinkedScene would not write itself.
        SceneCachePtr root = new SceneCache(older, IndexedIO::Write);
        Zedra::CompoundDataPtr link = new Zedra::CompoundData;
        // This form keeps file name and root together in one compound attribute, with no time
        // entry. The location "missing" below uses separate attributes instead.
        link->writable()[LinkedScene::g_fileName] = new Zedra::StringData(m_inner.name());
        link->writable()[LinkedScene::g_root] = new Zedra::InternedStringVectorData({"x", "y"});
        root->createChild("old")->writeAttribute(LinkedScene::linkAttribute, link.get(), 0.0);
        root->createChild("missing")->writeAttribute(
            LinkedScene::fileNameLinkAttribute,
            Zedra::ConstObjectPtr(new Zedra::StringData("missing.scc")).get(), 0.0);
        root->child("missing")->writeAttribute(
            LinkedScene::rootLinkAttribute,
            Zedra::ConstObjectPtr(new Zedra::InternedStringVectorData({"x"})).get(), 0.0);
        // The list is left empty although the file contains links. /old must still open as a link,
        // so its own attributes have to be enough for that.
        root->writeAttribute("linkLocations", Zedra::ConstObjectPtr(new Zedra::PathMatcherData()).get(), 0.0);
    }
    LinkedScenePtr scene = new LinkedScene(older, IndexedIO::Read);
    EXPECT_TRUE(scene->child("old")->hasChild("c"));
    // A link to a missing file is logged and reads as a plain location.
    auto handler = std::make_shared<Zedra::CapturingMessageHandler>();
    {
        Zedra::MessageHandler::Scope scope(handler);
        // Both the call to child() and the query lie within the handler's scope, so the message is
        // caught whichever of them expands the link.
        EXPECT_FALSE(scene->child("missing")->hasObject());
    }
    // One failed link gives one message, not one for each attempt to use it.
    ASSERT_EQ(handler->count(Zedra::MessageHandler::Error), 1u);
    EXPECT_EQ(handler->messages()[0].context, "LinkedScene::expandLink");
    // The message also names the file that contains the link, which is what one needs to find and
    // repair it.
    EXPECT_NE(handler->messages()[0].message.find(" when expanding link from file \"" + older.name() + "\""),
              std::string::npos);

    TemporarySceneFile damaged("damaged", ".lscc");
    {
        SceneCachePtr root = new SceneCache(damaged, IndexedIO::Write);
        root->writeAttribute("linkLocations", Zedra::ConstObjectPtr(new Zedra::IntData(1)).get(), 0.0);
    }
    // The attribute must hold a set of paths. A value of another type is refused on opening
    // instead of being treated as a scene without links.
    EXPECT_THROW(LinkedScene(damaged, IndexedIO::Read), Zedra::Exception);
}

// Builds two files that lead into each other. The second has to be written twice: first without
// links, so that the first file has something to link to, and then again with the link back.
TEST_F(LinkedSceneTest, LinksLeadingBackIntoAFileOnTheirPathAreRefused)
{
    TemporarySceneFile first("first", ".lscc"), second("second", ".lscc");
    // second: /x with the child y, no links yet.
    {
        SceneCachePtr root = new SceneCache(second, IndexedIO::Write);
        root->createChild("x")->createChild("y");
    }
    // first: /a links to second:/x.
    {
        LinkedScenePtr root = new LinkedScene(first, IndexedIO::Write);
        SceneCachePtr target = new SceneCache(second, IndexedIO::Read);
        static_cast<LinkedScene*>(root->createChild("a").get())->writeLink(target->child("x").get());
    }
    // second again: /x/y links back to first:/a, so first's /a/y/y/y... would never end.
    {
        LinkedScenePtr source = new LinkedScene(first, IndexedIO::Read);
        // Fetched before the second file is opened for writing, while that file is still the
        // version without links.
        ConstSceneInterfacePtr a = source->child("a");
        LinkedScenePtr root = new LinkedScene(second, IndexedIO::Write);
        SceneInterfacePtr x = root->createChild("x");
        // This write is accepted: the loop only comes to light when the finished files are read.
        static_cast<LinkedScene*>(x->createChild("y").get())->writeLink(a.get());
    }
    // Drops shared scenes opened while the second file was still in its earlier form, so the
    // reading below sees the new contents.
    SharedSceneInterfaces::clear();
    LinkedScenePtr scene = new LinkedScene(first, IndexedIO::Read);
    // Opening /a succeeds, as its target /x is an ordinary location. The loop closes one level
    // further down, at y, which links back into the first file.
    ConstSceneInterfacePtr a = scene->child("a");
    const std::string message = messageOf([&] { a->child("y"); });
    EXPECT_NE(message.find("Links lead back into a file already on their path"), std::string::npos)
        << message;
    // A full traversal must end with an exception instead of descending for ever.
    EXPECT_THROW(SceneAlgo::parallelReadAll(scene.get(), 0, 0, 24.0f), Zedra::Exception);

    // A link into the file being written is refused when written.
    TemporarySceneFile self("self", ".lscc");
    {
        LinkedScenePtr root = new LinkedScene(self, IndexedIO::Write);
        SceneInterfacePtr s = root->createChild("s");
        Zedra::CompoundDataPtr link = new Zedra::CompoundData;
        link->writable()[LinkedScene::g_fileName] = new Zedra::StringData(self.name());
        // An empty path stands for the root of the file, so the link would contain the location
        // that holds it.
        link->writable()[LinkedScene::g_root] = new Zedra::InternedStringVectorData();
        EXPECT_THROW(s->writeAttribute(LinkedScene::linkAttribute, link.get(), 0.0), Zedra::Exception);
    }
}

TEST_F(LinkedSceneTest, LinksThatLinkToThemselvesFailAtOnce)
{
    // A link whose target is a link back to it: expanding either would recurse for ever.
    TemporarySceneFile first("first", ".lscc"), second("second", ".lscc");
    {
        SceneCachePtr root = new SceneCache(second, IndexedIO::Write);
        root->createChild("x");
    }
    {
        LinkedScenePtr root = new LinkedScene(first, IndexedIO::Write);
        SceneCachePtr target = new SceneCache(second, IndexedIO::Read);
        // At this point /x is still an ordinary location, so the link is written without trouble.
        static_cast<LinkedScene*>(root->createChild("a").get())->writeLink(target->child("x").get());
    }
    {
        // Written through the scene cache, which does not follow links, so nothing is checked here.
        SceneCachePtr root = new SceneCache(second, IndexedIO::Write);
        // Writing the file anew replaces the plain /x with one that carries the attributes of a
        // link to /a in the first file.
        SceneInterfacePtr x = root->createChild("x");
        x->writeAttribute(LinkedScene::fileNameLinkAttribute,
                          Zedra::ConstObjectPtr(new Zedra::StringData(first.name())).get(), 0.0);
        x->writeAttribute(LinkedScene::rootLinkAttribute,
                          Zedra::ConstObjectPtr(new Zedra::InternedStringVectorData({"a"})).get(), 0.0);
    }
    SharedSceneInterfaces::clear();
    LinkedScenePtr scene = new LinkedScene(first, IndexedIO::Read);
    // Fails already at /a, unlike the test above: the target is itself a link, so there is no
    // ordinary location between the two at which expansion could stop.
    EXPECT_THROW(scene->child("a"), Zedra::Exception);
}

TEST_F(LinkedSceneTest, LinksCopiedAttributeByAttributeKeepTheirSets)
{
    // Opened as a plain scene cache, the links are just their attributes, and the copy writes
    // them one by one rather than through the link attribute.
    TemporarySceneFile copied("copied", ".lscc");
    {
        SceneCachePtr source = new SceneCache(m_outer, IndexedIO::Read);
        LinkedScenePtr destination = new LinkedScene(copied, IndexedIO::Write);
        // The range from 0 to 1 takes in both times at which /t was linked, so its time samples
        // are copied as well.
        SceneAlgo::copy(source.get(), destination.get(), 0, 1, 1.0f);
    }
    LinkedScenePtr scene = new LinkedScene(copied, IndexedIO::Read);
    // The destination has to recognise the links from their separate attributes and list them
    // again. Without that list the linked sets would be missed, even though each link could still
    // be opened.
    EXPECT_EQ(scene->linkLocations(), Zedra::PathMatcher({{"a"}, {"t"}}));
    EXPECT_EQ(scene->readSet("innerSet", true), Zedra::PathMatcher({{"a", "c"}, {"t", "c"}}));
    const SceneInterface::NameList sets = scene->setNames(true);
    EXPECT_NE(std::find(sets.begin(), sets.end(), SceneInterface::Name("innerSet")), sets.end());
}

TEST_F(LinkedSceneTest, SetsSkipLinksWhoseFileHasGone)
{
    // The listed link locations now read as plain ones; asking them for their sets again must
    // not list the same locations for ever.
    std::remove(m_inner.name().c_str());
    // SetUp opened the inner file, so a shared scene might go on answering for it after its
    // removal.
    SharedSceneInterfaces::clear();
    auto handler = std::make_shared<Zedra::CapturingMessageHandler>();
    Zedra::MessageHandler::Scope scope(handler);
    // A new scene is opened because m_root dates from before the file was removed.
    LinkedScenePtr scene = new LinkedScene(m_outer, IndexedIO::Read);
    EXPECT_TRUE(scene->readSet("innerSet", true).isEmpty());
    // The main file's own sets must remain readable even though both links fail.
    EXPECT_EQ(scene->readSet("outerSet", true), Zedra::PathMatcher({{"b"}}));
    const SceneInterface::NameList sets = scene->setNames(true);
    EXPECT_EQ(std::find(sets.begin(), sets.end(), SceneInterface::Name("innerSet")), sets.end());
    EXPECT_NE(std::find(sets.begin(), sets.end(), SceneInterface::Name("outerSet")), sets.end());
    // Asks only for at least one error, since several queries run here and each of them may report
    // the missing file.
    EXPECT_GT(handler->count(Zedra::MessageHandler::Error), 0u);
}
