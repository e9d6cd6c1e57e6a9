/*
 * Checks how CurveTangentsOp stores a unit tangent for each vertex under a chosen variable name.
 * The behaviour tests run both on a copy of the input and in place, through a helper that sets the
 * parameters and returns the resulting curves. Expected tangents come from straight lines or from
 * the B-spline derivative worked out by hand. Other tests cover the element type of the result and
 * the inputs that are refused.
 */
#include "ZedraScene/CurveTangentsOp.h"

#include "ZedraScene/CurvesPrimitiveEvaluator.h"

#include "support/SceneTestSupport.h"

#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

CurvesPrimitivePtr tangents(CurvesPrimitive* curves, bool copy, const std::string& name = "vTangent")
{
    CurveTangentsOpPtr op = new CurveTangentsOp();
    op->copyParameter()->setTypedValue(copy);
    op->inputParameter()->setValue(curves);
    op->vTangentPrimVarNameParameter()->setTypedValue(name);
    return runTimeCast<CurvesPrimitive>(op->operate());
}

// A variable of another type is reported as a test failure, and an empty list is returned so that
// the comparison after it can still run. The list is static because the function returns a
// reference.
template <typename D>
const std::vector<typename D::ValueType::value_type>& values(const Primitive* primitive,
                                                             const std::string& name)
{
    const D* data = runTimeCast<const D>(primitive->variables.at(name).data.get());
    EXPECT_TRUE(data) << name;
    static const std::vector<typename D::ValueType::value_type> none;
    return data ? data->readable() : none;
}

class CurveTangentsOpTest : public ::testing::TestWithParam<bool>
{
};

} // namespace

TEST(CurveTangentsOpTypeTest, RegistersAsCurvesOperator)
{
    CurveTangentsOpPtr op = new CurveTangentsOp();
    EXPECT_EQ(op->typeId(), Zedra::TypeId(108065));
    EXPECT_STREQ(op->typeName(), "CurveTangentsOp");
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(Zedra::TypeId(108065)), Zedra::TypeId(108063));
    EXPECT_EQ(op->vTangentPrimVarNameParameter()->getTypedValue(), "vTangent");
}

TEST_P(CurveTangentsOpTest, StraightCurvesHaveConstantTangents)
{
    // The segments are 2, 3 and 2 units long, so tangents of length 1 show that the result is
    // normalised.
    CurvesPrimitivePtr curves =
        new CurvesPrimitive(ints({3, 2}), CubicBasisf::linear(), false,
                            new V3fVectorData({Imath::V3f(0), Imath::V3f(2, 0, 0), Imath::V3f(5, 0, 0),
                                               Imath::V3f(0, 1, 0), Imath::V3f(0, 3, 0)}));
    // A variable with the target name already exists, with other data, another interpolation and
    // indices. It must be replaced as a whole, since leftover indices would misread the new
    // values.
    curves->variables["vTangent"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({1}), ints({0, 0}));
    CurvesPrimitivePtr result = tangents(curves.get(), GetParam());
    const PrimitiveVariable& t = result->variables.at("vTangent");
    EXPECT_EQ(t.interpolation, PrimitiveVariable::Vertex);
    EXPECT_FALSE(t.indices);
    EXPECT_EQ(values<V3fVectorData>(result.get(), "vTangent"),
              (std::vector<Imath::V3f>{Imath::V3f(1, 0, 0), Imath::V3f(1, 0, 0), Imath::V3f(1, 0, 0),
                                       Imath::V3f(0, 1, 0), Imath::V3f(0, 1, 0)}));
    EXPECT_TRUE(result->arePrimitiveVariablesValid());
}

// Vertex i of n is sampled at v = i / n, so the last vertex gives the tangent at 0.75 and not the
// one at the end of the curve. With a single segment, v is also the position within the segment.
TEST_P(CurveTangentsOpTest, SamplesVertexIAtIOverN)
{
    // One open B-spline segment: the four vertices sample v = 0, 0.25, 0.5 and 0.75, never 1.
    V3fVectorDataPtr p = new V3fVectorData(
        {Imath::V3f(0, 0, 0), Imath::V3f(1, 2, 0), Imath::V3f(2, -1, 1), Imath::V3f(4, 0, 3)});
    CurvesPrimitivePtr curves = new CurvesPrimitive(ints({4}), CubicBasisf::bSpline(), false, p);
    CurvesPrimitivePtr result = tangents(curves.get(), GetParam());
    const std::vector<Imath::V3f>& t = values<V3fVectorData>(result.get(), "vTangent");
    ASSERT_EQ(t.size(), 4u);

    // The B-spline derivative weights at t: (-(1-t)^2, 3t^2 - 4t, -3t^2 + 2t + 1, t^2) / 2.
    const std::vector<Imath::V3f>& c = p->readable();
    const float vs[] = {0.0f, 0.25f, 0.5f, 0.75f};
    for (int i = 0; i < 4; ++i)
    {
        const float s = vs[i];
        // The common factor of one half is left out, because normalising removes it anyway.
        const Imath::V3f d = c[0] * (-(1 - s) * (1 - s)) + c[1] * (3 * s * s - 4 * s) +
                             c[2] * (-3 * s * s + 2 * s + 1) + c[3] * (s * s);
        EXPECT_TRUE(t[i].equalWithAbsError(d.normalized(), 1e-5f)) << i;
    }

    // Coincident control points have no direction.
    CurvesPrimitivePtr still =
        new CurvesPrimitive(ints({4}), CubicBasisf::bSpline(), false,
                            new V3fVectorData(std::vector<Imath::V3f>(4, Imath::V3f(1))));
    EXPECT_EQ(values<V3fVectorData>(tangents(still.get(), GetParam()).get(), "vTangent"),
              std::vector<Imath::V3f>(4, Imath::V3f(0)));
}

TEST_P(CurveTangentsOpTest, KeepsTheElementTypeOfP)
{
    // The tangent of (1, 1, 0) is about (0.707, 0.707, 0), and each part truncates to 0. The
    // tangent of (0, 0, -4) is exactly (0, 0, -1) and is kept.
    CurvesPrimitivePtr ints3 = new CurvesPrimitive(ints({2, 2}));
    ints3->variables["P"] = PrimitiveVariable(
        PrimitiveVariable::Vertex,
        new V3iVectorData({Imath::V3i(0), Imath::V3i(0, 0, -4), Imath::V3i(0), Imath::V3i(1, 1, 0)}));
    CurvesPrimitivePtr result = tangents(ints3.get(), GetParam());
    // Along an axis the unit tangent survives truncation; a diagonal one becomes 0.
    EXPECT_EQ(
        values<V3iVectorData>(result.get(), "vTangent"),
        (std::vector<Imath::V3i>{Imath::V3i(0, 0, -1), Imath::V3i(0, 0, -1), Imath::V3i(0), Imath::V3i(0)}));

    CurvesPrimitivePtr doubles = new CurvesPrimitive(ints({2}));
    doubles->variables["P"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new V3dVectorData({Imath::V3d(0), Imath::V3d(0, 3, 0)}));
    // Naming P as the target replaces the positions with the tangents, so these have to be
    // computed from the old positions first. The default name must then not appear.
    result = tangents(doubles.get(), GetParam(), "P");
    EXPECT_EQ(values<V3dVectorData>(result.get(), "P"), std::vector<Imath::V3d>(2, Imath::V3d(0, 1, 0)));
    EXPECT_EQ(result->variables.count("vTangent"), 0u);
}

TEST_P(CurveTangentsOpTest, RefusalsLeaveTheCurvesAsTheyWere)
{
    // Returns new curves on each call, so a change made to one input does not reach another.
    const auto linearCurve = []
    {
        return CurvesPrimitivePtr(new CurvesPrimitive(ints({2}), CubicBasisf::linear(), false,
                                                      new V3fVectorData({Imath::V3f(0), Imath::V3f(1)})));
    };
    CurvesPrimitivePtr invalid = linearCurve();
    // One curve takes one Uniform value, so two make the primitive invalid before its P is looked
    // at.
    invalid->variables["u"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({1, 2}));
    CurvesPrimitivePtr varyingP = new CurvesPrimitive(ints({2}));
    // P has a suitable type here; it is refused for its interpolation alone.
    varyingP->variables["P"] =
        PrimitiveVariable(PrimitiveVariable::Varying, new V3fVectorData({Imath::V3f(0), Imath::V3f(1)}));
    CurvesPrimitivePtr noP = new CurvesPrimitive(ints({2}));
    CurvesPrimitivePtr v2P = new CurvesPrimitive(ints({2}));
    v2P->variables["P"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new V2fVectorData({Imath::V2f(0), Imath::V2f(1)}));
    struct Case
    {
        const char* name;
        CurvesPrimitivePtr curves;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"invalid", invalid, "CurveTangentsOp : CurvesPrimitive variables are invalid."},
        {"varying P", varyingP, "CurveTangentsOp : CurvesPrimitive has no Vertex \"P\" primitive variable."},
        {"no P", noP, "CurveTangentsOp : CurvesPrimitive has no Vertex \"P\" primitive variable."},
        {"V2f P", v2P, "CurveTangentsOp : P primitive variable has unsupported data type \"V2fVectorData\"."},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        // Taken before the run, because without the copy flag the operator works on these very
        // curves.
        const CurvesPrimitivePtr before = testCase.curves->copy();
        expectMessage<InvalidArgumentException>([&] { tangents(testCase.curves.get(), GetParam()); },
                                                testCase.message);
        EXPECT_TRUE(testCase.curves->isEqualTo(before.get()));
    }

    // The indices 0, 1 change nothing about the order of the points, yet P is refused for having
    // indices at all. Just a part of the message is compared.
    CurvesPrimitivePtr indexedP = new CurvesPrimitive(ints({2}));
    indexedP->variables["P"] = PrimitiveVariable(
        PrimitiveVariable::Vertex, new V3fVectorData({Imath::V3f(0), Imath::V3f(1)}), ints({0, 1}));
    EXPECT_NE(
        messageOf([&] { tangents(indexedP.get(), GetParam()); }).find("can only be used for non-indexed"),
        std::string::npos);
}

// Bool() supplies false and true, so each parameterised test above runs once in place and once on
// a copy.
INSTANTIATE_TEST_SUITE_P(CopyInput, CurveTangentsOpTest, ::testing::Bool());
