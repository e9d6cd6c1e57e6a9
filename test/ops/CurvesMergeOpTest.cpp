/*
 * Checks how one set of curves is appended to another: vertex counts, primitive variables, index
 * lists and basis, and what is left when a merge is refused. Small curves are built with curvesOf
 * and points, passed through merge, and the result is read back through its typed data. The
 * fixture's bool is the operator's copy switch, so the parameterised tests must hold both for a
 * copied input and for one changed in place. The refusal tests compare against a copy taken
 * beforehand, because a merge that failed halfway would show up there as a difference.
 */
#include "ZedraScene/CurvesMergeOp.h"

#include "support/SceneTestSupport.h"

#include "Zedra/CompoundData.h"
#include "Zedra/CompoundParameter.h"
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

// Each count is the vertex count of one curve, so {2, 3} means two curves with five vertices in
// total. The linear default allows curves as short as two vertices, which a cubic basis would
// refuse.
CurvesPrimitivePtr curvesOf(std::vector<int> counts, const CubicBasisf& basis = CubicBasisf::linear())
{
    return new CurvesPrimitive(ints(std::move(counts)), basis);
}

// Puts i + offset on the x axis, so a value tells which side it came from: points(4, 10) runs from
// 10 to 13 and cannot be mistaken for points(5, 0), which runs from 0 to 4. The Point
// interpretation is set so that a test can see whether it survives the merge.
V3fVectorDataPtr points(size_t n, float offset)
{
    V3fVectorDataPtr p = new V3fVectorData;
    p->setInterpretation(GeometricData::Point);
    for (size_t i = 0; i < n; ++i)
    {
        p->writable().push_back(Imath::V3f(float(i) + offset, 0, 0));
    }
    return p;
}

/// Runs the operator through `operate`, with the copy switch as given.
CurvesPrimitivePtr merge(CurvesPrimitive* input, CurvesPrimitive* other, bool copy)
{
    // A new operator for each call keeps the parameter values of one merge from reaching the next.
    CurvesMergeOpPtr op = new CurvesMergeOp();
    op->copyParameter()->setTypedValue(copy);
    op->inputParameter()->setValue(input);
    op->curvesParameter()->setValue(other);
    // The cast gives null for a result of another type, and callers dereference what they get
    // without testing it.
    return runTimeCast<CurvesPrimitive>(op->operate());
}

// The parameter goes to merge as the copy switch: false means the input object itself comes back
// changed, true means a separate object does.
class CurvesMergeOpTest : public ::testing::TestWithParam<bool>
{
};

} // namespace

TEST(CurvesMergeOpTypeTest, RegistersAsCurvesOperator)
{
    CurvesMergeOpPtr op = new CurvesMergeOp();
    EXPECT_EQ(op->typeId(), Zedra::TypeId(108061));
    EXPECT_STREQ(op->typeName(), "CurvesMergeOp");
    EXPECT_EQ(RunTimeTyped::typeIdFromTypeName("CurvesMergeOp"), Zedra::TypeId(108061));
    // Ancestry is asked of the instance here, while registeredBaseTypeId below asks the type
    // registry; both have to know 108063.
    EXPECT_TRUE(op->isInstanceOf(Zedra::TypeId(108063)));
    EXPECT_TRUE(op->isInstanceOf("ModifyOp"));
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(Zedra::TypeId(108061)), Zedra::TypeId(108063));
    // This compares pointers: the lookup by name and the accessor must give the same parameter
    // object, or a value set through one would be missed through the other.
    EXPECT_EQ(op->parameters()->parameter<Parameter>("curves"), op->curvesParameter());
    const CurvesPrimitive* defaultCurves =
        runTimeCast<const CurvesPrimitive>(op->curvesParameter()->getValue());
    // The default is an existing object without curves, not null. ASSERT ends the test before the
    // next line could dereference a null pointer.
    ASSERT_TRUE(defaultCurves);
    EXPECT_EQ(defaultCurves->numCurves(), 0u);
}

TEST_P(CurvesMergeOpTest, AppendsMatchingVariables)
{
    // Two curves with five vertices need five Vertex values and two Uniform ones; the other side
    // brings one curve with four vertices, so the sizes expected below are nine and three.
    CurvesPrimitivePtr input = curvesOf({2, 3});
    input->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points(5, 0));
    input->variables["width"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({1, 2}));
    input->variables["constantwidth"] = PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(3));
    CurvesPrimitivePtr other = curvesOf({4});
    other->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points(4, 10));
    other->variables["width"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({7}));
    other->variables["constantwidth"] = PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(9));
    // Only the other curves have "N". There are no values for the input's five vertices, and the
    // result is expected to go without the variable.
    other->variables["N"] = PrimitiveVariable(PrimitiveVariable::Vertex, points(4, 0));

    CurvesPrimitivePtr result = merge(input.get(), other.get(), GetParam());
    EXPECT_EQ(result->verticesPerCurve()->readable(), (std::vector<int>{2, 3, 4}));
    const auto* p = runTimeCast<const V3fVectorData>(result->variables.at("P").data.get());
    ASSERT_TRUE(p);
    ASSERT_EQ(p->readable().size(), 9u);
    // Elements 4 and 5 lie on either side of the seam: the input's last point is 4 + 0, and the
    // first appended one is 0 + 10.
    EXPECT_EQ(p->readable()[4], Imath::V3f(4, 0, 0));
    EXPECT_EQ(p->readable()[5], Imath::V3f(10, 0, 0));
    EXPECT_EQ(p->getInterpretation(), GeometricData::Point);
    EXPECT_EQ(runTimeCast<const FloatVectorData>(result->variables.at("width").data.get())->readable(),
              (std::vector<float>{1, 2, 7}));
    // A Constant variable describes the whole primitive, so there is nothing to append: the
    // input's 3 stays and the other 9 is dropped.
    EXPECT_EQ(runTimeCast<const FloatData>(result->variables.at("constantwidth").data.get())->readable(),
              3.f);
    EXPECT_EQ(result->variables.count("N"), 0u);
    EXPECT_TRUE(result->arePrimitiveVariablesValid());
    // Object identity has to be the opposite of the copy switch.
    EXPECT_EQ(result.get() == input.get(), !GetParam());
    if (GetParam())
    {
        // With copying on, the input must still have its own two curves and five points after the
        // merge.
        EXPECT_EQ(input->numCurves(), 2u);
        EXPECT_EQ(runTimeCast<const V3fVectorData>(input->variables.at("P").data.get())->readable().size(),
                  5u);
    }
}

TEST_P(CurvesMergeOpTest, MergedCurvesTakeTheInputBasis)
{
    CurvesPrimitivePtr input = curvesOf({2});
    input->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points(2, 0));
    CurvesPrimitivePtr other = curvesOf({4}, CubicBasisf::bSpline());
    other->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points(4, 0));
    CurvesPrimitivePtr result = merge(input.get(), other.get(), GetParam());
    EXPECT_EQ(result->basis(), CubicBasisf::linear());
    // Curve 1 is the appended one. Its four vertices form a single segment as a B-spline but three
    // as a linear curve, so the count shows that it now follows the input's basis.
    EXPECT_EQ(result->numSegments(1), 3u);
    EXPECT_TRUE(result->arePrimitiveVariablesValid());

    // Merging the empty default changes nothing.
    CurvesPrimitivePtr again = merge(result.get(), new CurvesPrimitive(), GetParam());
    EXPECT_TRUE(again->isEqualTo(result.get()));
}

TEST_P(CurvesMergeOpTest, ExtendsUnmatchedVariablesWithDefaults)
{
    // "uv" differs in type, "Cs" in interpolation, "id" is missing, "w" too short on the other
    // curves: each is extended with default values so that the result stays valid.
    CurvesPrimitivePtr input = curvesOf({2});
    input->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points(2, 0));
    V2fVectorDataPtr uv = new V2fVectorData({Imath::V2f(1, 2), Imath::V2f(3, 4)});
    uv->setInterpretation(GeometricData::UV);
    input->variables["uv"] = PrimitiveVariable(PrimitiveVariable::Vertex, uv);
    // A linear curve has as many Varying values as vertices: two for this input, and three more
    // once the other curve is appended.
    input->variables["Cs"] = PrimitiveVariable(PrimitiveVariable::Varying, floats({5, 6}));
    input->variables["id"] = PrimitiveVariable(PrimitiveVariable::Uniform, ints({8}));
    input->variables["w"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 1}));
    CurvesPrimitivePtr other = curvesOf({3});
    other->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points(3, 0));
    other->variables["uv"] = PrimitiveVariable(PrimitiveVariable::Vertex, points(3, 0));
    other->variables["Cs"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({9}));
    // Type and interpolation match here, but two values cannot cover three vertices.
    other->variables["w"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 1}));

    CurvesPrimitivePtr result = merge(input.get(), other.get(), GetParam());
    EXPECT_TRUE(result->arePrimitiveVariablesValid());
    const auto* outUv = runTimeCast<const V2fVectorData>(result->variables.at("uv").data.get());
    // The input's two values stay and one zero vector follows for each of the three appended
    // vertices; the other side's 3D points are not converted.
    EXPECT_EQ(outUv->readable(), (std::vector<Imath::V2f>{Imath::V2f(1, 2), Imath::V2f(3, 4), Imath::V2f(0),
                                                          Imath::V2f(0), Imath::V2f(0)}));
    EXPECT_EQ(outUv->getInterpretation(), GeometricData::UV);
    EXPECT_EQ(runTimeCast<const FloatVectorData>(result->variables.at("Cs").data.get())->readable(),
              (std::vector<float>{5, 6, 0, 0, 0}));
    // Uniform data grows by one value per curve, so one appended curve adds a single default.
    EXPECT_EQ(runTimeCast<const IntVectorData>(result->variables.at("id").data.get())->readable(),
              (std::vector<int>{8, 0}));
    // The two values present on the other side are not used in part: all three appended vertices
    // get zero.
    EXPECT_EQ(runTimeCast<const FloatVectorData>(result->variables.at("w").data.get())->readable(),
              (std::vector<float>{1, 1, 0, 0, 0}));
}

TEST_P(CurvesMergeOpTest, ExtendsIndexedVariablesThroughTheirIndices)
{
    CurvesPrimitivePtr input = curvesOf({2, 2});
    input->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points(4, 0));
    // Both indices point at the second value, so the 1 is unused. It must still be in the merged
    // data, since dropping it would shift the positions the indices refer to.
    input->variables["a"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({1, 2}), ints({1, 1}));
    input->variables["b"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({3}), ints({0, 0}));
    input->variables["c"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({4, 5}));
    CurvesPrimitivePtr other = curvesOf({2, 2, 2});
    other->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points(6, 0));
    other->variables["a"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({7, 8}), ints({0, 1, 0}));
    // The input's "c" has no indices while this one has, so the two cannot simply be joined.
    other->variables["c"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({7, 8}), ints({1, 0, 1}));

    CurvesPrimitivePtr result = merge(input.get(), other.get(), GetParam());
    EXPECT_TRUE(result->arePrimitiveVariablesValid());
    const PrimitiveVariable& a = result->variables.at("a");
    EXPECT_EQ(runTimeCast<const FloatVectorData>(a.data.get())->readable(), (std::vector<float>{1, 2, 7, 8}));
    // The other side's data starts after the input's two values, so its indices 0, 1, 0 become 2,
    // 3, 2.
    EXPECT_EQ(a.indices->readable(), (std::vector<int>{1, 1, 2, 3, 2}));
    const PrimitiveVariable& b = result->variables.at("b");
    EXPECT_EQ(runTimeCast<const FloatVectorData>(b.data.get())->readable(), (std::vector<float>{3, 0}));
    // One default value is appended at position 1, and all three new curves point to it, instead
    // of three equal values being stored.
    EXPECT_EQ(b.indices->readable(), (std::vector<int>{0, 0, 1, 1, 1}));
    const PrimitiveVariable& c = result->variables.at("c");
    EXPECT_FALSE(c.indices);
    // The indices 1, 0, 1 are resolved into {7, 8}, giving 8, 7, 8 after the input's plain values,
    // so the result needs no indices.
    EXPECT_EQ(runTimeCast<const FloatVectorData>(c.data.get())->readable(),
              (std::vector<float>{4, 5, 8, 7, 8}));
}

TEST_P(CurvesMergeOpTest, RefusalsLeaveTheInputAsItWas)
{
    // Curves that are valid as linear ones can be too short for this basis, which the merged
    // curves have to share.
    CurvesPrimitivePtr input = curvesOf({4}, CubicBasisf::bSpline());
    input->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points(4, 0));
    const CurvesPrimitivePtr before = input->copy();
    CurvesPrimitivePtr shortCurve = curvesOf({2});
    shortCurve->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points(2, 0));
    expectMessage([&] { merge(input.get(), shortCurve.get(), GetParam()); },
                  "Cubic nonperiodic curve with less than 4 vertices.");
    EXPECT_TRUE(input->isEqualTo(before.get()));

    // An input variable that does not fit the input: extended by position, the merged variable
    // would not fit the result either. The other curves' misfits are replaced by defaults.
    const CurvesPrimitivePtr misfits[] = {input->copy(), input->copy(), input->copy()};
    // Three ways not to fit: three values for four vertices, two indices for one curve with one of
    // them beyond the data, and an interpolation that is no real one.
    misfits[0]->variables["w"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2, 3}));
    misfits[1]->variables["w"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({1}), ints({0, 1}));
    misfits[2]->variables["w"] = PrimitiveVariable(PrimitiveVariable::Invalid, floats({1}));
    for (const CurvesPrimitivePtr& misfit : misfits)
    {
        const CurvesPrimitivePtr misfitBefore = misfit->copy();
        CurvesPrimitivePtr other = curvesOf({4});
        expectMessage<InvalidArgumentException>(
            [&] { merge(misfit.get(), other.get(), GetParam()); },
            "CurvesMergeOp : The input's primitive variable \"w\" is not valid.");
        EXPECT_TRUE(misfit->isEqualTo(misfitBefore.get()));
    }
    CurvesPrimitivePtr otherMisfit = curvesOf({4});
    otherMisfit->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points(3, 0));
    // Merging in place would change "input", which is used again below, so a copy goes in.
    CurvesPrimitivePtr valid = input->copy();
    const CurvesPrimitivePtr merged = merge(valid.get(), otherMisfit.get(), GetParam());
    EXPECT_TRUE(merged->arePrimitiveVariablesValid());

    // A variable after "P" in name order holding data of no known type: "P" is not extended either.
    input->variables["z"] = PrimitiveVariable(PrimitiveVariable::Vertex, new CompoundData());
    // Taken after "z" is added, so that the comparison covers that variable too.
    const CurvesPrimitivePtr withUnknown = input->copy();
    CurvesPrimitivePtr fits = curvesOf({4});
    expectMessage<InvalidArgumentException>([&] { merge(input.get(), fits.get(), GetParam()); },
                                            "Data supplied is not of a known TypedData type.");
    EXPECT_TRUE(input->isEqualTo(withUnknown.get()));
}

// Bool() yields false and true, so each TEST_P above runs once in place and once on a copy.
INSTANTIATE_TEST_SUITE_P(CopyInput, CurvesMergeOpTest, ::testing::Bool());
