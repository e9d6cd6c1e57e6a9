/*
 * Checks the conversion of Uniform, Varying and Vertex mesh variables to one value per face
 * corner. The helper promote sets the name expressions and switches on a new operator and runs it,
 * and promotedNames compares interpolations before and after to show which variables were
 * converted. The tests then look at selection, at values and indices, at a range of vector data
 * types, and at failures. Tests that run in place keep pointers or a copy of the mesh, so that
 * replaced data and half-finished conversions can be told from untouched ones.
 */
#include "ZedraScene/FaceVaryingPromotionOp.h"

#include "support/MeshAlgoTestSupport.h"
#include "support/SceneTestSupport.h"

#include "Zedra/CompoundParameter.h"
#include "Zedra/Exception.h"

#include <boost/regex.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

/// Faces (0, 1, 2) and (0, 2, 3), with variables of every interpolation.
MeshPrimitivePtr testMesh()
{
    // Four vertices, two faces and six face corners: each interpolation needs a different number
    // of values, so a mix-up would make a variable invalid. The mesh also has "P", which the
    // selection test expects to find.
    MeshPrimitivePtr mesh = meshOf({3, 3}, {0, 1, 2, 0, 2, 3});
    mesh->variables["Pref"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 1, 2, 3}));
    mesh->variables["width"] = PrimitiveVariable(PrimitiveVariable::Varying, floats({4, 5, 6, 7}));
    mesh->variables["Cs"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({8, 9}));
    mesh->variables["constant"] = PrimitiveVariable(PrimitiveVariable::Constant, floats({1}));
    // Already one value per face corner, so no switch or name may cause it to be counted as
    // promoted.
    mesh->variables["fv"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, floats({1, 2, 3, 4, 5, 6}));
    return mesh;
}

// The defaults select everything and work on a copy. An empty name list stands for all names, not
// for none.
MeshPrimitivePtr promote(const MeshPrimitive* mesh, const std::vector<std::string>& names,
                         bool uniform = true, bool varying = true, bool vertex = true, bool copy = true)
{
    FaceVaryingPromotionOpPtr op = new FaceVaryingPromotionOp();
    op->copyParameter()->setTypedValue(copy);
    // The parameter takes a non-const object. Dropping const is harmless to the caller while
    // "copy" is true; with false the operator changes the mesh passed in, so a caller must own a
    // mutable one.
    op->inputParameter()->setValue(const_cast<MeshPrimitive*>(mesh));
    op->primVarNamesParameter()->setTypedValue(names);
    op->promoteUniformParameter()->setTypedValue(uniform);
    op->promoteVaryingParameter()->setTypedValue(varying);
    op->promoteVertexParameter()->setTypedValue(vertex);
    return runTimeCast<MeshPrimitive>(op->operate());
}

// Returns the names that are FaceVarying after the run but were not before. The two arguments have
// to be different objects: after a run in place both would show the new state and the set would be
// empty.
std::set<std::string> promotedNames(const MeshPrimitive* before, const MeshPrimitive* after)
{
    std::set<std::string> names;
    for (const auto& [name, variable] : after->variables)
    {
        if (variable.interpolation == PrimitiveVariable::FaceVarying &&
            before->variables.at(name).interpolation != PrimitiveVariable::FaceVarying)
        {
            names.insert(name);
        }
    }
    return names;
}

} // namespace

TEST(FaceVaryingPromotionOpTest, TypeAndParameters)
{
    FaceVaryingPromotionOpPtr op = new FaceVaryingPromotionOp();
    EXPECT_EQ(op->typeId(), Zedra::TypeId(108067));
    EXPECT_EQ(std::string(op->typeName()), "FaceVaryingPromotionOp");
    EXPECT_TRUE(op->isInstanceOf("MeshPrimitiveOp"));
    EXPECT_TRUE(op->isInstanceOf(Zedra::TypeId(108041)));
    EXPECT_EQ(std::string(RunTimeTyped::typeNameFromTypeId(Zedra::TypeId(108067))), "FaceVaryingPromotionOp");
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(Zedra::TypeId(108067)), Zedra::TypeId(108041));
    EXPECT_EQ(op->description(), "Calculates vertex normals for a mesh.");

    std::vector<std::string> names;
    for (const ParameterPtr& p : op->parameters()->orderedParameters())
    {
        names.push_back(p->name());
    }
    const std::vector<std::string> expected = {"primVarNames", "promoteUniform", "promoteVarying",
                                               "promoteVertex"};
    // ASSERT rather than EXPECT, because end() - 4 below would step in front of the first element
    // of a shorter list.
    ASSERT_GE(names.size(), expected.size());
    // Only the last four are compared, in order; parameters that come before them, such as the
    // input and the copy switch, are left open.
    EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()), expected);
    EXPECT_TRUE(op->primVarNamesParameter()->getTypedValue().empty());
    EXPECT_TRUE(op->promoteUniformParameter()->getTypedValue());
    EXPECT_TRUE(op->promoteVaryingParameter()->getTypedValue());
    EXPECT_TRUE(op->promoteVertexParameter()->getTypedValue());
    EXPECT_EQ(op->promoteVertexParameter()->description(),
              "Whether or not to promote Vertex interpolated data to FaceVarying.");
    const FaceVaryingPromotionOp* constOp = op.get();
    // The const and non-const accessors must give the same parameter object, not equal ones.
    EXPECT_EQ(constOp->primVarNamesParameter(), op->primVarNamesParameter());
    EXPECT_EQ(constOp->promoteUniformParameter(), op->promoteUniformParameter());
}

TEST(FaceVaryingPromotionOpTest, SelectionByNameAndSwitch)
{
    // One row of the table: the arguments for promote and the exact set of names that must be
    // converted.
    struct Selection
    {
        std::vector<std::string> names;
        bool uniform, varying, vertex;
        std::set<std::string> promoted;
    };
    // An expression has to match the whole name, with case: "P" does not take "Pref", and "p"
    // takes nothing. With several expressions one match is enough, so "x" matching no variable
    // does no harm. A variable also needs the switch of its own interpolation: turning uniform off
    // removes "Cs" from the first row's set.
    const std::vector<Selection> selections = {
        {{}, true, true, true, {"Cs", "P", "Pref", "width"}},
        {{"P"}, true, true, true, {"P"}},
        {{"P.*"}, true, true, true, {"P", "Pref"}},
        {{"P|width"}, true, true, true, {"P", "width"}},
        {{"p", "WIDTH"}, true, true, true, {}},
        {{"x", "Pr.f", "P"}, true, true, true, {"P", "Pref"}},
        {{"constant", "fv"}, true, true, true, {}},
        {{}, false, true, true, {"P", "Pref", "width"}},
        {{}, true, false, true, {"Cs", "P", "Pref"}},
        {{}, true, true, false, {"Cs", "width"}},
        {{}, false, false, false, {}},
    };
    // One mesh serves all rows, which works because promote copies by default; a change in place
    // would leave later rows with nothing to convert.
    const MeshPrimitivePtr mesh = testMesh();
    for (const Selection& s : selections)
    {
        // The rows share the assertions below, so the trace names the arguments of the row that
        // failed.
        SCOPED_TRACE(::testing::PrintToString(s.names) + ::testing::PrintToString(s.uniform) +
                     ::testing::PrintToString(s.varying) + ::testing::PrintToString(s.vertex));
        const MeshPrimitivePtr result = promote(mesh.get(), s.names, s.uniform, s.varying, s.vertex);
        EXPECT_EQ(promotedNames(mesh.get(), result.get()), s.promoted);
        EXPECT_TRUE(result->arePrimitiveVariablesValid());
        EXPECT_EQ(result->variables["constant"], mesh->variables["constant"]);
    }
    // A bad expression fails even when no switch is on.
    EXPECT_THROW(promote(mesh.get(), {"("}, false, false, false), boost::regex_error);
}

TEST(FaceVaryingPromotionOpTest, ValuesIndicesSharingAndInterpretation)
{
    // A triangle and a quad give seven face corners on five vertices. Faces of unequal size show
    // that Uniform values are repeated by each face's own vertex count.
    MeshPrimitivePtr mesh = meshOf({3, 4}, {0, 1, 2, 0, 2, 3, 4});
    // Normal is not what positions usually carry, so finding it afterwards shows that it was taken
    // over from the source data.
    static_cast<V3fVectorData*>(mesh->variables["P"].data.get())->setInterpretation(GeometricData::Normal);
    mesh->variables["uniform"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({1, 2}));
    const DataPtr indexedData = floats({10, 11, 12, 13});
    mesh->variables["indexed"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, indexedData, ints({3, 3, 0, 1, 2}));
    // Each value equals its vertex number, so the promoted data must read exactly like the mesh's
    // vertex id list.
    const DataPtr shared = ints({0, 1, 2, 3, 4});
    mesh->variables["sharedA"] = PrimitiveVariable(PrimitiveVariable::Vertex, shared);
    mesh->variables["sharedB"] = PrimitiveVariable(PrimitiveVariable::Varying, shared);

    // In place, so that the data objects can be compared with those put in.
    const MeshPrimitivePtr result = promote(mesh.get(), {}, true, true, true, false);
    EXPECT_EQ(result, mesh);
    // Face 0 has three corners and face 1 has four, hence three ones and four twos.
    EXPECT_EQ(static_cast<const FloatVectorData*>(result->variables["uniform"].data.get())->readable(),
              (std::vector<float>{1, 1, 1, 2, 2, 2, 2}));
    // For an indexed variable only the indices are rewritten; the data object stays the same one.
    EXPECT_EQ(result->variables["indexed"].data, indexedData);
    // The old indices are looked up by vertex id: ids 0, 1, 2, 0, 2, 3, 4 into {3, 3, 0, 1, 2}
    // give 3, 3, 0, 3, 0, 1, 2.
    EXPECT_EQ(result->variables["indexed"].indices->readable(), (std::vector<int>{3, 3, 0, 3, 0, 1, 2}));
    // Two variables that shared one data object each get their own. The shared object keeps its
    // five values, so anyone else holding it sees no change.
    EXPECT_NE(result->variables["sharedA"].data, result->variables["sharedB"].data);
    EXPECT_EQ(static_cast<const IntVectorData*>(result->variables["sharedA"].data.get())->readable(),
              (std::vector<int>{0, 1, 2, 0, 2, 3, 4}));
    EXPECT_EQ(static_cast<const IntVectorData*>(shared.get())->readable(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(static_cast<const V3fVectorData*>(result->variables["P"].data.get())->getInterpretation(),
              GeometricData::Normal);

    // A second run finds nothing left to convert.
    const MeshPrimitivePtr again = promote(result.get(), {}, true, true, true, true);
    EXPECT_TRUE(again->isEqualTo(result.get()));
}

// Instantiated once for each type in AllVectorDataTypes, with TypeParam as the vector data class
// under test.
template <typename T> class FaceVaryingPromotionOpTypedTest : public ::testing::Test
{
};
TYPED_TEST_SUITE(FaceVaryingPromotionOpTypedTest, AllVectorDataTypes);

TYPED_TEST(FaceVaryingPromotionOpTypedTest, EveryVectorTypePromotes)
{
    MeshPrimitivePtr mesh = meshOf({3, 3}, {0, 1, 2, 0, 2, 3});
    mesh->variables["vertex"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, sampleData<TypeParam>({0, 1, 2, 3}));
    mesh->variables["uniform"] = PrimitiveVariable(PrimitiveVariable::Uniform, sampleData<TypeParam>({4, 5}));
    const MeshPrimitivePtr result = promote(mesh.get(), {});
    const auto* vertex = runTimeCast<const TypeParam>(result->variables["vertex"].data.get());
    const auto* uniform = runTimeCast<const TypeParam>(result->variables["uniform"].data.get());
    // The cast fails if promotion changed the data type, and the lines below dereference both
    // pointers.
    ASSERT_TRUE(vertex && uniform);
    // The expected values come from the same helper as the input, so only their order and
    // repetition are tested, whatever the element type is.
    EXPECT_EQ(vertex->readable(), sampleData<TypeParam>({0, 1, 2, 0, 2, 3})->readable());
    EXPECT_EQ(uniform->readable(), sampleData<TypeParam>({4, 4, 4, 5, 5, 5})->readable());
}

TEST(FaceVaryingPromotionOpTest, RefusalsLeaveTheMeshAsItWas)
{
    // Working in place: an invalid variable later in name order must not leave earlier ones
    // converted.
    MeshPrimitivePtr mesh = testMesh();
    // Two values for four vertices. The name sorts after the other variables, so a check made one
    // by one during conversion would come too late for them.
    mesh->variables["zBad"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2}));
    const MeshPrimitivePtr before = mesh->copy();
    FaceVaryingPromotionOpPtr op = new FaceVaryingPromotionOp();
    op->inputParameter()->setValue(mesh);
    op->copyParameter()->setTypedValue(false);
    expectMessage<Exception>([&] { op->operate(); }, "Primitive variable \"zBad\" is not valid.");
    EXPECT_TRUE(mesh->isEqualTo(before.get()));

    // Not selected, so not tested.
    EXPECT_NO_THROW(promote(mesh.get(), {"P"}));

    // Single-value data can be valid only where nothing is needed: on a mesh without faces.
    MeshPrimitivePtr empty = new MeshPrimitive();
    empty->variables["single"] = PrimitiveVariable(PrimitiveVariable::Uniform, new FloatData(1.0f));
    // The variable passes the validity check, since no faces need no values, and is then stopped
    // because a single value is not vector data.
    expectMessage<InvalidArgumentException>(
        [&] { promote(empty.get(), {}); },
        "Unhandled data of type FloatData encountered by DespatchTypedData");

    // A mesh without faces turns a valid vector variable into an empty FaceVarying one.
    MeshPrimitivePtr faceless = new MeshPrimitive();
    faceless->variables["uniform"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({}));
    const MeshPrimitivePtr result = promote(faceless.get(), {});
    // The interpolation must change even though there are no values to expand.
    EXPECT_EQ(result->variables["uniform"].interpolation, PrimitiveVariable::FaceVarying);
    EXPECT_TRUE(
        static_cast<const FloatVectorData*>(result->variables["uniform"].data.get())->readable().empty());
}
