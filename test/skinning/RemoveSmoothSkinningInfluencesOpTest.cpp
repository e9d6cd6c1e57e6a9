/*
 * Checks an op that deletes influences from smooth skinning data, chosen by name, by index or by
 * having no positive weight. Each test builds small data with skinningData, configures an op
 * through remover, and runs it in place on that data. Survivors keep their order and close up to
 * ids from 0, so the expected entries are written in the new ids. Weights are never rescaled, and
 * a point may end with no entries. The refusal test calls modify directly, to reach the op's own
 * checks and see that they come before the first edit.
 */
#include "ZedraScene/RemoveSmoothSkinningInfluencesOp.h"

#include "support/SceneTestSupport.h"
#include "support/SkinningTestSupport.h"

#include <gtest/gtest.h>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using namespace Zedra;

namespace
{

// Both lists default to empty, so a test passes just the one its mode reads. Indexed with neither
// list is the case that must leave the data as it was.
RemoveSmoothSkinningInfluencesOpPtr remover(int mode, const std::vector<std::string>& names = {},
                                            const std::vector<int>& indices = {})
{
    RemoveSmoothSkinningInfluencesOpPtr op = new RemoveSmoothSkinningInfluencesOp;
    setParameter(op.get(), "mode", new IntData(mode));
    setParameter(op.get(), "influenceNames", new StringVectorData(names));
    setParameter(op.get(), "indices", new IntVectorData(indices));
    return op;
}

} // namespace

TEST(RemoveSmoothSkinningInfluencesOpTest, DropsTheChosenInfluencesWithTheirEntries)
{
    using Op = RemoveSmoothSkinningInfluencesOp;
    const SkinPoints points = {{{0, 0.5f}, {1, 0.25f}, {2, 0.25f}}, {{1, 1.0f}}, {{2, 0.0f}, {0, 1.0f}}};
    struct Case
    {
        const char* what;
        RemoveSmoothSkinningInfluencesOpPtr op;
        std::vector<std::string> names;
        // Written in the ids that hold after removal: once "b" is gone, "c" is 1 instead of 2.
        SkinPoints expected;
    };
    // Removing "b" takes 0.25 from the first point, whose remaining weights stay 0.5 and 0.25 and
    // so add up to 0.75. The second point loses its only entry but stays as an empty point. The
    // zero weight of "c" in the third point survives, since only the Weightless mode looks at
    // weights. A name given twice, as "c" is, counts once.
    const Case cases[] = {
        {"by name",
         remover(Op::Named, {"b"}),
         {"a", "c"},
         {{{0, 0.5f}, {1, 0.25f}}, {}, {{1, 0.0f}, {0, 1.0f}}}},
        {"by name, twice", remover(Op::Named, {"c", "a", "c"}), {"b"}, {{{0, 0.25f}}, {{0, 1.0f}}, {}}},
        {"by index",
         remover(Op::Indexed, {}, {0}),
         {"b", "c"},
         {{{0, 0.25f}, {1, 0.25f}}, {{0, 1.0f}}, {{1, 0.0f}}}},
        {"nothing to remove", remover(Op::Indexed), {"a", "b", "c"}, points},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SmoothSkinningDataPtr data = skinningData({"a", "b", "c"}, points);
        // The op edits data itself, so the poses to compare with must be copied beforehand.
        const SmoothSkinningDataPtr original = data->copy();
        operateInPlace(c.op.get(), data.get());
        EXPECT_EQ(data->influenceNames()->readable(), c.names);
        EXPECT_EQ(skinPoints(data.get()), c.expected);
        // The comparison by points does not prove that the offsets and counts still fit together;
        // validate does.
        EXPECT_NO_THROW(data->validate());
        for (std::size_t i = 0; i < c.names.size(); ++i)
        {
            // The names are single letters in their original order, so the letter gives the old
            // index: "c" was 2. This finds the pose that should have moved along with the name.
            const std::size_t was = std::size_t(c.names[i][0] - 'a');
            EXPECT_EQ(data->influencePose()->readable()[i], original->influencePose()->readable()[was]);
        }
    }
}

TEST(RemoveSmoothSkinningInfluencesOpTest, WeightlessRemovesInfluencesWithoutPositiveWeights)
{
    RemoveSmoothSkinningInfluencesOpPtr op = remover(RemoveSmoothSkinningInfluencesOp::Weightless);
    // "b" has only 0.0 and -0.5, and "c" only 0.0, so neither counts as weighted and both go. "d"
    // moves from id 3 to 1, and the last point is left empty.
    SmoothSkinningDataPtr data =
        skinningData({"a", "b", "c", "d"}, {{{1, 0.0f}, {0, 1.0f}}, {{1, -0.5f}, {3, 0.5f}}, {{2, 0.0f}}});
    operateInPlace(op.get(), data.get());
    EXPECT_EQ(data->influenceNames()->readable(), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(skinPoints(data.get()), (SkinPoints{{{0, 1.0f}}, {{1, 0.5f}}, {}}));

    // The scan stops once every influence has been seen weighted; later entries are not read.
    data = skinningData({"a", "b"}, {{{0, 1.0f}, {1, 0.5f}}, {{1, 0.0f}}});
    // Entry 2 is the second point's only one. The first point's two entries have already shown
    // both influences to be weighted.
    data->pointInfluenceWeights()->writable()[2] = std::numeric_limits<float>::quiet_NaN();
    operateInPlace(op.get(), data.get());
    EXPECT_EQ(data->influenceNames()->readable(), (std::vector<std::string>{"a", "b"}));

    // Without points no influence can have a positive weight, so both are removed, and their poses
    // with them.
    data = skinningData({"a", "b"}, {});
    operateInPlace(op.get(), data.get());
    EXPECT_TRUE(data->influenceNames()->readable().empty());
    EXPECT_TRUE(data->influencePose()->readable().empty());
}

TEST(RemoveSmoothSkinningInfluencesOpTest, RefusesBadChoicesBeforeAnyChange)
{
    using Op = RemoveSmoothSkinningInfluencesOp;
    const SmoothSkinningDataPtr original = skinningData({"a", "b"}, {{{0, 0.5f}, {1, 0.5f}}});
    RemoveSmoothSkinningInfluencesOpPtr unknownMode = remover(Op::Named);
    // Mode 7 lies outside the three presets. It is refused in two places: by modify with the
    // message below, and by operate's parameter check at the end of the test.
    unknownMode->parameters()->setParameterValue("mode", new IntData(7));
    // With two influences the valid indices are 0 and 1, so 2 is the first one too large. The bad
    // name and the index 2 each follow a valid choice, so an op that removed as it read the list
    // would leave a changed object behind.
    const std::pair<RemoveSmoothSkinningInfluencesOpPtr, std::string> cases[] = {
        {remover(Op::Named, {"a", "x"}),
         "RemoveSmoothSkinningInfluencesOp: \"x\" is not a valid influence name"},
        {remover(Op::Indexed, {}, {0, 2}), "RemoveSmoothSkinningInfluencesOp: \"2\" is not a valid index"},
        {remover(Op::Indexed, {}, {-1}), "RemoveSmoothSkinningInfluencesOp: \"-1\" is not a valid index"},
        {unknownMode, "RemoveSmoothSkinningInfluencesOp: \"7\" is not a recognized mode"},
    };
    for (const auto& [op, message] : cases)
    {
        // Each case gets its own copy, so a change made by one could not hide in the next.
        SmoothSkinningDataPtr data = original->copy();
        // Bypassing operate, whose parameter check would refuse the unknown mode first.
        expectMessage([&] { op->modify(data.get(), nullptr); }, message);
        EXPECT_TRUE(data->isEqualTo(original.get()));
    }
    EXPECT_THROW(operateInPlace(unknownMode.get(), original->copy().get()), Exception);
}

TEST(RemoveSmoothSkinningInfluencesOpTest, RegistersItsType)
{
    RemoveSmoothSkinningInfluencesOpPtr op = new RemoveSmoothSkinningInfluencesOp;
    expectRegisteredModifyOp(op.get(), 108075, "RemoveSmoothSkinningInfluencesOp");
    // The order counts too: input and copyInput stand ahead of the op's own parameters.
    EXPECT_EQ(parameterNames(op.get()),
              (std::vector<std::string>{"input", "copyInput", "mode", "influenceNames", "indices"}));
    const IntParameter* mode = op->parameters()->parameter<IntParameter>("mode");
    ASSERT_TRUE(mode);
    EXPECT_TRUE(mode->presetsOnly());
    EXPECT_EQ(mode->getPresets().size(), 3u);
    // Presets are compared by position, so inserting a mode ahead of Weightless breaks this check.
    EXPECT_EQ(mode->getPresets()[2].first, "Weightless");
}
