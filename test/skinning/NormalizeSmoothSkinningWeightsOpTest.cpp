/*
 * Checks the op that scales the weights of each point so that they add up to 1, leaving locked
 * influences as they are and sharing the remainder among the others. One test works through the
 * sums for a single point, another shows that compressed and decompressed data give the same
 * weights. The last group covers the lock list, which is checked when locks apply and reset when
 * they do not, and the refusal of a bad influence index.
 */
#include "ZedraScene/NormalizeSmoothSkinningWeightsOp.h"
#include "ZedraScene/DecompressSmoothSkinningDataOp.h"

#include "support/SceneTestSupport.h"
#include "support/SkinningTestSupport.h"

#include <gtest/gtest.h>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using namespace Zedra;

namespace
{

// `locks` needs one value per influence when `applyLocks` is true; otherwise its length does not
// matter and it may be empty.
NormalizeSmoothSkinningWeightsOpPtr normalizer(bool applyLocks, const std::vector<bool>& locks)
{
    NormalizeSmoothSkinningWeightsOpPtr op = new NormalizeSmoothSkinningWeightsOp;
    setParameter(op.get(), "applyLocks", new BoolData(applyLocks));
    setParameter(op.get(), "influenceLocks", new BoolVectorData(locks));
    return op;
}

} // namespace

TEST(NormalizeSmoothSkinningWeightsOpTest, ScalesTheUnlockedWeightsAroundTheLockedOnes)
{
    // Influence 0 is locked.
    struct Case
    {
        const char* what;
        std::vector<SkinEntry> entries;
        std::vector<float> expected;
    };
    // In the first case 0.7 is left for unlocked weights adding up to 0.4, so each 0.2 is scaled
    // by 1.75 to 0.35. A locked 1.5 leaves -0.5, which turns the unlocked 0.5 negative. Unlocked
    // weights adding up to 0 cannot be scaled and become 0, and with every entry locked the sum
    // stays at 0.5.
    const Case cases[] = {
        {"locked 0.3", {{0, 0.3f}, {1, 0.2f}, {2, 0.2f}}, {0.3f, 0.35f, 0.35f}},
        {"locked exactly 1", {{1, 0.5f}, {0, 1.0f}, {2, 0.5f}}, {0.0f, 1.0f, 0.0f}},
        {"unlocked adding up to 0", {{0, 0.2f}, {1, 0.5f}, {2, -0.5f}}, {0.2f, 0.0f, 0.0f}},
        {"locked above 1", {{0, 1.5f}, {1, 0.5f}}, {1.5f, -0.5f}},
        {"all locked", {{0, 0.25f}, {0, 0.25f}}, {0.25f, 0.25f}},
        {"nothing locked", {{2, 0.5f}, {1, 1.5f}}, {0.25f, 0.75f}},
        {"no entries", {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The entries under test form the second point, so they start at offset 1, not 0; the
        // first point has a sum of its own and must become 1 by itself.
        SmoothSkinningDataPtr data = skinningData({"a", "b", "c"}, {{{1, 0.5f}}, c.entries});
        operateInPlace(normalizer(true, {true, false, false}).get(), data.get());
        const SkinPoints points = skinPoints(data.get());
        EXPECT_EQ(points[0], (std::vector<SkinEntry>{{1, 1.0f}}));
        ASSERT_EQ(points[1].size(), c.expected.size());
        for (std::size_t k = 0; k < c.expected.size(); ++k)
        {
            EXPECT_FLOAT_EQ(points[1][k].second, c.expected[k]) << k;
            EXPECT_EQ(points[1][k].first, c.entries[k].first);
        }
    }
}

TEST(NormalizeSmoothSkinningWeightsOpTest, GivesTheSameWeightsInEitherLayout)
{
    // Point 0 adds up to 0.4 and becomes 0.75 and 0.25; the single 4.0 of point 1 becomes 1.
    const SmoothSkinningDataPtr compressed =
        skinningData({"a", "b", "c"}, {{{2, 0.3f}, {0, 0.1f}}, {{1, 4.0f}}});
    SmoothSkinningDataPtr decompressed = compressed->copy();
    DecompressSmoothSkinningDataOpPtr decompress = new DecompressSmoothSkinningDataOp;
    operateInPlace(decompress.get(), decompressed.get());

    SmoothSkinningDataPtr normalized = compressed->copy();
    operateInPlace(normalizer(false, {}).get(), normalized.get());
    operateInPlace(normalizer(false, {}).get(), decompressed.get());
    // One copy was decompressed before normalising, this one afterwards, so both now have the same
    // layout and can be compared whole.
    operateInPlace(decompress.get(), normalized.get());
    // Zero entries stay in the data, so both are decompressed alike.
    EXPECT_TRUE(normalized->isEqualTo(decompressed.get()));
    EXPECT_EQ(skinPoints(decompressed.get())[1], (std::vector<SkinEntry>{{0, 0.0f}, {1, 1.0f}, {2, 0.0f}}));
}

TEST(NormalizeSmoothSkinningWeightsOpTest, TheLockStepChecksOrResetsTheLocksGiven)
{
    const SmoothSkinningDataPtr original = skinningData({"a", "b"}, {{{0, 0.2f}, {1, 0.2f}}});
    // One lock too few and one too many for the two influences.
    for (const std::vector<bool>& locks : {std::vector<bool>{true}, std::vector<bool>{true, false, true}})
    {
        SmoothSkinningDataPtr data = original->copy();
        expectMessage([&] { operateInPlace(normalizer(true, locks).get(), data.get()); },
                      "NormalizeSmoothSkinningWeightsOp: There must be exactly one lock per influence");
        EXPECT_TRUE(data->isEqualTo(original.get()));
    }

    // With the locks off the caller's own list, held as the value, is refilled: nothing is locked.
    BoolVectorDataPtr callersLocks = new BoolVectorData({true, true, true});
    NormalizeSmoothSkinningWeightsOpPtr op = new NormalizeSmoothSkinningWeightsOp;
    // The run below relies on this default, as the switch is not set anywhere on this op.
    EXPECT_FALSE(op->parameters()->parameter<BoolParameter>("applyLocks")->getTypedValue());
    op->parameters()->setParameterValue("influenceLocks", callersLocks);
    SmoothSkinningDataPtr data = original->copy();
    operateInPlace(op.get(), data.get());
    EXPECT_EQ(skinPoints(data.get()), (SkinPoints{{{0, 0.5f}, {1, 0.5f}}}));
    // The list is also resized, from three values to one for each of the two influences.
    EXPECT_EQ(callersLocks->readable(), (std::vector<bool>{false, false}));

    data = original->copy();
    // Index 2 is one past the last influence. The op must find it before scaling anything, so the
    // 0.2 weights stay.
    data->pointInfluenceIndices()->writable()[1] = 2;
    const SmoothSkinningDataPtr broken = data->copy();
    expectMessage(
        [&] { operateInPlace(op.get(), data.get()); },
        "NormalizeSmoothSkinningWeightsOp: pointInfluenceIndices[1] with value 2 does not name one of "
        "the 2 influences");
    EXPECT_TRUE(data->isEqualTo(broken.get()));
}

TEST(NormalizeSmoothSkinningWeightsOpTest, RegistersItsType)
{
    NormalizeSmoothSkinningWeightsOpPtr op = new NormalizeSmoothSkinningWeightsOp;
    expectRegisteredModifyOp(op.get(), 108073, "NormalizeSmoothSkinningWeightsOp");
    EXPECT_EQ(parameterNames(op.get()),
              (std::vector<std::string>{"input", "copyInput", "applyLocks", "influenceLocks"}));
}
