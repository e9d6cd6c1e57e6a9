/*
 * Checks a curve evaluator against positions, lengths and nearest points that can be worked out by
 * hand or by dense sampling. The tests build small primitives with curves(), wrap them in an
 * evaluator, get a result object from it and pass that into queries which fill it. Primitive
 * variable lookups then read at the curve and v left by the last successful query, so the order of
 * calls inside a test matters. Linear curves have exact answers, while cubic ones are mostly
 * compared within a tolerance. The threaded test shares one evaluator but gives each thread its
 * own result.
 */
#include "ZedraScene/CurvesPrimitiveEvaluator.h"

#include "ZedraScene/PointsPrimitive.h"

#include "support/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;
using Imath::Color3f;
using Imath::half;
using Imath::V2f;
using Imath::V3f;

namespace
{

using Result = CurvesPrimitiveEvaluator::Result;

// The counts should add up to the size of p, because the evaluator insists on one P value per
// vertex. The defaults give open linear curves.
CurvesPrimitivePtr curves(std::vector<int> counts, std::vector<V3f> p,
                          const CubicBasisf& basis = CubicBasisf::linear(), bool periodic = false)
{
    return new CurvesPrimitive(ints(std::move(counts)), basis, periodic, new V3fVectorData(std::move(p)));
}

// Compares each axis by itself, so a failure shows which coordinate is off. The tolerance is
// absolute, which suits the small coordinates used here.
void expectNear(const V3f& actual, const V3f& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The cast is unchecked, so the result must come from the createResult() of a curves evaluator. It
// gives access to curveIndex(), which the tests reach only through the derived type.
Result* curvesResult(const PrimitiveEvaluator::ResultPtr& result)
{
    return static_cast<Result*>(result.get());
}

TEST(CurvesPrimitiveEvaluatorTest, Construction)
{
    // The checks run in the constructor, so building the evaluator inside the lambda is enough to
    // trigger them.
    expectMessage<InvalidArgumentException>([] { CurvesPrimitiveEvaluator e(nullptr); },
                                            "No curves given to CurvesPrimitiveEvaluator");
    expectMessage<InvalidArgumentException>([]
                                            { CurvesPrimitiveEvaluator e(new CurvesPrimitive(ints({2}))); },
                                            "No PrimitiveVariable named P on CurvesPrimitive.");

    // There are no curves and P is empty, so the data fits the topology and the step of 0 is the
    // only thing left to refuse. The step is checked even when there is no curve to divide by it.
    CurvesPrimitivePtr stepZero = new CurvesPrimitive();
    stepZero->setTopology(ints({}), CubicBasisf(CubicBasisf::bSpline().matrix, 0), false);
    stepZero->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData());
    expectMessage<InvalidArgumentException>([&] { CurvesPrimitiveEvaluator e(stepZero); },
                                            "CurvesPrimitiveEvaluator : basis step must be at least 1");

    const std::string badP = "CurvesPrimitiveEvaluator : \"P\" must be unindexed Vertex or Varying V3f data "
                             "with one value per vertex";
    const std::vector<V3f> four(4, V3f(0));
    // One reason for refusal per entry, against a curve of 4 vertices: float data, indices (even
    // the identity 0 to 3), 3 values instead of 4, and the two interpolations that do not give a
    // value per vertex.
    const PrimitiveVariable refused[] = {
        PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 1, 2, 3})),
        PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData(four), ints({0, 1, 2, 3})),
        PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData(std::vector<V3f>(3, V3f(0)))),
        PrimitiveVariable(PrimitiveVariable::Constant, new V3fVectorData(four)),
        PrimitiveVariable(PrimitiveVariable::Uniform, new V3fVectorData(four)),
    };
    for (const PrimitiveVariable& p : refused)
    {
        CurvesPrimitivePtr c = curves({4}, four);
        c->variables["P"] = p;
        expectMessage<InvalidArgumentException>([&] { CurvesPrimitiveEvaluator e(c); }, badP);
    }

    // The evaluator keeps its own copy, and its offsets follow the curves.
    CurvesPrimitivePtr two = curves({4, 5}, std::vector<V3f>(9, V3f(1)), CubicBasisf::bSpline());
    // A B-spline curve of n vertices has n - 3 segments and one more Varying value than that. The
    // curves of 4 and 5 vertices therefore hold 2 and 3 Varying values, so the second starts at
    // Varying offset 2 but at vertex offset 4.
    CurvesPrimitiveEvaluator evaluator(two);
    // Changes the source after construction. If the evaluator shared this data, the point at v = 0
    // would be pulled away from 1, because vertex 0 has a non-zero weight there.
    two->variableData<V3fVectorData>("P")->writable()[0] = V3f(7);
    EXPECT_EQ(evaluator.vertexDataOffsets(), (std::vector<int>{0, 4}));
    EXPECT_EQ(evaluator.varyingDataOffsets(), (std::vector<int>{0, 2}));
    EXPECT_EQ(evaluator.verticesPerCurve(), (std::vector<int>{4, 5}));
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    ASSERT_TRUE(evaluator.pointAtV(0, 0.0f, result.get()));
    // With equal control points the weights only have to sum to 1, so the point must be 1 within
    // rounding.
    expectNear(result->point(), V3f(1));
}

TEST(CurvesPrimitiveEvaluatorTest, LinearCurves)
{
    CurvesPrimitiveEvaluator open(curves({3}, {V3f(0), V3f(2, 0, 0), V3f(2, 4, 0)}));
    PrimitiveEvaluator::ResultPtr result = open.createResult();
    // Three vertices make 2 segments, so v = 0.25 scales to 0.5: halfway along segment 0, at x =
    // 1. The tangent is the whole segment vector (2, 0, 0), not a unit vector.
    ASSERT_TRUE(open.pointAtV(0, 0.25f, result.get()));
    EXPECT_EQ(result->point(), V3f(1, 0, 0));
    EXPECT_EQ(result->vTangent(), V3f(2, 0, 0));
    EXPECT_EQ(result->uv(), V2f(0, 0.25f));
    // v = 1 scales to 2, one past the last segment index. It has to count as the end of segment 1,
    // which the tangent (0, 4, 0) confirms.
    ASSERT_TRUE(open.pointAtV(0, 1.0f, result.get()));
    EXPECT_EQ(result->point(), V3f(2, 4, 0));
    EXPECT_EQ(result->vTangent(), V3f(0, 4, 0));

    CurvesPrimitiveEvaluator periodic(
        curves({4}, {V3f(0), V3f(1, 0, 0), V3f(1, 1, 0), V3f(0, 1, 0)}, CubicBasisf::linear(), true));
    result = periodic.createResult();
    // A periodic curve of 4 vertices has 4 segments, the last running from vertex 3 back to vertex
    // 0. 0.9 scales to 3.6, so y falls from 1 to 0.4 on that closing side, and the Varying value
    // is 3 * 0.4 + 0 * 0.6 = 1.2.
    ASSERT_TRUE(periodic.pointAtV(0, 0.9f, result.get()));
    expectNear(result->point(), V3f(0, 0.4f, 0));
    // Varying values of a linear curve sit at its vertices.
    EXPECT_NEAR(result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Varying, floats({0, 1, 2, 3}))),
                1.2f, 1e-5f);
    // The end of a periodic curve is its first vertex again.
    ASSERT_TRUE(periodic.pointAtV(0, 1.0f, result.get()));
    expectNear(result->point(), V3f(0));
}

TEST(CurvesPrimitiveEvaluatorTest, CubicCurves)
{
    // Points on the parabola y = x * x, so that neighbouring segments differ and reading the wrong
    // four vertices would change the point.
    std::vector<V3f> p;
    for (int i = 0; i < 7; ++i)
    {
        p.emplace_back(float(i), float(i * i), 0.0f);
    }
    const CubicBasisf& basis = CubicBasisf::bSpline();
    CurvesPrimitiveEvaluator open(curves({7}, p, basis));
    PrimitiveEvaluator::ResultPtr result = open.createResult();
    // Seven vertices make 4 open segments, and 0.5 * 4 = 2 exactly, a segment boundary. It must be
    // taken as the start of segment 2, where the Varying value is also exactly 2.
    ASSERT_TRUE(open.pointAtV(0, 0.5f, result.get()));
    // Segment 2 at t = 0: the basis weights at 0 of vertices 2 to 5.
    float w[4];
    basis.weights(0.0f, w[0], w[1], w[2], w[3]);
    expectNear(result->point(), p[2] * w[0] + p[3] * w[1] + p[4] * w[2] + p[5] * w[3]);
    EXPECT_EQ(result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Varying, floats({0, 1, 2, 3, 4}))),
              2.0f);
    // The ones sit on vertices 2 to 5 only. The weights sum to 1, so any read outside that window
    // would pull the value below 1.
    EXPECT_NEAR(
        result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 0, 1, 1, 1, 1, 0}))),
        1.0f, 1e-6f);

    // Periodic, 6 vertices: the last segment reads vertices 5, 0, 1, 2 and Varying values 5 and 0.
    CurvesPrimitiveEvaluator periodic(curves({6}, std::vector<V3f>(p.begin(), p.begin() + 6), basis, true));
    result = periodic.createResult();
    // Six periodic segments put 0.95 at 5.7, which is segment 5 at t = 0.7. The Varying value is 5
    // * 0.3 + 0 * 0.7 = 1.5.
    ASSERT_TRUE(periodic.pointAtV(0, 0.95f, result.get()));
    EXPECT_NEAR(
        result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Varying, floats({0, 1, 2, 3, 4, 5}))), 1.5f,
        1e-5f);
    // This variable is 1 on the wrapped vertices 5, 0, 1 and 2, and the next one is 1 on the other
    // two. Together they show that the window wraps and takes in nothing else.
    EXPECT_NEAR(
        result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 1, 1, 0, 0, 1}))), 1.0f,
        1e-6f);
    EXPECT_NEAR(
        result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 0, 0, 1, 1, 0}))), 0.0f,
        1e-6f);

    // The tangent is the derivative with respect to the segment parameter (4 segments: dt = 4 dv).
    result = open.createResult();
    ASSERT_TRUE(open.pointAtV(0, 0.3f, result.get()));
    const V3f tangent = result->vTangent();
    const V3f before = result->point();
    ASSERT_TRUE(open.pointAtV(0, 0.3f + 1e-3f, result.get()));
    // The v step of 1e-3 is a t step of 4e-3, hence the divisor. On this parabola y has a second
    // derivative of 2 in t, so the forward difference is off by about 0.004, well inside the
    // tolerance.
    expectNear((result->point() - before) / 4e-3f, tangent, 2e-2f);
}

TEST(CurvesPrimitiveEvaluatorTest, ParametersOutOfRange)
{
    CurvesPrimitiveEvaluator evaluator(curves({2}, {V3f(0), V3f(1, 0, 0)}));
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    // A successful query first, so that there is a known point to compare with after the three
    // failing ones.
    ASSERT_TRUE(evaluator.pointAtV(0, 0.5f, result.get()));
    EXPECT_FALSE(evaluator.pointAtV(0, -0.5f, result.get()));
    EXPECT_FALSE(evaluator.pointAtV(0, 1.5f, result.get()));
    EXPECT_FALSE(evaluator.pointAtV(1, 0.5f, result.get()));
    // v below 0, v above 1 and a curve index past the end all return false and leave the earlier
    // point in place.
    EXPECT_EQ(result->point(), V3f(0.5f, 0, 0));
    // With a single curve, u = 0.7 still selects curve 0; the position along it comes from v
    // alone.
    ASSERT_TRUE(evaluator.pointAtUV(V2f(0.7f, 0.25f), result.get()));
    EXPECT_EQ(result->point(), V3f(0.25f, 0, 0));
    // A v that is not a number is not rejected like the out-of-range values: the call succeeds and
    // the point itself is not a number.
    ASSERT_TRUE(evaluator.pointAtV(0, std::numeric_limits<float>::quiet_NaN(), result.get()));
    EXPECT_TRUE(std::isnan(result->point().x));

    // Without curves there is nothing for u to select and nothing to be near, so both queries
    // return false instead of throwing.
    CurvesPrimitiveEvaluator none(curves({}, {}));
    result = none.createResult();
    EXPECT_FALSE(none.pointAtUV(V2f(0.5f), result.get()));
    EXPECT_FALSE(none.closestPoint(V3f(0), result.get()));
}

TEST(CurvesPrimitiveEvaluatorTest, Lookups)
{
    CurvesPrimitiveEvaluator evaluator(curves({2, 2}, {V3f(0), V3f(1, 0, 0), V3f(0, 1, 0), V3f(1, 1, 0)}));
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    // Halfway along the second curve, between vertices 2 and 3. The per-vertex lookups below
    // average those two values, and the per-curve ones read element 1.
    ASSERT_TRUE(evaluator.pointAtV(1, 0.5f, result.get()));
    EXPECT_EQ(curvesResult(result)->curveIndex(), 1u);
    EXPECT_EQ(result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Uniform, floats({3, 4}))), 4.0f);
    EXPECT_EQ(result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(6))), 6.0f);
    // The mean of 1 and 2 is 1.5, and an int result drops the fraction.
    EXPECT_EQ(result->intPrimVar(PrimitiveVariable(PrimitiveVariable::Vertex, ints({0, 0, 1, 2}))), 1);
    EXPECT_EQ(result->halfPrimVar(PrimitiveVariable(
                  PrimitiveVariable::Vertex, new HalfVectorData({half(0), half(0), half(1), half(2)}))),
              half(1.5f));
    EXPECT_EQ(result->vec2PrimVar(PrimitiveVariable(PrimitiveVariable::Varying,
                                                    new V2fVectorData({V2f(0), V2f(0), V2f(2), V2f(4)}))),
              V2f(3));
    EXPECT_EQ(
        result->colorPrimVar(PrimitiveVariable(PrimitiveVariable::Constant, new Color3fData(Color3f(1)))),
        Color3f(1));
    // Indices are followed.
    EXPECT_EQ(
        result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Uniform, floats({3, 4}), ints({1, 0}))),
        3.0f);
    EXPECT_EQ(result->stringPrimVar(
                  PrimitiveVariable(PrimitiveVariable::Uniform, new StringVectorData({"a", "b"}))),
              "b");
    EXPECT_EQ(result->stringPrimVar(PrimitiveVariable(PrimitiveVariable::Constant, new StringData("c"))),
              "c");

    // Strings cannot be blended between vertices, so the interpolation is refused whatever the
    // size of the data.
    expectMessage<InvalidArgumentException>(
        [&]
        { result->stringPrimVar(PrimitiveVariable(PrimitiveVariable::Vertex, new StringVectorData({"a"}))); },
        "Can only evaluate string PrimitiveVariables with Constant or Uniform interpolation.");
    expectMessage<InvalidArgumentException>(
        [&] { result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Invalid, floats({1}))); },
        "PrimitiveVariable has invalid interpolation");
    expectMessage<InvalidArgumentException>(
        [&] {
            result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Vertex, ints({0, 1, 2, 3})));
        },
        "CurvesPrimitiveEvaluator::Result : PrimitiveVariable does not contain FloatVectorData");
    // None of these covers curve 1 at this position: there is no value for vertex 3, no value for
    // the second curve, and the last index, 4, points past 4 values.
    const PrimitiveVariable misfits[] = {
        PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 1, 2})),
        PrimitiveVariable(PrimitiveVariable::Uniform, floats({0})),
        PrimitiveVariable(PrimitiveVariable::Varying, floats({0, 1, 2, 3}), ints({0, 1, 2, 4})),
    };
    for (const PrimitiveVariable& v : misfits)
    {
        expectMessage<InvalidArgumentException>(
            [&] { result->floatPrimVar(v); },
            "CurvesPrimitiveEvaluator::Result : PrimitiveVariable has no value at the result's position");
    }
}

TEST(CurvesPrimitiveEvaluatorTest, UnsupportedQueries)
{
    CurvesPrimitiveEvaluatorPtr evaluator = new CurvesPrimitiveEvaluator(curves({2}, {V3f(0), V3f(1, 0, 0)}));
    PrimitiveEvaluator::ResultPtr result = evaluator->createResult();
    PrimitiveEvaluator::ResultVector results;
    float distance;
    // The expected text is the full signature of the throwing function, so renaming it, changing
    // its parameters or moving its namespace changes the message. The signedDistance case names
    // Result::normal(), because that is where its exception comes from.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { result->normal(); },
         "virtual Imath_2_4::V3f ZedraScene::CurvesPrimitiveEvaluator::Result::normal() const"},
        {[&] { result->uTangent(); },
         "virtual Imath_2_4::V3f ZedraScene::CurvesPrimitiveEvaluator::Result::uTangent() const"},
        {[&] { evaluator->surfaceArea(); },
         "virtual float ZedraScene::CurvesPrimitiveEvaluator::surfaceArea() const"},
        {[&] { evaluator->volume(); }, "virtual float ZedraScene::CurvesPrimitiveEvaluator::volume() const"},
        {[&] { evaluator->centerOfGravity(); },
         "virtual Imath_2_4::V3f ZedraScene::CurvesPrimitiveEvaluator::centerOfGravity() const"},
        {[&] { evaluator->intersectionPoint(V3f(0), V3f(1), result.get()); },
         "virtual bool ZedraScene::CurvesPrimitiveEvaluator::intersectionPoint(const V3f&, const V3f&, "
         "ZedraScene::PrimitiveEvaluator::Result*, float) const"},
        {[&] { evaluator->intersectionPoints(V3f(0), V3f(1), results); },
         "virtual int ZedraScene::CurvesPrimitiveEvaluator::intersectionPoints(const V3f&, const V3f&, "
         "std::vector<boost::intrusive_ptr<ZedraScene::PrimitiveEvaluator::Result> >&, float) const"},
        {[&] { evaluator->signedDistance(V3f(1), distance, result.get()); },
         "virtual Imath_2_4::V3f ZedraScene::CurvesPrimitiveEvaluator::Result::normal() const"},
    };
    for (const auto& [call, message] : cases)
    {
        expectMessage<NotImplementedException>(call, message);
    }
    EXPECT_NO_THROW(evaluator->validateResult(result.get()));
    expectMessage<InvalidArgumentException>([&] { evaluator->validateResult(nullptr); },
                                            "CurvesPrimitiveEvaluator: Invalid result type");

    // The general create() picks the evaluator from the type of the primitive, here through the
    // registry and not by naming the curves class.
    PrimitiveEvaluatorPtr created = PrimitiveEvaluator::create(curves({2}, {V3f(0), V3f(1, 0, 0)}));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->typeId(), Zedra::TypeId(108062));
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(Zedra::TypeId(108062)), Zedra::TypeId(108042));
    // Given a primitive of another type, this create() returns null and does not throw.
    EXPECT_FALSE(CurvesPrimitiveEvaluator::create(new PointsPrimitive(1)));
}

TEST(CurvesPrimitiveEvaluatorTest, LinearCurveLength)
{
    CurvesPrimitiveEvaluator open(
        curves({5}, {V3f(0), V3f(1, 0, 0), V3f(1, 2, 0), V3f(4, 2, 0), V3f(4, 2, 4)}));
    // The sides measure 1, 2, 3 and 4. Each covers a quarter of v whatever its length, so 0.25 to
    // 0.5 is exactly the second side.
    EXPECT_EQ(open.curveLength(0, 0, 1), 10.0f);
    EXPECT_EQ(open.curveLength(0, 0.25f, 0.5f), 2.0f);
    // Scaled by 4 segments, the range is 0.4 to 1.2: 0.6 of the first side and 0.2 of the second,
    // or 0.6 + 0.4 = 1.
    EXPECT_NEAR(open.curveLength(0, 0.1f, 0.3f), 0.6f * 1 + 0.2f * 2, 1e-6f);
    // Empty, reversed, out-of-range and not-a-number ranges measure 0 and do not throw.
    // Comparisons with a not-a-number value are false, so a check written only as "end <= start"
    // would let it through.
    for (const auto& [start, end] :
         {std::make_pair(0.5f, 0.5f), std::make_pair(0.6f, 0.4f), std::make_pair(0.0f, 1.5f),
          std::make_pair(-0.1f, 0.5f), std::make_pair(std::numeric_limits<float>::quiet_NaN(), 0.5f),
          std::make_pair(0.0f, std::numeric_limits<float>::quiet_NaN())})
    {
        EXPECT_EQ(open.curveLength(0, start, end), 0.0f) << start << " " << end;
    }
    EXPECT_EQ(open.curveLength(1, 0, 1), 0.0f);
    // Ends a rounding step apart on a segment boundary: a tiny length, found in one step.
    const float tiny = open.curveLength(0, 0.5f, std::nextafter(0.5f, 1.0f));
    EXPECT_GT(tiny, 0.0f);
    EXPECT_LT(tiny, 1e-5f);

    // With 6 segments these two neighbouring floats both scale to exactly 5: the ends fall on one
    // segment boundary, which must neither wrap the segment count nor loop.
    const float vStart = 0.833333313f, vEnd = 0.833333373f;
    // Confirms the premise of the case, that both products round to the same float.
    ASSERT_EQ(vStart * 6.0f, vEnd * 6.0f);
    std::vector<V3f> seven;
    // Nine points in a row: the linear curve uses the first 7 and the B-spline all 9, which gives
    // 6 segments in both.
    for (int i = 0; i < 9; ++i)
    {
        seven.emplace_back(float(i), 0.0f, 0.0f);
    }
    CurvesPrimitiveEvaluator sixLinear(curves({7}, std::vector<V3f>(seven.begin(), seven.begin() + 7)));
    EXPECT_EQ(sixLinear.curveLength(0, vStart, vEnd), 0.0f);
    CurvesPrimitiveEvaluator sixCubic(curves({9}, seven, CubicBasisf::bSpline()));
    EXPECT_LT(sixCubic.curveLength(0, vStart, vEnd), 1e-5f);

    CurvesPrimitiveEvaluator periodic(
        curves({4}, {V3f(0), V3f(1, 0, 0), V3f(1, 1, 0), V3f(0, 1, 0)}, CubicBasisf::linear(), true));
    EXPECT_EQ(periodic.curveLength(0, 0, 1), 4.0f);
    // 0.875 scales to 3.5, so half of the closing side from vertex 3 to vertex 0 is left.
    EXPECT_NEAR(periodic.curveLength(0, 0.875f, 1), 0.5f, 1e-6f);
}

// The length of a fine polyline through the curve.
float polylineLength(const CurvesPrimitiveEvaluator& evaluator, unsigned curve, float start, float end)
{
    // Sums the chords between 20001 evenly spaced points. Both ends must lie in range, since the
    // return value of pointAtV is not looked at and a failed call would leave the previous point.
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    const int steps = 20000;
    float length = 0.0f;
    evaluator.pointAtV(curve, start, result.get());
    V3f previous = result->point();
    for (int i = 1; i <= steps; ++i)
    {
        // The min keeps a last parameter that rounds just above 1 inside the range. Without it the
        // query would fail and the final chord would be lost.
        evaluator.pointAtV(curve, std::min(1.0f, start + (end - start) * float(i) / steps), result.get());
        length += (result->point() - previous).length();
        previous = result->point();
    }
    return length;
}

TEST(CurvesPrimitiveEvaluatorTest, CubicCurveLength)
{
    const std::vector<V3f> p = {V3f(0), V3f(1, 2, 0), V3f(3, 2, 1), V3f(4, 0, 1), V3f(6, 1, 0), V3f(7, 3, 2)};
    CurvesPrimitiveEvaluator oneSegment(curves({4}, {p[0], p[1], p[2], p[3]}, CubicBasisf::bezier()));
    PrimitiveEvaluator::ResultPtr result = oneSegment.createResult();
    // Over one full cubic segment, curveLength must agree with the sum of 10 chords at equal steps
    // of v, which this loop rebuilds by hand.
    float chords = 0.0f;
    V3f previous = p[0];
    for (int i = 1; i <= 10; ++i)
    {
        oneSegment.pointAtV(0, float(i) * 0.1f, result.get());
        chords += (result->point() - previous).length();
        previous = result->point();
    }
    EXPECT_NEAR(oneSegment.curveLength(0, 0, 1), chords, 1e-5f);
    // Chords cut corners, so the coarse sum cannot exceed the finer one whose 20000 steps include
    // the same 10 points. The factor only allows for rounding.
    EXPECT_LE(oneSegment.curveLength(0, 0, 1), polylineLength(oneSegment, 0, 0, 1) * (1 + 1e-5f));
    // With 0 as the fourth argument, the integral is exactly 0 and not the outcome of a division
    // by zero.
    EXPECT_EQ(oneSegment.integrateCurve(0, 0, 1, 0, *curvesResult(result)), 0.0f);

    for (bool periodic : {false, true})
    {
        // Six Catmull-Rom vertices make 3 open or 6 periodic segments. The short range 0.3 to 0.35
        // crosses a segment boundary in both: 0.9 to 1.05 and 1.8 to 2.1.
        CurvesPrimitiveEvaluator evaluator(curves({6}, p, CubicBasisf::catmullRom(), periodic));
        for (const auto& [start, end] :
             {std::make_pair(0.0f, 1.0f), std::make_pair(0.1f, 0.8f), std::make_pair(0.3f, 0.35f)})
        {
            const float expected = polylineLength(evaluator, 0, start, end);
            EXPECT_NEAR(evaluator.curveLength(0, start, end), expected, 0.01f * expected)
                << periodic << " " << start << " " << end;
        }
    }
}

TEST(CurvesPrimitiveEvaluatorTest, ClosestPoint)
{
    CurvesPrimitiveEvaluator open(curves({3}, {V3f(0), V3f(2, 0, 0), V3f(2, 2, 0)}));
    PrimitiveEvaluator::ResultPtr result = open.createResult();
    // The nearest point on the endless line through the first side would be at x = -3, so the
    // answer has to be clamped to the start of the curve.
    ASSERT_TRUE(open.closestPoint(V3f(-3, 0.5f, 0), result.get()));
    EXPECT_EQ(result->uv(), V2f(0, 0));
    EXPECT_EQ(result->point(), V3f(0));
    // Closest to the middle of the second side, so v = (1 + 0.5) / 2 = 0.75.
    ASSERT_TRUE(open.closestPoint(V3f(2.5f, 1, 0), result.get()));
    EXPECT_NEAR(result->uv().y, 0.75f, 1e-6f);
    // A position that is not a number finds nothing and leaves the result as it was.
    EXPECT_FALSE(open.closestPoint(V3f(std::numeric_limits<float>::quiet_NaN()), result.get()));
    EXPECT_NEAR(result->uv().y, 0.75f, 1e-6f);

    CurvesPrimitiveEvaluator periodic(
        curves({4}, {V3f(0), V3f(1, 0, 0), V3f(1, 1, 0), V3f(0, 1, 0)}, CubicBasisf::linear(), true));
    result = periodic.createResult();
    // Nearest to the closing side, which covers v from 0.75 to 1. An evaluator that ignored this
    // side would answer with a corner.
    ASSERT_TRUE(periodic.closestPoint(V3f(-0.5f, 0.5f, 0), result.get()));
    EXPECT_GE(result->uv().y, 0.75f);
    EXPECT_LE(result->uv().y, 1.0f);
    expectNear(result->point(), V3f(0, 0.5f, 0));

    // Cubic curves: the exact curve point at the v found, near the true nearest point.
    std::mt19937 random(31);
    std::uniform_real_distribution<float> coordinate(-2.0f, 8.0f);
    std::vector<V3f> p;
    for (int i = 0; i < 12; ++i)
    {
        p.emplace_back(coordinate(random), coordinate(random), coordinate(random));
    }
    CurvesPrimitiveEvaluator cubic(curves({6, 6}, p, CubicBasisf::bSpline()));
    PrimitiveEvaluator::ResultPtr sample = cubic.createResult();
    result = cubic.createResult();
    for (int q = 0; q < 50; ++q)
    {
        const V3f point(coordinate(random), coordinate(random), coordinate(random));
        ASSERT_TRUE(cubic.closestPoint(point, result.get()));
        const float found = (result->point() - point).length();
        // Evaluating again at the reported curve and v must give the very same point, so the
        // stored v has to be the one the point was computed from.
        ASSERT_TRUE(cubic.pointAtV(curvesResult(result)->curveIndex(), result->uv().y, sample.get()));
        EXPECT_EQ(sample->point(), result->point());
        // Brute force over 2001 samples on both curves. The bound is one-sided with slack, since
        // the search on a cubic curve may settle slightly off the true minimum, while finding
        // something closer than the samples is fine.
        float best = std::numeric_limits<float>::max();
        for (unsigned c = 0; c < 2; ++c)
        {
            for (int i = 0; i <= 2000; ++i)
            {
                cubic.pointAtV(c, float(i) / 2000, sample.get());
                best = std::min(best, (sample->point() - point).length());
            }
        }
        EXPECT_LT(found, best + 0.05f);
    }
}

TEST(CurvesPrimitiveEvaluatorTest, ConcurrentFirstClosestPoints)
{
    std::vector<V3f> p;
    std::vector<int> counts;
    // 200 short curves parallel to x, one unit apart in y, so that the right answer to each query
    // is plain.
    for (int c = 0; c < 200; ++c)
    {
        counts.push_back(4);
        for (int i = 0; i < 4; ++i)
        {
            p.emplace_back(float(i), float(c), 0.0f);
        }
    }
    // The evaluator has answered no query before the threads start, so anything it prepares on
    // first use is prepared while they compete for it.
    CurvesPrimitiveEvaluatorPtr evaluator =
        new CurvesPrimitiveEvaluator(curves(counts, p, CubicBasisf::bSpline()));
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the vector is read after the joins, so no lock
    // is needed.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                PrimitiveEvaluator::ResultPtr result = evaluator->createResult();
                // Thread t takes curves t, t + 8, t + 16 and so on, so the threads share no curve.
                // The query lies 0.1 from curve c and about 1 from its neighbours.
                for (int c = t; c < 200; c += 8)
                {
                    if (!evaluator->closestPoint(V3f(1.5f, float(c), 0.1f), result.get()) ||
                        curvesResult(result)->curveIndex() != unsigned(c))
                    {
                        ++failures[t];
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

} // namespace
