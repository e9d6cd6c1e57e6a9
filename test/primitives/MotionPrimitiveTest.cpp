/*
 * Exercises MotionPrimitive, which maps times to primitive snapshots, by driving it directly and
 * reading back the calls logged by a RecordingRenderer. Rendering is covered from an empty map
 * through one snapshot to a full motion block, including a mismatch found before the block opens
 * and a throw inside it. Other tests cover removal by time or by object, bounds, and the copy,
 * hash, save and load protocol, where snapshots that share one primitive must go on sharing it.
 * Each test builds its own motion, so no state passes between them.
 */
#include "ZedraScene/MotionPrimitive.h"

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/PointsPrimitive.h"

#include "ConcretePrimitiveTestSupport.h"
#include "support/RecordingRenderer.h"

#include <gtest/gtest.h>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;
using Imath::Box3f;
using Imath::V3f;

namespace
{

// Unit cube with its lowest corner at (offset, offset, offset). Different offsets give different
// variables but matching sizes, so these boxes can sit together in one motion block.
MeshPrimitivePtr box(float offset)
{
    return MeshPrimitive::createBox(Box3f(V3f(offset), V3f(offset + 1)));
}

// Only the division count along the first axis varies, so plane(1) and plane(2) have the same type
// but different primitive variable sizes.
MeshPrimitivePtr plane(int divisions)
{
    return MeshPrimitive::createPlane(Imath::Box2f(Imath::V2f(0), Imath::V2f(1)), Imath::V2i(divisions, 1));
}

TEST(MotionPrimitiveTest, RendersSnapshotsInOneMotionBlock)
{
    const MotionPrimitivePtr motion = new MotionPrimitive;
    const RecordingRendererPtr renderer = new RecordingRenderer;
    motion->render(renderer.get());
    EXPECT_TRUE(renderer->calls.empty());

    const MeshPrimitivePtr first = box(0);
    // The second call at time 1 replaces box(2) instead of adding an entry or keeping the older
    // snapshot.
    motion->addSnapshot(1.0f, box(2));
    motion->addSnapshot(1.0f, first);
    EXPECT_EQ(motion->snapshots().size(), 1u);
    EXPECT_EQ(motion->snapshots().at(1.0f), first);
    // A single snapshot is drawn plainly, with no motionBegin or motionEnd around it.
    motion->render(renderer.get());
    EXPECT_EQ(renderer->names(), std::vector<std::string>({"mesh"}));

    // Added last but with the smaller time, so it must still be rendered first.
    motion->addSnapshot(0.0f, box(5));
    // The renderer appends to its log, so it is emptied here to make index 0 the motionBegin call.
    renderer->calls.clear();
    motion->render(renderer.get());
    ASSERT_EQ(renderer->names(), std::vector<std::string>({"motionBegin", "mesh", "mesh", "motionEnd"}));
    EXPECT_EQ(renderer->calls[0].times, std::set<float>({0.0f, 1.0f}));
    // In time order: the snapshot at 0 first.
    EXPECT_EQ(renderer->calls[1].variables, motion->snapshots().at(0.0f)->variables);
    EXPECT_EQ(renderer->calls[2].variables, first->variables);
}

TEST(MotionPrimitiveTest, MismatchedSnapshotsRenderNothing)
{
    struct Case
    {
        const char* message;
        PrimitivePtr second;
    };
    // The first snapshot is always plane(1). One row changes the type, the other keeps the type
    // and changes only the sizes, so each row reaches its own message.
    const Case cases[] = {
        {"Primitive types do not match.", new PointsPrimitive(4)},
        {"Primitive variable sizes do not match.", plane(2)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        const MotionPrimitivePtr motion = new MotionPrimitive;
        motion->addSnapshot(0.0f, plane(1));
        motion->addSnapshot(1.0f, c.second);
        const RecordingRendererPtr renderer = new RecordingRenderer;
        EXPECT_EQ(thrownMessage<Exception>([&] { motion->render(renderer.get()); }), c.message);
        // The snapshots are compared before motionBegin is issued, so a mismatch leaves no block
        // open.
        EXPECT_TRUE(renderer->calls.empty());
    }
}

// A snapshot failing inside the block still closes it.
TEST(MotionPrimitiveTest, MotionBlockClosesWhenASnapshotThrows)
{
    const MotionPrimitivePtr motion = new MotionPrimitive;
    motion->addSnapshot(0.0f, box(0));
    motion->addSnapshot(1.0f, box(1));

    class ThrowingRenderer : public RecordingRenderer
    {
    public:
        void mesh(ConstIntVectorDataPtr, ConstIntVectorDataPtr, const std::string&,
                  const PrimitiveVariableMap&) override
        {
            // Throws without recording, which is why no "mesh" entry shows up between the begin
            // and end calls below.
            throw Exception("failed");
        }
    };
    const RecordingRendererPtr renderer = new ThrowingRenderer;
    EXPECT_THROW(motion->render(renderer.get()), Exception);
    EXPECT_EQ(renderer->names(), std::vector<std::string>({"motionBegin", "motionEnd"}));
}

TEST(MotionPrimitiveTest, SnapshotsAreHeldByReference)
{
    const MeshPrimitivePtr shared = box(0);
    const MotionPrimitivePtr motion = new MotionPrimitive;
    for (float t : {0.0f, 0.5f, 1.0f})
    {
        motion->addSnapshot(t, shared);
    }
    // Equal in content to the shared box but a separate object, to tell removal by identity from
    // removal by value.
    motion->addSnapshot(2.0f, box(0));
    EXPECT_EQ(motion->snapshots().at(0.5f), shared);

    // Removing by primitive drops every entry that holds this object, taking the map from four
    // entries to one. The equal box at time 2 stays.
    motion->removeSnapshot(ConstPrimitivePtr(shared));
    EXPECT_EQ(motion->snapshots().size(), 1u);
    EXPECT_EQ(motion->snapshots().count(2.0f), 1u);
    // Removing a time that has no snapshot changes nothing and does not throw.
    motion->removeSnapshot(3.0f);
    EXPECT_EQ(motion->snapshots().size(), 1u);
    motion->removeSnapshot(2.0f);
    EXPECT_TRUE(motion->snapshots().empty());

    EXPECT_THROW(motion->addSnapshot(0.0f, nullptr), InvalidArgumentException);
}

TEST(MotionPrimitiveTest, Bound)
{
    const MotionPrimitivePtr motion = new MotionPrimitive;
    EXPECT_TRUE(motion->bound().isEmpty());
    motion->addSnapshot(0.0f, box(0));
    motion->addSnapshot(1.0f, box(3));
    // The cubes span 0 to 1 and 3 to 4 on each axis, so their union runs from 0 to 4, gap
    // included.
    EXPECT_EQ(motion->bound(), Box3f(V3f(0), V3f(4)));

    // Entries put straight into the map must hold primitives.
    motion->snapshots()[2.0f] = nullptr;
    // Searching backwards from position 0 can match only at the start, so this checks the message
    // prefix and leaves the rest of the wording free.
    EXPECT_EQ(thrownMessage<Exception>([&] { motion->bound(); }).rfind("MotionPrimitive::bound : ", 0), 0u);
    const RecordingRendererPtr renderer = new RecordingRenderer;
    EXPECT_THROW(motion->render(renderer.get()), Exception);
    // The null entry is found before anything is sent, although two valid snapshots come ahead of
    // it.
    EXPECT_TRUE(renderer->calls.empty());
}

TEST(MotionPrimitiveTest, ProtocolKeepsSharing)
{
    const MeshPrimitivePtr shared = box(0);
    const MotionPrimitivePtr motion = new MotionPrimitive;
    motion->addSnapshot(2.5f, shared);
    motion->addSnapshot(-1.0f, shared);
    motion->addSnapshot(0.0f, box(1));

    const MotionPrimitivePtr copy = motion->copy();
    EXPECT_TRUE(copy->isEqualTo(motion.get()));
    EXPECT_EQ(copy->hash(), motion->hash());
    // The copy is deep, yet its entries at 2.5 and -1 must point to one new object, not two.
    EXPECT_NE(copy->snapshots().at(2.5f), shared);
    EXPECT_EQ(copy->snapshots().at(2.5f), copy->snapshots().at(-1.0f));

    const MemoryIndexedIOPtr store = savedStore(motion.get());
    // Children are named by their position in time order, with the time stored inside: "0" holds
    // -1, "1" holds 0 and "2" holds 2.5, whatever the order of insertion.
    const IndexedIOPtr snapshots = savedContainer(store, "MotionPrimitive")->openChild("snapshots");
    IndexedIO::EntryIDList names;
    snapshots->listEntries(names);
    ASSERT_EQ(names.size(), 3u);
    float time = 0;
    snapshots->openChild("0")->readValue("time", time);
    EXPECT_EQ(time, -1.0f);
    snapshots->openChild("2")->readValue("time", time);
    EXPECT_EQ(time, 2.5f);

    const MotionPrimitivePtr loaded = runTimeCast<MotionPrimitive>(loadSaved(store));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqualTo(motion.get()));
    EXPECT_EQ(loaded->hash(), motion->hash());
    EXPECT_EQ(loaded->snapshots().at(2.5f), loaded->snapshots().at(-1.0f));

    // Equality and hash follow times and primitives.
    const MotionPrimitivePtr moved = motion->copy();
    // Moves the same primitive from 2.5 to 3, so that only the time differs from the original.
    moved->addSnapshot(3.0f, moved->snapshots().at(2.5f));
    moved->removeSnapshot(2.5f);
    EXPECT_FALSE(moved->isEqualTo(motion.get()));
    EXPECT_NE(moved->hash(), motion->hash());

    // A stored snapshot that is not a primitive is refused.
    (IntVectorDataPtr(new IntVectorData(std::vector<int>{1})))
        ->save(snapshots->openChild("1").get(), "primitive");
    EXPECT_EQ(thrownMessage<Exception>([&] { loadSaved(store); }).rfind("MotionPrimitive::load : ", 0), 0u);

    EXPECT_TRUE(Object::create("MotionPrimitive")->isEqualTo(MotionPrimitivePtr(new MotionPrimitive).get()));
    for (int id : {108011, 108018, 108000, 52, 1})
    {
        EXPECT_TRUE(motion->isInstanceOf(Zedra::TypeId(id))) << id;
    }
    // NURBS and patch mesh objects accept this id in their own tests, but a motion must not.
    EXPECT_FALSE(motion->isInstanceOf(Zedra::TypeId(108001)));
}

} // namespace
