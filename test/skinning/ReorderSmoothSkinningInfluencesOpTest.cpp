/*
 * Checks an op that puts the influences of smooth skinning data into a given order. Names and
 * poses are moved, and the ids stored in the entries are rewritten so that each weight still
 * belongs to the same named influence. The entries themselves stay where they are, which leaves
 * offsets, counts and weights untouched. The tests go through reorder, which edits the data in
 * place, and the refusal test compares with an untouched copy to see that a failed call changed
 * nothing.
 */
#include "ZedraScene/ReorderSmoothSkinningInfluencesOp.h"

#include "support/SceneTestSupport.h"
#include "support/SkinningTestSupport.h"

#include <gtest/gtest.h>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using namespace Zedra;

namespace
{

// Exceptions from the op pass through to the caller, which the refusal test depends on.
void reorder(SmoothSkinningData* data, const std::vector<std::string>& names)
{
    ReorderSmoothSkinningInfluencesOpPtr op = new ReorderSmoothSkinningInfluencesOp;
    setParameter(op.get(), "reorderedInfluenceNames", new StringVectorData(names));
    operateInPlace(op.get(), data);
}

} // namespace

TEST(ReorderSmoothSkinningInfluencesOpTest, MovesPosesAndEntryIdsWithTheirNames)
{
    SmoothSkinningDataPtr data = skinningData({"a", "b", "c"}, {{{0, 0.1f}, {1, 0.2f}}, {{2, 0.7f}}});
    const SmoothSkinningDataPtr original = data->copy();
    // Old ids 0, 1 and 2 become 1, 2 and 0.
    reorder(data.get(), {"c", "a", "b"});
    EXPECT_EQ(data->influenceNames()->readable(), (std::vector<std::string>{"c", "a", "b"}));
    const std::vector<Imath::M44f>& poses = original->influencePose()->readable();
    // Poses are looked up the opposite way from ids: new slot 0 takes old pose 2, while old id 0
    // turns into 1. Three influences moved in a cycle tell the two directions apart, which a plain
    // swap could not.
    EXPECT_EQ(data->influencePose()->readable(), (std::vector<Imath::M44f>{poses[2], poses[0], poses[1]}));
    // The stored ids were 0, 1, 2. The first point now lists 1 and 2, still in its original entry
    // order.
    EXPECT_EQ(data->pointInfluenceIndices()->readable(), (std::vector<int>{1, 2, 0}));
    EXPECT_TRUE(data->pointIndexOffsets()->isEqualTo(original->pointIndexOffsets()));
    EXPECT_TRUE(data->pointInfluenceCounts()->isEqualTo(original->pointInfluenceCounts()));
    EXPECT_TRUE(data->pointInfluenceWeights()->isEqualTo(original->pointInfluenceWeights()));
}

TEST(ReorderSmoothSkinningInfluencesOpTest, RefusesAnythingButAPermutationBeforeAnyChange)
{
    const std::string sameNames = "ReorderSmoothSkinningInfluencesOp: reorderedInfluenceNames and "
                                  "input.influenceNames must contain the same names";
    // The list {"a", "a", "b"} has the right length and only known names, so it takes a check for
    // duplicates to notice that "c" is absent. An unknown name in a list of the right length gets
    // a message of its own.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"a", "b"}, sameNames},
        {{"a", "b", "c", "d"}, sameNames},
        {{"a", "a", "b"}, sameNames},
        {{"c", "x", "a"}, "ReorderSmoothSkinningInfluencesOp: \"x\" is not an original influenceName"},
    };
    const SmoothSkinningDataPtr original = skinningData({"a", "b", "c"}, {{{0, 0.5f}, {2, 0.5f}}});
    for (const auto& [names, message] : cases)
    {
        SmoothSkinningDataPtr data = original->copy();
        expectMessage([&] { reorder(data.get(), names); }, message);
        EXPECT_TRUE(data->isEqualTo(original.get()));
    }

    SmoothSkinningDataPtr data = original->copy();
    // Three influences allow ids 0 to 2, so 3 has no new id to map to. The order asked for is a
    // valid permutation, which leaves the data as the only reason to refuse. The message gives the
    // position in the flat entry list, not the point.
    data->pointInfluenceIndices()->writable()[1] = 3;
    expectMessage(
        [&] {
            reorder(data.get(), {"c", "b", "a"});
        },
        "ReorderSmoothSkinningInfluencesOp: pointInfluenceIndices[1] with value 3 does not name one of "
        "the 3 influences");
    data = original->copy();
    // Now "c", at old index 2, has no pose to move, so the lengths must be compared before poses
    // are looked up.
    data->influencePose()->writable().pop_back();
    expectMessage(
        [&] {
            reorder(data.get(), {"c", "b", "a"});
        },
        "ReorderSmoothSkinningInfluencesOp: influenceNames and influencePose have different lengths (3 "
        "and 2)");
}

TEST(ReorderSmoothSkinningInfluencesOpTest, RegistersItsType)
{
    ReorderSmoothSkinningInfluencesOpPtr op = new ReorderSmoothSkinningInfluencesOp;
    expectRegisteredModifyOp(op.get(), 108074, "ReorderSmoothSkinningInfluencesOp");
    // The op adds one parameter, after the two that come first in the list.
    EXPECT_EQ(parameterNames(op.get()),
              (std::vector<std::string>{"input", "copyInput", "reorderedInfluenceNames"}));
}
