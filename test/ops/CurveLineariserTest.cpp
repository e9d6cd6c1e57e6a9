/*
 * Checks how CurveLineariser replaces cubic curves with linear ones sampled at even parameter
 * steps. The behaviour tests take a bool that says whether the operator works on a copy, so each
 * runs both ways and must give the same result. They build curves on a straight line, where the
 * expected positions can be worked out by hand, run the operator through one helper and compare
 * counts, values and warnings. Because the input may be edited in place, a test that needs its
 * former state copies it first.
 */
#include "ZedraScene/CurveLineariser.h"

#include "support/SceneTestSupport.h"

#include "Zedra/CompoundParameter.h"
#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

/// Curves whose control points lie evenly along +x, one unit apart, curve c starting at x = 10 c:
/// B-spline and Catmull-Rom curves through them are the straight line x = first + 1 + t per segment.
CurvesPrimitivePtr straightCurves(std::vector<int> counts, const CubicBasisf& basis, bool periodic = false)
{
    V3fVectorDataPtr p = new V3fVectorData;
    for (size_t c = 0; c < counts.size(); ++c)
    {
        for (int i = 0; i < counts[c]; ++i)
        {
            p->writable().emplace_back(10.0f * float(c) + float(i), 0.0f, 0.0f);
        }
    }
    // counts is moved only here, after the loops above have finished reading it.
    return new CurvesPrimitive(ints(std::move(counts)), basis, periodic, p);
}

// With copy false the operator may change the curves passed in, so a caller must not count on them
// staying as they were.
CurvesPrimitivePtr linearise(CurvesPrimitive* curves, float verticesPerSegment, bool copy)
{
    CurveLineariserPtr op = new CurveLineariser();
    op->copyParameter()->setTypedValue(copy);
    op->inputParameter()->setValue(curves);
    op->verticesPerSegmentParameter()->setNumericValue(verticesPerSegment);
    return runTimeCast<CurvesPrimitive>(op->operate());
}

// The reference points into data held by the primitive, so the primitive must stay alive while it
// is used. Callers keep the result in a named pointer for this reason.
template <typename D>
const std::vector<typename D::ValueType::value_type>& values(const Primitive* primitive,
                                                             const std::string& name)
{
    return runTimeCast<const D>(primitive->variables.at(name).data.get())->readable();
}

// The parameter is the copy flag, read with GetParam() and handed to linearise.
class CurveLineariserTest : public ::testing::TestWithParam<bool>
{
};

} // namespace

TEST(CurveLineariserTypeTest, RegistersAsCurvesOperator)
{
    CurveLineariserPtr op = new CurveLineariser();
    EXPECT_EQ(op->typeId(), Zedra::TypeId(108064));
    EXPECT_STREQ(op->typeName(), "CurveLineariser");
    EXPECT_TRUE(op->isInstanceOf(Zedra::TypeId(108063)));
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(Zedra::TypeId(108064)), Zedra::TypeId(108063));
    const FloatParameter* parameter = op->verticesPerSegmentParameter();
    ASSERT_TRUE(parameter);
    EXPECT_EQ(parameter->getNumericValue(), 10.0f);
    // Zero is allowed as a rate; the count rule then falls back to its minimum.
    EXPECT_EQ(parameter->minValue(), 0.0f);
    EXPECT_EQ(parameter->maxValue(), FLT_MAX);
}

// A curve gets segments * verticesPerSegment vertices, cut down to a whole number, but at least 2
// when open and 3 when periodic. Each curve is counted separately.
TEST_P(CurveLineariserTest, VertexCountsFollowTheCountRule)
{
    struct Case
    {
        const char* name;
        std::vector<int> counts;
        bool periodic;
        float verticesPerSegment;
        std::vector<int> expected;
    };
    // For the last case, open B-splines of 4, 6 and 5 vertices have 1, 3 and 2 segments. At 1.5
    // per segment that is 1.5, 4.5 and 3, cut to 1, 4 and 3, and the first is raised to the
    // minimum of 2.
    const std::vector<Case> cases = {
        {"one segment, default", {4}, false, 10.0f, {10}},
        {"periodic, 4 segments", {4}, true, 2.5f, {10}},
        {"zero, open", {4, 5}, false, 0.0f, {2, 2}},
        {"zero, periodic", {4, 5}, true, 0.0f, {3, 3}},
        {"exactly 3", {4}, false, 3.0f, {3}},
        {"just below 3", {4}, false, std::nextafter(3.0f, 0.0f), {2}},
        {"segments times rate", {4, 6, 5}, false, 1.5f, {2, 4, 3}},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        CurvesPrimitivePtr curves =
            straightCurves(testCase.counts, CubicBasisf::bSpline(), testCase.periodic);
        CurvesPrimitivePtr result = linearise(curves.get(), testCase.verticesPerSegment, GetParam());
        EXPECT_EQ(result->verticesPerCurve()->readable(), testCase.expected);
        EXPECT_EQ(result->basis(), CubicBasisf::linear());
        EXPECT_EQ(result->periodic(), testCase.periodic);
        // Valid variables show that P was resized to fit the new counts.
        EXPECT_TRUE(result->arePrimitiveVariablesValid());
    }
}

TEST_P(CurveLineariserTest, SamplesVariablesAtEvenSteps)
{
    // One open Catmull-Rom segment along x from 1 to 2: the default gives 10 vertices at v = k / 9.
    CurvesPrimitivePtr curves = straightCurves({4}, CubicBasisf::catmullRom());
    // A Varying variable has one value per segment end, so one open segment takes 2 values where a
    // Vertex variable takes 4.
    curves->variables["w"] = PrimitiveVariable(PrimitiveVariable::Varying, floats({2, 4}));
    curves->variables["id"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({0, 10, 20, 30}));
    curves->variables["u"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({7}));
    curves->variables["c"] = PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(5));
    curves->variables["Cs"] = PrimitiveVariable(
        PrimitiveVariable::Varying, new Color3fVectorData({Imath::Color3f(0), Imath::Color3f(1)}));
    // Indexed: expanded to 1, 1, 3, 3 first, sampled, and returned without indices.
    curves->variables["x"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 3}), ints({0, 0, 1, 1}));
    static_cast<V3fVectorData*>(curves->variables["P"].data.get())->setInterpretation(GeometricData::Point);

    CurvesPrimitivePtr result = linearise(curves.get(), 10.0f, GetParam());
    ASSERT_EQ(result->verticesPerCurve()->readable(), std::vector<int>{10});
    EXPECT_TRUE(result->arePrimitiveVariablesValid());
    const std::vector<Imath::V3f>& p = values<V3fVectorData>(result.get(), "P");
    const std::vector<float>& w = values<FloatVectorData>(result.get(), "w");
    const std::vector<int>& id = values<IntVectorData>(result.get(), "id");
    ASSERT_EQ(p.size(), 10u);
    ASSERT_EQ(w.size(), 10u);
    for (int k = 0; k < 10; ++k)
    {
        SCOPED_TRACE(k);
        // The last vertex lies exactly at the end of the curve, so 10 vertices leave 9 steps. The
        // clamp keeps rounding from pushing v above 1.
        const float v = std::min(float(k) * (1.0f / 9.0f), 1.0f);
        // A Catmull-Rom segment runs from its second control point to its third, here from x = 1
        // to x = 2.
        EXPECT_NEAR(p[k].x, 1.0f + v, 1e-5f);
        EXPECT_NEAR(w[k], 2.0f + 2.0f * v, 1e-5f);
        // Catmull-Rom reproduces the straight ramp 10 + 10 v, truncated toward zero.
        EXPECT_GE(id[k], int(std::floor(10.0f + 10.0f * v - 1e-3f)));
        EXPECT_LE(id[k], int(10.0f + 10.0f * v + 1e-3f));
    }
    EXPECT_EQ(p.front(), Imath::V3f(1, 0, 0));
    EXPECT_NEAR(p.back().x, 2.0f, 1e-6f);
    EXPECT_EQ(id.front(), 10);
    EXPECT_EQ(id.back(), 20);
    EXPECT_EQ(runTimeCast<const V3fVectorData>(result->variables.at("P").data.get())->getInterpretation(),
              GeometricData::Point);
    EXPECT_FALSE(result->variables.at("x").indices);
    EXPECT_EQ(values<FloatVectorData>(result.get(), "x").size(), 10u);
    EXPECT_EQ(values<FloatVectorData>(result.get(), "u"), std::vector<float>{7});
    EXPECT_EQ(runTimeCast<const FloatData>(result->variables.at("c").data.get())->readable(), 5.0f);
    EXPECT_EQ(values<Color3fVectorData>(result.get(), "Cs").size(), 10u);
    // When a copy was asked for, the source must still be cubic with its 4 control points.
    if (GetParam())
    {
        EXPECT_EQ(curves->basis(), CubicBasisf::catmullRom());
        EXPECT_EQ(values<V3fVectorData>(curves.get(), "P").size(), 4u);
    }
}

// A periodic curve steps by 1 / n and not 1 / (n - 1), because the curve closes by itself and a
// vertex at v = 1 would repeat the first.
TEST_P(CurveLineariserTest, PeriodicCurvesCloseOntoTheStart)
{
    // A periodic B-spline of 4 segments at 2.5 per segment: 10 vertices at v = k / 10.
    CurvesPrimitivePtr curves = straightCurves({4}, CubicBasisf::bSpline(), true);
    // A closed curve has no separate end value, so 4 segments take 4 Varying values and not 5.
    curves->variables["s"] = PrimitiveVariable(PrimitiveVariable::Varying, floats({0, 1, 2, 3}));
    CurvesPrimitivePtr result = linearise(curves.get(), 2.5f, GetParam());
    ASSERT_EQ(result->verticesPerCurve()->readable(), std::vector<int>{10});
    const std::vector<float>& s = values<FloatVectorData>(result.get(), "s");
    ASSERT_EQ(s.size(), 10u);
    // Segment ends 0 1 2 3 and back to 0: v = 0.1 lies 0.4 of the way along the first segment.
    EXPECT_FLOAT_EQ(s[0], 0.0f);
    // v = 0.1 over 4 segments is 0.4 of a segment, which gives 0.4 between 0 and 1. Likewise v =
    // 0.9 is 3.6 segments, and 3 * (1 - 0.6) = 1.2.
    EXPECT_NEAR(s[1], 0.4f, 1e-6f);
    EXPECT_NEAR(s[9], 1.2f, 1e-5f); // v = 0.9: 0.6 of the way from 3 back to 0
}

TEST_P(CurveLineariserTest, LeavesLinearCurvesAndUnsupportedVariablesAlone)
{
    auto handler = std::make_shared<CapturingMessageHandler>();
    MessageHandler::Scope scope(handler);

    CurvesPrimitivePtr linear = straightCurves({3}, CubicBasisf::linear());
    // V2f data cannot be sampled, yet no warning is expected, since curves that are already linear
    // come back unchanged.
    linear->variables["uv"] = PrimitiveVariable(PrimitiveVariable::Vertex,
                                                new V2fVectorData(std::vector<Imath::V2f>(3, Imath::V2f(1))));
    const CurvesPrimitivePtr before = linear->copy();
    EXPECT_TRUE(linearise(linear.get(), 4.0f, GetParam())->isEqualTo(before.get()));
    EXPECT_EQ(handler->messages().size(), 0u);

    CurvesPrimitivePtr cubic = straightCurves({4}, CubicBasisf::bSpline());
    cubic->variables["uv"] = PrimitiveVariable(PrimitiveVariable::Vertex,
                                               new V2fVectorData(std::vector<Imath::V2f>(4, Imath::V2f(1))));
    CurvesPrimitivePtr result = linearise(cubic.get(), 3.0f, GetParam());
    // The handler has collected messages since the start of the test, so a total of 1 means that
    // the linear case added none.
    ASSERT_EQ(handler->messages().size(), 1u);
    EXPECT_EQ(handler->messages()[0].level, MessageHandler::Warning);
    EXPECT_EQ(handler->messages()[0].context, "CurveLineariser::modifyTypedPrimitive");
    EXPECT_EQ(handler->messages()[0].message,
              "Ignoring primitive variable \"uv\" with unsupported type \"V2fVectorData\"");
    // The skipped variable keeps its 4 values while the curve now has 1 * 3 = 3 vertices, which is
    // why the variables are no longer valid as a set.
    EXPECT_EQ(values<V2fVectorData>(result.get(), "uv").size(), 4u);
    EXPECT_FALSE(result->arePrimitiveVariablesValid());

    // No curves: the basis still becomes linear and sampled variables are emptied.
    CurvesPrimitivePtr empty = new CurvesPrimitive(ints({}), CubicBasisf::bSpline());
    empty->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData);
    result = linearise(empty.get(), 10.0f, GetParam());
    EXPECT_EQ(result->basis(), CubicBasisf::linear());
    EXPECT_EQ(result->numCurves(), 0u);
}

TEST_P(CurveLineariserTest, RefusalsLeaveTheCurvesAsTheyWere)
{
    CurvesPrimitivePtr noP = new CurvesPrimitive(ints({4}), CubicBasisf::bSpline());
    noP->variables["w"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2, 3, 4}));
    CurvesPrimitivePtr shortVariable = straightCurves({4, 4}, CubicBasisf::bSpline());
    // Two curves of one open segment each need 2 * 2 = 4 Varying values.
    shortVariable->variables["w"] = PrimitiveVariable(PrimitiveVariable::Varying, floats({1, 2, 3}));
    CurvesPrimitivePtr many = straightCurves({4, 4}, CubicBasisf::bSpline());
    struct Case
    {
        const char* name;
        CurvesPrimitivePtr curves;
        float verticesPerSegment;
        std::string message;
    };
    // The largest int is 2147483647. At 3e9 per segment the first curve alone passes it; at 1.5e9
    // each curve fits, but the two together make 3e9 and do not.
    const std::vector<Case> cases = {
        {"no P", noP, 10.0f, "No PrimitiveVariable named P on CurvesPrimitive."},
        {"short", shortVariable, 10.0f,
         "CurveLineariser: Primitive variable \"w\" holds 3 values where 4 are needed."},
        {"one curve too long", many, 3e9f,
         "CurveLineariser : Curve 0 would get more vertices than an int can count."},
        {"too many in all", many, 1.5e9f,
         "CurveLineariser : The curves would get more vertices than an int can count."},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        // Two cases share the same curves, so each case compares against a copy taken just before
        // its own run.
        const CurvesPrimitivePtr before = testCase.curves->copy();
        expectMessage<InvalidArgumentException>(
            [&] { linearise(testCase.curves.get(), testCase.verticesPerSegment, GetParam()); },
            testCase.message);
        // This matters most without the copy flag: a check that came after the first edit would
        // leave the caller's curves half changed.
        EXPECT_TRUE(testCase.curves->isEqualTo(before.get()));
    }
}

INSTANTIATE_TEST_SUITE_P(CopyInput, CurveLineariserTest, ::testing::Bool());
