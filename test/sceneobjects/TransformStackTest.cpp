/*
 * Checks a stack of transforms in which each level holds one matrix or several timed samples. A
 * pushed level starts from the one below, and a motion block is opened with its times, filled by
 * one call per sample in time order, and then closed. Reading at a time between two samples
 * decomposes both matrices, blends the parts and rebuilds a matrix. Imath's row vector convention
 * applies throughout, so the left factor of a product acts first.
 */
#include "ZedraScene/TransformStack.h"

#include "support/SceneTestSupport.h"

#include "Zedra/Exception.h"

#include <Imath/ImathMatrixAlgo.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace ZedraScene;
using ZedraSceneTest::expectMessage;

namespace
{

Imath::M44f translation(float x, float y = 0, float z = 0)
{
    return Imath::M44f().setTranslation(Imath::V3f(x, y, z));
}

// Takes degrees for readable cases and converts to the radians that Imath expects.
Imath::M44f rotationZ(float degrees)
{
    return Imath::M44f().setAxisAngle(Imath::V3f(0, 0, 1), degrees * float(M_PI) / 180.0f);
}

Imath::M44f scale(float s)
{
    return Imath::M44f().setScale(s);
}

// Compares element by element with a tolerance of 1e-5, because trigonometry and decomposition
// round. Matrices that are merely stored or multiplied are compared exactly elsewhere.
void expectNear(const Imath::M44f& actual, const Imath::M44f& expected, const std::string& what)
{
    for (int i = 0; i < 4; ++i)
    {
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_NEAR(actual[i][j], expected[i][j], 1e-5) << what << " [" << i << "][" << j << "]";
        }
    }
}

} // namespace

TEST(TransformStackTest, NewStackHoldsTheIdentityAndPopNeedsAPush)
{
    TransformStack stack;
    EXPECT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack.numSamples(), 1u);
    EXPECT_EQ(stack.sampleTime(0), 0.0f);
    EXPECT_FALSE(stack.inMotion());
    // A single sample holds for any time, before or after its own time of 0.
    for (float time : {-5.0f, 0.0f, 2.0f})
    {
        EXPECT_EQ(stack.get(time), Imath::M44f());
    }
    EXPECT_EQ(stack.get(), Imath::M44f());
    // The base level cannot be popped. The refusal must leave the stack usable, as the steps below
    // go on with the same object.
    expectMessage([&] { stack.pop(); }, "TransformStack::pop() called without matching push()");

    stack.concatenate(translation(1));
    stack.push();
    EXPECT_EQ(stack.size(), 2u);
    stack.concatenate(rotationZ(30));
    // The expected product contains the translation although it was applied before push(), which
    // shows that the new level starts as a copy of the one below.
    EXPECT_EQ(stack.get(), rotationZ(30) * translation(1));
    stack.pop();
    EXPECT_EQ(stack.get(), translation(1));
    EXPECT_THROW(stack.pop(), Zedra::Exception);

    // With one sample, index 0 is the last valid one, so 1 is the nearest index out of range.
    EXPECT_THROW(stack.sample(1), Zedra::InvalidArgumentException);
    EXPECT_THROW(stack.sampleTime(1), Zedra::InvalidArgumentException);
}

TEST(TransformStackTest, ConcatenateAppliesTheNewMatrixFirst)
{
    TransformStack stack;
    const Imath::M44f a = translation(1, 2, 3);
    const Imath::M44f b = rotationZ(90);
    stack.concatenate(a);
    stack.concatenate(b);
    EXPECT_EQ(stack.get(), b * a);
    // A point is moved by b, then by a.
    const Imath::V3f moved = Imath::V3f(1, 0, 0) * stack.get();
    EXPECT_NEAR(moved.x, 1, 1e-6);
    EXPECT_NEAR(moved.y, 3, 1e-6);
    // Unlike concatenate(), set() discards what the level held before.
    stack.set(translation(9));
    EXPECT_EQ(stack.get(), translation(9));
}

TEST(TransformStackTest, MotionBlockFillsOneSampleAtATime)
{
    const Imath::M44f a = translation(1);
    const Imath::M44f b = translation(3);
    TransformStack stack;
    stack.motionBegin({0.0f, 1.0f});
    EXPECT_TRUE(stack.inMotion());
    EXPECT_EQ(stack.numSamples(), 2u);
    // Neither call names a time: the first fills the sample at 0 and the second the one at 1.
    stack.set(a);
    stack.set(b);
    // Both samples are filled, so a third call of either kind is refused while the block stays
    // open.
    expectMessage([&] { stack.set(a); }, "TransformStack::set() called too many times for motion block");
    expectMessage([&] { stack.concatenate(a); },
                  "TransformStack::concatenate() called too many times for motion block");
    stack.motionEnd();
    EXPECT_FALSE(stack.inMotion());
    EXPECT_EQ(stack.sample(0), a);
    EXPECT_EQ(stack.sample(1), b);
    EXPECT_EQ(stack.sampleTime(1), 1.0f);

    struct Case
    {
        float time;
        Imath::M44f expected;
    };
    // Times outside the samples take the nearest end, so -3 gives a and 7 gives b. Halfway, x is
    // the mean of 1 and 3, which is 2.
    for (const Case& c :
         {Case{0.0f, a}, Case{1.0f, b}, Case{-3.0f, a}, Case{7.0f, b}, Case{0.5f, translation(2)}})
    {
        expectNear(stack.get(c.time), c.expected, "time " + std::to_string(c.time));
    }

    // Outside the block every sample takes the matrix and keeps its time.
    stack.set(scale(2));
    EXPECT_EQ(stack.sample(0), scale(2));
    EXPECT_EQ(stack.sample(1), scale(2));
    EXPECT_EQ(stack.sampleTime(1), 1.0f);

    // Concatenation inside a block works on the resampled matrices.
    TransformStack concatenated;
    concatenated.set(translation(1));
    // Opening the block copies the current matrix to both times. One call then changes the first
    // sample alone, and the second keeps translation(1) when the block is closed early.
    concatenated.motionBegin({0.0f, 2.0f});
    concatenated.concatenate(rotationZ(90));
    concatenated.motionEnd();
    EXPECT_EQ(concatenated.sample(0), rotationZ(90) * translation(1));
    EXPECT_EQ(concatenated.sample(1), translation(1));

    // No times is refused and leaves the stack as it was.
    EXPECT_THROW(concatenated.motionBegin({}), Zedra::InvalidArgumentException);
    EXPECT_FALSE(concatenated.inMotion());
    EXPECT_EQ(concatenated.numSamples(), 2u);
}

TEST(TransformStackTest, InterpolationBlendsDecomposedComponents)
{
    struct Case
    {
        const char* what;
        Imath::M44f first;
        Imath::M44f second;
        float time;
        Imath::M44f expected;
    };
    // Blending matrix elements directly would fail here: the mean of 0 and 90 degrees has entries
    // of 0.5 where a 45 degree rotation has about 0.707. From 170 to -170 degrees the short way is
    // 20 degrees, so the middle is 180, while averaging the angles would give 0. At time 0.25 the
    // translation goes a quarter of the way: y from 2 to 1.5 and z from 4 to 3.
    const Case cases[] = {
        {"rotation takes the arc", Imath::M44f(), rotationZ(90), 0.5f, rotationZ(45)},
        {"shorter arc across 180", rotationZ(170), rotationZ(-170), 0.5f, rotationZ(180)},
        {"uniform scale", scale(1), scale(3), 0.5f, scale(2)},
        {"translation", translation(0, 2, 4), translation(2, 0, 0), 0.25f, translation(0.5f, 1.5f, 3)},
        {"scale then rotation then translation", scale(1) * rotationZ(0) * translation(0),
         scale(3) * rotationZ(90) * translation(4), 0.5f, scale(2) * rotationZ(45) * translation(2)},
    };
    for (const Case& c : cases)
    {
        TransformStack stack;
        stack.motionBegin({0.0f, 1.0f});
        stack.set(c.first);
        stack.set(c.second);
        stack.motionEnd();
        expectNear(stack.get(c.time), c.expected, c.what);
    }

    // A shear survives the round trip through decomposition.
    Imath::M44f sheared;
    sheared.setShear(Imath::V3f(0.5f, 0, 0));
    TransformStack stack;
    stack.motionBegin({0.0f, 2.0f});
    // Both samples are the same, so whatever differs at the midpoint comes from taking the matrix
    // apart and putting it together again.
    stack.set(sheared);
    stack.set(sheared);
    stack.motionEnd();
    expectNear(stack.get(1.0f), sheared, "shear");
}

TEST(TransformStackTest, ZeroScaleBetweenSamplesFailsWithImathsMessage)
{
    TransformStack stack;
    stack.motionBegin({0.0f, 1.0f});
    stack.set(scale(1));
    stack.set(scale(0));
    stack.motionEnd();
    // Exactly at a sample time the stored matrix comes back without decomposition, so a zero scale
    // does no harm there.
    EXPECT_EQ(stack.get(1.0f), scale(0));
    // Between the samples both matrices must be decomposed, and Imath cannot take a scale of 0 out
    // of a matrix.
    expectMessage([&] { stack.get(0.5f); }, "Cannot remove zero scaling from matrix.");
}

TEST(TransformStackTest, CopiesTakeAllLevelsOrOnlyTheTop)
{
    TransformStack stack;
    stack.concatenate(translation(1));
    stack.push();
    stack.concatenate(translation(2));
    stack.push();
    stack.motionBegin({0.0f, 1.0f});
    // Fills the first of the two samples and leaves the block open on purpose, so the copies are
    // taken with a sample still pending.
    stack.set(translation(5));

    // With true, just the top level is copied, including its samples and the open motion block.
    const TransformStack flat(stack, true);
    EXPECT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat.numSamples(), 2u);
    EXPECT_EQ(flat.sample(0), stack.sample(0));
    EXPECT_TRUE(flat.inMotion());

    TransformStack full(stack, false);
    EXPECT_EQ(full.size(), 3u);
    // The copy carries on where the source's block stood, so this fills sample 1. The source's own
    // sample 1 keeps the matrix it had when the block began.
    full.set(translation(6));
    EXPECT_EQ(full.sample(1), translation(6));
    EXPECT_EQ(stack.sample(1), translation(2) * translation(1));
    // Removing the top level uncovers the second one, which shows that the lower levels were
    // copied too.
    full.pop();
    EXPECT_EQ(full.get(), translation(2) * translation(1));
}
