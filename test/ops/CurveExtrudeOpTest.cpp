/*
 * Checks how CurveExtrudeOp turns the curves of one primitive into a group of tube-shaped patches.
 * Most tests make small curves by hand, pass them through a helper that runs a new operator, and
 * read the patch arrays back by row. Points lie ring after ring, so row r begins at index r *
 * resU. A resolution of (u, v) samples a curve v times but gives v + 2 rows of points, because the
 * first and last rings are stored twice, and the expected indices rest on that layout. The last
 * test skips the patches and checks the reference frames directly.
 */
#include "ZedraScene/CurveExtrudeOp.h"

#include "ZedraScene/Group.h"

#include "support/SceneTestSupport.h"

#include "Zedra/CompoundParameter.h"
#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/TypedData.h"

#include <Imath/ImathEuler.h>
#include <Imath/ImathMatrixAlgo.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

/// Opens up the frame builder, which the operator uses on each curve's samples.
class FrameBuilder : public CurveExtrudeOp
{
public:
    using CurveExtrudeOp::buildReferenceFrames;
};

V3fVectorDataPtr pointsOf(std::vector<Imath::V3f> p)
{
    return new V3fVectorData(std::move(p));
}

/// Open linear curves along +x, curve c from (0, c, 0) with vertices one unit apart.
CurvesPrimitivePtr linearCurves(std::vector<int> counts)
{
    // Points of all the curves go end to end into one array, which the counts then divide: {2, 3,
    // 2} gives 7 points, of which curve 1 owns indices 2 to 4.
    std::vector<Imath::V3f> p;
    for (size_t c = 0; c < counts.size(); ++c)
    {
        for (int i = 0; i < counts[c]; ++i)
        {
            p.emplace_back(float(i), float(c), 0.0f);
        }
    }
    return new CurvesPrimitive(ints(counts), CubicBasisf::linear(), false, pointsOf(p));
}

// Each call uses a new operator, so no parameter value carries over from one case to the next. The
// result comes from operate(), and a refusal reaches the caller as an exception, which
// RefusesBadInput relies on.
GroupPtr extrude(CurvesPrimitive* curves, Imath::V2i resolution = Imath::V2i(6, 30))
{
    CurveExtrudeOpPtr op = new CurveExtrudeOp();
    op->curvesParameter()->setValue(curves);
    op->parameters()->parameter<V2iParameter>("resolution")->setTypedValue(resolution);
    return runTimeCast<Group>(op->operate());
}

const PatchMeshPrimitive* child(const Group* group, size_t i)
{
    return runTimeCast<const PatchMeshPrimitive>(group->children().at(i).get());
}

// D states the data class the test expects, which tells a single value from an array: a Uniform
// variable is read back as FloatData, a Vertex one as FloatVectorData.
template <typename D> const D* variableData(const Primitive* primitive, const std::string& name)
{
    return runTimeCast<const D>(primitive->variables.at(name).data.get());
}

// Takes the mean of the resU points in one row. Offsets of evenly spaced points cancel out, so the
// mean is the ring's centre from resU 2 upward; with resU 1 it would just be the ring point. The
// row is not range-checked, so it must be below p.size() / resU.
Imath::V3f ringCentre(const std::vector<Imath::V3f>& p, size_t row, size_t resU)
{
    Imath::V3f sum(0.0f);
    for (size_t u = 0; u < resU; ++u)
    {
        sum += p[row * resU + u];
    }
    return sum / float(resU);
}

} // namespace

TEST(CurveExtrudeOpTest, RegistersAsAnOperator)
{
    CurveExtrudeOpPtr op = new CurveExtrudeOp();
    EXPECT_EQ(op->typeId(), Zedra::TypeId(108058));
    EXPECT_STREQ(op->typeName(), "CurveExtrudeOp");
    EXPECT_TRUE(op->isInstanceOf("Op"));
    EXPECT_TRUE(op->isInstanceOf("Parameterised"));
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(Zedra::TypeId(108058)), Zedra::TypeId(112));
    EXPECT_EQ(op->parameters()->parameter<V2iParameter>("resolution")->getTypedValue(), Imath::V2i(6, 30));
    // operate() has not run here, so this checks the result parameter's starting value, which is
    // already a Group.
    EXPECT_TRUE(runTimeCast<const Group>(op->resultParameter()->getValue()));
}

// Having no curves is not an error. The second primitive is also flagged periodic, which is
// refused once there is a curve to convert, yet without curves it still gives an empty group.
TEST(CurveExtrudeOpTest, EmptyCurvesGiveAnEmptyGroup)
{
    EXPECT_TRUE(extrude(new CurvesPrimitive())->children().empty());
    EXPECT_TRUE(extrude(new CurvesPrimitive(ints({}), CubicBasisf::linear(), true))->children().empty());
}

TEST(CurveExtrudeOpTest, BuildsOneTubePerCurve)
{
    // The middle curve has a different vertex count, which shows that the size of a patch follows
    // the resolution and not the number of vertices.
    CurvesPrimitivePtr curves = linearCurves({2, 3, 2});
    GroupPtr group = extrude(curves.get());
    ASSERT_EQ(group->children().size(), 3u);
    for (size_t c = 0; c < 3; ++c)
    {
        SCOPED_TRACE(c);
        const PatchMeshPrimitive* patch = child(group.get(), c);
        ASSERT_TRUE(patch);
        EXPECT_EQ(patch->uPoints(), 6u);
        // 30 samples plus one extra copy of each end ring make 32 rows, and 32 rows of 6 points
        // make the 192 points checked below.
        EXPECT_EQ(patch->vPoints(), 32u);
        // The patch closes around u by being periodic, so a ring stores no repeated seam point. A
        // repeated point would also pull the mean in ringCentre off the curve.
        EXPECT_TRUE(patch->uPeriodic());
        EXPECT_FALSE(patch->vPeriodic());
        EXPECT_EQ(patch->uBasis(), CubicBasisf::catmullRom());
        const std::vector<Imath::V3f>& p = variableData<V3fVectorData>(patch, "P")->readable();
        ASSERT_EQ(p.size(), 192u);
        for (size_t u = 0; u < 6; ++u)
        {
            // A Catmull-Rom segment runs only between its two middle control points. Storing the
            // end rings twice lets the surface begin and finish on them. The comparison is exact
            // because the two rows must be equal, not just close.
            EXPECT_EQ(p[u], p[6 + u]);
            EXPECT_EQ(p[30 * 6 + u], p[31 * 6 + u]);
        }
        // The first ring is centred on the curve's first vertex, radius 0.5 around the x axis.
        const Imath::V3f start = ringCentre(p, 0, 6);
        EXPECT_NEAR(start.x, 0.0f, 1e-6f);
        EXPECT_NEAR(start.y, float(c), 1e-6f);
        for (size_t u = 0; u < 6; ++u)
        {
            // The curves carry no width variable, so a width of 1 applies and the radius is half
            // of it.
            EXPECT_NEAR((p[u] - Imath::V3f(0, float(c), 0)).length(), 0.5f, 1e-6f);
        }
        // The last ring stops just short of the end.
        const float length = c == 1 ? 2.0f : 1.0f;
        EXPECT_NEAR(ringCentre(p, 31, 6).x, length * 0.9999999f, 1e-5f);
    }
}

TEST(CurveExtrudeOpTest, RingPointsFollowTheAngleRule)
{
    // resU 1 gives one point per ring at angle -pi: local (0, -h, 0). Along +x the first frame's
    // normal falls back to z and its binormal to -y, so the point lies at -h along z.
    CurvesPrimitivePtr curves = linearCurves({2});
    GroupPtr group = extrude(curves.get(), Imath::V2i(1, 2));
    const std::vector<Imath::V3f>& p = variableData<V3fVectorData>(child(group.get(), 0), "P")->readable();
    // One point per ring and 2 samples with doubled ends give 1 * (2 + 2) = 4 points: indices 0
    // and 1 at the start, 2 and 3 at the end.
    ASSERT_EQ(p.size(), 4u);
    EXPECT_NEAR(p[0].x, 0.0f, 1e-7f);
    EXPECT_NEAR(p[0].y, 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ(p[0].z, -0.5f);
    EXPECT_FLOAT_EQ(p[3].x, 0.9999999f);
}

// Runs a table of width set-ups over the same 3-vertex line. The radius is half the width at each
// sample. A width variable with an interpolation the operator does not take is passed over with
// one warning, and the default radius of 0.5 is used.
TEST(CurveExtrudeOpTest, WidthsSetTheRadius)
{
    struct Case
    {
        const char* name;
        // Applied to newly made curves for each case, so the variables of one case cannot affect
        // another.
        std::function<void(CurvesPrimitive&)> setUp;
        std::vector<float> radii; // per sample
        size_t warnings;
    };
    const std::vector<Case> cases = {
        {"constant",
         [](CurvesPrimitive& c)
         { c.variables["constantwidth"] = PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(2)); },
         {1, 1, 1},
         0},
        {"uniform constantwidth",
         [](CurvesPrimitive& c)
         { c.variables["constantwidth"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({2})); },
         {0.5f, 0.5f, 0.5f},
         1},
        {"vertex",
         [](CurvesPrimitive& c)
         {
             // The last sample lies at 0.9999 of the last segment, so its width is 4 + (6 - 4) *
             // 0.9999 = 5.9998 and its radius 2.9999.
             c.variables["width"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({2, 4, 6}));
             // With both variables present, width wins: a constantwidth of 10 would give a radius
             // of 5 at all three samples.
             c.variables["constantwidth"] = PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(10));
         },
         {1, 2, 2.9999f},
         0},
        {"varying",
         [](CurvesPrimitive& c) {
             // On an open linear curve, Varying has as many values as Vertex, here 3, so the radii
             // match those of the vertex case.
             c.variables["width"] = PrimitiveVariable(PrimitiveVariable::Varying, floats({2, 4, 6}));
         },
         {1, 2, 2.9999f},
         0},
        {"uniform width",
         [](CurvesPrimitive& c)
         { c.variables["width"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({8})); },
         {0.5f, 0.5f, 0.5f},
         1},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        CurvesPrimitivePtr curves = linearCurves({3});
        testCase.setUp(*curves);
        auto handler = std::make_shared<CapturingMessageHandler>();
        GroupPtr group;
        {
            // The scope surrounds just the extrusion, so the count covers the warnings of this one
            // run.
            MessageHandler::Scope scope(handler);
            group = extrude(curves.get(), Imath::V2i(4, 3));
        }
        EXPECT_EQ(handler->count(MessageHandler::Warning), testCase.warnings);
        const std::vector<Imath::V3f>& p =
            variableData<V3fVectorData>(child(group.get(), 0), "P")->readable();
        // 3 samples make 5 rows. Row 1 repeats row 0 and row 3 repeats row 4, so rows 0, 2 and 4
        // stand for the first, middle and last sample.
        const size_t rows[] = {0, 2, 4};
        for (size_t k = 0; k < 3; ++k)
        {
            const Imath::V3f centre = ringCentre(p, rows[k], 4);
            // One point per ring is enough to measure its radius. The tolerance of 2e-5 is tighter
            // than the gap of 1e-4 between 2.9999 and 3, so a last sample taken at the very end of
            // the curve would fail.
            EXPECT_NEAR((p[rows[k] * 4] - centre).length(), testCase.radii[k], 2e-5f) << k;
        }
    }
}

// Follows variables of different interpolations from three curves onto three patches. A Uniform
// value becomes the Constant value of its curve's patch, Constant data is copied whole, and Vertex
// and Varying data are resampled along the curve and repeated around the ring.
TEST(CurveExtrudeOpTest, CarriesVariablesOntoEachPatch)
{
    CurvesPrimitivePtr curves = linearCurves({3, 3, 3});
    curves->variables["u"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({1, 2, 3}));
    // Constant data may be an array. It goes to each patch with both values and is not split among
    // the curves.
    curves->variables["c"] = PrimitiveVariable(PrimitiveVariable::Constant, floats({5, 6}));
    curves->variables["m"] = PrimitiveVariable(
        PrimitiveVariable::Uniform, new M33fVectorData({Imath::M33f(1), Imath::M33f(2), Imath::M33f(3)}));
    // The tens digit gives the curve and the units digit the vertex, so a value taken from the
    // wrong curve shows at once.
    curves->variables["vf"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 1, 2, 10, 11, 12, 20, 21, 22}));
    curves->variables["yf"] =
        PrimitiveVariable(PrimitiveVariable::Varying, floats({0, 1, 2, 10, 11, 12, 20, 21, 22}));
    V3fVectorDataPtr normals = new V3fVectorData(std::vector<Imath::V3f>(9, Imath::V3f(0, 0, 1)));
    normals->setInterpretation(GeometricData::Normal);
    curves->variables["N"] = PrimitiveVariable(PrimitiveVariable::Vertex, normals);
    // The indices pick 8, 7, 8 for curves 0, 1 and 2. The patch receives the value the index leads
    // to, not the entry at the curve's own position.
    curves->variables["i"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({7, 8}), ints({1, 0, 1}));

    GroupPtr group = extrude(curves.get(), Imath::V2i(4, 3));
    ASSERT_EQ(group->children().size(), 3u);
    for (size_t c = 0; c < 3; ++c)
    {
        SCOPED_TRACE(c);
        const PatchMeshPrimitive* patch = child(group.get(), c);
        EXPECT_TRUE(patch->arePrimitiveVariablesValid());
        EXPECT_EQ(patch->variables.at("u").interpolation, PrimitiveVariable::Constant);
        EXPECT_EQ(variableData<FloatData>(patch, "u")->readable(), float(c + 1));
        EXPECT_EQ(variableData<M33fData>(patch, "m")->readable(), Imath::M33f(float(c + 1)));
        EXPECT_EQ(variableData<FloatData>(patch, "i")->readable(), c == 1 ? 7.0f : 8.0f);
        const PrimitiveVariable& constant = patch->variables.at("c");
        EXPECT_TRUE(constant.data->isEqualTo(curves->variables.at("c").data.get()));
        // Equal content at a different address: each patch has its own copy, so a change to it
        // leaves the source curves as they were.
        EXPECT_NE(constant.data.get(), curves->variables.at("c").data.get());

        // Vertex: rows 0 and 1 at sample 0, row 2 at sample 1, rows 3 and 4 at the last sample
        // (fraction 0.9999 of the last segment); each row resU equal values.
        const float base = 10.0f * float(c);
        // Worked out in double and then narrowed, because the comparisons below are exact and a
        // float-only sum could differ in the last bit. For curve 1 this is 11 + (12 - 11) *
        // 0.9999, about 11.9999.
        const float last = float(double(base + 1) + (double(base + 2) - double(base + 1)) * double(0.9999f));
        std::vector<float> vertexRows = {base, base, base + 1, last, last};
        std::vector<float> expected;
        for (float v : vertexRows)
        {
            expected.insert(expected.end(), 4, v);
        }
        EXPECT_EQ(variableData<FloatVectorData>(patch, "vf")->readable(), expected);
        // Varying data has one row per sample and no doubled ends, so it holds 3 * 4 = 12 values
        // where the Vertex data holds 5 * 4 = 20.
        expected.clear();
        for (float v : {base, base + 1, last})
        {
            expected.insert(expected.end(), 4, v);
        }
        EXPECT_EQ(patch->variables.at("yf").interpolation, PrimitiveVariable::Varying);
        EXPECT_EQ(variableData<FloatVectorData>(patch, "yf")->readable(), expected);
        EXPECT_EQ(variableData<V3fVectorData>(patch, "N")->getInterpretation(), GeometricData::Normal);
    }
}

TEST(CurveExtrudeOpTest, BlendsQuaternionsAndMatrices)
{
    // One linear curve of 3 vertices, resolution (1, 3): sample 1 lies at t = 0 of segment 1, so
    // Vertex values blend vertices 1 and 2 there; the last sample at t = 0.9999 of segment 1.
    CurvesPrimitivePtr curves = linearCurves({3});
    const Imath::Quatf q = Imath::Eulerf(Imath::V3f(0.3f, 0.2f, 0.1f)).toQuat();
    // Both quaternions stand for the same rotation but have opposite signs. Alternating them makes
    // each segment blend across a sign change, where a careless blend could leave the rotation.
    const Imath::Quatf minusQ(-q.r, -q.v);
    curves->variables["q"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new QuatfVectorData({q, minusQ, q}));
    Imath::M44f a;
    // The first matrix has rotation, scale and translation, the second rotation and translation
    // only, so the blend has a difference to bridge in all three parts.
    a.setEulerAngles(Imath::V3f(0.1f, 0.2f, 0.3f));
    a.scale(Imath::V3f(2, 3, 4));
    a[3][0] = 5;
    Imath::M44f b;
    b.setEulerAngles(Imath::V3f(0.4f, -0.2f, 0.1f));
    b[3][1] = 7;
    curves->variables["m"] = PrimitiveVariable(PrimitiveVariable::Vertex, new M44fVectorData({a, b, a}));

    GroupPtr group = extrude(curves.get(), Imath::V2i(1, 3));
    const PatchMeshPrimitive* patch = child(group.get(), 0);
    const std::vector<Imath::Quatf>& quats = variableData<QuatfVectorData>(patch, "q")->readable();
    ASSERT_EQ(quats.size(), 5u);
    // q and -q are one rotation: the blend stays on q.
    for (const Imath::Quatf& blended : quats)
    {
        // The ^ operator is the four-component dot product. For unit quaternions its absolute
        // value is 1 exactly when they describe the same rotation, whichever sign the blend ends
        // on.
        EXPECT_NEAR(std::abs(blended ^ q), 1.0f, 1e-6f);
    }
    const std::vector<Imath::M44f>& matrices = variableData<M44fVectorData>(patch, "m")->readable();
    ASSERT_EQ(matrices.size(), 5u);
    EXPECT_EQ(matrices[0], a); // t = 0 is the first matrix exactly
    // Row 2 is sample 1, at t = 0 of the segment from b to a, so b has to come back unchanged.
    EXPECT_EQ(matrices[2], b);
    // Near t = 1 the blend is close to the second matrix's end value, a.
    EXPECT_TRUE(matrices[4].equalWithAbsError(a, 1e-3f));
}

// Bezier segments advance by 3 vertices, so the 7 points form two segments, on vertices 0 to 3 and
// 3 to 6. If the step were ignored, the second segment would start at vertex 1, at (1, 1, 0), and
// not at vertex 3, at (3, 9, 0).
TEST(CurveExtrudeOpTest, StepLargerThanOneUsesEachSegmentsOwnControlPoints)
{
    std::vector<Imath::V3f> p;
    for (int i = 0; i < 7; ++i)
    {
        p.emplace_back(float(i), float(i * i), 0.0f);
    }
    CurvesPrimitivePtr curves = new CurvesPrimitive(ints({7}), CubicBasisf::bezier(), false, pointsOf(p));
    // A width of 0 shrinks each ring to a single point, so the patch points are the positions on
    // the curve itself.
    curves->variables["constantwidth"] = PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(0));
    GroupPtr group = extrude(curves.get(), Imath::V2i(1, 3));
    const std::vector<Imath::V3f>& out = variableData<V3fVectorData>(child(group.get(), 0), "P")->readable();
    ASSERT_EQ(out.size(), 5u);
    // Sample 1 starts the second segment, whose first control point is vertex 3.
    EXPECT_TRUE(out[2].equalWithAbsError(p[3], 1e-4f));
    EXPECT_TRUE(out[0].equalWithAbsError(p[0], 1e-6f));
}

// Pairs each kind of bad input with the exact message it must give. Some refusals come from the
// operator's own checks, others from building the patch or from dispatching on the data type, and
// the prefix of the message tells which.
TEST(CurveExtrudeOpTest, RefusesBadInput)
{
    const auto withP = [](std::vector<int> counts) { return linearCurves(std::move(counts)); };
    struct Case
    {
        const char* name;
        CurvesPrimitivePtr curves;
        Imath::V2i resolution;
        std::string message;
    };
    CurvesPrimitivePtr periodic = new CurvesPrimitive(
        ints({3}), CubicBasisf::linear(), true, pointsOf({Imath::V3f(0), Imath::V3f(1), Imath::V3f(2)}));
    CurvesPrimitivePtr noP = new CurvesPrimitive(ints({2}));
    CurvesPrimitivePtr doubleP = new CurvesPrimitive(ints({2}));
    doubleP->variables["P"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new V3dVectorData({Imath::V3d(0), Imath::V3d(1)}));
    // Two curves of 2 vertices need 4 Vertex values, so 3 fall one short. The next input has the
    // same shortage in P itself.
    CurvesPrimitivePtr shortVariable = withP({2, 2});
    shortVariable->variables["w"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2, 3}));
    CurvesPrimitivePtr shortP = new CurvesPrimitive(ints({2, 2}));
    shortP->variables["P"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, pointsOf({Imath::V3f(0), Imath::V3f(1), Imath::V3f(2)}));
    // The strings and ints below have the right number of values, so only their type can cause the
    // refusal.
    CurvesPrimitivePtr strings = withP({2});
    strings->variables["s"] = PrimitiveVariable(PrimitiveVariable::Varying, new StringVectorData({"a", "b"}));
    CurvesPrimitivePtr ints3 = withP({2});
    ints3->variables["n"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({1, 2}));
    CurvesPrimitivePtr single = withP({2});
    // A Uniform variable needs an array even for one curve, so a lone FloatData is refused.
    single->variables["f"] = PrimitiveVariable(PrimitiveVariable::Uniform, new FloatData(1));

    // Zero in u and 1 in v are not negative, so they get past the operator's check and fail when
    // the patch is built. A v of 1 gives 1 + 2 = 3 rows, but a Catmull-Rom segment needs 4, so 2
    // is the smallest v that works.
    const std::vector<Case> cases = {
        {"periodic", periodic, Imath::V2i(6, 30), "CurveExtrudeOp: Cannot convert periodic curves"},
        {"no P", noP, Imath::V2i(6, 30), "CurveExtrudeOp: Input curve has no 'P' primvar"},
        {"double P", doubleP, Imath::V2i(6, 30),
         "CurveExtrudeOp: Input curve has no 'P' primvar of type V3fVectorData"},
        {"negative u", withP({2}), Imath::V2i(-1, 30),
         "CurveExtrudeOp: Resolution components must not be negative."},
        {"negative v", withP({2}), Imath::V2i(6, -3),
         "CurveExtrudeOp: Resolution components must not be negative."},
        {"u of 0", withP({2}), Imath::V2i(0, 30), "PatchMeshPrimitive: Insufficient control points in u"},
        {"v of 1", withP({2}), Imath::V2i(6, 1), "PatchMeshPrimitive: Insufficient control points in v"},
        {"short variable", shortVariable, Imath::V2i(6, 30),
         "CurveExtrudeOp: Primitive variable \"w\" holds 3 values where 4 are needed."},
        {"short P", shortP, Imath::V2i(6, 30),
         "CurveExtrudeOp: Primitive variable \"P\" holds 3 values where 4 are needed."},
        {"strings", strings, Imath::V2i(6, 30),
         "Unhandled data of type StringVectorData encountered by DespatchTypedData"},
        {"ints", ints3, Imath::V2i(6, 30),
         "Unhandled data of type IntVectorData encountered by DespatchTypedData"},
        {"single value", single, Imath::V2i(6, 30),
         "Unhandled data of type FloatData encountered by DespatchTypedData"},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        // The call is wrapped in a lambda so that the exception is thrown inside the helper, which
        // checks its type and text.
        expectMessage<InvalidArgumentException>([&] { extrude(testCase.curves.get(), testCase.resolution); },
                                                testCase.message);
    }

    // Library failures of the geometry come as this library's exceptions.
    CurvesPrimitivePtr coincident = new CurvesPrimitive(ints({2}), CubicBasisf::linear(), false,
                                                        pointsOf({Imath::V3f(1), Imath::V3f(1)}));
    expectMessage([&] { extrude(coincident.get()); }, "Cannot normalize null vector.");
    CurvesPrimitivePtr zeroScale = withP({2});
    // The second matrix is all zeros. Blending matrices takes their scale out first, and a scale
    // of zero cannot be divided out.
    zeroScale->variables["m"] =
        PrimitiveVariable(PrimitiveVariable::Varying, new M44fVectorData({Imath::M44f(), Imath::M44f(0.0f)}));
    expectMessage([&] { extrude(zeroScale.get(), Imath::V2i(2, 3)); },
                  "Cannot remove zero scaling from matrix.");
}

TEST(CurveExtrudeOpTest, FramesFollowTheTangents)
{
    // A helix with its analytic tangents: every frame keeps the angle its first axis makes with the
    // tangent, stays orthonormal and sits on its point.
    std::vector<Imath::V3f> points;
    std::vector<Imath::V3f> tangents;
    for (int k = 0; k < 40; ++k)
    {
        // 40 steps of 0.2 radians reach 7.8, more than one full turn, so the frames are carried
        // right round the helix.
        const float a = 0.2f * float(k);
        points.emplace_back(std::cos(a), std::sin(a), 0.3f * a);
        // These tangents have length sqrt(1.09), about 1.04, which is why the check below
        // normalises them before comparing.
        tangents.emplace_back(-std::sin(a), std::cos(a), 0.3f);
    }
    // The first frame is expected to point along the chord from point 0 to point 1, so the
    // analytic tangent is replaced by that chord.
    tangents[0] = (points[1] - points[0]).normalized();
    FrameBuilder builder;
    std::vector<Imath::M44f> frames;
    builder.buildReferenceFrames(points, tangents, frames);
    ASSERT_EQ(frames.size(), points.size());
    // The last frame is left out of these checks. Writing the bound as j + 1 avoids subtracting
    // from an unsigned size.
    for (size_t j = 0; j + 1 < frames.size(); ++j)
    {
        SCOPED_TRACE(j);
        const Imath::M44f& f = frames[j];
        // The rows of a frame are, in order, the tangent, two axes across it and the position.
        // Here ^ is the dot product and % the cross product, so row 2 being row0 % row1 makes the
        // frame right-handed.
        const Imath::V3f row0(f[0][0], f[0][1], f[0][2]);
        const Imath::V3f row1(f[1][0], f[1][1], f[1][2]);
        const Imath::V3f row2(f[2][0], f[2][1], f[2][2]);
        EXPECT_TRUE(row0.equalWithAbsError(tangents[j].normalized(), 1e-4f));
        EXPECT_NEAR(row0 ^ row1, 0.0f, 1e-4f);
        EXPECT_NEAR(row1.length(), 1.0f, 1e-4f);
        EXPECT_TRUE(row2.equalWithAbsError(row0 % row1, 1e-4f));
        EXPECT_TRUE(Imath::V3f(f[3][0], f[3][1], f[3][2]).equalWithAbsError(points[j], 1e-4f));
    }
}
