/*
 * Runs a table of keys against a points primitive and checks which points land in which slot,
 * where slot i belongs to key i. Each test builds points whose "id" values equal their original
 * positions, passes them with a key array through a dispatch on the segmenting data's type, and
 * reads the ids back to see which points survived. The split function is a parameter, so the
 * failure tests can swap in versions that throw or drop a variable. Further tests cover float
 * equality, rejected input, cancellation and identical results under different thread limits.
 */
#include "algo/Detail/TaskSegmenter.h"

#include "ZedraScene/PointsAlgo.h"
#include "ZedraScene/PointsPrimitive.h"

#include "support/SceneTestSupport.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/DataDispatch.h"

#include <oneapi/tbb/global_control.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

using namespace ZedraScene;
using namespace ZedraScene::PrimitiveVariableAlgos;
using ZedraSceneTest::expectMessage;
using ZedraSceneTest::floats;
using ZedraSceneTest::ints;

namespace
{

const float nan = std::numeric_limits<float>::quiet_NaN();

using SplitFn = PointsPrimitivePtr (*)(const PointsPrimitive*, const PrimitiveVariable&, bool,
                                       const Zedra::Canceller*);

// Sizes the primitive from the key itself: one point per index when the key is indexed, otherwise
// one per data element. A key with 3 values and 5 indices therefore gives 5 points. The Vertex
// "id" lets a test trace points after a split, and the Constant "constant" shows whether non-point
// data is carried over.
PointsPrimitivePtr pointsWith(const PrimitiveVariable& key)
{
    PointsPrimitivePtr points =
        new PointsPrimitive(key.indices ? key.indices->readable().size() : Zedra::size(key.data.get()));
    points->variables["key"] = key;
    std::vector<int> ids;
    for (size_t i = 0; i < points->getNumPoints(); ++i)
    {
        ids.push_back(int(i));
    }
    points->variables["id"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints(ids));
    points->variables["constant"] = PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::IntData(7));
    return points;
}

// Dispatches on the data of the "key" variable, not on the keys, so the variable's type selects
// the code that runs and the keys must agree with it. The keys come in as a raw pointer: the
// caller has to hold them until the call returns, which a temporary in the same full expression
// does.
std::vector<PointsPrimitivePtr> segment(const PointsPrimitive* points, const Zedra::Data* keys,
                                        SplitFn split = &PointsAlgo::deletePoints,
                                        const Zedra::Canceller* canceller = nullptr)
{
    Detail::TaskSegmenter<PointsPrimitive, SplitFn> segmenter(points, keys, "key", split, canceller);
    return Zedra::dispatch(points->variables.at("key").data.get(), segmenter);
}

// The "id" values of each slot.
std::vector<std::vector<int>> idsOf(const std::vector<PointsPrimitivePtr>& slots)
{
    // Slot order is kept, so the result can be compared directly with a list written in key order.
    // A slot whose "id" has null data counts as empty, and the point count must equal the number
    // of ids in either case. The cast is unchecked and relies on "id" being the IntVectorData made
    // by pointsWith().
    std::vector<std::vector<int>> result;
    for (const PointsPrimitivePtr& slot : slots)
    {
        EXPECT_TRUE(slot);
        result.push_back(
            slot->variables.at("id").data
                ? static_cast<const Zedra::IntVectorData*>(slot->variables.at("id").data.get())->readable()
                : std::vector<int>());
        EXPECT_EQ(slot->getNumPoints(), result.back().size());
    }
    return result;
}

using Ids = std::vector<std::vector<int>>;

TEST(TaskSegmenterTest, SlotTable)
{
    struct Case
    {
        const char* what;
        std::vector<int> values;
        std::vector<int> keys;
        Ids slots;
    };
    // Expected slots follow the key order, not the order of values. With values {1, 5, 2} and keys
    // {2, 1}, slot 0 holds point 2 and slot 1 holds point 0, while point 1 appears nowhere because
    // 5 is not a key. Ids inside a slot stay ascending, and a repeated key gets its own full slot.
    const Case cases[] = {
        {"no keys", {1, 2, 1}, {}, {}},
        {"no points", {}, {1, 2, 3}, {{}, {}, {}}},
        {"one key matching everything", {1, 1, 1}, {1}, {{0, 1, 2}}},
        {"one key matching some", {1, 2, 1}, {1}, {{0, 2}}},
        {"a key matching nothing", {1, 1}, {1, 9}, {{0, 1}, {}}},
        {"keys beyond the values", {1, 2, 2, 1}, {1, 2, 3, 4}, {{0, 3}, {1, 2}, {}, {}}},
        {"keys in their own order", {1, 2, 1}, {2, 1}, {{1}, {0, 2}}},
        {"duplicate keys", {1, 2, 1}, {1, 1}, {{0, 2}, {0, 2}}},
        {"values of no key", {1, 5, 2}, {2, 1}, {{2}, {0}}},
        {"five keys",
         {4, 3, 2, 1, 0, 0, 1, 2, 3, 4},
         {0, 1, 2, 3, 4},
         {{4, 5}, {3, 6}, {2, 7}, {1, 8}, {0, 9}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PointsPrimitivePtr points = pointsWith(PrimitiveVariable(PrimitiveVariable::Vertex, ints(c.values)));
        const auto slots = segment(points.get(), ints(c.keys).get());
        EXPECT_EQ(idsOf(slots), c.slots);
        // A slot must be a separate object even when one key matches every point, and Constant
        // variables must come through unchanged.
        for (const PointsPrimitivePtr& slot : slots)
        {
            EXPECT_NE(slot.get(), points.get());
            EXPECT_EQ(slot->variables.at("constant"), points->variables.at("constant"));
        }
    }
}

TEST(TaskSegmenterTest, IndexedVariablesSegmentLikeTheirExpansion)
{
    // Indices {2, 0, 2, 1, 0} into {5, 6, 7} read as 7, 5, 7, 6, 5, which is the expanded key
    // below. Key 8 is absent from both, so its slot is empty.
    const auto values = ints({5, 6, 7});
    PointsPrimitivePtr indexed =
        pointsWith(PrimitiveVariable(PrimitiveVariable::Vertex, values, ints({2, 0, 2, 1, 0})));
    PointsPrimitivePtr expanded =
        pointsWith(PrimitiveVariable(PrimitiveVariable::Vertex, ints({7, 5, 7, 6, 5})));
    const auto keys = ints({7, 5, 6, 8});
    EXPECT_EQ(idsOf(segment(indexed.get(), keys.get())), idsOf(segment(expanded.get(), keys.get())));
    EXPECT_EQ(idsOf(segment(indexed.get(), keys.get())), (Ids{{0, 2}, {1, 4}, {3}, {}}));
}

TEST(TaskSegmenterTest, NaNMatchesOnlyNaNAndZeroMatchesMinusZero)
{
    // Plain == would never match a NaN key, yet here it must collect points 1 and 4. Both zeros
    // share one slot whichever sign the key has. In the second check no key is NaN, so points 1
    // and 4 are left out.
    PointsPrimitivePtr points =
        pointsWith(PrimitiveVariable(PrimitiveVariable::Vertex, floats({1.0f, nan, 0.0f, -0.0f, nan})));
    EXPECT_EQ(idsOf(segment(points.get(), floats({nan, 1.0f, -0.0f}).get())), (Ids{{1, 4}, {0}, {2, 3}}));
    EXPECT_EQ(idsOf(segment(points.get(), floats({1.0f, 0.0f}).get())), (Ids{{0}, {2, 3}}));

    // Strings, interned strings and half key alike.
    PointsPrimitivePtr texts = pointsWith(PrimitiveVariable(
        PrimitiveVariable::Vertex, new Zedra::StringVectorData(std::vector<std::string>{"b", "a", "b"})));
    EXPECT_EQ(
        idsOf(segment(texts.get(),
                      Zedra::DataPtr(new Zedra::StringVectorData(std::vector<std::string>{"a", "b"})).get())),
        (Ids{{1}, {0, 2}}));
    const Zedra::InternedString a("a"), b("b");
    PointsPrimitivePtr interned = pointsWith(
        PrimitiveVariable(PrimitiveVariable::Vertex,
                          new Zedra::InternedStringVectorData(std::vector<Zedra::InternedString>{b, a})));
    EXPECT_EQ(idsOf(segment(interned.get(), Zedra::DataPtr(new Zedra::InternedStringVectorData(
                                                               std::vector<Zedra::InternedString>{b, a}))
                                                .get())),
              (Ids{{0}, {1}}));
    PointsPrimitivePtr halves = pointsWith(PrimitiveVariable(
        PrimitiveVariable::Vertex,
        new Zedra::HalfVectorData(std::vector<Imath::half>{Imath::half(nan), Imath::half(2)})));
    EXPECT_EQ(idsOf(segment(halves.get(), Zedra::DataPtr(new Zedra::HalfVectorData(std::vector<Imath::half>{
                                                             Imath::half(2), Imath::half(nan)}))
                                              .get())),
              (Ids{{1}, {0}}));
}

TEST(TaskSegmenterTest, Errors)
{
    PointsPrimitivePtr points = pointsWith(PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2})));
    expectMessage<Zedra::InvalidArgumentException>(
        [&] { segment(points.get(), ints({1}).get()); },
        "Segment keys type 'IntVectorData' doesn't match primitive variable type 'FloatVectorData'");

    PointsPrimitivePtr vectors = pointsWith(
        PrimitiveVariable(PrimitiveVariable::Vertex, new Zedra::V3fVectorData(std::vector<Imath::V3f>(2))));
    // The keys here are floats, so the message also shows that an unsupported variable type is
    // reported ahead of the type mismatch tested above.
    expectMessage([&] { segment(vectors.get(), floats({1}).get()); }, "Unexpected Data: V3fVectorData");
    PointsPrimitivePtr bools = pointsWith(
        PrimitiveVariable(PrimitiveVariable::Vertex, new Zedra::BoolVectorData(std::vector<bool>{true})));
    expectMessage([&] { segment(bools.get(), bools->variables["key"].data.get()); },
                  "Unexpected Data: BoolVectorData");

    // A variable that does not hold one value per point is refused before any split.
    for (const PrimitiveVariable& bad :
         {PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2, 3})),
          PrimitiveVariable(PrimitiveVariable::Uniform, floats({1, 2})),
          PrimitiveVariable(PrimitiveVariable::Vertex, floats({1}), ints({0, 1}))})
    {
        // The three cases fail differently on a primitive of 2 points: 3 values for 2 points, a
        // matching count but Uniform interpolation, and 2 indices of which index 1 lies past the
        // single value. The key is replaced in place because pointsWith() would size the primitive
        // to fit it.
        PrimitiveVariable copy = bad;
        points->variables["key"] = copy;
        expectMessage<Zedra::InvalidArgumentException>(
            [&] { segment(points.get(), floats({1}).get()); },
            "TaskSegmenter : Segmenting variable \"key\" does not hold one value per element.");
    }
}

// A type used nowhere else, so catching it proves that the split's own exception arrived with its
// type intact.
struct SplitFailure
{
};

// Atomic because splits may run on several threads at once; each increment returns a distinct
// value, so just one call sees 5.
std::atomic<int> splitCalls{0};

PointsPrimitivePtr failingSplit(const PointsPrimitive* points, const PrimitiveVariable& flags, bool invert,
                                const Zedra::Canceller* canceller)
{
    if (++splitCalls == 5)
    {
        throw SplitFailure();
    }
    return PointsAlgo::deletePoints(points, flags, invert, canceller);
}

// Splits normally, then drops the segmenting variable from the result, which the segmenter must
// report by name.
PointsPrimitivePtr lossySplit(const PointsPrimitive* points, const PrimitiveVariable& flags, bool invert,
                              const Zedra::Canceller* canceller)
{
    PointsPrimitivePtr result = PointsAlgo::deletePoints(points, flags, invert, canceller);
    result->variables.erase("key");
    return result;
}

TEST(TaskSegmenterTest, ExceptionsAndCancellationReachTheCaller)
{
    // Values 0 to 15 repeat four times over 64 points, and the first 16 serve as distinct keys,
    // enough to need more than the few splits it takes to reach the throwing call.
    std::vector<int> values;
    for (int i = 0; i < 64; ++i)
    {
        values.push_back(i % 16);
    }
    PointsPrimitivePtr points = pointsWith(PrimitiveVariable(PrimitiveVariable::Vertex, ints(values)));
    const auto keys = ints(std::vector<int>(values.begin(), values.begin() + 16));

    // Restarts the count so the throw is still reached if the test runs again in the same process.
    splitCalls = 0;
    EXPECT_THROW(segment(points.get(), keys.get(), &failingSplit), SplitFailure);
    expectMessage([&] { segment(points.get(), keys.get(), &lossySplit); },
                  "SplitTask : The split lost the segmenting variable \"key\".");

    Zedra::Canceller canceller;
    canceller.cancel();
    EXPECT_THROW(segment(points.get(), keys.get(), &PointsAlgo::deletePoints, &canceller), Zedra::Cancelled);
}

TEST(TaskSegmenterTest, TheSameSlotsOnAnyNumberOfThreads)
{
    // 7919 leaves remainder 1 when divided by 37, so the values cycle through 0 to 36. Keys run
    // from 40 down to 0, which makes the first four slots (40 to 37) empty and puts the keys in
    // the opposite order to the values.
    std::vector<int> values;
    for (int i = 0; i < 5000; ++i)
    {
        values.push_back((i * 7919) % 37);
    }
    PointsPrimitivePtr points = pointsWith(PrimitiveVariable(PrimitiveVariable::Vertex, ints(values)));
    std::vector<int> keyValues;
    for (int k = 40; k >= 0; --k)
    {
        keyValues.push_back(k);
    }
    const auto keys = ints(keyValues);

    Ids single;
    {
        // The limit lasts only as long as this object, so the inner block confines it to the
        // baseline run.
        tbb::global_control control(tbb::global_control::max_allowed_parallelism, 1);
        single = idsOf(segment(points.get(), keys.get()));
    }
    // Checks the single-threaded baseline against the input before the other runs are compared
    // with it.
    for (int k = 0; k < int(keyValues.size()); ++k)
    {
        for (int id : single[size_t(k)])
        {
            ASSERT_EQ(values[size_t(id)], keyValues[size_t(k)]);
        }
    }
    // Zero is a marker for setting no limit, leaving TBB's default parallelism in force.
    for (size_t threads : {size_t(2), size_t(0)})
    {
        if (threads)
        {
            tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
            EXPECT_EQ(idsOf(segment(points.get(), keys.get())), single);
        }
        else
        {
            EXPECT_EQ(idsOf(segment(points.get(), keys.get())), single);
        }
    }
}

} // namespace
