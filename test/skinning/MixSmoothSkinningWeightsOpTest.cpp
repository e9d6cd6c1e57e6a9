/*
 * Checks the op that blends the weights of one set of skinning data with those of another, using
 * one factor per influence. The input is decompressed so that entries line up, each weight becomes
 * (input - other) * factor + other, and the result is compressed again. The tests compare blended
 * weights with worked values, then check which mismatches are refused before the input is touched
 * and which after its decompression.
 */
#include "ZedraScene/MixSmoothSkinningWeightsOp.h"

#include "support/SceneTestSupport.h"
#include "support/SkinningTestSupport.h"

#include <gtest/gtest.h>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using namespace Zedra;

namespace
{

// A factor of 1 keeps the input's weight for that influence, and 0 takes the weight from `other`.
MixSmoothSkinningWeightsOpPtr mixer(const SmoothSkinningDataPtr& other, const std::vector<float>& factors)
{
    MixSmoothSkinningWeightsOpPtr op = new MixSmoothSkinningWeightsOp;
    setParameter(op.get(), "skinningDataToMix", other);
    setParameter(op.get(), "mixingWeights", new FloatVectorData(factors));
    return op;
}

} // namespace

TEST(MixSmoothSkinningWeightsOpTest, BlendsEachInfluenceByItsFactor)
{
    // Entries are out of order, missing or negative on purpose: a missing entry counts as weight 0
    // on its side of the blend.
    const SkinPoints input = {{{0, 0.8f}, {1, 0.6f}}, {{1, 0.6f}, {0, -0.5f}}, {}};
    const SkinPoints other = {{{0, 0.2f}}, {{1, 0.2f}, {0, 0.25f}}, {{1, 1.0f}}};
    struct Case
    {
        std::vector<float> factors;
        SkinPoints expected;
    };
    // Traced for factors of 0.5: influence 0 of point 1 gives (-0.5 - 0.25) * 0.5 + 0.25 = -0.125,
    // which the compression drops, while influence 1 of point 2 gives (0 - 1) * 0.5 + 1 = 0.5
    // although the input has no entry there.
    const Case cases[] = {
        // Factors of 1 keep the input, but for the weights the final compression drops.
        {{1.0f, 1.0f}, {{{0, 0.8f}, {1, 0.6f}}, {{1, 0.6f}}, {}}},
        {{0.0f, 0.0f}, {{{0, 0.2f}}, {{0, 0.25f}, {1, 0.2f}}, {{1, 1.0f}}}},
        {{0.5f, 0.5f}, {{{0, 0.5f}, {1, 0.3f}}, {{1, 0.4f}}, {{1, 0.5f}}}},
        // Factors are not clamped: 2 with 0.6 over 0.2 gives 1.
        {{1.0f, 2.0f}, {{{0, 0.8f}, {1, 1.2f}}, {{1, 1.0f}}, {}}},
    };
    for (const Case& c : cases)
    {
        // Packs both factors into one number for the failure message: 1 and 2 show as 21.
        SCOPED_TRACE(c.factors[0] + 10 * c.factors[1]);
        SmoothSkinningDataPtr data = skinningData({"a", "b"}, input);
        // Names are not compared, only their numbers.
        const SmoothSkinningDataPtr mixWith = skinningData({"x", "y"}, other);
        const SmoothSkinningDataPtr mixWithBefore = mixWith->copy();
        operateInPlace(mixer(mixWith, c.factors).get(), data.get());
        const SkinPoints result = skinPoints(data.get());
        // Must stop the test on a mismatch, as the loop below indexes both lists by the size of
        // one.
        ASSERT_EQ(result.size(), c.expected.size());
        for (std::size_t i = 0; i < result.size(); ++i)
        {
            ASSERT_EQ(result[i].size(), c.expected[i].size()) << i;
            for (std::size_t k = 0; k < result[i].size(); ++k)
            {
                EXPECT_EQ(result[i][k].first, c.expected[i][k].first);
                EXPECT_FLOAT_EQ(result[i][k].second, c.expected[i][k].second) << i << " " << k;
            }
        }
        // The other data is needed in decompressed form too, but the caller's object must keep its
        // layout.
        EXPECT_TRUE(mixWith->isEqualTo(mixWithBefore.get()));
    }

    // The arithmetic: the difference in single precision, the blend in double.
    SmoothSkinningDataPtr data = skinningData({"a"}, {{{0, 0.8f}}});
    operateInPlace(mixer(skinningData({"a"}, {{{0, 0.2f}}}), {0.5f}).get(), data.get());
    // Compared exactly, whereas the cases above allow a few units in the last place, which could
    // hide a change of precision.
    EXPECT_EQ(data->pointInfluenceWeights()->readable()[0], float(double(0.8f - 0.2f) * 0.5 + double(0.2f)));
}

TEST(MixSmoothSkinningWeightsOpTest, RefusesDataThatDoesNotMatch)
{
    const std::string op = "MixSmoothSkinningWeightsOp: ";
    const SmoothSkinningDataPtr original = skinningData({"a", "b"}, {{{1, 0.5f}}, {{0, 1.0f}}});
    // The original with its zeros written out: point 0 gains influence 0 and point 1 gains
    // influence 1. This is the state a late refusal leaves behind.
    const SmoothSkinningDataPtr decompressed =
        skinningData({"a", "b"}, {{{0, 0.0f}, {1, 0.5f}}, {{0, 1.0f}, {1, 0.0f}}});

    // Checks before any change.
    MixSmoothSkinningWeightsOpPtr notData = mixer(original, {1.0f, 1.0f});
    // Replaces the valid data set by mixer with an object of another type, which the op has to
    // notice when it runs.
    notData->parameters()->setParameterValue("skinningDataToMix", new IntData(1));
    const std::pair<MixSmoothSkinningWeightsOpPtr, std::string> early[] = {
        {notData, op + "skinningDataToMix is not valid"},
        {mixer(skinningData({"a"}, {{}, {}}), {1.0f, 1.0f}),
         op + "skinningDataToMix and input have different numbers of influences"},
        {mixer(original, {1.0f}), op + "There must be exactly one mixing weight per influence"},
    };
    for (const auto& [mix, message] : early)
    {
        SmoothSkinningDataPtr data = original->copy();
        expectMessage([&] { mix->modify(data.get(), nullptr); }, message);
        EXPECT_TRUE(data->isEqualTo(original.get()));
    }

    // Checks after the input's decompression, which stays.
    SmoothSkinningDataPtr data = original->copy();
    // One point against two, with two influences each: the decompressed offsets are {0} and {0,
    // 2}. The layouts are compared once both are decompressed, so the input has already been
    // rewritten when the op throws.
    expectMessage(
        [&] {
            mixer(skinningData({"a", "b"}, {{}}), {1.0f, 1.0f})->modify(data.get(), nullptr);
        },
        op + "skinningDataToMix and input have different pointIndexOffsets when decompressed");
    EXPECT_TRUE(data->isEqualTo(decompressed.get()));
}

TEST(MixSmoothSkinningWeightsOpTest, RegistersItsType)
{
    MixSmoothSkinningWeightsOpPtr op = new MixSmoothSkinningWeightsOp;
    expectRegisteredModifyOp(op.get(), 108077, "MixSmoothSkinningWeightsOp");
    EXPECT_EQ(parameterNames(op.get()),
              (std::vector<std::string>{"input", "copyInput", "skinningDataToMix", "mixingWeights"}));
}
