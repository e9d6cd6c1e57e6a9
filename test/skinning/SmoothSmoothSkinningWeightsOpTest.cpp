/*
 * Checks an op that smooths skinning weights over a mesh by moving a point's weights towards the
 * average of its edge neighbours. The op first gives each point one entry per influence in id
 * order, then runs its checks, smooths for the set number of repetitions, normalises, and drops
 * zero weights. The tests build data with skinningData and an op with smoother, then compare
 * points either exactly or through expectPoints. A refused call leaves the expanded layout behind,
 * but with the weights as given.
 */
#include "ZedraScene/SmoothSmoothSkinningWeightsOp.h"

#include "support/SceneTestSupport.h"
#include "support/SkinningTestSupport.h"

#include <gtest/gtest.h>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using namespace Zedra;

namespace
{

// The face sizes must add up to the number of vertex ids: {3, 3} goes with six.
MeshPrimitivePtr mesh(const std::vector<int>& verticesPerFace, const std::vector<int>& vertexIds)
{
    return new MeshPrimitive(ints(verticesPerFace), ints(vertexIds));
}

// Locks are switched off, so a test needs a lock list only if it turns them on.
SmoothSmoothSkinningWeightsOpPtr smoother(const MeshPrimitivePtr& m, float ratio, int iterations = 1,
                                          const std::string& indices = "")
{
    SmoothSmoothSkinningWeightsOpPtr op = new SmoothSmoothSkinningWeightsOp;
    setParameter(op.get(), "mesh", m);
    setParameter(op.get(), "smoothingRatio", new FloatData(ratio));
    setParameter(op.get(), "iterations", new IntData(iterations));
    setParameter(op.get(), "vertexIndices", new StringData(indices));
    setParameter(op.get(), "applyLocks", new BoolData(false));
    return op;
}

// Influence ids must match exactly, while weights may differ by float rounding, as thirds and
// fifths need. The size assertions come before the indexing they protect, and a failed one leaves
// only this helper, not the calling test.
void expectPoints(const SmoothSkinningData* data, const SkinPoints& expected)
{
    const SkinPoints result = skinPoints(data);
    ASSERT_EQ(result.size(), expected.size());
    for (std::size_t i = 0; i < result.size(); ++i)
    {
        ASSERT_EQ(result[i].size(), expected[i].size()) << "point " << i;
        for (std::size_t k = 0; k < result[i].size(); ++k)
        {
            EXPECT_EQ(result[i][k].first, expected[i][k].first) << "point " << i;
            EXPECT_FLOAT_EQ(result[i][k].second, expected[i][k].second) << "point " << i << " entry " << k;
        }
    }
}

// Only point 0 carries "a", so a share of "a" found elsewhere must have come from it.
const SkinPoints g_cornerWeighted = {{{0, 1.0f}}, {{1, 1.0f}}, {{1, 1.0f}}, {{1, 1.0f}}};

} // namespace

TEST(SmoothSmoothSkinningWeightsOpTest, MovesWeightsTowardsTheNeighboursAverage)
{
    SmoothSkinningDataPtr data = skinningData({"a", "b"}, g_cornerWeighted);
    // New weight = old + ratio * (average - old). Point 1 has neighbours 0 and 2, whose average is
    // (0.5, 0.5); halfway there from (0, 1) is (0.25, 0.75).
    operateInPlace(smoother(mesh({4}, {0, 1, 2, 3}), 0.5f).get(), data.get());
    // Point 2 averages 1 and 3, which still hold only "b" at the start of the repetition.
    EXPECT_EQ(skinPoints(data.get()),
              (SkinPoints{
                  {{0, 0.5f}, {1, 0.5f}}, {{0, 0.25f}, {1, 0.75f}}, {{1, 1.0f}}, {{0, 0.25f}, {1, 0.75f}}}));

    // Ratio 1 takes the average; two triangles sharing an edge count it once.
    data = skinningData({"a", "b"}, g_cornerWeighted);
    // Point 1 has neighbours 0, 2 and 3, so "a" gets 1/3. Counting the shared edge 1-2 once per
    // triangle would give 1/4.
    operateInPlace(smoother(mesh({3, 3}, {0, 1, 2, 2, 1, 3}), 1.0f).get(), data.get());
    expectPoints(data.get(),
                 {{{1, 1.0f}}, {{0, 1.0f / 3}, {1, 2.0f / 3}}, {{0, 1.0f / 3}, {1, 2.0f / 3}}, {{1, 1.0f}}});

    // Ratio 0 leaves the weights as normalisation leaves them.
    data = skinningData({"a", "b"}, {{{0, 2.0f}, {1, 2.0f}}, {{1, 1.0f}}, {{1, 1.0f}}, {{1, 1.0f}}});
    operateInPlace(smoother(mesh({4}, {0, 1, 2, 3}), 0.0f).get(), data.get());
    EXPECT_EQ(skinPoints(data.get()),
              (SkinPoints{{{0, 0.5f}, {1, 0.5f}}, {{1, 1.0f}}, {{1, 1.0f}}, {{1, 1.0f}}}));
}

TEST(SmoothSmoothSkinningWeightsOpTest, ListedPointsLocksAndLonePoints)
{
    // One listed point is smoothed (towards (0.5, 1)); every point is renormalised.
    SmoothSkinningDataPtr data =
        skinningData({"a", "b"}, {{{0, 1.0f}}, {{1, 1.0f}}, {{1, 2.0f}}, {{1, 1.0f}}});
    // Point 1 goes from (0, 1) halfway to (0.5, 1), giving (0.25, 1), and division by 1.25 makes
    // that (0.2, 0.8). The neighbour's weight of 2 enters the average as given, so normalising has
    // to come after smoothing.
    operateInPlace(smoother(mesh({4}, {0, 1, 2, 3}), 0.5f, 1, "1").get(), data.get());
    expectPoints(data.get(), {{{0, 1.0f}}, {{0, 0.2f}, {1, 0.8f}}, {{1, 1.0f}}, {{1, 1.0f}}});

    // Listed twice, smoothed once per repetition.
    SmoothSkinningDataPtr once = skinningData({"a", "b"}, g_cornerWeighted);
    SmoothSkinningDataPtr twice = once->copy();
    operateInPlace(smoother(mesh({4}, {0, 1, 2, 3}), 0.5f, 2, "0,1").get(), once.get());
    // With two repetitions, smoothing a repeated point again within one of them would make the
    // results differ.
    operateInPlace(smoother(mesh({4}, {0, 1, 2, 3}), 0.5f, 2, "0,1,1,0").get(), twice.get());
    EXPECT_TRUE(once->isEqualTo(twice.get()));

    // A locked influence does not move; normalisation then scales the unlocked ones.
    data = skinningData({"a", "b", "c"}, {{{0, 0.5f}, {2, 0.5f}}, {{1, 1.0f}}, {{1, 1.0f}}, {{1, 1.0f}}});
    SmoothSmoothSkinningWeightsOpPtr locked = smoother(mesh({4}, {0, 1, 2, 3}), 1.0f, 1, "0");
    setParameter(locked.get(), "applyLocks", new BoolData(true));
    // "a" stays at 0.5, while the full step takes "b" to 1 and "c" to 0. The unlocked weights
    // share what the lock leaves, so "b" is scaled to 0.5 and "c" is dropped as zero.
    setParameter(locked.get(), "influenceLocks", new BoolVectorData({true, false, false}));
    operateInPlace(locked.get(), data.get());
    EXPECT_EQ(skinPoints(data.get())[0], (std::vector<SkinEntry>{{0, 0.5f}, {1, 0.5f}}));

    // A point no face uses keeps its weights rather than dividing by no neighbours.
    data = skinningData({"a", "b"}, {{{0, 0.25f}, {1, 0.75f}}, {{0, 1.0f}}, {{1, 1.0f}}, {{1, 1.0f}}});
    // The face uses points 1 to 3 only. Point 1 shows that smoothing did run: its neighbours hold
    // only "b", so it loses "a" completely.
    operateInPlace(smoother(mesh({3}, {1, 2, 3}), 1.0f).get(), data.get());
    EXPECT_EQ(skinPoints(data.get())[0], (std::vector<SkinEntry>{{0, 0.25f}, {1, 0.75f}}));
    EXPECT_EQ(skinPoints(data.get())[1], (std::vector<SkinEntry>{{1, 1.0f}}));
}

TEST(SmoothSmoothSkinningWeightsOpTest, BringsDataIntoTheDecompressedLayoutFirst)
{
    // Six entries for three points of two influences, in another layout: the first point holds
    // three, the second one.
    SmoothSkinningDataPtr data =
        skinningData({"a", "b"}, {{{1, 0.25f}, {0, 0.75f}, {1, 0.0f}}, {{1, 1.0f}}, {{1, 0.5f}, {0, 0.5f}}});
    // The total of six equals 3 * 2, so it alone cannot show that the layout is wrong; the counts
    // per point must be looked at. Expanded, the points are (0.75, 0.25), (0, 1) and (0.5, 0.5).
    // Each then takes the average of the other two, so the first becomes (0.25, 0.75).
    operateInPlace(smoother(triangleStrip(3), 1.0f).get(), data.get());
    expectPoints(data.get(),
                 {{{0, 0.25f}, {1, 0.75f}}, {{0, 0.625f}, {1, 0.375f}}, {{0, 0.375f}, {1, 0.625f}}});
}

TEST(SmoothSmoothSkinningWeightsOpTest, ChecksRunBeforeAnyWeightChanges)
{
    const SmoothSkinningDataPtr original =
        skinningData({"a", "b"}, {{{1, 0.25f}}, {{0, 0.5f}}, {{0, 0.75f}}});
    // The same weights with zeros filled in for absent influences. Their sums are still 0.25, 0.5
    // and 0.75, so a normalisation before the refusal would show.
    const SkinPoints decompressed = {
        {{0, 0.0f}, {1, 0.25f}}, {{0, 0.5f}, {1, 0.0f}}, {{0, 0.75f}, {1, 0.0f}}};
    const std::string op = "SmoothSmoothSkinningWeightsOp: ";
    MeshPrimitivePtr unchecked = new MeshPrimitive;
    // Vertex id 5 does not exist in a mesh of three vertices. The unchecked setter lets such a
    // topology be built, so the op has to examine the mesh before following its ids.
    unchecked->setTopologyUnchecked(ints({3}), ints({0, 1, 5}), 3);
    struct Case
    {
        std::function<void(SmoothSmoothSkinningWeightsOp&)> setup;
        std::string message;
    };
    // Three points allow ids 0 to 2. In "1,3" a valid id comes first, so the whole list must be
    // checked before a point is smoothed. Turning on applyLocks without giving locks leaves their
    // number short of the two influences.
    const Case cases[] = {
        {[](SmoothSmoothSkinningWeightsOp& s) { s.parameters()->setParameterValue("mesh", new IntData(0)); },
         op + "The given mesh is not valid"},
        {[](SmoothSmoothSkinningWeightsOp& s) { setParameter(&s, "mesh", triangleStrip(5)); },
         op + "The input SmoothSkinningData and mesh have a different number of vertices"},
        {[](SmoothSmoothSkinningWeightsOp& s) { setParameter(&s, "applyLocks", new BoolData(true)); },
         op + "There must be exactly one lock per influence"},
        {[](SmoothSmoothSkinningWeightsOp& s) { setParameter(&s, "vertexIndices", new StringData("1,3")); },
         op + "VertexId \"3\" is outside the range of the SmoothSkinningData and mesh"},
        {[](SmoothSmoothSkinningWeightsOp& s) { setParameter(&s, "vertexIndices", new StringData("-2")); },
         op + "VertexId \"-2\" is outside the range of the SmoothSkinningData and mesh"},
        {[&](SmoothSmoothSkinningWeightsOp& s) { s.parameters()->setParameterValue("mesh", unchecked); },
         op + "The given mesh is not valid"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        SmoothSmoothSkinningWeightsOpPtr smooth = smoother(triangleStrip(3), 0.5f);
        c.setup(*smooth);
        SmoothSkinningDataPtr data = original->copy();
        // Calling modify directly skips operate's parameter check, so the message comes from the
        // op.
        expectMessage([&] { smooth->modify(data.get(), nullptr); }, c.message);
        EXPECT_EQ(skinPoints(data.get()), decompressed);
    }
}

TEST(SmoothSmoothSkinningWeightsOpTest, RegistersItsType)
{
    SmoothSmoothSkinningWeightsOpPtr op = new SmoothSmoothSkinningWeightsOp;
    expectRegisteredModifyOp(op.get(), 108076, "SmoothSmoothSkinningWeightsOp");
    EXPECT_EQ(parameterNames(op.get()),
              (std::vector<std::string>{"input", "copyInput", "mesh", "vertexIndices", "smoothingRatio",
                                        "iterations", "applyLocks", "influenceLocks"}));
    // A new op smooths once unless told otherwise.
    EXPECT_EQ(op->parameters()->parameter<IntParameter>("iterations")->getNumericValue(), 1);
}
