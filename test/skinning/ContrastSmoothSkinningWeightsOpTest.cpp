/*
 * Checks an op that pushes weights away from a centre along a smooth step curve, mixed with the
 * old weight by a ratio and repeated for a number of rounds. The data is first decompressed so
 * that each point has an entry for each influence, then the parameters are checked, then the
 * listed points and unlocked influences are treated, and last the result is compressed again. That
 * order explains what the tests expect: weights at or below 0 vanish from results, and a refused
 * parameter leaves decompressed data behind.
 */
#include "ZedraScene/ContrastSmoothSkinningWeightsOp.h"

#include "support/SceneTestSupport.h"
#include "support/SkinningTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using namespace Zedra;

namespace
{

// Locks are switched off here because they are on by default, and the op then demands one lock per
// influence.
ContrastSmoothSkinningWeightsOpPtr contraster(std::size_t points, float ratio, float center, int iterations,
                                              const std::string& indices = "")
{
    ContrastSmoothSkinningWeightsOpPtr op = new ContrastSmoothSkinningWeightsOp;
    setParameter(op.get(), "mesh", triangleStrip(int(points)));
    setParameter(op.get(), "contrastRatio", new FloatData(ratio));
    setParameter(op.get(), "contrastCenter", new FloatData(center));
    setParameter(op.get(), "iterations", new IntData(iterations));
    setParameter(op.get(), "vertexIndices", new StringData(indices));
    setParameter(op.get(), "applyLocks", new BoolData(false));
    return op;
}

/// One point per weight, each with the single influence "a".
SmoothSkinningDataPtr singles(const std::vector<float>& weights)
{
    SkinPoints points;
    for (float w : weights)
    {
        points.push_back({{0, w}});
    }
    return skinningData({"a"}, points);
}

/// The weight of each point, 0 for a point left without entries.
std::vector<float> weightsOf(const SmoothSkinningData* data)
{
    std::vector<float> result;
    for (const auto& entries : skinPoints(data))
    {
        // The final compression can leave a point empty, so a missing entry is read as 0 to keep
        // the result as long as the input. Reading the first entry is enough for data with one
        // influence.
        result.push_back(entries.empty() ? 0.0f : entries[0].second);
    }
    return result;
}

} // namespace

TEST(ContrastSmoothSkinningWeightsOpTest, FollowsTheSmoothStepToTheBit)
{
    const std::vector<float> input = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, -0.1f, 1.2f};
    struct Case
    {
        float ratio;
        float center;
        int iterations;
        std::vector<float> expected;
    };
    // With the centre at 0.5 the curve is 3w² - 2w³: 0.25 gives 0.1875 - 0.03125 = 0.15625. A
    // ratio of 0.5 averages that with the old weight, giving 0.203125, and a ratio of 0 changes
    // nothing. The curve is clamped to 0 and 1, so 1.2 becomes 1 at full ratio but 1.1 at half.
    const Case cases[] = {
        {1.0f, 0.5f, 1, {0.0f, 0.15625f, 0.5f, 0.84375f, 1.0f, 0.0f, 1.0f}},
        {0.5f, 0.5f, 1, {0.0f, 0.203125f, 0.5f, 0.796875f, 1.0f, 0.0f, 1.1f}},
        {0.0f, 0.5f, 1, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.0f, 1.2f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ratio);
        SmoothSkinningDataPtr data = singles(input);
        operateInPlace(contraster(input.size(), c.ratio, c.center, c.iterations).get(), data.get());
        EXPECT_EQ(weightsOf(data.get()), c.expected);
        // Weights at 0 or below are dropped by the final compression.
        EXPECT_TRUE(skinPoints(data.get())[0].empty());
        EXPECT_TRUE(skinPoints(data.get())[5].empty());
    }

    // The default three iterations, and a centre off the middle.
    SmoothSkinningDataPtr data = singles({0.25f, 0.75f, 0.5f});
    // Each round starts from the last result: 0.25 becomes 0.15625, then about 0.0656, then
    // 0.01235. The weight 0.75 mirrors this about the centre and ends at 1 - 0.01235.
    operateInPlace(contraster(3, 1.0f, 0.5f, 3).get(), data.get());
    EXPECT_NEAR(weightsOf(data.get())[0], 0.01235f, 1e-5f);
    EXPECT_NEAR(weightsOf(data.get())[1], 0.98765f, 1e-5f);
    data = singles({0.25f, 0.5f, 1.0f});
    // The centre and the end at 1 stay fixed. The weight 0.5 lies a third of the way from 0.25 to
    // 1, which is 2/3 along the whole curve; the curve gives 0.74074 there, and scaling back to
    // the upper part gives 0.61111.
    operateInPlace(contraster(3, 1.0f, 0.25f, 1).get(), data.get());
    EXPECT_EQ(weightsOf(data.get())[0], 0.25f);
    EXPECT_NEAR(weightsOf(data.get())[1], 0.61111f, 1e-5f);
    EXPECT_EQ(weightsOf(data.get())[2], 1.0f);
}

TEST(ContrastSmoothSkinningWeightsOpTest, TreatsTheListedPointsAndSkipsLockedInfluences)
{
    const std::vector<float> input = {0.25f, 0.25f, 0.25f, 0.25f};
    SmoothSkinningDataPtr data = singles(input);
    // Ids count from 0, so "2" treats the third point and leaves its neighbours alone.
    operateInPlace(contraster(4, 1.0f, 0.5f, 1, "2").get(), data.get());
    EXPECT_EQ(weightsOf(data.get()), (std::vector<float>{0.25f, 0.25f, 0.15625f, 0.25f}));

    // Listed twice: twice the rounds.
    SmoothSkinningDataPtr twice = singles(input);
    // If repeated ids were merged, point 2 would get one round and end at 0.15625, unlike the
    // object treated with two iterations.
    operateInPlace(contraster(4, 1.0f, 0.5f, 1, "2,2").get(), twice.get());
    SmoothSkinningDataPtr twoRounds = singles(input);
    operateInPlace(contraster(4, 1.0f, 0.5f, 2, "2").get(), twoRounds.get());
    EXPECT_TRUE(twice->isEqualTo(twoRounds.get()));

    data = skinningData({"a", "b"}, {{{0, 0.25f}, {1, 0.75f}}, {{1, 0.25f}}, {{0, 0.75f}}});
    ContrastSmoothSkinningWeightsOpPtr op = contraster(3, 1.0f, 0.5f, 1);
    setParameter(op.get(), "applyLocks", new BoolData(true));
    // Locks follow the order of the influences, so a is free and b is locked. In point 0, a drops
    // to 0.15625 while b keeps 0.75; the sum of 0.90625 shows that the op does not normalize.
    setParameter(op.get(), "influenceLocks", new BoolVectorData({false, true}));
    operateInPlace(op.get(), data.get());
    EXPECT_EQ(skinPoints(data.get()),
              (SkinPoints{{{0, 0.15625f}, {1, 0.75f}}, {{1, 0.25f}}, {{0, 0.84375f}}}));
}

TEST(ContrastSmoothSkinningWeightsOpTest, ChecksRunAfterTheDecompressionAndBeforeAnyWeightChanges)
{
    // Each point names just one of the two influences, so decompression visibly adds a zero entry
    // for the other.
    const SmoothSkinningDataPtr original =
        skinningData({"a", "b"}, {{{1, 0.25f}}, {{0, 0.5f}}, {{0, 0.75f}}});
    const std::string op = "ContrastSmoothSkinningWeightsOp: ";
    struct Case
    {
        std::function<void(ContrastSmoothSkinningWeightsOp&)> setup;
        std::string message;
    };
    // Each case spoils one parameter of an otherwise valid op. In "0,3" a good id stands before
    // the bad one, so the whole list must be checked before point 0 is treated; otherwise its 0.25
    // would already have become 0.15625.
    const Case cases[] = {
        {[](ContrastSmoothSkinningWeightsOp& c) { setParameter(&c, "mesh", triangleStrip(4)); },
         op + "The input SmoothSkinningData and mesh have a different number of vertices"},
        {[](ContrastSmoothSkinningWeightsOp& c) { setParameter(&c, "applyLocks", new BoolData(true)); },
         op + "There must be exactly one lock per influence"},
        {[](ContrastSmoothSkinningWeightsOp& c) { setParameter(&c, "vertexIndices", new StringData("0,3")); },
         op + "VertexId \"3\" is outside the range of the SmoothSkinningData and mesh"},
        {[](ContrastSmoothSkinningWeightsOp& c) { setParameter(&c, "vertexIndices", new StringData("-1")); },
         op + "VertexId \"-1\" is outside the range of the SmoothSkinningData and mesh"},
        {[](ContrastSmoothSkinningWeightsOp& c)
         { c.parameters()->setParameterValue("mesh", new SmoothSkinningData); },
         op + "The given mesh is not valid"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        ContrastSmoothSkinningWeightsOpPtr contrast = contraster(3, 1.0f, 0.5f, 1);
        c.setup(*contrast);
        SmoothSkinningDataPtr data = original->copy();
        // Calling modify() directly on the copy leaves the state at the moment of the exception in
        // data, where it can be inspected.
        expectMessage([&] { contrast->modify(data.get(), nullptr); }, c.message);
        // Left decompressed, every weight as it was.
        EXPECT_EQ(skinPoints(data.get()),
                  (SkinPoints{{{0, 0.0f}, {1, 0.25f}}, {{0, 0.5f}, {1, 0.0f}}, {{0, 0.75f}, {1, 0.0f}}}));
    }
}

TEST(ContrastSmoothSkinningWeightsOpTest, RefusesANegativeCountUnderItsOwnName)
{
    SmoothSkinningDataPtr data = skinningData({"a", "b"}, {{{1, 0.25f}}, {{0, 0.5f}}, {{0, 0.75f}}});
    // A bad count has to be caught before decompression, since the runs cannot be expanded from
    // it. Unlike with the parameter errors above, the data therefore stays in its compressed form.
    data->pointInfluenceCounts()->writable()[2] = std::numeric_limits<int>::min();
    const SmoothSkinningDataPtr before = data->copy();
    // The message must begin with this op's name, although the decompressing op reports the same
    // fault in the same words under its own.
    expectMessage(
        [&] { operateInPlace(contraster(3, 1.0f, 0.5f, 1).get(), data.get()); },
        "ContrastSmoothSkinningWeightsOp: Point 2 has a negative pointInfluenceCounts value (-2147483648)");
    EXPECT_TRUE(data->isEqualTo(before.get()));
}

TEST(ContrastSmoothSkinningWeightsOpTest, RegistersItsType)
{
    ContrastSmoothSkinningWeightsOpPtr op = new ContrastSmoothSkinningWeightsOp;
    expectRegisteredModifyOp(op.get(), 108085, "ContrastSmoothSkinningWeightsOp");
    EXPECT_EQ(parameterNames(op.get()),
              (std::vector<std::string>{"input", "copyInput", "mesh", "vertexIndices", "contrastRatio",
                                        "contrastCenter", "iterations", "applyLocks", "influenceLocks"}));
    // Locking is on unless switched off, so a caller who sets no locks gets an error and not
    // unlocked weights.
    EXPECT_TRUE(op->parameters()->parameter<BoolParameter>("applyLocks")->getTypedValue());
    EXPECT_EQ(op->parameters()->parameter<IntParameter>("iterations")->getNumericValue(), 3);
}
