/*
 * Checks the insertion of new influences, with their poses, into existing skinning data. One
 * helper turns names and positions into an op and runs it directly on the given object. Successful
 * runs are compared with a copy taken beforehand: names and poses must move together, the points'
 * influence ids must be renumbered to follow them, and weights must stay as they were. Refused
 * runs must leave the object equal to its source.
 */
#include "ZedraScene/AddSmoothSkinningInfluencesOp.h"

#include "support/SceneTestSupport.h"
#include "support/SkinningTestSupport.h"

#include <gtest/gtest.h>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using namespace Zedra;

namespace
{

Imath::M44f pose(float z)
{
    Imath::M44f m;
    m.setTranslation(Imath::V3f(0.0f, 0.0f, z));
    return m;
}

// The default for poses is the largest size, so the minimum below yields one pose per name. A
// smaller value makes the pose list too short on purpose.
void add(SmoothSkinningData* data, const std::vector<std::string>& names, const std::vector<int>& indices,
         std::size_t poses = std::size_t(-1))
{
    std::vector<Imath::M44f> matrices;
    for (std::size_t i = 0; i < std::min(poses, names.size()); ++i)
    {
        // The pose number is the name's position plus one, so each new pose can be traced back to
        // the name it was given with.
        matrices.push_back(pose(float(i + 1)));
    }
    AddSmoothSkinningInfluencesOpPtr op = new AddSmoothSkinningInfluencesOp;
    setParameter(op.get(), "influenceNames", new StringVectorData(names));
    setParameter(op.get(), "influencePose", new M44fVectorData(matrices));
    setParameter(op.get(), "indices", new IntVectorData(indices));
    operateInPlace(op.get(), data);
}

} // namespace

TEST(AddSmoothSkinningInfluencesOpTest, InsertsEachNameIntoTheListHoldingTheEarlierOnes)
{
    struct Case
    {
        std::vector<std::string> names;
        std::vector<int> indices;
        std::vector<std::string> expected;
        std::vector<int> expectedIds;
    };
    // Positions are applied one after another to the growing list. For the first case, x at 0
    // gives x, a, b, and y at 0 then gives y, x, a, b; the old ids 0, 1, 1 therefore become 2, 3,
    // 3. In the third case, 3 is valid only because x has already made the list three long.
    const Case cases[] = {
        {{"x", "y"}, {0, 0}, {"y", "x", "a", "b"}, {2, 3, 3}},
        {{"x"}, {2}, {"a", "b", "x"}, {0, 1, 1}},
        {{"x", "y"}, {1, 3}, {"a", "x", "b", "y"}, {0, 2, 2}},
        {{}, {}, {"a", "b"}, {0, 1, 1}},
    };
    for (const Case& c : cases)
    {
        SmoothSkinningDataPtr data = skinningData({"a", "b"}, {{{0, 0.5f}, {1, 0.5f}}, {{1, 1.0f}}});
        // The op works in place, so the reference for weights and old poses has to be copied
        // before it runs.
        const SmoothSkinningDataPtr original = data->copy();
        add(data.get(), c.names, c.indices);
        EXPECT_EQ(data->influenceNames()->readable(), c.expected);
        EXPECT_EQ(data->pointInfluenceIndices()->readable(), c.expectedIds);
        // Renumbering alters which id an entry holds, not its order or its weight.
        EXPECT_TRUE(data->pointInfluenceWeights()->isEqualTo(original->pointInfluenceWeights()));
        EXPECT_NO_THROW(data->validate());
        // Every pose moved with its name.
        for (std::size_t i = 0; i < c.expected.size(); ++i)
        {
            const std::string& name = c.expected[i];
            const Imath::M44f& held = data->influencePose()->readable()[i];
            if (name == "a" || name == "b")
            {
                EXPECT_EQ(held, original->influencePose()->readable()[name == "a" ? 0 : 1]);
            }
            else
            {
                // Looks up where the name stood in the request, which can differ from where it
                // ended up: y is second in the first case but lands at 0.
                const auto k = std::find(c.names.begin(), c.names.end(), name) - c.names.begin();
                EXPECT_EQ(held, pose(float(k + 1))) << name;
            }
        }
    }
}

TEST(AddSmoothSkinningInfluencesOpTest, RefusesBadListsBeforeAnyChange)
{
    const std::string op = "AddSmoothSkinningInfluencesOp: ";
    const SmoothSkinningDataPtr original = skinningData({"a", "b"}, {{{0, 0.5f}, {1, 0.5f}}});
    // Each refusal runs on its own copy, so one case cannot disturb the next. The comparison after
    // the message catches an op that inserts first and checks later.
    const auto refused = [&](const SmoothSkinningDataPtr& source, const std::string& message, auto&& call)
    {
        SmoothSkinningDataPtr data = source->copy();
        expectMessage([&] { call(data.get()); }, message);
        EXPECT_TRUE(data->isEqualTo(source.get())) << message;
    };
    refused(original, op + "the influenceNames and influencePose parameters are not the same size",
            [](SmoothSkinningData* d) {
                // The last argument limits the poses to one for two names.
                add(d, {"x", "y"}, {0, 0}, 1);
            });
    refused(original, op + "the influenceNames and indices parameters are not the same size",
            [](SmoothSkinningData* d) { add(d, {"x"}, {}); });
    refused(original, op + "\"b\" is already an influence",
            [](SmoothSkinningData* d) {
                // The first name is acceptable and the second is not, so this fails if x was
                // inserted before b had been looked at.
                add(d, {"x", "b"}, {0, 0});
            });
    refused(original, op + "\"x\" is already an influence",
            [](SmoothSkinningData* d) {
                // A name repeated within the request counts as already present once its first
                // occurrence is taken in, and gives the same message.
                add(d, {"x", "x"}, {0, 1});
            });
    // Two influences allow the positions 0 to 2, where 2 appends, so 3 is the first one too many.
    refused(original, op + "\"3\" is outside the range of valid indices",
            [](SmoothSkinningData* d) { add(d, {"x"}, {3}); });
    refused(original, op + "\"-1\" is outside the range of valid indices",
            [](SmoothSkinningData* d) { add(d, {"x"}, {-1}); });
    // The second index counts in the list that already holds "x": 3 would append, 4 is past it.
    refused(original, op + "\"4\" is outside the range of valid indices",
            [](SmoothSkinningData* d) {
                add(d, {"x", "y"}, {2, 4});
            });

    // A name held twice in the input itself is refused, even though the added name is new.
    refused(skinningData({"a", "a"}, {}), op + "\"a\" is held twice in input.influenceNames",
            [](SmoothSkinningData* d) { add(d, {"x"}, {0}); });
    SmoothSkinningDataPtr broken = original->copy();
    // An id that names no influence could not be renumbered, so the existing entries are checked
    // as well as the parameters.
    broken->pointInfluenceIndices()->writable()[0] = -1;
    refused(broken, op + "pointInfluenceIndices[0] with value -1 does not name one of the 2 influences",
            [](SmoothSkinningData* d) { add(d, {"x"}, {0}); });
}

TEST(AddSmoothSkinningInfluencesOpTest, RegistersItsType)
{
    AddSmoothSkinningInfluencesOpPtr op = new AddSmoothSkinningInfluencesOp;
    expectRegisteredModifyOp(op.get(), 108079, "AddSmoothSkinningInfluencesOp");
    // The list is compared in order, with the two inherited parameters ahead of the op's own
    // three.
    EXPECT_EQ(parameterNames(op.get()),
              (std::vector<std::string>{"input", "copyInput", "influenceNames", "influencePose", "indices"}));
}
