/*
 * Exercises a transform that keeps matrices in a map keyed by time: sampling between the keys,
 * rendering with or without a motion block, comparing, hashing, copying, and saving and loading.
 * Objects come mostly from motion(), whose translations along x reduce an expected matrix to a
 * single number. The loading tests save a valid object first, then inspect the stored entries or
 * damage one and expect the load to throw.
 */
#include "ZedraScene/MatrixMotionTransform.h"

#include "support/RecordingRenderer.h"

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ZedraScene;
using namespace Zedra;

namespace
{

Imath::M44f translation(float x)
{
    return Imath::M44f().setTranslation(Imath::V3f(x, 0, 0));
}

// Entries are stored by key, so the order of the list does not matter, and a repeated time would
// keep only its last offset.
MatrixMotionTransformPtr motion(std::initializer_list<std::pair<float, float>> timesAndOffsets)
{
    MatrixMotionTransformPtr result = new MatrixMotionTransform;
    for (const auto& entry : timesAndOffsets)
    {
        result->snapshots()[entry.first] = translation(entry.second);
    }
    return result;
}

} // namespace

TEST(MatrixMotionTransformTest, TransformHoldsTheEndsAndBlendsElementsBetween)
{
    // Without snapshots there is nothing to blend, and the result is the identity.
    EXPECT_EQ(MatrixMotionTransform().transform(0.5f), Imath::M44f());

    struct Case
    {
        float time;
        float expectedX;
    };
    // Times outside the range take the nearest end, so -1 gives 0 and 5 gives 2. Inside it the
    // blend is linear: 0.25 of the way from 0 to 2 is 0.5. NaN compares false with every key, yet
    // must still give a defined result, here the first matrix.
    const MatrixMotionTransformPtr two = motion({{0.0f, 0.0f}, {1.0f, 2.0f}});
    for (const Case& c : {Case{-1.0f, 0.0f}, Case{0.0f, 0.0f}, Case{0.25f, 0.5f}, Case{1.0f, 2.0f},
                          Case{5.0f, 2.0f}, Case{std::numeric_limits<float>::quiet_NaN(), 0.0f}})
    {
        EXPECT_EQ(two->transform(c.time), translation(c.expectedX)) << c.time;
    }

    // Only the two neighbouring snapshots count: 1.5 lies half way between 7 and 1, which gives 4.
    // Blending the first and last instead would give 0.75.
    const MatrixMotionTransformPtr three = motion({{0.0f, 0.0f}, {1.0f, 7.0f}, {2.0f, 1.0f}});
    EXPECT_EQ(three->transform(1.0f), translation(7.0f));
    EXPECT_EQ(three->transform(1.5f), translation(4.0f));

    // A single snapshot is both ends at once, so it applies at any time.
    const MatrixMotionTransformPtr one = motion({{3.0f, 4.0f}});
    EXPECT_EQ(one->transform(-10.0f), translation(4.0f));
    EXPECT_EQ(one->transform(10.0f), translation(4.0f));

    // Element by element: a half-way blend of two rotations is not a rotation.
    MatrixMotionTransformPtr rotation = new MatrixMotionTransform;
    rotation->snapshots()[0] = Imath::M44f();
    rotation->snapshots()[1] = Imath::M44f().setAxisAngle(Imath::V3f(0, 0, 1), float(M_PI));
    // This element runs from 1 to cos(pi) = -1, so half way it is 0. The tolerance is there
    // because pi is rounded to a float.
    EXPECT_NEAR(rotation->transform(0.5f)[0][0], 0.0f, 1e-6);
}

TEST(MatrixMotionTransformTest, RenderUsesAMotionBlockOnlyForSeveralSnapshots)
{
    ZedraSceneTest::RecordingRendererPtr renderer = new ZedraSceneTest::RecordingRenderer;
    MatrixMotionTransform().render(renderer.get());
    EXPECT_TRUE(renderer->calls.empty());

    // With one snapshot its matrix is sent on its own, and the time 0.5 plays no part in the
    // output.
    motion({{0.5f, 1.0f}})->render(renderer.get());
    ASSERT_EQ(renderer->names(), std::vector<std::string>{"concatenateTransform"});
    EXPECT_EQ(renderer->calls[0].matrix, translation(1.0f));

    renderer->calls.clear();
    // The times are listed out of order on purpose: the matrices must come out by ascending time,
    // to match the times given to motionBegin.
    motion({{2.0f, 3.0f}, {0.0f, 1.0f}, {1.0f, 2.0f}})->render(renderer.get());
    ASSERT_EQ(renderer->names(),
              (std::vector<std::string>{"motionBegin", "concatenateTransform", "concatenateTransform",
                                        "concatenateTransform", "motionEnd"}));
    EXPECT_EQ(renderer->calls[0].times, (std::set<float>{0.0f, 1.0f, 2.0f}));
    for (int i = 0; i < 3; ++i)
    {
        // Call 0 is motionBegin, so matrix i sits at index i + 1; its offset is also i + 1,
        // because times 0, 1, 2 carry offsets 1, 2, 3.
        EXPECT_EQ(renderer->calls[1 + i].matrix, translation(float(i + 1)));
    }
}

TEST(MatrixMotionTransformTest, ProtocolCoversTimesAndMatrices)
{
    const MatrixMotionTransformPtr reference = motion({{0.0f, 1.0f}, {1.0f, 2.0f}});
    EXPECT_TRUE(motion({{0.0f, 1.0f}, {1.0f, 2.0f}})->isEqualTo(reference.get()));
    EXPECT_EQ(motion({{0.0f, 1.0f}, {1.0f, 2.0f}})->hash(), reference->hash());
    // The variants lack a snapshot, move a time, change a matrix and add a snapshot. Comparing in
    // both directions catches a comparison that walks only one map and accepts the other as long
    // as it starts the same way.
    for (const MatrixMotionTransformPtr& other :
         {motion({{0.0f, 1.0f}}), motion({{0.0f, 1.0f}, {1.5f, 2.0f}}), motion({{0.0f, 1.0f}, {1.0f, 3.0f}}),
          motion({{0.0f, 1.0f}, {1.0f, 2.0f}, {2.0f, 2.0f}})})
    {
        EXPECT_FALSE(other->isEqualTo(reference.get()));
        EXPECT_FALSE(reference->isEqualTo(other.get()));
        EXPECT_NE(other->hash(), reference->hash());
    }

    MatrixMotionTransformPtr copy = reference->copy();
    copy->snapshots()[5.0f] = Imath::M44f();
    EXPECT_EQ(reference->snapshots().size(), 2u);
    EXPECT_GT(copy->memoryUsage(), reference->memoryUsage());
}

TEST(MatrixMotionTransformTest, SaveAndLoadRestoreTheMapWhateverTheListingOrder)
{
    MatrixMotionTransformPtr transform = new MatrixMotionTransform;
    // Eleven snapshots give child names up to "10", which sorts before "2" as text. Loading must
    // therefore go by the stored times and not by the order of the listing.
    for (int i = 0; i < 11; ++i)
    {
        transform->snapshots()[float(i) / 10.0f] = translation(float(i * i));
    }
    MemoryIndexedIOPtr io = new MemoryIndexedIO();
    transform->save(io.get(), "t");
    ConstIndexedIOPtr snapshots =
        io->openChild("t")->openChild("data")->openChild("MatrixMotionTransform")->openChild("snapshots");
    IndexedIO::EntryIDList names;
    snapshots->listEntries(names, IndexedIO::DirectoryEntry);
    EXPECT_EQ(names.size(), 11u);
    // No snapshot has a negative time, so a read that left this variable untouched would fail the
    // check below.
    float time = -1.0f;
    // Children are numbered by position in time order, so "10" holds the last snapshot, at 10 / 10
    // = 1.
    snapshots->openChild("10")->readValue("time", time);
    EXPECT_EQ(time, 1.0f);

    ObjectPtr loaded = Object::load(io, "t");
    EXPECT_TRUE(loaded->isEqualTo(transform.get()));

    // An empty map is a valid state and has to load back as empty, unlike a missing "snapshots"
    // entry, which LoadRefusesDamagedSnapshots expects to throw.
    MatrixMotionTransformPtr empty = new MatrixMotionTransform;
    io = new MemoryIndexedIO();
    empty->save(io.get(), "t");
    EXPECT_TRUE(Object::load(io, "t")->isEqualTo(empty.get()));
}

TEST(MatrixMotionTransformTest, LoadRefusesDamagedSnapshots)
{
    MatrixMotionTransformPtr transform = motion({{0.0f, 1.0f}, {1.0f, 2.0f}});
    // Every call saves the transform into a new store before damaging it, so one case cannot
    // affect the next. The callback receives the container that holds "snapshots".
    auto damaged = [&](const std::function<void(IndexedIO&)>& damage)
    {
        MemoryIndexedIOPtr io = new MemoryIndexedIO();
        transform->save(io.get(), "t");
        damage(*io->openChild("t")->openChild("data")->openChild("MatrixMotionTransform"));
        return io;
    };
    EXPECT_THROW(Object::load(damaged([](IndexedIO& c) { c.remove("snapshots"); }), "t"), IOException);
    // Snapshot "0" stays intact, so one incomplete entry is enough to refuse the whole load.
    EXPECT_THROW(
        Object::load(damaged([](IndexedIO& c) { c.openChild("snapshots")->openChild("1")->remove("time"); }),
                     "t"),
        IOException);
    // A NaN time would break the ordering of the map.
    EXPECT_THROW(Object::load(damaged(
                                  [](IndexedIO& c) {
                                      // The entry is present and readable, so the refusal has to
                                      // come from a check on the value itself.
                                      c.openChild("snapshots")
                                          ->openChild("0")
                                          ->writeValue("time", std::numeric_limits<float>::quiet_NaN());
                                  }),
                              "t"),
                 Exception);
}
