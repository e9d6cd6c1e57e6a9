/*
 * Checks that CurvesAlgo::resamplePrimitiveVariable changes the interpolation of a variable in
 * place, by the method that the pair of interpolations calls for. Moves to a coarser level take a
 * plain mean, moves from Constant or Uniform to a finer one repeat values or indices, and moves
 * between vertices and segment ends sample along the curve. Where source and target have the same
 * layout, the data objects must be kept. The last two tests demand all or nothing: after a refusal
 * or a cancellation the variable still has its old interpolation, data and indices.
 */
#include "ZedraScene/CurvesAlgo.h"

#include "support/SceneTestSupport.h"

#include "Zedra/Canceller.h"
#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <Imath/half.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

using Interpolation = PrimitiveVariable::Interpolation;
// Short names for the tables below. On curves, Varying and FaceVarying both hold one value per
// segment end.
constexpr Interpolation Constant = PrimitiveVariable::Constant;
constexpr Interpolation Uniform = PrimitiveVariable::Uniform;
constexpr Interpolation Vertex = PrimitiveVariable::Vertex;
constexpr Interpolation Varying = PrimitiveVariable::Varying;
constexpr Interpolation FaceVarying = PrimitiveVariable::FaceVarying;

/// Curves with a "P" of one point per vertex along +x.
CurvesPrimitivePtr curvesOf(std::vector<int> counts, const CubicBasisf& basis = CubicBasisf::linear(),
                            bool periodic = false)
{
    // The curves are given a P because sampling between vertices and segment ends looks it up; the
    // refusal test leaves it out to show that.
    V3fVectorDataPtr p = new V3fVectorData;
    for (int n : counts)
    {
        for (int i = 0; i < n; ++i)
        {
            // The size before the insertion is the number of the new point, and it runs on across
            // curves: counts 3 and 2 give x = 0, 1, 2, 3, 4.
            p->writable().emplace_back(float(p->readable().size()), 0.0f, 0.0f);
        }
    }
    // counts may be moved from here, as the loop above has finished reading it.
    return new CurvesPrimitive(ints(std::move(counts)), basis, periodic, p);
}

// Takes the variable itself, since resampling works in place on a variable that need not be stored
// on a primitive. The reference is into the variable's data and goes stale once the variable is
// resampled again.
template <typename D>
const std::vector<typename D::ValueType::value_type>& values(const PrimitiveVariable& variable)
{
    const D* data = runTimeCast<const D>(variable.data.get());
    EXPECT_TRUE(data);
    static const std::vector<typename D::ValueType::value_type> none;
    return data ? data->readable() : none;
}

void expectNear(const std::vector<float>& actual, const std::vector<float>& expected)
{
    // ASSERT ends only this helper, which keeps the loop from reading past the shorter vector; the
    // calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
    {
        // Sampling works in float with fractional weights, so exact equality would be too strict.
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << i;
    }
}

} // namespace

TEST(CurvesAlgoResampleTest, SameInterpolationAndSegmentEndsShareObjects)
{
    // Open linear curves have as many segment ends as vertices, so the same 5 values fit each
    // interpolation tried here.
    CurvesPrimitivePtr curves = curvesOf({3, 2});
    const FloatVectorDataPtr data = floats({1, 2, 3, 4, 5});
    const IntVectorDataPtr indices = ints({0, 1, 2, 3, 4});
    for (const auto& [from, to] : std::vector<std::pair<Interpolation, Interpolation>>{
             {Vertex, Vertex}, {Varying, FaceVarying}, {FaceVarying, Varying}})
    {
        for (bool indexed : {false, true})
        {
            SCOPED_TRACE(std::to_string(from) + " " + std::to_string(to) + " " + std::to_string(indexed));
            PrimitiveVariable variable(from, data, indexed ? indices : nullptr);
            CurvesAlgo::resamplePrimitiveVariable(curves.get(), variable, to);
            EXPECT_EQ(variable.interpolation, to);
            // Pointers are compared, so an equal copy would not pass.
            EXPECT_EQ(variable.data.get(), data.get());
            EXPECT_EQ(variable.indices.get(), indexed ? indices.get() : nullptr);
        }
    }
}

TEST(CurvesAlgoResampleTest, IndexedUpwardMovesConvertTheIndices)
{
    CurvesPrimitivePtr curves = curvesOf({3, 2});
    const FloatVectorDataPtr data = floats({7, 9});
    struct Case
    {
        Interpolation to;
        std::vector<int> indices;
    };
    for (const Case& c : std::vector<Case>{
             {Vertex, {1, 1, 1, 0, 0}}, {Varying, {1, 1, 1, 0, 0}}, {FaceVarying, {1, 1, 1, 0, 0}}})
    {
        // Curve 0 refers to value 1 and curve 1 to value 0. Each index is repeated over the 3 or 2
        // elements of its curve, while the two values stay untouched.
        PrimitiveVariable variable(Uniform, data, ints({1, 0}));
        CurvesAlgo::resamplePrimitiveVariable(curves.get(), variable, c.to);
        EXPECT_EQ(variable.data.get(), data.get());
        ASSERT_TRUE(variable.indices);
        EXPECT_EQ(variable.indices->readable(), c.indices);
    }

    // Downward moves expand: Uniform to Constant averages 9 and 7.
    PrimitiveVariable variable(Uniform, data, ints({1, 0}));
    CurvesAlgo::resamplePrimitiveVariable(curves.get(), variable, Constant);
    EXPECT_FALSE(variable.indices);
    EXPECT_EQ(runTimeCast<const FloatData>(variable.data.get())->readable(), 8.0f);
    // Averaging makes new values, so the indices are dropped: 7, 7, 7 gives 7 and 9, 9 gives 9.
    PrimitiveVariable vertex(Vertex, data, ints({0, 0, 0, 1, 1}));
    CurvesAlgo::resamplePrimitiveVariable(curves.get(), vertex, Uniform);
    EXPECT_FALSE(vertex.indices);
    EXPECT_EQ(values<FloatVectorData>(vertex), (std::vector<float>{7, 9}));
}

TEST(CurvesAlgoResampleTest, PerCurveAveragesAndBroadcasts)
{
    // Open B-spline curves of 4 and 5 vertices: 2 and 3 segment ends.
    CurvesPrimitivePtr curves = curvesOf({4, 5}, CubicBasisf::bSpline());
    // The mean gives a curve's vertices equal weight, whatever the basis: 10 / 4 = 2.5 and 150 / 5
    // = 30.
    PrimitiveVariable vertex(Vertex, floats({1, 2, 3, 4, 10, 20, 30, 40, 50}));
    CurvesAlgo::resamplePrimitiveVariable(curves.get(), vertex, Uniform);
    EXPECT_EQ(values<FloatVectorData>(vertex), (std::vector<float>{2.5f, 30}));

    // Split as 1, 2 and 3, 6, 9, by segment ends and not by the 4 and 5 vertices.
    PrimitiveVariable varying(FaceVarying, floats({1, 2, 3, 6, 9}));
    CurvesAlgo::resamplePrimitiveVariable(curves.get(), varying, Uniform);
    EXPECT_EQ(values<FloatVectorData>(varying), (std::vector<float>{1.5f, 6}));

    PrimitiveVariable uniform(Uniform, floats({4, 5}));
    CurvesAlgo::resamplePrimitiveVariable(curves.get(), uniform, Varying);
    EXPECT_EQ(values<FloatVectorData>(uniform), (std::vector<float>{4, 4, 5, 5, 5}));
    CurvesAlgo::resamplePrimitiveVariable(curves.get(), uniform, Uniform);
    PrimitiveVariable boxes(
        Uniform, new Box3fVectorData({Imath::Box3f(Imath::V3f(0), Imath::V3f(1)), Imath::Box3f()}));
    CurvesAlgo::resamplePrimitiveVariable(curves.get(), boxes, Vertex);
    EXPECT_EQ(values<Box3fVectorData>(boxes).size(), 9u);

    // Integer and half averages do not wrap, and truncate toward zero.
    CurvesPrimitivePtr one = curvesOf({2});
    // 200 + 100 = 300 does not fit an unsigned char; a sum kept in that type would wrap to 44 and
    // give 22.
    PrimitiveVariable chars(Vertex, new UCharVectorData({200, 100}));
    CurvesAlgo::resamplePrimitiveVariable(one.get(), chars, Uniform);
    EXPECT_EQ(values<UCharVectorData>(chars), std::vector<unsigned char>{150});
    // -7 / 2 = -3.5 becomes -3, where rounding down would give -4.
    PrimitiveVariable negative(Vertex, ints({-3, -4}));
    CurvesAlgo::resamplePrimitiveVariable(one.get(), negative, Uniform);
    EXPECT_EQ(values<IntVectorData>(negative), std::vector<int>{-3});
    CurvesPrimitivePtr three = curvesOf({3});
    // Halves from 2048 upward lie 2 apart, so a sum kept in half would lose both ones and 2048 / 3
    // would round to 682.5. The full sum gives 2050 / 3 = 683.33, which rounds to 683.5 because
    // halves of that size lie 0.5 apart.
    PrimitiveVariable halves(Vertex, new HalfVectorData({Imath::half(2048), Imath::half(1), Imath::half(1)}));
    CurvesAlgo::resamplePrimitiveVariable(three.get(), halves, Uniform);
    EXPECT_EQ(float(values<HalfVectorData>(halves)[0]), 683.5f);

    // The interpretation stays.
    V3fVectorDataPtr normals = new V3fVectorData({Imath::V3f(0, 0, 1), Imath::V3f(0, 1, 0)});
    normals->setInterpretation(GeometricData::Normal);
    PrimitiveVariable n(Vertex, normals);
    CurvesAlgo::resamplePrimitiveVariable(one.get(), n, Uniform);
    EXPECT_EQ(runTimeCast<const V3fVectorData>(n.data.get())->getInterpretation(), GeometricData::Normal);
    // Starts from the averaged result of the previous call, so the broadcast is checked for the
    // interpretation as well as the mean.
    CurvesAlgo::resamplePrimitiveVariable(one.get(), n, Vertex);
    EXPECT_EQ(runTimeCast<const V3fVectorData>(n.data.get())->getInterpretation(), GeometricData::Normal);
}

TEST(CurvesAlgoResampleTest, ConstantsBroadcast)
{
    CurvesPrimitivePtr curves = curvesOf({2, 2, 3});
    // A Constant is held in a single-value type, so the data changes class too, here from
    // FloatData to FloatVectorData.
    PrimitiveVariable variable(Constant, new FloatData(4));
    CurvesAlgo::resamplePrimitiveVariable(curves.get(), variable, Uniform);
    EXPECT_EQ(values<FloatVectorData>(variable), (std::vector<float>{4, 4, 4}));
    // The interpretation has to cross from the single-value type to the vector type; 2 + 2 + 3
    // vertices give 7 copies.
    V3fDataPtr point = new V3fData(Imath::V3f(1));
    point->setInterpretation(GeometricData::Point);
    PrimitiveVariable p(Constant, point);
    CurvesAlgo::resamplePrimitiveVariable(curves.get(), p, Vertex);
    EXPECT_EQ(values<V3fVectorData>(p).size(), 7u);
    EXPECT_EQ(runTimeCast<const V3fVectorData>(p.data.get())->getInterpretation(), GeometricData::Point);
}

TEST(CurvesAlgoResampleTest, SamplesBetweenVerticesAndSegmentEnds)
{
    struct Case
    {
        const char* name;
        // Owned by the row, since the curves are built inside the table.
        CurvesPrimitivePtr curves;
        Interpolation from;
        Interpolation to;
        std::vector<float> in;
        std::vector<float> out;
    };
    const float p0 = 1, p1 = 2, p2 = 4, p3 = 8;
    // On linear curves each vertex is a segment end, so those rows come back unchanged. B-spline
    // segment ends weigh three vertices by 1/6, 4/6 and 1/6: (1 + 8 + 4) / 6 = 13/6 and (2 + 16 +
    // 8) / 6 = 26/6. The way back spreads 4 vertices evenly over the one segment, so 3 and 6 give
    // 3, 4, 5, 6. It is not an inverse: sampling 3, 4, 5, 6 forward again would give 4 and 5.
    const std::vector<Case> cases = {
        {"linear vertex to varying", curvesOf({3}), Vertex, Varying, {1, 2, 5}, {1, 2, 5}},
        {"linear varying to vertex", curvesOf({3}), FaceVarying, Vertex, {1, 2, 5}, {1, 2, 5}},
        {"bspline vertex to varying",
         curvesOf({4}, CubicBasisf::bSpline()),
         Vertex,
         Varying,
         {p0, p1, p2, p3},
         {(p0 + 4 * p1 + p2) / 6, (p1 + 4 * p2 + p3) / 6}},
        {"periodic linear vertex to varying",
         curvesOf({4}, CubicBasisf::linear(), true),
         Vertex,
         Varying,
         {1, 2, 3, 4},
         {1, 2, 3, 4}},
        {"bspline varying to vertex",
         curvesOf({4}, CubicBasisf::bSpline()),
         Varying,
         Vertex,
         {3, 6},
         {3, 4, 5, 6}},
        {"periodic varying to vertex",
         curvesOf({4}, CubicBasisf::linear(), true),
         Varying,
         Vertex,
         {1, 2, 3, 4},
         {1, 2, 3, 4}},
        {"two curves", curvesOf({2, 3}), Vertex, Varying, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PrimitiveVariable variable(c.from, floats(c.in));
        CurvesAlgo::resamplePrimitiveVariable(c.curves.get(), variable, c.to);
        EXPECT_EQ(variable.interpolation, c.to);
        expectNear(values<FloatVectorData>(variable), c.out);
    }

    // Integers sample in float and truncate: the end vertices take the end values.
    CurvesPrimitivePtr two = curvesOf({2});
    // Truncation makes the ends sensitive: a sample just short of 2 or -2 would come out as 1 or
    // -1.
    for (const std::vector<int>& in : {std::vector<int>{1, 2}, std::vector<int>{-1, -2}})
    {
        PrimitiveVariable variable(Varying, ints(in));
        CurvesAlgo::resamplePrimitiveVariable(two.get(), variable, Vertex);
        EXPECT_EQ(values<IntVectorData>(variable), in);
    }
    CurvesPrimitivePtr three = curvesOf({3});
    // The middle vertex lies where two segments meet, and it has to keep its 2.
    PrimitiveVariable mid(Vertex, ints({1, 2, 4}));
    CurvesAlgo::resamplePrimitiveVariable(three.get(), mid, Varying);
    EXPECT_EQ(values<IntVectorData>(mid), (std::vector<int>{1, 2, 4}));

    // V3f keeps its interpretation; Color3f samples too.
    V3fVectorDataPtr normals =
        new V3fVectorData({Imath::V3f(0, 0, 1), Imath::V3f(0, 1, 0), Imath::V3f(1, 0, 0)});
    normals->setInterpretation(GeometricData::Normal);
    PrimitiveVariable n(Vertex, normals);
    CurvesAlgo::resamplePrimitiveVariable(three.get(), n, Varying);
    EXPECT_EQ(runTimeCast<const V3fVectorData>(n.data.get())->getInterpretation(), GeometricData::Normal);
    EXPECT_EQ(values<V3fVectorData>(n), normals->readable());
    PrimitiveVariable colours(
        Varying, new Color3fVectorData({Imath::Color3f(0), Imath::Color3f(1), Imath::Color3f(2)}));
    CurvesAlgo::resamplePrimitiveVariable(three.get(), colours, Vertex);
    // The last vertex sits at the very end of the curve, where sampling must still reach the last
    // value.
    EXPECT_EQ(values<Color3fVectorData>(colours)[2], Imath::Color3f(2));

    // Data the curves do not hold is sampled all the same.
    three->variables["other"] = PrimitiveVariable(Vertex, floats({9, 9, 9}));
    // This variable is not among those of the curves. The 9s stored under "other" have the same
    // interpolation and size, so a result of 1, 3, 5 shows that the argument's own data was
    // sampled.
    PrimitiveVariable foreign(Vertex, floats({1, 3, 5}));
    CurvesAlgo::resamplePrimitiveVariable(three.get(), foreign, Varying);
    EXPECT_EQ(values<FloatVectorData>(foreign), (std::vector<float>{1, 3, 5}));
}

TEST(CurvesAlgoResampleTest, RefusalsLeaveTheVariableAsItWas)
{
    CurvesPrimitivePtr curves = curvesOf({2, 3});
    CurvesPrimitivePtr noP = new CurvesPrimitive(ints({2}));
    CurvesPrimitivePtr empty = curvesOf({});
    struct Case
    {
        const char* name;
        // Not owned: the three locals above keep the curves alive for the length of the test.
        const CurvesPrimitive* curves;
        PrimitiveVariable variable;
        Interpolation to;
        std::string message;
    };
    // Messages raised by the type dispatch and by the lookup of P come without this prefix.
    const std::string prefix = "CurvesAlgo::resamplePrimitiveVariable : ";
    // The curves have 2 curves, 5 vertices and 5 segment ends, and these are the counts that the
    // size messages name. Which data types are accepted depends on the operation: doubles and V3d
    // values are refused for sampling, quaternions for averaging, and strings for a broadcast from
    // Uniform, although the message for Constant values lists string as usable. Indexed input is
    // refused between vertices and segment ends, where sampling blends values and new indices into
    // the old data could not express the result.
    const std::vector<Case> cases = {
        {"invalid target", curves.get(), PrimitiveVariable(Vertex, floats({1, 2, 3, 4, 5})),
         PrimitiveVariable::Invalid, prefix + "Cannot resample to or from an Invalid interpolation."},
        {"invalid source", curves.get(), PrimitiveVariable(PrimitiveVariable::Invalid, floats({1})), Vertex,
         prefix + "Cannot resample to or from an Invalid interpolation."},
        {"no data", curves.get(), PrimitiveVariable(Vertex, nullptr), Uniform,
         prefix + "The primitive variable has no data."},
        {"constant double", curves.get(), PrimitiveVariable(Constant, new DoubleData(1)), Vertex,
         prefix +
             "Only unindexed float, int, string, V2f, V3f and Color3f Constant values can be resampled."},
        {"indexed constant", curves.get(), PrimitiveVariable(Constant, floats({1}), ints({0})), Vertex,
         prefix +
             "Only unindexed float, int, string, V2f, V3f and Color3f Constant values can be resampled."},
        {"mean of nothing", empty.get(), PrimitiveVariable(Vertex, floats({})), Constant,
         prefix + "Cannot take the mean of no values."},
        {"short", curves.get(), PrimitiveVariable(Vertex, floats({1, 2, 3})), Uniform,
         prefix + "The variable holds 3 values where 5 are needed."},
        {"short indices", curves.get(), PrimitiveVariable(Uniform, floats({1, 2}), ints({0})), Vertex,
         prefix + "The variable holds 1 indices where 2 are needed."},
        {"index outside", curves.get(), PrimitiveVariable(Uniform, floats({1, 2}), ints({0, 2})), Vertex,
         prefix + "Index 2 lies outside the 2 values."},
        {"indexed vertex to varying", curves.get(),
         PrimitiveVariable(Vertex, floats({1}), ints({0, 0, 0, 0, 0})), FaceVarying,
         prefix +
             "Resampling indexed Vertex variables to FaceVarying/Varying is not currently supported. Expand "
             "indices first."},
        {"indexed varying to vertex", curves.get(),
         PrimitiveVariable(Varying, floats({1}), ints({0, 0, 0, 0, 0})), Vertex,
         prefix +
             "Resampling indexed FaceVarying/Varying variables to Vertex is not currently supported. Expand "
             "indices first."},
        {"double sampled", curves.get(), PrimitiveVariable(Vertex, new DoubleVectorData({1, 2, 3, 4, 5})),
         Varying, "Unhandled data of type DoubleVectorData encountered by DespatchTypedData"},
        {"V3d sampled", curves.get(),
         PrimitiveVariable(Varying, new V3dVectorData(std::vector<Imath::V3d>(5))), Vertex,
         "Unhandled data of type V3dVectorData encountered by DespatchTypedData"},
        {"quaternion average", curves.get(),
         PrimitiveVariable(Vertex, new QuatfVectorData(std::vector<Imath::Quatf>(5))), Uniform,
         "Unhandled data of type QuatfVectorData encountered by DespatchTypedData"},
        {"strings broadcast", curves.get(), PrimitiveVariable(Uniform, new StringVectorData({"a", "b"})),
         Vertex, "Unhandled data of type StringVectorData encountered by DespatchTypedData"},
        {"no P", noP.get(), PrimitiveVariable(Vertex, floats({1, 2})), Varying,
         "No PrimitiveVariable named P on CurvesPrimitive."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A working copy that shares data and indices with its row, so the pointer checks below
        // compare against an untouched original.
        PrimitiveVariable variable = c.variable;
        expectMessage<InvalidArgumentException>(
            [&] { CurvesAlgo::resamplePrimitiveVariable(c.curves, variable, c.to); }, c.message);
        // The argument is changed in place, so a refusal halfway through could leave new data
        // under the old interpolation. Checking all three members rules that out.
        EXPECT_EQ(variable.interpolation, c.variable.interpolation);
        EXPECT_EQ(variable.data.get(), c.variable.data.get());
        EXPECT_EQ(variable.indices.get(), c.variable.indices.get());
    }
}

TEST(CurvesAlgoResampleTest, CancellationLeavesTheVariableAsItWas)
{
    CurvesPrimitivePtr curves = curvesOf({2, 3});
    Canceller canceller;
    canceller.cancel();
    // Uniform takes the averaging path and Varying the sampling path; each has to respond to the
    // canceller.
    for (Interpolation to : {Uniform, Varying})
    {
        const FloatVectorDataPtr data = floats({1, 2, 3, 4, 5});
        PrimitiveVariable variable(Vertex, data);
        EXPECT_THROW(CurvesAlgo::resamplePrimitiveVariable(curves.get(), variable, to, &canceller),
                     Cancelled);
        EXPECT_EQ(variable.interpolation, Vertex);
        EXPECT_EQ(variable.data.get(), data.get());
    }
    // A third path: here only the indices would be converted, from 1, 0 to one index per vertex.
    PrimitiveVariable indexed(Uniform, floats({1, 2}), ints({1, 0}));
    // Keeps the old data and indices alive, so the pointers compared below belong to objects that
    // still exist.
    const PrimitiveVariable before = indexed;
    EXPECT_THROW(CurvesAlgo::resamplePrimitiveVariable(curves.get(), indexed, Vertex, &canceller), Cancelled);
    EXPECT_EQ(indexed.data.get(), before.data.get());
    EXPECT_EQ(indexed.indices.get(), before.indices.get());
    EXPECT_EQ(indexed.interpolation, Uniform);
}
