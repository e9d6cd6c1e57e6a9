/*
 * Checks the op that sets chosen skinning weights to zero, by a minimum weight, by a maximum
 * number of entries per point or by a list of influences. Most cases go through limiter, which
 * sets up an op with locks and without compression, and limited, which runs it on one point and
 * returns the weights. The remaining tests cover the default compression of the result and the
 * refusals, after which the data must be unchanged.
 */
#include "ZedraScene/LimitSmoothSkinningInfluencesOp.h"

#include "support/SceneTestSupport.h"
#include "support/SkinningTestSupport.h"

#include <gtest/gtest.h>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using namespace Zedra;

namespace
{

using Limit = LimitSmoothSkinningInfluencesOp;

/// A limiter in `mode` whose influences 2 and 3 are locked; "compressResult" off, so that zeroed
/// entries stay to be seen.
LimitSmoothSkinningInfluencesOpPtr limiter(int mode)
{
    LimitSmoothSkinningInfluencesOpPtr op = new LimitSmoothSkinningInfluencesOp;
    setParameter(op.get(), "mode", new IntData(mode));
    setParameter(op.get(), "compressResult", new BoolData(false));
    // One lock for each of the four names that limited gives its data; the modes that apply locks
    // refuse a list of another length.
    setParameter(op.get(), "influenceLocks", new BoolVectorData({false, false, true, true}));
    return op;
}

// Returns the weights of a single point in the order of `entries`. The indices must come out as
// they went in, which relies on "compressResult" being off: a dropped entry would shift the
// weights after it.
std::vector<float> limited(const LimitSmoothSkinningInfluencesOpPtr& op,
                           const std::vector<SkinEntry>& entries)
{
    SmoothSkinningDataPtr data = skinningData({"a", "b", "c", "d"}, {entries});
    // Copied before the run, since the op changes `data` itself.
    const SmoothSkinningDataPtr original = data->copy();
    operateInPlace(op.get(), data.get());
    EXPECT_TRUE(data->pointInfluenceIndices()->isEqualTo(original->pointInfluenceIndices()));
    std::vector<float> weights;
    const SkinPoints points = skinPoints(data.get());
    for (const SkinEntry& entry : points[0])
    {
        weights.push_back(entry.second);
    }
    return weights;
}

} // namespace

TEST(LimitSmoothSkinningInfluencesOpTest, ZeroesTheChosenWeightsInEachMode)
{
    LimitSmoothSkinningInfluencesOpPtr weightLimit = limiter(Limit::WeightLimit);
    // With the default "minWeight", 0.0005 is zeroed and 0.001 is kept. The 0.0001 is smaller
    // still, but it belongs to the locked influence 2.
    EXPECT_EQ(limited(weightLimit, {{0, 0.0005f}, {1, 0.001f}, {2, 0.0001f}}),
              (std::vector<float>{0.0f, 0.001f, 0.0001f}));

    struct Case
    {
        int maxInfluences;
        std::vector<SkinEntry> entries;
        std::vector<float> expected;
    };
    // The limit counts entries, not distinct influences: the first case has two influences but
    // four entries, so two must go, and the smallest are the 0.1s. With locks the limit may not be
    // reached, as when three locked entries stay under a limit of 2. In the fourth case two
    // entries must go and the locked 0.1s are exempt, so 0.7 and 0.9 are zeroed although they are
    // larger.
    const Case cases[] = {
        {2, {{0, 0.5f}, {1, 0.1f}, {0, 0.3f}, {1, 0.1f}}, {0.5f, 0.0f, 0.3f, 0.0f}},
        // Among equal weights the earliest goes first.
        {1, {{0, 0.2f}, {1, 0.2f}, {0, 0.2f}}, {0.0f, 0.0f, 0.2f}},
        // Locked entries count but are never chosen.
        {2, {{2, 0.1f}, {3, 0.1f}, {2, 0.1f}}, {0.1f, 0.1f, 0.1f}},
        {2, {{2, 0.1f}, {0, 0.7f}, {3, 0.1f}, {1, 0.9f}}, {0.1f, 0.0f, 0.1f, 0.0f}},
        {0, {{0, 0.5f}, {2, 0.5f}}, {0.0f, 0.5f}},
        {3, {{0, 0.1f}, {1, 0.2f}}, {0.1f, 0.2f}},
        // Zero weights count, and go first.
        {2, {{0, 0.3f}, {1, 0.0f}, {0, 0.2f}, {1, 0.0f}}, {0.3f, 0.0f, 0.2f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        LimitSmoothSkinningInfluencesOpPtr op = limiter(Limit::MaxInfluences);
        setParameter(op.get(), "maxInfluences", new IntData(c.maxInfluences));
        EXPECT_EQ(limited(op, c.entries), c.expected) << c.maxInfluences;
    }

    // Indexed ignores the locks, even a list of the wrong length.
    LimitSmoothSkinningInfluencesOpPtr indexed = limiter(Limit::Indexed);
    setParameter(indexed.get(), "influenceIndices", new StringData("0,2"));
    // Influence 2 is both locked and listed, and its 0.3 is zeroed; influence 1 is not listed and
    // keeps 0.2.
    EXPECT_EQ(limited(indexed, {{0, 0.5f}, {1, 0.2f}, {2, 0.3f}}), (std::vector<float>{0.0f, 0.2f, 0.0f}));
    setParameter(indexed.get(), "influenceLocks", new BoolVectorData({true}));
    // The list is still "0,2", so influence 2 loses its weight and influence 3 keeps it.
    EXPECT_EQ(limited(indexed, {{2, 0.5f}, {3, 0.5f}}), (std::vector<float>{0.0f, 0.5f}));
}

TEST(LimitSmoothSkinningInfluencesOpTest, CompressesTheResultByDefault)
{
    LimitSmoothSkinningInfluencesOpPtr op = new LimitSmoothSkinningInfluencesOp;
    // Locks apply by default and then need one value per influence; none are set here.
    setParameter(op.get(), "applyLocks", new BoolData(false));
    SmoothSkinningDataPtr data = skinningData({"a", "b"}, {{{0, 0.0005f}, {1, 0.9995f}}, {{1, -1.0f}}});
    operateInPlace(op.get(), data.get());
    EXPECT_EQ(skinPoints(data.get()), (SkinPoints{{{1, 0.9995f}}, {}}));
    // One entry is left in point 0, so point 1 starts at 1, the end of the arrays, and is empty.
    EXPECT_EQ(data->pointIndexOffsets()->readable(), (std::vector<int>{0, 1}));
}

TEST(LimitSmoothSkinningInfluencesOpTest, RefusesBadLocksModesAndIndicesBeforeAnyChange)
{
    // The weight 0.0001 on influence 0 is small enough for the default mode to zero, so a change
    // made ahead of a refusal would show in the comparison.
    const SmoothSkinningDataPtr original = skinningData({"a", "b", "c", "d"}, {{{0, 0.0001f}, {3, 0.5f}}});
    const std::string name = "LimitSmoothSkinningInfluencesOp: ";
    LimitSmoothSkinningInfluencesOpPtr defaults = new LimitSmoothSkinningInfluencesOp;
    LimitSmoothSkinningInfluencesOpPtr maxInfluences = new LimitSmoothSkinningInfluencesOp;
    setParameter(maxInfluences.get(), "mode", new IntData(Limit::MaxInfluences));
    LimitSmoothSkinningInfluencesOpPtr unknownMode = limiter(Limit::WeightLimit);
    // The parameter accepts presets only and 3 is not one of them. Set this way the value gets
    // through to the op, which has to refuse it itself.
    unknownMode->parameters()->setParameterValue("mode", new IntData(3));
    LimitSmoothSkinningInfluencesOpPtr outside = limiter(Limit::Indexed);
    // With four influences the valid indices are 0 to 3: 1 passes, and the message must name the
    // 4.
    setParameter(outside.get(), "influenceIndices", new StringData("1,4"));
    LimitSmoothSkinningInfluencesOpPtr negative = limiter(Limit::Indexed);
    setParameter(negative.get(), "influenceIndices", new StringData("-1"));
    const std::pair<LimitSmoothSkinningInfluencesOpPtr, std::string> cases[] = {
        {defaults, name + "There must be exactly one lock per influence"},
        {maxInfluences, name + "There must be exactly one lock per influence"},
        {unknownMode, name + "\"3\" is not a recognized mode"},
        {outside, name + "Influence index \"4\" is outside the range of the influenceNames"},
        {negative, name + "Influence index \"-1\" is outside the range of the influenceNames"},
    };
    for (const auto& [op, message] : cases)
    {
        SmoothSkinningDataPtr data = original->copy();
        expectMessage([&] { op->modify(data.get(), nullptr); }, message);
        EXPECT_TRUE(data->isEqualTo(original.get()));
    }

    SmoothSkinningDataPtr data = original->copy();
    // Here the data is at fault, not the parameters: entry 1 refers to influence 4, one past the
    // last.
    data->pointInfluenceIndices()->writable()[1] = 4;
    expectMessage([&] { limiter(Limit::Indexed)->modify(data.get(), nullptr); },
                  name + "pointInfluenceIndices[1] with value 4 does not name one of the 4 influences");
}

TEST(LimitSmoothSkinningInfluencesOpTest, RegistersItsType)
{
    LimitSmoothSkinningInfluencesOpPtr op = new LimitSmoothSkinningInfluencesOp;
    expectRegisteredModifyOp(op.get(), 108080, "LimitSmoothSkinningInfluencesOp");
    EXPECT_EQ(
        parameterNames(op.get()),
        (std::vector<std::string>{"input", "copyInput", "mode", "compressResult", "minWeight",
                                  "maxInfluences", "influenceIndices", "applyLocks", "influenceLocks"}));
    EXPECT_TRUE(op->parameters()->parameter<IntParameter>("mode")->presetsOnly());
}
