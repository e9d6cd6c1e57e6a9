/*
 * Checks the disk shape's argument checking, bound, saving, copying, hashing and rendering. The
 * first test drives one disk through refused and accepted setter calls, so later expectations
 * depend on the values left by earlier ones. The second saves a disk to memory, edits one stored
 * entry, loads it again, and then compares copies and recorded render calls with the original.
 */
#include "ZedraScene/DiskPrimitive.h"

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

TEST(DiskPrimitiveTest, SettersCheckAndKeepTheOldValue)
{
    const DiskPrimitivePtr disk = new DiskPrimitive(1, 0, 360);
    EXPECT_EQ(disk->bound(), Box3f(V3f(-1, -1, 0), V3f(1, 1, 0)));

    EXPECT_EQ(thrownMessage<InvalidArgumentException>([&] { disk->setRadius(0); }),
              "Invalid radius specified for DiskPrimitive");
    EXPECT_EQ(thrownMessage<InvalidArgumentException>([&] { disk->setRadius(-2); }),
              "Invalid radius specified for DiskPrimitive");
    EXPECT_EQ(disk->getRadius(), 1);
    EXPECT_EQ(thrownMessage<InvalidArgumentException>([&] { disk->setThetaMax(0); }),
              "Invalid thetaMax specified for DiskPrimitive");
    EXPECT_EQ(disk->getThetaMax(), 360);

    disk->setRadius(2);
    disk->setZ(-3);
    disk->setThetaMax(-45);
    // The sweep does not narrow the bound: at thetaMax -45 the box still spans the full -2 to 2
    // square, flattened at z -3.
    EXPECT_EQ(disk->bound(), Box3f(V3f(-2, -2, -3), V3f(2, 2, -3)));
    EXPECT_EQ(disk->getThetaMax(), -45);

    // The constructor goes through the setters.
    EXPECT_EQ(thrownMessage<InvalidArgumentException>([] { DiskPrimitive(0, 0, 360); }),
              "Invalid radius specified for DiskPrimitive");
    // The refusal of zero has a tolerance, since a sweep of 1e-7 is rejected too, while -45 above
    // was accepted.
    EXPECT_EQ(thrownMessage<InvalidArgumentException>([] { DiskPrimitive(1, 0, 1e-7f); }),
              "Invalid thetaMax specified for DiskPrimitive");

    // Indexed by the numeric value of the enumerator, so reordering the enum changes which size is
    // compared.
    const size_t expected[] = {0, 1, 1, 4, 4, 4};
    for (int i = 0; i <= 5; ++i)
    {
        EXPECT_EQ(disk->variableSize(PrimitiveVariable::Interpolation(i)), expected[i]) << i;
    }
}

TEST(DiskPrimitiveTest, ProtocolAndRendering)
{
    const DiskPrimitivePtr disk = new DiskPrimitive(0.5f, 2, 90);
    const MemoryIndexedIOPtr store = savedStore(disk.get());
    EXPECT_EQ(memberEntries(savedContainer(store, "DiskPrimitive")),
              std::vector<std::string>({"radius", "thetaMax", "z"}));
    const ObjectPtr loaded = loadSaved(store);
    EXPECT_TRUE(loaded->isEqualTo(disk.get()));
    EXPECT_EQ(loaded->hash(), disk->hash());

    // Stored values are taken as they are, without the setters' checks.
    savedContainer(store, "DiskPrimitive")->writeValue("thetaMax", 0.0f);
    EXPECT_EQ(runTimeCast<DiskPrimitive>(loadSaved(store))->getThetaMax(), 0.0f);

    const DiskPrimitivePtr other = disk->copy();
    EXPECT_TRUE(other->isEqualTo(disk.get()));
    // Changing z alone must affect both equality and hash.
    other->setZ(2.5f);
    EXPECT_FALSE(other->isEqualTo(disk.get()));
    EXPECT_NE(other->hash(), disk->hash());

    const RecordingRendererPtr renderer = new RecordingRenderer;
    disk->render(renderer.get());
    ASSERT_EQ(renderer->names(), std::vector<std::string>({"disk"}));
    EXPECT_EQ(renderer->calls[0].arguments, std::vector<std::string>({"0.5", "2", "90"}));

    EXPECT_TRUE(
        Object::create("DiskPrimitive")->isEqualTo(DiskPrimitivePtr(new DiskPrimitive(1, 0, 360)).get()));
    // Ids the type must answer to, covering inherited types as well as its own.
    for (int id : {108087, 108001, 108018, 108000, 52, 1})
    {
        EXPECT_TRUE(disk->isInstanceOf(Zedra::TypeId(id))) << id;
    }
    EXPECT_TRUE(disk->isInstanceOf("DiskPrimitive"));
}

} // namespace
