/*
 * Checks a named coordinate system with an optional transform: what it sends to the renderer, what
 * equality, hash, copy and memory usage take in, and which damaged stores it refuses to load. The
 * transforms are translations along x, so two of them differ in one number. The load case saves
 * into memory, edits the saved entries and loads again.
 */
#include "ZedraScene/CoordinateSystem.h"

#include "ZedraScene/MatrixTransform.h"

#include "support/RecordingRenderer.h"

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

using namespace ZedraScene;
using namespace Zedra;

namespace
{

MatrixTransformPtr translation(float x)
{
    return new MatrixTransform(Imath::M44f().setTranslation(Imath::V3f(x, 0, 0)));
}

} // namespace

TEST(CoordinateSystemTest, RenderKeepsItsTransformLocal)
{
    CoordinateSystemPtr defaulted = runTimeCast<CoordinateSystem>(Object::create("CoordinateSystem"));
    ASSERT_TRUE(defaulted);
    EXPECT_EQ(defaulted->getName(), "unspecified");
    EXPECT_EQ(defaulted->getTransform(), nullptr);

    ZedraSceneTest::RecordingRendererPtr renderer = new ZedraSceneTest::RecordingRenderer;
    defaulted->render(renderer.get());
    ASSERT_EQ(renderer->names(), std::vector<std::string>{"coordinateSystem"});
    EXPECT_EQ(renderer->calls[0].arguments, std::vector<std::string>{"unspecified"});

    renderer->calls.clear();
    MatrixTransformPtr transform = translation(2);
    CoordinateSystemPtr placed = new CoordinateSystem("eye", transform);
    EXPECT_EQ(placed->getTransform(), transform.get());
    placed->render(renderer.get());
    // The transform is concatenated inside a block of its own, so it places the coordinate system
    // and is undone before whatever is rendered next. Without a transform, as above, no block is
    // opened.
    EXPECT_EQ(renderer->names(), (std::vector<std::string>{"transformBegin", "concatenateTransform",
                                                           "coordinateSystem", "transformEnd"}));
    EXPECT_EQ(renderer->calls[1].matrix, transform->matrix);
    EXPECT_EQ(renderer->calls[2].arguments, std::vector<std::string>{"eye"});
}

TEST(CoordinateSystemTest, EqualityAndHashCoverNameAndTransform)
{
    const CoordinateSystem reference("world", translation(1));
    // Each entry differs from the reference in one respect: no transform, another name, another
    // translation.
    const std::vector<CoordinateSystemPtr> others = {
        new CoordinateSystem("world"),
        new CoordinateSystem("other", translation(1)),
        new CoordinateSystem("world", translation(2)),
    };
    EXPECT_TRUE(CoordinateSystem("world", translation(1)).isEqualTo(&reference));
    EXPECT_EQ(CoordinateSystem("world", translation(1)).hash(), reference.hash());
    for (const CoordinateSystemPtr& other : others)
    {
        EXPECT_FALSE(other->isEqualTo(&reference)) << other->getName();
        EXPECT_FALSE(reference.isEqualTo(other.get())) << other->getName();
        EXPECT_NE(other->hash(), reference.hash()) << other->getName();
    }

    CoordinateSystemPtr copy = reference.copy();
    // The copy holds a transform of its own with the same value, so changing one leaves the other
    // alone.
    EXPECT_NE(copy->getTransform(), reference.getTransform());
    EXPECT_TRUE(copy->isEqualTo(&reference));
    EXPECT_GT(reference.memoryUsage(), CoordinateSystem("world").memoryUsage());
}

TEST(CoordinateSystemTest, LoadTreatsOnlyAnAbsentTransformAsNone)
{
    CoordinateSystemPtr system = new CoordinateSystem("camera", translation(3));
    // Gives a fresh store on each call, so damage done for one check does not carry over to the
    // next.
    auto saved = [&]
    {
        MemoryIndexedIOPtr io = new MemoryIndexedIO();
        system->save(io.get(), "c");
        return io;
    };
    auto container = [](const MemoryIndexedIOPtr& io)
    { return io->openChild("c")->openChild("data")->openChild("CoordinateSystem"); };

    EXPECT_TRUE(Object::load(saved(), "c")->isEqualTo(system.get()));

    MemoryIndexedIOPtr io = saved();
    container(io)->remove("transform");
    CoordinateSystemPtr loaded = runTimeCast<CoordinateSystem>(Object::load(io, "c"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getName(), "camera");
    EXPECT_EQ(loaded->getTransform(), nullptr);

    io = saved();
    // The `transform` entry is still there but can no longer be read as an object, which must not
    // pass for a missing transform.
    container(io)->openChild("transform")->remove("data");
    EXPECT_THROW(Object::load(io, "c"), Exception);

    io = saved();
    container(io)->remove("transform");
    // An `IntData` is a sound object of the wrong type, so here the type check has to fail the
    // load.
    IntDataPtr(new IntData(1))->save(container(io).get(), "transform");
    EXPECT_THROW(Object::load(io, "c"), Exception);

    io = saved();
    // Unlike the transform, the name is required.
    container(io)->remove("name");
    EXPECT_THROW(Object::load(io, "c"), IOException);
}
