/*
 * Checks the skinning container itself: its consistency rules, ownership of its members, equality,
 * hashing and storage. The data is six parallel arrays: names and poses per influence, offsets and
 * counts per point, and ids and weights per entry. A point's entries are the run that starts at
 * its offset and is as long as its count. Most tests describe the arrays in an Arrays value and
 * turn it into an object with build, which accepts inconsistent input so that validate can be seen
 * to refuse it.
 */
#include "ZedraScene/SmoothSkinningData.h"

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ZedraScene;
using namespace Zedra;

namespace
{

// Poses and weights are given only as lengths, because build makes up their values. The two
// lengths can be set apart from the names and indices they should match, which is how the mismatch
// cases are made.
struct Arrays
{
    std::vector<std::string> names;
    size_t poses;
    std::vector<int> offsets;
    std::vector<int> counts;
    std::vector<int> indices;
    size_t weights;
};

// Values differ from slot to slot: pose i is moved by i along x, and weight i is 0.25 * (i + 1),
// so four weights are 0.25, 0.5, 0.75 and 1.0. Nothing is checked here; callers run validate
// themselves when they need it.
SmoothSkinningDataPtr build(const Arrays& a)
{
    std::vector<Imath::M44f> poses(a.poses);
    for (size_t i = 0; i < poses.size(); ++i)
    {
        poses[i].setTranslation(Imath::V3f(float(i), 0, 0));
    }
    std::vector<float> weights(a.weights);
    for (size_t i = 0; i < weights.size(); ++i)
    {
        weights[i] = 0.25f * float(i + 1);
    }
    return new SmoothSkinningData(new StringVectorData(a.names), new M44fVectorData(poses),
                                  new IntVectorData(a.offsets), new IntVectorData(a.counts),
                                  new IntVectorData(a.indices), new FloatVectorData(weights));
}

/// Two influences, three points with 2, 1 and 1 entries.
const Arrays g_valid = {{"hip", "knee"}, 2, {0, 2, 3}, {2, 1, 1}, {0, 1, 1, 0}, 4};

} // namespace

TEST(SmoothSkinningDataTest, ValidateAcceptsConsistentData)
{
    // A default object has no influences, points or entries, and that counts as consistent.
    EXPECT_NO_THROW(SmoothSkinningData().validate());
    // An influence does not need a point that uses it.
    EXPECT_NO_THROW(build({{"a"}, 1, {}, {}, {}, 0})->validate());
    EXPECT_NO_THROW(build(g_valid)->validate());
    // Points without entries, as compression leaves them: last, and with no entries at all.
    EXPECT_NO_THROW(build({{"a"}, 1, {0, 1}, {1, 0}, {0}, 1})->validate());
    // An offset equal to the number of entries is accepted when the point's count is 0. Here that
    // is offset 0 with no entries; in the line above it is offset 1 with one entry.
    EXPECT_NO_THROW(build({{"a"}, 1, {0, 0}, {0, 0}, {}, 0})->validate());

    // Creation by type name must give an object with its members in place, since influenceNames is
    // read from it below without being set.
    SmoothSkinningDataPtr created = runTimeCast<SmoothSkinningData>(Object::create("SmoothSkinningData"));
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->isInstanceOf("Data"));
    EXPECT_EQ(int(SmoothSkinningData::staticTypeId()), 108066);
    EXPECT_TRUE(created->influenceNames()->readable().empty());
}

// Several rows break more than one rule, so the expected message also fixes the order of the
// checks. Array lengths come first, offset ranges come before the sum of the counts, and that sum
// comes before the start of each run.
TEST(SmoothSkinningDataTest, ValidateReportsTheFirstFailingCheck)
{
    struct Case
    {
        const char* what;
        Arrays arrays;
        const char* message;
    };
    // With one entry, offset 1 is refused for a point of count 1, and offset 2 even for a point of
    // count 0. Two counts of 2147483647 add up to 4294967294, which needs a sum wider than 32-bit
    // int. In the last two rows the ranges and the sum are right but the runs are not back to
    // back: offsets {1, 0} start at 1 instead of 0, and {0, 2, 2} with counts of 1 skips entry 1.
    const Case cases[] = {
        {"names and poses, checked first",
         {{"a", "b"}, 1, {0, 5}, {1}, {7}, 3},
         "SmoothSkinningData: Number of influenceNames '2' does not match number of influencePose '1'!"},
        {"offsets and counts",
         {{"a"}, 1, {0, 1}, {2}, {0, 0}, 2},
         "SmoothSkinningData: Number of pointIndexOffsets '2' does not match number of pointInfluenceCounts "
         "'1'!"},
        {"indices and weights",
         {{"a"}, 1, {0}, {1}, {0}, 2},
         "SmoothSkinningData: Number of pointInfluenceIndices '1' does not match number of "
         "pointInfluenceWeights "
         "'2'!"},
        {"negative offset",
         {{"a"}, 1, {0, -1}, {1, 0}, {0}, 1},
         "SmoothSkinningData: pointIndexOffset[1] with value '-1' is not pointing to valid index in "
         "pointInfluenceWeights vector range [ 0, 0 ]!"},
        {"offset past the end for a point with entries",
         {{"a"}, 1, {0, 1}, {1, 1}, {0}, 1},
         "SmoothSkinningData: pointIndexOffset[1] with value '1' is not pointing to valid index in "
         "pointInfluenceWeights vector range [ 0, 0 ]!"},
        {"offset beyond the end for a point without entries",
         {{"a"}, 1, {0, 2}, {1, 0}, {0}, 1},
         "SmoothSkinningData: pointIndexOffset[1] with value '2' is not pointing to valid index in "
         "pointInfluenceWeights vector range [ 0, 0 ]!"},
        {"influence id too large",
         {{"a", "b"}, 2, {0}, {2}, {1, 2}, 2},
         "SmoothSkinningData: pointInfluenceIndices[1] with value '2' is not pointing to valid index in "
         "influenceNames vector range [ 0, 1 ]!"},
        {"negative influence id",
         {{"a"}, 1, {0}, {1}, {-3}, 1},
         "SmoothSkinningData: pointInfluenceIndices[0] with value '-3' is not pointing to valid index in "
         "influenceNames vector range [ 0, 0 ]!"},
        {"counts do not add up",
         {{"a"}, 1, {0, 1}, {1, 2}, {0, 0}, 2},
         "SmoothSkinningData: Sum of all pointInfluenceCounts '3' does not match size of "
         "pointInfluenceIndices and "
         "pointInfluenceWeightsmatch number of pointInfluenceWeights '2'!"},
        {"counts that would overflow 32 bits",
         {{"a"}, 1, {0, 0}, {2147483647, 2147483647}, {0}, 1},
         "SmoothSkinningData: Sum of all pointInfluenceCounts '4294967294' does not match size of "
         "pointInfluenceIndices and pointInfluenceWeightsmatch number of pointInfluenceWeights '1'!"},
        {"offsets permuted",
         {{"a"}, 1, {1, 0}, {1, 1}, {0, 0}, 2},
         "SmoothSkinningData: pointInfluenceOffsets[0] is pointing to index '1', but sum of all "
         "pointInfluenceCounts up to this id is '0'!"},
        {"gap between runs",
         {{"a"}, 1, {0, 2, 2}, {1, 1, 1}, {0, 0, 0}, 3},
         "SmoothSkinningData: pointInfluenceOffsets[1] is pointing to index '2', but sum of all "
         "pointInfluenceCounts up to this id is '1'!"},
    };
    for (const Case& c : cases)
    {
        try
        {
            build(c.arrays)->validate();
            // Reached only when validate returned normally. It records a failure without throwing,
            // so the remaining cases still run.
            ADD_FAILURE() << c.what << ": no exception";
        }
        catch (const Exception& e)
        {
            // Wrapping one side in std::string makes this compare text; two char pointers would be
            // compared by address.
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
}

TEST(SmoothSkinningDataTest, MembersAreNeverSharedByConstructionOrCopy)
{
    StringVectorDataPtr names = new StringVectorData({"a"});
    M44fVectorDataPtr poses = new M44fVectorData({Imath::M44f()});
    IntVectorDataPtr offsets = new IntVectorData({0});
    IntVectorDataPtr counts = new IntVectorData({1});
    IntVectorDataPtr indices = new IntVectorData({0});
    FloatVectorDataPtr weights = new FloatVectorData({1.0f});
    // The constructor must take copies, because the containers passed in are edited right
    // afterwards.
    SmoothSkinningDataPtr data = new SmoothSkinningData(names, poses, offsets, counts, indices, weights);
    names->writable()[0] = "changed";
    weights->writable()[0] = 0.5f;
    EXPECT_EQ(data->influenceNames()->readable()[0], "a");
    EXPECT_EQ(data->pointInfluenceWeights()->readable()[0], 1.0f);
    // Compares the container pointers, so sharing would show even though the offsets were not
    // edited.
    EXPECT_NE(data->pointIndexOffsets(), offsets.get());

    SmoothSkinningDataPtr copy = data->copy();
    EXPECT_TRUE(copy->isEqualTo(data.get()));
    // The copy must be deep: a count changed in it may not appear in the source.
    copy->pointInfluenceCounts()->writable()[0] = 7;
    EXPECT_EQ(data->pointInfluenceCounts()->readable()[0], 1);

    // A null member is refused at construction, so the accessors of a finished object have a
    // container to return.
    EXPECT_THROW(SmoothSkinningData(names, nullptr, offsets, counts, indices, weights),
                 InvalidArgumentException);
}

TEST(SmoothSkinningDataTest, EveryMemberTakesPartInEqualityAndHash)
{
    const SmoothSkinningDataPtr reference = build(g_valid);
    // Each change alters one value and no length. Pose 1 is used because build leaves pose 0 as
    // the identity, and assigning the identity there would change nothing. Some results, such as a
    // last count of 0, would fail validate, but equality and hashing work on the raw values.
    const std::vector<std::pair<const char*, std::function<void(SmoothSkinningData&)>>> changes = {
        {"names", [](SmoothSkinningData& d) { d.influenceNames()->writable()[1] = "ankle"; }},
        {"poses", [](SmoothSkinningData& d) { d.influencePose()->writable()[1] = Imath::M44f(); }},
        {"offsets", [](SmoothSkinningData& d) { d.pointIndexOffsets()->writable()[1] = 1; }},
        {"counts", [](SmoothSkinningData& d) { d.pointInfluenceCounts()->writable()[2] = 0; }},
        {"indices", [](SmoothSkinningData& d) { d.pointInfluenceIndices()->writable()[0] = 1; }},
        {"weights", [](SmoothSkinningData& d) { d.pointInfluenceWeights()->writable()[3] = 0.0f; }},
    };
    EXPECT_TRUE(build(g_valid)->isEqualTo(reference.get()));
    // Two separately built objects must hash alike, so the hash has to come from contents and not
    // from addresses.
    EXPECT_EQ(build(g_valid)->hash(), reference->hash());
    for (const auto& change : changes)
    {
        SmoothSkinningDataPtr changed = reference->copy();
        change.second(*changed);
        EXPECT_FALSE(changed->isEqualTo(reference.get())) << change.first;
        EXPECT_NE(changed->hash(), reference->hash()) << change.first;
    }
    // Member contents must be counted, not just the object's own size.
    EXPECT_GT(reference->memoryUsage(), SmoothSkinningData().memoryUsage());
}

TEST(SmoothSkinningDataTest, SaveAndLoadRoundTripUnderVersionOne)
{
    const SmoothSkinningDataPtr data = build(g_valid);
    MemoryIndexedIOPtr io = new MemoryIndexedIO();
    data->save(io.get(), "skin");
    // The stored layout is the given name, then "data", then the type name, with the members below
    // that.
    IndexedIOPtr container = io->openChild("skin")->openChild("data")->openChild("SmoothSkinningData");
    // Starting from 0 keeps a version that was not read from passing as 1.
    unsigned int version = 0;
    container->readValue("ioVersion", version);
    EXPECT_EQ(version, 1u);
    // These keys belong to the stored format; renaming one would stop existing files from loading.
    for (const char* key : {"influenceNames", "influencePose", "pointIndexOffsets", "pointInfluenceCounts",
                            "pointInfluenceIndices", "pointInfluenceWeights"})
    {
        EXPECT_TRUE(container->containsEntry(key)) << key;
    }
    ObjectPtr loaded = Object::load(io, "skin");
    EXPECT_TRUE(loaded->isEqualTo(data.get()));
    EXPECT_EQ(loaded->hash(), data->hash());

    // A member stored as another type, or missing, is refused.
    FloatVectorDataPtr(new FloatVectorData({1.0f}))->save(container.get(), "pointInfluenceCounts");
    // The counts entry now holds floats, and load refuses it rather than converting them.
    EXPECT_THROW(Object::load(io, "skin"), Exception);
    container->remove("pointInfluenceCounts");
    EXPECT_THROW(Object::load(io, "skin"), Exception);
}

TEST(SmoothSkinningDataTest, LoadGivesEveryMemberAContainerOfItsOwn)
{
    // A file whose "pointInfluenceIndices" refers to the stored "pointIndexOffsets" object.
    const SmoothSkinningDataPtr data = build(g_valid);
    MemoryIndexedIOPtr io = new MemoryIndexedIO();
    data->save(io.get(), "skin");
    IndexedIOPtr container = io->openChild("skin")->openChild("data")->openChild("SmoothSkinningData");
    // The stored ids must go first, so that the name is free for an entry holding only a
    // reference.
    container->remove("pointInfluenceIndices");
    container->openChild("pointInfluenceIndices", IndexedIO::CreateIfMissing)
        ->writeArray("reference", IndexedIO::EntryIDList{IndexedIO::EntryID("SmoothSkinningData"),
                                                         IndexedIO::EntryID("pointIndexOffsets")});

    const SmoothSkinningDataPtr loaded = runTimeCast<SmoothSkinningData>(Object::load(io, "skin"));
    ASSERT_TRUE(loaded);
    // The reference was followed, so the ids read 0, 2, 3. That is three ids against four weights,
    // which validate would refuse, so loading does not apply those checks.
    EXPECT_EQ(loaded->pointInfluenceIndices()->readable(), data->pointIndexOffsets()->readable());
    // Equal contents but separate containers: a loader that kept the object behind the reference
    // would return one pointer twice.
    ASSERT_NE(loaded->pointInfluenceIndices(), loaded->pointIndexOffsets());

    // Editing one member in place leaves the other as loaded.
    const std::vector<int> offsets = loaded->pointIndexOffsets()->readable();
    // The offsets were saved by value just above, so clearing a shared container could not empty
    // the expected values too.
    loaded->pointInfluenceIndices()->writable().clear();
    EXPECT_EQ(loaded->pointIndexOffsets()->readable(), offsets);
}

TEST(SmoothSkinningDataTest, LongDataReportsItsFirstFailure)
{
    // Long enough to be searched in pieces: each check must still name the earliest failure.
    const int points = 300000;
    // One entry per point, all on influence 0, with offset i for point i. This is valid, so each
    // case below fails only through its own change.
    std::vector<int> offsets(points), counts(points, 1), ids(points, 0);
    for (int i = 0; i < points; ++i)
    {
        offsets[i] = i;
    }
    Arrays arrays = {{"a"}, 1, offsets, counts, ids, std::size_t(points)};
    EXPECT_NO_THROW(build(arrays)->validate());

    struct Case
    {
        std::function<void(Arrays&)> change;
        std::string message;
    };
    // Each case plants two changes, and where a position is reported the later one is written
    // first, so the answer cannot depend on the order of writing. For the counts, 3 in place of 1
    // adds two and 0 in place of 1 takes one away, giving 300001.
    const Case cases[] = {
        {[](Arrays& a) { a.offsets[250000] = -1, a.offsets[140000] = points; },
         "SmoothSkinningData: pointIndexOffset[140000] with value '300000' is not pointing to valid index in "
         "pointInfluenceWeights vector range [ 0, 299999 ]!"},
        {[](Arrays& a) { a.indices[299999] = 1, a.indices[70001] = -1; },
         "SmoothSkinningData: pointInfluenceIndices[70001] with value '-1' is not pointing to valid index in "
         "influenceNames vector range [ 0, 0 ]!"},
        {[](Arrays& a) { a.counts[5] = 3, a.counts[290000] = 0; },
         "SmoothSkinningData: Sum of all pointInfluenceCounts '300001' does not match size of "
         "pointInfluenceIndices and pointInfluenceWeightsmatch number of pointInfluenceWeights '300000'!"},
        {[](Arrays& a) {
             // Swapping neighbouring offsets keeps each value in range and the sum of counts
             // intact, so only the check of run starts can notice. Point 200000 then starts at
             // 200001, while the counts before it add up to 200000.
             std::swap(a.offsets[200000], a.offsets[200001]), std::swap(a.offsets[260000], a.offsets[260001]);
         },
         "SmoothSkinningData: pointInfluenceOffsets[200000] is pointing to index '200001', but sum of all "
         "pointInfluenceCounts up to this id is '200000'!"},
    };
    for (const Case& c : cases)
    {
        // Changes go into a copy, because the valid arrays are the starting point for each case.
        Arrays changed = arrays;
        c.change(changed);
        try
        {
            build(changed)->validate();
            ADD_FAILURE() << c.message << ": no exception";
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}
