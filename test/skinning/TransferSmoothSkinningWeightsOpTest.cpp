/*
 * Runs the operator in place on small hand-written skinning data and checks the resulting points,
 * the error texts and the parameter list. A point is a list of pairs, an influence index and a
 * weight, where the index is a position in the name list passed to skinningData. The failure test
 * compares the whole object with an untouched original instead.
 */
#include "ZedraScene/TransferSmoothSkinningWeightsOp.h"

#include "support/SceneTestSupport.h"
#include "support/SkinningTestSupport.h"

#include <gtest/gtest.h>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using namespace Zedra;

namespace
{

// Only fills in the two parameters. Names are checked when operateInPlace runs, so the failure
// test can build its bad operators up front.
TransferSmoothSkinningWeightsOpPtr transfer(const std::string& target,
                                            const std::vector<std::string>& sources)
{
    TransferSmoothSkinningWeightsOpPtr op = new TransferSmoothSkinningWeightsOp;
    setParameter(op.get(), "targetInfluenceName", new StringData(target));
    setParameter(op.get(), "sourceInfluenceNames", new StringVectorData(sources));
    return op;
}

} // namespace

TEST(TransferSmoothSkinningWeightsOpTest, HandsTheSourceWeightsToTheTarget)
{
    SmoothSkinningDataPtr data = skinningData(
        {"t", "s1", "s2", "other"},
        {{{0, 0.2f}, {1, 0.3f}, {2, 0.1f}, {3, 0.4f}}, {{2, 0.5f}, {3, 0.5f}}, {{0, 0.7f}, {3, 0.3f}}, {}});
    // A source listed twice is handed over once.
    operateInPlace(transfer("t", {"s1", "s2", "s1"}).get(), data.get());
    const SkinPoints points = skinPoints(data.get());
    ASSERT_EQ(points.size(), 4u);
    ASSERT_EQ(points[0].size(), 2u);
    EXPECT_FLOAT_EQ(points[0][0].second, 0.6f);
    EXPECT_EQ(points[0][1], (SkinEntry{3, 0.4f}));
    // Point 1 had no entry for the target and gains one with the 0.5 of "s2"; point 2 has no
    // source entry and keeps its weights.
    EXPECT_EQ(points[1], (std::vector<SkinEntry>{{0, 0.5f}, {3, 0.5f}}));
    EXPECT_EQ(points[2], (std::vector<SkinEntry>{{0, 0.7f}, {3, 0.3f}}));
    EXPECT_TRUE(points[3].empty());
    // Exact comparison, unlike the tolerant one above: float addition depends on order, so this
    // pins the sum to target first, then "s1", then "s2".
    EXPECT_EQ(data->pointInfluenceWeights()->readable()[0], (0.2f + 0.3f) + 0.1f);
}

TEST(TransferSmoothSkinningWeightsOpTest, BringsDataIntoTheDecompressedLayoutFirst)
{
    // As many entries as points times influences, the first point holding three of them: no sum
    // may land in another point's entries.
    SmoothSkinningDataPtr data =
        skinningData({"a", "b"}, {{{1, 0.25f}, {0, 0.5f}, {1, 0.25f}}, {{1, 1.0f}}, {{1, 0.5f}, {0, 0.5f}}});
    operateInPlace(transfer("a", {"b"}).get(), data.get());
    // Point 0 lists influence 1 twice at 0.25, yet the expected weight is 0.5 + 0.25 = 0.75: the
    // repeated entry counts once.
    EXPECT_EQ(skinPoints(data.get()), (SkinPoints{{{0, 0.75f}}, {{0, 1.0f}}, {{0, 1.0f}}}));
}

TEST(TransferSmoothSkinningWeightsOpTest, ChecksEveryNameBeforeAnyChange)
{
    const std::string op = "TransferSmoothSkinningWeightsOp: ";
    const SmoothSkinningDataPtr original = skinningData({"a", "b", "c"}, {{{1, 0.5f}, {2, 0.5f}}});
    // Messages are compared in full, so the differing endings "influence name" and "influenceName"
    // both matter. The last case has two unknown names and expects the first, "x", to be reported.
    const std::pair<TransferSmoothSkinningWeightsOpPtr, std::string> cases[] = {
        {transfer("a", {}), op + "you need to specify source influences"},
        {transfer("a", {"b", "a"}), op + "\"a\" cannot be both source and target"},
        {transfer("", {"b"}), op + "\"\" is not a valid influence name"},
        {transfer("A", {"b"}), op + "\"A\" is not a valid influence name"},
        {transfer("a", {"b", "x", "y"}), op + "\"x\" is not a valid influenceName"},
    };
    for (const auto& [transfer, message] : cases)
    {
        SmoothSkinningDataPtr data = original->copy();
        expectMessage([&] { operateInPlace(transfer.get(), data.get()); }, message);
        EXPECT_TRUE(data->isEqualTo(original.get()));
    }
}

TEST(TransferSmoothSkinningWeightsOpTest, RegistersItsType)
{
    TransferSmoothSkinningWeightsOpPtr op = new TransferSmoothSkinningWeightsOp;
    expectRegisteredModifyOp(op.get(), 108096, "TransferSmoothSkinningWeightsOp");
    EXPECT_EQ(parameterNames(op.get()), (std::vector<std::string>{"input", "copyInput", "targetInfluenceName",
                                                                  "sourceInfluenceNames"}));
}
