/*
 * Checks that CurvesAlgo::updateEndpointMultiplicity moves curves between the linear, Catmull-Rom
 * and B-spline bases by repeating or dropping values at both ends of each curve. The inputs number
 * their own values, so a converted array reads as the list of source positions it was built from.
 * A table drives the plain conversions; the tests after it cover indexed data, the copy made when
 * the basis stays the same, refused input and cancellation. A typed suite then repeats one padding
 * for other vector data types.
 */
#include "ZedraScene/CurvesAlgo.h"

#include "support/CancellationTestSupport.h"
#include "support/SceneTestSupport.h"
#include "support/VectorDataSamples.h"

#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_group.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

// A wrong data type is recorded as a failure and yields an empty value, since a gtest ASSERT
// cannot be used in a function that returns something. The reference points into the primitive's
// data, so the primitive has to outlive it.
template <typename D>
const typename D::ValueType& valuesOf(const Primitive* primitive, const std::string& name)
{
    const PrimitiveVariable& variable = primitive->variables.at(name);
    const D* data = runTimeCast<const D>(variable.data.get());
    EXPECT_TRUE(data) << name;
    static const typename D::ValueType empty;
    return data ? data->readable() : empty;
}

/// Curves of the counts given in `basis` with a Vertex "v" (the vertex numbers) and a Varying "w"
/// (100 + the value number), and a Constant and a Uniform variable.
CurvesPrimitivePtr curvesOf(std::vector<int> counts, const CubicBasisf& basis, bool periodic)
{
    // The curves are built first because they are asked for the sizes of their variables.
    CurvesPrimitivePtr curves = new CurvesPrimitive(ints(counts), basis, periodic);
    std::vector<int> v(curves->variableSize(PrimitiveVariable::Vertex));
    for (size_t i = 0; i < v.size(); ++i)
    {
        v[i] = int(i);
    }
    // The varying count depends on the basis and on periodic: 7 B-spline vertices take 5 values on
    // an open curve and 7 on a periodic one.
    std::vector<int> w(curves->variableSize(PrimitiveVariable::Varying));
    for (size_t i = 0; i < w.size(); ++i)
    {
        w[i] = 100 + int(i);
    }
    curves->variables["v"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints(v));
    curves->variables["w"] = PrimitiveVariable(PrimitiveVariable::Varying, ints(w));
    curves->variables["c"] = PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(2.0f));
    curves->variables["u"] =
        PrimitiveVariable(PrimitiveVariable::Uniform, ints(std::vector<int>(curves->numCurves(), 3)));
    return curves;
}

struct Conversion
{
    const char* name;
    std::vector<int> counts;
    // Held by reference, so the bases have to outlive the row; the test binds them to locals
    // before it builds the table.
    const CubicBasisf& from;
    const CubicBasisf& to;
    bool periodic;
    std::vector<int> expectedCounts;
    std::vector<int> expectedVertex;
    std::vector<int> expectedVarying;
};

} // namespace

TEST(CurvesAlgoEndpointMultiplicityTest, PadsAndTrimsBothEndsOfEveryCurve)
{
    const CubicBasisf& linear = CubicBasisf::linear();
    const CubicBasisf& bSpline = CubicBasisf::bSpline();
    const CubicBasisf& catmullRom = CubicBasisf::catmullRom();
    // A linear curve needs no extra end vertices, Catmull-Rom one at each end and B-spline two,
    // and a conversion adds or removes the difference. Linear to B-spline turns 3 vertices into 3
    // + 2 * 2 = 7, and the way back keeps vertices 2, 3 and 4. An open B-spline curve of 7
    // vertices has 5 varying values, so the 3 of the linear curve gain only one at each end.
    // Between open linear and Catmull-Rom curves the varying values stay as they are.
    const std::vector<Conversion> conversions = {
        {"linear to bSpline",
         {3},
         linear,
         bSpline,
         false,
         {7},
         {0, 0, 0, 1, 2, 2, 2},
         {100, 100, 101, 102, 102}},
        {"bSpline to linear", {7}, bSpline, linear, false, {3}, {2, 3, 4}, {101, 102, 103}},
        {"linear to catmullRom",
         {2, 3},
         linear,
         catmullRom,
         false,
         {4, 5},
         {0, 0, 1, 1, 2, 2, 3, 4, 4},
         {100, 101, 102, 103, 104}},
        {"catmullRom to bSpline",
         {4},
         catmullRom,
         bSpline,
         false,
         {6},
         {0, 0, 1, 2, 3, 3},
         {100, 100, 101, 101}},
        // Periodic curves are padded like open ones.
        {"periodic linear to bSpline",
         {3},
         linear,
         bSpline,
         true,
         {7},
         {0, 0, 0, 1, 2, 2, 2},
         {100, 100, 100, 101, 102, 102, 102}},
        {"periodic bSpline to catmullRom", {5}, bSpline, catmullRom, true, {3}, {1, 2, 3}, {101, 102, 103}},
        {"catmullRom to linear",
         {4, 6},
         catmullRom,
         linear,
         false,
         {2, 4},
         {1, 2, 5, 6, 7, 8},
         {100, 101, 102, 103, 104, 105}},
    };
    for (const Conversion& c : conversions)
    {
        SCOPED_TRACE(c.name);
        CurvesPrimitivePtr curves = curvesOf(c.counts, c.from, c.periodic);
        // 1 limits TBB to a single thread and 0 leaves its default; both runs have to give the
        // same arrays.
        for (int threads : {1, 0})
        {
            // The limit holds while this object lives, which is to the end of this pass through
            // the loop.
            std::unique_ptr<tbb::global_control> limit;
            if (threads)
            {
                limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                              threads);
            }
            CurvesPrimitivePtr result = CurvesAlgo::updateEndpointMultiplicity(curves.get(), c.to);
            EXPECT_EQ(result->verticesPerCurve()->readable(), c.expectedCounts);
            EXPECT_EQ(result->basis(), c.to);
            EXPECT_EQ(result->periodic(), c.periodic);
            EXPECT_EQ(valuesOf<IntVectorData>(result.get(), "v"), c.expectedVertex);
            EXPECT_EQ(valuesOf<IntVectorData>(result.get(), "w"), c.expectedVarying);
            // Variables that do not follow the vertices are shared; converted ones are new.
            EXPECT_EQ(result->variables["c"].data, curves->variables["c"].data);
            EXPECT_EQ(result->variables["u"].data, curves->variables["u"].data);
            // New even where no value changes, as in linear to catmullRom.
            EXPECT_NE(result->variables["w"].data, curves->variables["w"].data);
        }
    }
}

TEST(CurvesAlgoEndpointMultiplicityTest, IndexedVariablesAndInterpretations)
{
    CurvesPrimitivePtr curves = new CurvesPrimitive(ints({3}));
    V3fVectorDataPtr points = new V3fVectorData({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, GeometricData::Point);
    curves->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points);
    StringVectorDataPtr names = new StringVectorData({"a", "b", "c"});
    curves->variables["name"] = PrimitiveVariable(PrimitiveVariable::Vertex, names, ints({0, 1, 2}));
    // std::vector<bool> packs its elements into shared storage, unlike the other vectors here. The
    // first and last flags are repeated once each, giving 1 + 3 + 1 = 5 segment ends.
    curves->variables["flag"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, new BoolVectorData({true, false, false}));
    CurvesPrimitivePtr result = CurvesAlgo::updateEndpointMultiplicity(curves.get(), CubicBasisf::bSpline());

    // Only the indices of an indexed variable change; its data is the input's own object.
    EXPECT_EQ(result->variables["name"].data, names);
    EXPECT_EQ(result->variables["name"].indices->readable(), (std::vector<int>{0, 0, 0, 1, 2, 2, 2}));
    const V3fVectorData* p = runTimeCast<const V3fVectorData>(result->variables["P"].data.get());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getInterpretation(), GeometricData::Point);
    EXPECT_EQ(p->readable().size(), 7u);
    EXPECT_EQ(valuesOf<BoolVectorData>(result.get(), "flag"),
              (std::vector<bool>{true, true, false, false, false}));
    EXPECT_TRUE(result->arePrimitiveVariablesValid());
}

TEST(CurvesAlgoEndpointMultiplicityTest, SameBasisGivesADeepCopy)
{
    CurvesPrimitivePtr curves = curvesOf({4, 5}, CubicBasisf::catmullRom(), false);
    curves->blindData()->writable()["note"] = new StringData("kept");
    // Already cancelled, yet the call below has to return the copy: the same-basis path does not
    // throw Cancelled.
    Canceller cancelled;
    cancelled.cancel();
    CurvesPrimitivePtr copy =
        CurvesAlgo::updateEndpointMultiplicity(curves.get(), CubicBasisf::catmullRom(), &cancelled);
    EXPECT_NE(copy, curves);
    // isEqualTo looks at blind data too, so this also shows that the note was copied.
    EXPECT_TRUE(copy->isEqualTo(curves.get()));
    EXPECT_NE(copy->variables["v"].data, curves->variables["v"].data);

    // A converted result carries no blind data.
    EXPECT_TRUE(CurvesAlgo::updateEndpointMultiplicity(curves.get(), CubicBasisf::linear())
                    ->blindData()
                    ->readable()
                    .empty());

    // No curves: empty arrays of every converted variable.
    CurvesPrimitivePtr none = curvesOf({}, CubicBasisf::linear(), false);
    // There is no first or last value to repeat here, so padding must not reach for one.
    CurvesPrimitivePtr converted = CurvesAlgo::updateEndpointMultiplicity(none.get(), CubicBasisf::bSpline());
    EXPECT_EQ(converted->numCurves(), 0u);
    EXPECT_TRUE(valuesOf<IntVectorData>(converted.get(), "v").empty());
}

TEST(CurvesAlgoEndpointMultiplicityTest, Errors)
{
    CurvesPrimitivePtr curves = curvesOf({4}, CubicBasisf::linear(), false);
    const std::string unsupported = "updateEndPointMultiplicity : Unsupported curve basis";
    expectMessage<Exception>(
        [&] { CurvesAlgo::updateEndpointMultiplicity(curves.get(), CubicBasisf::bezier()); }, unsupported);
    // Bezier is refused even when source and target are equal, so the basis check comes ahead of
    // the copy made for an unchanged basis.
    CurvesPrimitivePtr bezier = new CurvesPrimitive(ints({4}), CubicBasisf::bezier());
    expectMessage<Exception>(
        [&] { CurvesAlgo::updateEndpointMultiplicity(bezier.get(), CubicBasisf::bezier()); }, unsupported);
    EXPECT_THROW(CurvesAlgo::updateEndpointMultiplicity(nullptr, CubicBasisf::linear()),
                 InvalidArgumentException);

    // Counts the target refuses.
    CurvesPrimitivePtr open = curvesOf({4}, CubicBasisf::bSpline(), false);
    // Dropping two vertices at each end leaves 4 - 4 = 0, below the 2 that an open linear curve
    // needs.
    expectMessage<Exception>([&]
                             { CurvesAlgo::updateEndpointMultiplicity(open.get(), CubicBasisf::linear()); },
                             "Linear non-periodic curve with less than 2 vertices.");
    // Here 3 - 4 falls below zero, and it has to be refused like a count that is merely too small.
    CurvesPrimitivePtr periodic = curvesOf({3}, CubicBasisf::bSpline(), true);
    expectMessage<Exception>(
        [&] { CurvesAlgo::updateEndpointMultiplicity(periodic.get(), CubicBasisf::linear()); },
        "Linear periodic curve with less than 3 vertices.");

    // Converted variables that are single values, or that do not fit the curves, are refused
    // before any task starts.
    CurvesPrimitivePtr single = curvesOf({4}, CubicBasisf::linear(), false);
    // A single value has no ends to repeat, but Vertex interpolation marks it for conversion. The
    // Constant "c" is a FloatData as well and is passed through.
    single->variables["v"] = PrimitiveVariable(PrimitiveVariable::Vertex, new FloatData(1.0f));
    expectMessage<Exception>(
        [&] { CurvesAlgo::updateEndpointMultiplicity(single.get(), CubicBasisf::bSpline()); },
        "DuplicateEndPoints : Unsupported Data type");
    const std::string unfit =
        "CurvesAlgo::updateEndpointMultiplicity : Primitive variable \"v\" does not hold the values its "
        "interpolation needs on the curves.";
    // In turn: 2 values for 4 vertices, no data, and 4 indices of which the last points past a
    // one-value array. The last case has the right number of entries, so only a look at the index
    // values can catch it.
    for (const PrimitiveVariable& bad :
         {PrimitiveVariable(PrimitiveVariable::Vertex, ints({1, 2})),
          PrimitiveVariable(PrimitiveVariable::Vertex, nullptr),
          PrimitiveVariable(PrimitiveVariable::Vertex, ints({1}), ints({0, 0, 0, 1}))})
    {
        // Rebuilt for each case, so that the bad "v" is the only thing wrong with the curves.
        CurvesPrimitivePtr shortOnes = curvesOf({4}, CubicBasisf::linear(), false);
        shortOnes->variables["v"] = bad;
        expectMessage<InvalidArgumentException>(
            [&] { CurvesAlgo::updateEndpointMultiplicity(shortOnes.get(), CubicBasisf::bSpline()); }, unfit);
    }
}

// Cancellation arrives by three routes: a canceller set beforehand, one set from another thread,
// and a cancelled TBB group around the call. The last passes no canceller. TBB may skip the tasks
// of a cancelled group without throwing, so the function has to notice that by itself.
TEST(CurvesAlgoEndpointMultiplicityTest, Cancellation)
{
    CurvesPrimitivePtr curves = curvesOf(std::vector<int>(2000, 5), CubicBasisf::linear(), false);
    Canceller cancelled;
    cancelled.cancel();
    EXPECT_THROW(CurvesAlgo::updateEndpointMultiplicity(curves.get(), CubicBasisf::bSpline(), &cancelled),
                 Cancelled);

    // From another thread while the tasks run: the cancellation, or the whole result.
    const CurvesPrimitivePtr expected =
        CurvesAlgo::updateEndpointMultiplicity(curves.get(), CubicBasisf::bSpline());
    // The expected curves were made without a canceller, so a run that finishes before the
    // cancellation lands is compared with an uninterrupted one.
    runWhileCancelling(
        [&](const Canceller* canceller)
        {
            EXPECT_TRUE(
                CurvesAlgo::updateEndpointMultiplicity(curves.get(), CubicBasisf::bSpline(), canceller)
                    ->isEqualTo(expected.get()));
        },
        3, std::chrono::microseconds(100));

    // A cancelled enclosing task group gives the cancellation, not a half-built result.
    EXPECT_TRUE(ZedraSceneTest::throwsCancelledInCancelledGroup(
        [&] { CurvesAlgo::updateEndpointMultiplicity(curves.get(), CubicBasisf::bSpline()); }));
}

// Empty fixture: gtest's typed tests need a class template to carry the type parameter.
template <typename D> class CurvesAlgoEndpointMultiplicityTypedTest : public ::testing::Test
{
};
TYPED_TEST_SUITE(CurvesAlgoEndpointMultiplicityTypedTest, AllVectorDataTypes);

TYPED_TEST(CurvesAlgoEndpointMultiplicityTypedTest, EveryVectorTypeIsPadded)
{
    // Two curves, so that values are also repeated where one curve meets the next: 1, 2 becomes 1,
    // 1, 2, 2 and 3, 4, 5 becomes 3, 3, 4, 5, 5.
    CurvesPrimitivePtr curves = new CurvesPrimitive(ints({2, 3}));
    curves->variables["x"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, sampleData<TypeParam>({1, 2, 3, 4, 5}));
    CurvesPrimitivePtr result =
        CurvesAlgo::updateEndpointMultiplicity(curves.get(), CubicBasisf::catmullRom());
    const TypeParam* data = runTimeCast<const TypeParam>(result->variables["x"].data.get());
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, *sampleData<TypeParam>({1, 1, 2, 2, 3, 3, 4, 5, 5}));
}
