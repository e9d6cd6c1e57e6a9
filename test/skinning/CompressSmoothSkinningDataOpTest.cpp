/*
 * Checks the removal of weight entries that are not above a threshold. The table of cases runs
 * through a helper that works on a copy, while other tests change an object in place to look at
 * offsets, array addresses and input left untouched after an error. Dropping an entry shortens its
 * point's run and moves the offsets of later points, but the points themselves stay. The checks on
 * malformed runs are applied to the decompressing op too, since both must refuse the same input
 * with the same words.
 */
#include "ZedraScene/CompressSmoothSkinningDataOp.h"
#include "ZedraScene/DecompressSmoothSkinningDataOp.h"

#include "support/SceneTestSupport.h"
#include "support/SkinningTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using namespace Zedra;

namespace
{

// The copy switch keeps its default, so the op changes a copy and the const_cast does not lead to
// a write into the caller's object.
SkinPoints compressed(const SmoothSkinningData* input, float threshold)
{
    CompressSmoothSkinningDataOpPtr op = new CompressSmoothSkinningDataOp;
    setParameter(op.get(), "input", const_cast<SmoothSkinningData*>(input));
    setParameter(op.get(), "threshold", new FloatData(threshold));
    SmoothSkinningDataPtr result = runTimeCast<SmoothSkinningData>(op->operate());
    EXPECT_TRUE(result);
    EXPECT_NO_THROW(result->validate());
    return skinPoints(result.get());
}

} // namespace

TEST(CompressSmoothSkinningDataOpTest, KeepsTheEntriesAboveTheThresholdInOrder)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        SkinPoints input;
        float threshold;
        SkinPoints expected;
    };
    // An entry stays only if its weight is strictly greater than the threshold, so 0.25 goes at
    // 0.25, and NaN goes because comparing it is false. Entries are judged one by one: in the
    // first case influence 1 loses its zero entry and keeps its 0.5. With a threshold of -0.2, the
    // weight -0.1 stays and -0.5 goes. A point that loses its entries remains as an empty run,
    // which keeps the point numbers stable.
    const Case cases[] = {
        {"zero and negative weights go",
         {{{0, 0.5f}, {1, 0.0f}, {2, -0.1f}, {1, 0.5f}}},
         0.0f,
         {{{0, 0.5f}, {1, 0.5f}}}},
        {"a weight equal to the threshold goes",
         {{{0, 0.25f}, {1, 0.3f}}, {{2, 0.2f}}},
         0.25f,
         {{{1, 0.3f}}, {}}},
        {"weights that are not numbers go", {{{0, nan}, {1, 1.0f}}}, 0.0f, {{{1, 1.0f}}}},
        {"a threshold above every weight leaves points without entries",
         {{{0, 0.5f}}, {{1, 0.7f}, {2, 0.1f}}},
         1.0f,
         {{}, {}}},
        {"a negative threshold keeps negative weights", {{{0, -0.1f}, {1, -0.5f}}}, -0.2f, {{{0, -0.1f}}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(compressed(skinningData({"a", "b", "c"}, c.input).get(), c.threshold), c.expected);
    }
}

TEST(CompressSmoothSkinningDataOpTest, ChangesTheCallersObjectOnlyWithTheCopySwitchOff)
{
    const SmoothSkinningDataPtr original = skinningData({"a", "b"}, {{{0, 0.5f}, {1, 0.0f}}, {{1, 1.0f}}});
    SmoothSkinningDataPtr data = original->copy();
    CompressSmoothSkinningDataOpPtr op = new CompressSmoothSkinningDataOp;
    setParameter(op.get(), "input", data);
    // The default path must return a different object and leave the input as it was.
    const ObjectPtr copy = op->operate();
    EXPECT_TRUE(data->isEqualTo(original.get()));
    EXPECT_NE(copy.get(), data.get());

    operateInPlace(op.get(), data.get());
    EXPECT_EQ(skinPoints(data.get()), (SkinPoints{{{0, 0.5f}}, {{1, 1.0f}}}));
    // Point 0 shrinks from two entries to one, so the run of point 1 now starts at 1 instead of 2.
    EXPECT_EQ(data->pointIndexOffsets()->readable(), (std::vector<int>{0, 1}));
    // Both paths must agree, so the in-place result is compared with the copy made earlier by the
    // same op.
    EXPECT_TRUE(data->isEqualTo(copy.get()));
    EXPECT_TRUE(data->influencePose()->isEqualTo(original->influencePose()));
}

TEST(CompressSmoothSkinningDataOpTest, DroppingNothingLeavesTheArraysUntouched)
{
    SmoothSkinningDataPtr data = skinningData({"a", "b"}, {{{0, 0.5f}, {1, 0.5f}}, {}, {{1, 1.0f}}});
    // The addresses are kept to detect a rebuild: arrays with equal contents but new storage would
    // pass a comparison by value.
    const int* offsets = data->pointIndexOffsets()->readable().data();
    const float* weights = data->pointInfluenceWeights()->readable().data();
    CompressSmoothSkinningDataOpPtr op = new CompressSmoothSkinningDataOp;
    operateInPlace(op.get(), data.get());
    EXPECT_EQ(data->pointIndexOffsets()->readable().data(), offsets);
    EXPECT_EQ(data->pointInfluenceWeights()->readable().data(), weights);

    // No points but some entries: every entry goes.
    SmoothSkinningDataPtr stray = skinningData({"a"}, {});
    stray->pointInfluenceIndices()->writable() = {0, 0};
    // Both weights lie above the default threshold of 0. They go because no point's run covers
    // them, not because of their size.
    stray->pointInfluenceWeights()->writable() = {0.5f, 0.5f};
    operateInPlace(op.get(), stray.get());
    EXPECT_TRUE(stray->pointInfluenceIndices()->readable().empty());
    EXPECT_TRUE(stray->pointInfluenceWeights()->readable().empty());
}

TEST(CompressSmoothSkinningDataOpTest, RefusesRunsOutsideTheEntriesBeforeAnyChange)
{
    // Runs the same damaged inputs through both ops; the messages differ just in the type name at
    // the front.
    for (int op = 0; op < 2; ++op)
    {
        SCOPED_TRACE(op);
        ModifyOpPtr modifier;
        if (op == 0)
        {
            modifier = new CompressSmoothSkinningDataOp;
        }
        else
        {
            modifier = new DecompressSmoothSkinningDataOp;
        }
        const std::string name = modifier->typeName();

        // There are three entries: point 0 has one at offset 0, and point 1 has two at offset 1.
        // The zero weight of point 0 would be dropped by compression, so a change made before the
        // check reaches point 1 would show.
        const SmoothSkinningDataPtr valid = skinningData({"a", "b"}, {{{0, 0.0f}}, {{1, 0.5f}, {0, 0.5f}}});
        SmoothSkinningDataPtr data = valid->copy();
        // The run of point 1 now ends at 1 + 3 = 4, past the three entries.
        data->pointInfluenceCounts()->writable()[1] = 3;
        // Taken after the damage, because the object must stay exactly as it was handed over,
        // faults included.
        const SmoothSkinningDataPtr before = data->copy();
        expectMessage([&] { operateInPlace(modifier.get(), data.get()); },
                      name +
                          ": The entries of point 1 (offset 1, count 3) lie outside pointInfluenceIndices (3 "
                          "entries) or pointInfluenceWeights (3 entries)");
        EXPECT_TRUE(data->isEqualTo(before.get()));

        data = valid->copy();
        data->pointInfluenceCounts()->writable() = {1, 2};
        // The ids still number three but the weights two, so a run ending at 3 fits one array and
        // not the other. Both lengths have to be checked.
        data->pointInfluenceWeights()->writable().pop_back();
        expectMessage([&] { operateInPlace(modifier.get(), data.get()); },
                      name +
                          ": The entries of point 1 (offset 1, count 2) lie outside pointInfluenceIndices (3 "
                          "entries) or pointInfluenceWeights (2 entries)");

        data = valid->copy();
        // The end of this run, -1 + 2 = 1, is within the arrays, so a check on the end alone would
        // miss the bad start.
        data->pointIndexOffsets()->writable() = {0, -1};
        expectMessage(
            [&] { operateInPlace(modifier.get(), data.get()); },
            name + ": The entries of point 1 (offset -1, count 2) lie outside pointInfluenceIndices (3 "
                   "entries) or pointInfluenceWeights (3 entries)");

        data = valid->copy();
        // The lengths must be compared before the runs are walked, since point 1 has an offset but
        // no count.
        data->pointInfluenceCounts()->writable().pop_back();
        expectMessage([&] { operateInPlace(modifier.get(), data.get()); },
                      name + ": pointIndexOffsets and pointInfluenceCounts have different lengths (2 and 1)");

        // A negative count is refused however far below zero it lies: the entry walk must never
        // start from it.
        for (const int count : {-1, std::numeric_limits<int>::min()})
        {
            data = valid->copy();
            data->pointInfluenceCounts()->writable()[1] = count;
            expectMessage([&] { operateInPlace(modifier.get(), data.get()); },
                          name + ": Point 1 has a negative pointInfluenceCounts value (" +
                              std::to_string(count) + ")");
        }
    }
}

TEST(CompressSmoothSkinningDataOpTest, RegistersItsType)
{
    CompressSmoothSkinningDataOpPtr op = new CompressSmoothSkinningDataOp;
    expectRegisteredModifyOp(op.get(), 108071, "CompressSmoothSkinningDataOp");
    EXPECT_EQ(parameterNames(op.get()), (std::vector<std::string>{"input", "copyInput", "threshold"}));
    const FloatParameter* threshold = op->parameters()->parameter<FloatParameter>("threshold");
    ASSERT_TRUE(threshold);
    EXPECT_EQ(threshold->getNumericValue(), 0.0f);
    // The smallest allowed value is the most negative float, which is what lets a negative
    // threshold keep negative weights. For floats, min() would be the smallest positive normal
    // number instead.
    EXPECT_EQ(threshold->minValue(), std::numeric_limits<float>::lowest());
    EXPECT_EQ(op->description(),
              "The CompressSmoothSkinningDataOp compresses SmoothSkinningData by removing weights below a "
              "threshold value.");
}
