/*
 * Checks that a default clipping plane made by type name reaches the renderer as one command
 * without parameters, and that two such planes are equal, hash alike and survive a save and load.
 */
#include "ZedraScene/ClippingPlane.h"

#include "support/RecordingRenderer.h"

#include "Zedra/MemoryIndexedIO.h"

#include <gtest/gtest.h>

using namespace ZedraScene;
using namespace Zedra;

TEST(ClippingPlaneTest, RendersOneCommandAndSavesNoContainer)
{
    ClippingPlanePtr plane = runTimeCast<ClippingPlane>(Object::create("ClippingPlane"));
    ASSERT_TRUE(plane);
    EXPECT_TRUE(plane->isInstanceOf("PreWorldRenderable"));

    ZedraSceneTest::RecordingRendererPtr renderer = new ZedraSceneTest::RecordingRenderer;
    renderer->commandResult = new CompoundData;
    plane->render(renderer.get());
    ASSERT_EQ(renderer->names(), std::vector<std::string>{"command"});
    EXPECT_EQ(renderer->calls[0].arguments, std::vector<std::string>{"clippingPlane"});
    EXPECT_TRUE(renderer->calls[0].parameters.empty());

    EXPECT_TRUE(ClippingPlane().isEqualTo(plane.get()));
    EXPECT_EQ(ClippingPlane().hash(), plane->hash());

    MemoryIndexedIOPtr io = new MemoryIndexedIO();
    plane->save(io.get(), "p");
    IndexedIO::EntryIDList containers;
    io->openChild("p")->openChild("data")->listEntries(containers, IndexedIO::DirectoryEntry);
    // A class that saves members does so in a container under `data` named after its type, so the
    // absence of both names shows that neither class wrote anything. The load below must therefore
    // manage without them.
    for (const auto& name : containers)
    {
        EXPECT_NE(name.string(), "ClippingPlane");
        EXPECT_NE(name.string(), "PreWorldRenderable");
    }
    EXPECT_TRUE(Object::load(io, "p")->isEqualTo(plane.get()));
}
