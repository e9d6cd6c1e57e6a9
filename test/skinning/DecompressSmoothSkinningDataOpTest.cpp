/*
 * Runs the decompressing op on small skinning data and checks that each point ends up with one
 * entry per influence, in influence order. The data is built from lists of (influence, weight)
 * pairs, changed in place, then read back as the same kind of pairs for comparison. Beyond the
 * layout itself, the tests cover a second run on data already decompressed and the way there and
 * back through the compressing op.
 */
#include "ZedraScene/DecompressSmoothSkinningDataOp.h"
#include "ZedraScene/CompressSmoothSkinningDataOp.h"

#include "support/SceneTestSupport.h"
#include "support/SkinningTestSupport.h"

#include <gtest/gtest.h>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using namespace Zedra;

namespace
{

// Makes a new op for each call, so no parameter value carries over from one run to the next.
void decompress(SmoothSkinningData* data)
{
    DecompressSmoothSkinningDataOpPtr op = new DecompressSmoothSkinningDataOp;
    operateInPlace(op.get(), data);
}

} // namespace

TEST(DecompressSmoothSkinningDataOpTest, GivesEveryPointOneEntryPerInfluenceInOrder)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> names;
        SkinPoints input;
        SkinPoints expected;
    };
    const Case cases[] = {
        {"missing influences get 0",
         {"a", "b", "c"},
         {{{2, 0.7f}, {0, 0.3f}}, {}},
         {{{0, 0.3f}, {1, 0.0f}, {2, 0.7f}}, {{0, 0.0f}, {1, 0.0f}, {2, 0.0f}}}},
        {"the first of two entries for one influence wins",
         {"a", "b"},
         {{{1, 0.25f}, {0, -0.5f}, {1, 0.75f}}},
         {{{0, -0.5f}, {1, 0.25f}}}},
        {"entries naming no influence are dropped", {"a"}, {{{3, 0.5f}, {0, 0.5f}}}, {{{0, 0.5f}}}},
        {"without influences every point loses its entries", {}, {{{0, 1.0f}}, {{0, 1.0f}}}, {{}, {}}},
        // As many entries as points times influences, in another layout: rewritten all the same.
        {"the right number of entries in another layout",
         {"a", "b"},
         {{{1, 0.2f}, {0, 0.8f}, {1, 0.1f}}, {{0, 0.4f}}},
         {{{0, 0.8f}, {1, 0.2f}}, {{0, 0.4f}, {1, 0.0f}}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SmoothSkinningDataPtr data = skinningData(c.names, c.input);
        decompress(data.get());
        EXPECT_EQ(skinPoints(data.get()), c.expected);
        EXPECT_NO_THROW(data->validate());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
        {
            // Equal entry counts put the start of point i at i times the number of names: 0 and 3
            // for two points with three names, 0 throughout without names.
            EXPECT_EQ(data->pointIndexOffsets()->readable()[i], int(i * c.names.size()));
        }
    }
}

TEST(DecompressSmoothSkinningDataOpTest, LeavesDecompressedDataUntouched)
{
    SmoothSkinningDataPtr data = skinningData({"a", "b"}, {{{1, 0.5f}}, {{0, 1.0f}}});
    decompress(data.get());
    // Equal values could also come from a needless rewrite, so the address of the buffer is kept
    // for comparison as well.
    const float* weights = data->pointInfluenceWeights()->readable().data();
    const SmoothSkinningDataPtr once = data->copy();
    decompress(data.get());
    EXPECT_EQ(data->pointInfluenceWeights()->readable().data(), weights);
    EXPECT_TRUE(data->isEqualTo(once.get()));

    // No points: unchanged without entries, emptied with some.
    SmoothSkinningDataPtr empty = skinningData({"a"}, {});
    decompress(empty.get());
    EXPECT_TRUE(empty->isEqualTo(skinningData({"a"}, {}).get()));
    // These entries belong to no point, since there are no offsets to reach them.
    empty->pointInfluenceIndices()->writable() = {0};
    empty->pointInfluenceWeights()->writable() = {1.0f};
    decompress(empty.get());
    EXPECT_TRUE(empty->pointInfluenceWeights()->readable().empty());
}

TEST(DecompressSmoothSkinningDataOpTest, CompressionUndoesItUpToZeroWeights)
{
    // In point 1 the first entry for influence 1 wins, so its weight becomes 0 and the 1.0 is
    // lost; compression then leaves that point empty.
    SmoothSkinningDataPtr data =
        skinningData({"a", "b", "c"}, {{{2, 0.6f}, {0, 0.4f}}, {{1, 0.0f}, {1, 1.0f}}, {}});
    decompress(data.get());
    const SmoothSkinningDataPtr decompressed = data->copy();
    CompressSmoothSkinningDataOpPtr compress = new CompressSmoothSkinningDataOp;
    operateInPlace(compress.get(), data.get());
    EXPECT_EQ(skinPoints(data.get()), (SkinPoints{{{0, 0.4f}, {2, 0.6f}}, {}, {}}));
    EXPECT_NO_THROW(data->validate());
    // Decompressing again puts the dropped zeros back, so both decompressed forms are equal.
    decompress(data.get());
    EXPECT_TRUE(data->isEqualTo(decompressed.get()));
}

TEST(DecompressSmoothSkinningDataOpTest, RegistersItsType)
{
    DecompressSmoothSkinningDataOpPtr op = new DecompressSmoothSkinningDataOp;
    expectRegisteredModifyOp(op.get(), 108072, "DecompressSmoothSkinningDataOp");
    EXPECT_EQ(parameterNames(op.get()), (std::vector<std::string>{"input", "copyInput"}));
}
