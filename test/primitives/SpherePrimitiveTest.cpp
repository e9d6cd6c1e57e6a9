/*
 * Tests SpherePrimitive from its constructor to the renderer: which arguments are refused and in
 * what order, the box and variable sizes that follow from them, and the save, load, copy, compare
 * and hash protocol. Validation belongs to the constructor alone; setters and loading store
 * whatever they are given, so a sphere in use may hold values that the constructor would have
 * refused.
 */
#include "ZedraScene/SpherePrimitive.h"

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

TEST(SpherePrimitiveTest, ConstructionChecksInOrder)
{
    struct Case
    {
        float radius, zMin, zMax, thetaMax;
        // Null marks a row whose arguments must be accepted; otherwise this is the exact text of
        // the exception.
        const char* message;
    };
    // A sweep may be negative, as in the first row, but not zero or almost zero: 1e-5 passes while
    // -5e-7 is refused. A tiny positive radius is treated like 0. Equal z limits are refused just
    // as reversed ones are. In the row starting with -1 all the arguments are bad, so the message
    // tells which check comes first.
    const Case cases[] = {
        {1, -1, 1, -90, nullptr},
        {0.5f, 0, 0.25f, 1e-5f, nullptr},
        {0, -1, 1, 360, "Invalid radius specified for SpherePrimitive"},
        {1.1920929e-7f, -1, 1, 360, "Invalid radius specified for SpherePrimitive"},
        // The radius is tested before anything else.
        {-1, -2, 2, 0, "Invalid radius specified for SpherePrimitive"},
        {1, -1.5f, 1, 360, "Invalid zMin specified for SpherePrimitive"},
        {1, -1, 1.5f, 360, "Invalid zMax specified for SpherePrimitive"},
        {1, 0.5f, 0.5f, 360, "Invalid zMin/zMax specified for SpherePrimitive"},
        {1, 0.5f, -0.5f, 360, "Invalid zMin/zMax specified for SpherePrimitive"},
        {1, -1, 1, 0, "Invalid thetaMax specified for SpherePrimitive"},
        {1, -1, 1, -5e-7f, "Invalid thetaMax specified for SpherePrimitive"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.radius << " " << c.zMin << " " << c.zMax << " " << c.thetaMax);
        if (c.message)
        {
            EXPECT_EQ(thrownMessage<InvalidArgumentException>(
                          [&] { SpherePrimitive(c.radius, c.zMin, c.zMax, c.thetaMax); }),
                      c.message);
        }
        else
        {
            const SpherePrimitivePtr sphere = new SpherePrimitive(c.radius, c.zMin, c.zMax, c.thetaMax);
            EXPECT_EQ(sphere->radius(), c.radius);
            EXPECT_EQ(sphere->zMin(), c.zMin);
            EXPECT_EQ(sphere->zMax(), c.zMax);
            EXPECT_EQ(sphere->thetaMax(), c.thetaMax);
        }
    }

    // The setters do not check.
    const SpherePrimitivePtr sphere = new SpherePrimitive;
    // Outside the range from -1 to 1 that the constructor enforces, and yet stored unchanged.
    sphere->setZMin(5);
    sphere->setRadius(-1);
    EXPECT_EQ(sphere->zMin(), 5);
    EXPECT_EQ(sphere->radius(), -1);
}

TEST(SpherePrimitiveTest, BoundAndSizes)
{
    // The default is a complete sphere of radius 1.
    EXPECT_EQ(SpherePrimitive().bound(), Box3f(V3f(-1), V3f(1)));
    // The z limits are fractions of the radius, so z runs from 2 * -0.5 = -1 to 2 * 0.5 = 1. x and
    // y keep the full radius of 2.
    EXPECT_EQ(SpherePrimitive(2, -0.5f, 0.5f, 360).bound(), Box3f(V3f(-2, -2, -1), V3f(2, 2, 1)));
    // The sweep does not narrow the box.
    EXPECT_EQ(SpherePrimitive(2, 0, 1, 45).bound(), Box3f(V3f(-2, -2, 0), V3f(2, 2, 2)));

    const SpherePrimitive sphere;
    // Indexed by the numeric value of the Interpolation, from 0 to 5.
    const size_t expected[] = {0, 1, 1, 4, 4, 4};
    for (int i = 0; i <= 5; ++i)
    {
        EXPECT_EQ(sphere.variableSize(PrimitiveVariable::Interpolation(i)), expected[i]) << i;
    }
    // A value beyond the last entry gives size 0 rather than an error.
    EXPECT_EQ(sphere.variableSize(PrimitiveVariable::Interpolation(6)), 0u);
}

TEST(SpherePrimitiveTest, ProtocolAndRendering)
{
    // The four values all differ, so two members swapped in saving or rendering would show.
    const SpherePrimitivePtr sphere = new SpherePrimitive(2, -0.5f, 0.75f, 270);
    sphere->variables["Cs"] =
        PrimitiveVariable(PrimitiveVariable::Constant, new Color3fData(Imath::Color3f(1)));

    const MemoryIndexedIOPtr store = savedStore(sphere.get());
    EXPECT_EQ(memberEntries(savedContainer(store, "SpherePrimitive")),
              std::vector<std::string>({"radius", "thetaMax", "zMax", "zMin"}));
    const ObjectPtr loaded = loadSaved(store);
    EXPECT_TRUE(loaded->isEqualTo(sphere.get()));
    EXPECT_EQ(loaded->hash(), sphere->hash());
    EXPECT_TRUE(sphere->copy()->isEqualTo(sphere.get()));

    // Stored values are taken as they are.
    savedContainer(store, "SpherePrimitive")->writeValue("radius", -3.0f);
    // The constructor refuses a negative radius, so loading must set the member without going
    // through that check.
    EXPECT_EQ(runTimeCast<SpherePrimitive>(loadSaved(store))->radius(), -3.0f);

    for (void (SpherePrimitive::*set)(float) : {&SpherePrimitive::setRadius, &SpherePrimitive::setZMin,
                                                &SpherePrimitive::setZMax, &SpherePrimitive::setThetaMax})
    {
        // Each setter starts from a fresh copy, so each difference comes from one member alone.
        // 0.125 matches none of the values 2, -0.5, 0.75 and 270, which makes every call a real
        // change.
        const SpherePrimitivePtr changed = sphere->copy();
        (changed.get()->*set)(0.125f);
        EXPECT_FALSE(changed->isEqualTo(sphere.get()));
        MurmurHash a, b;
        changed->topologyHash(a);
        sphere->topologyHash(b);
        // All four members shape the surface, so each must enter the topology hash.
        EXPECT_NE(a, b);
    }

    const RecordingRendererPtr renderer = new RecordingRenderer;
    sphere->render(renderer.get());
    ASSERT_EQ(renderer->names(), std::vector<std::string>({"sphere"}));
    // Passed in the order radius, zMin, zMax, thetaMax.
    EXPECT_EQ(renderer->calls[0].arguments, std::vector<std::string>({"2", "-0.5", "0.75", "270"}));
    EXPECT_EQ(renderer->calls[0].variables, sphere->variables);

    EXPECT_TRUE(Object::create("SpherePrimitive")->isEqualTo(SpherePrimitivePtr(new SpherePrimitive).get()));
    // The primitive's own id comes first, then those of its ancestors up to Object.
    for (int id : {108046, 108001, 108018, 108000, 52, 1})
    {
        EXPECT_TRUE(sphere->isInstanceOf(Zedra::TypeId(id))) << id;
    }
    EXPECT_TRUE(sphere->isInstanceOf("SpherePrimitive"));
}

} // namespace
