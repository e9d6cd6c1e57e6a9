/*
 * Exercises an op that applies a matrix to chosen variables of a primitive, treating each by its
 * interpretation: points move, normals do not translate. The tests go through transformed(), which
 * edits the given primitive in place unless told to copy, and then inspect the variables. Much of
 * what is checked is ownership: data held elsewhere keeps its values, and a failed run leaves the
 * primitive unchanged.
 */
#include "ZedraScene/TransformOp.h"

#include "support/MeshAlgoTestSupport.h"
#include "support/SceneTestSupport.h"

#include "Zedra/CompoundParameter.h"
#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

const Imath::M44f translate = Imath::M44f().setTranslation(Imath::V3f(1, 2, 3));

PrimitivePtr transformed(Primitive* primitive, const std::vector<std::string>& names, const Imath::M44f& m,
                         bool copy = false)
{
    TransformOpPtr op = new TransformOp;
    op->copyParameter()->setTypedValue(copy);
    op->inputParameter()->setValue(primitive);
    op->matrixParameter()->setValue(new M44fData(m));
    op->primVarsParameter()->setTypedValue(names);
    return runTimeCast<Primitive>(op->operate());
}

// The reference points into the variable's current data. Fetch it again after each transform,
// which may put a new data object in its place.
const std::vector<Imath::V3f>& v3f(const Primitive* p, const std::string& name)
{
    return runTimeCast<const V3fVectorData>(p->variables.at(name).data.get())->readable();
}

TEST(TransformOpTest, ParametersShareTheInnerMatrix)
{
    TransformOpPtr op = new TransformOp;
    EXPECT_EQ(op->typeName(), std::string("TransformOp"));
    EXPECT_TRUE(op->isInstanceOf("PrimitiveOp"));
    std::vector<std::string> names;
    for (const auto& parameter : op->parameters()->orderedParameters())
    {
        names.push_back(parameter->name());
    }
    // Stops the test before names[3] would read past the end.
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[3], "primVarsToModify");
    // Looks the third parameter up by whatever name the list gives it, so the check is on the
    // object and not on the spelling.
    EXPECT_EQ(op->parameters()->parameter<ObjectParameter>(names[2]), op->matrixParameter());
    EXPECT_EQ(op->primVarsParameter()->getTypedValue(), (std::vector<std::string>{"P", "N"}));
}

TEST(TransformOpTest, TransformsCopiesByInterpretation)
{
    MeshPrimitivePtr mesh = meshOf({3}, {0, 1, 2});
    V3fVectorDataPtr p = runTimeCast<V3fVectorData>(mesh->variables.at("P").data);
    p->setInterpretation(GeometricData::None);
    // Both variables now share one data object, so writing "P" in place would change "Pref" too.
    mesh->variables["Pref"] = mesh->variables.at("P");
    V3fVectorDataPtr n =
        new V3fVectorData(std::vector<Imath::V3f>(3, Imath::V3f(0, 0, 1)), GeometricData::Normal);
    mesh->variables["N"] = PrimitiveVariable(PrimitiveVariable::Vertex, n);
    // One value serves all three vertices through the indices 0, 0, 0; a transform per vertex
    // would add the translation three times.
    V3fVectorDataPtr indexed = new V3fVectorData({Imath::V3f(0)}, GeometricData::Point);
    mesh->variables["indexed"] = PrimitiveVariable(PrimitiveVariable::Vertex, indexed, ints({0, 0, 0}));

    auto capture = std::make_shared<CapturingMessageHandler>();
    {
        // Messages go to the capture only inside this block. "missing" names no variable and is
        // skipped silently, as the single warning expected is about "P".
        MessageHandler::Scope scope(capture);
        transformed(mesh.get(), {"P", "N", "missing", "indexed"}, translate);
    }
    // "P" without an interpretation is taken as points, with one warning.
    ASSERT_EQ(capture->messages().size(), 1u);
    EXPECT_EQ(capture->messages()[0].context, "TransformOp");
    EXPECT_EQ(capture->messages()[0].message,
              "Primitive contains data named P with no interpretation. Converting to Point data.");
    EXPECT_EQ(v3f(mesh.get(), "P")[1], Imath::V3f(2, 2, 3));
    EXPECT_EQ(runTimeCast<V3fVectorData>(mesh->variables.at("P").data)->getInterpretation(),
              GeometricData::Point);
    // Shared data is never written: "Pref" keeps the old object and values.
    EXPECT_EQ(mesh->variables.at("Pref").data, p);
    EXPECT_EQ(p->readable()[1], Imath::V3f(1, 0, 0));
    // Normals do not translate; indexed values are transformed once, indices kept.
    EXPECT_EQ(v3f(mesh.get(), "N")[0], Imath::V3f(0, 0, 1));
    EXPECT_NE(mesh->variables.at("N").data, n);
    EXPECT_EQ(v3f(mesh.get(), "indexed"), std::vector<Imath::V3f>({Imath::V3f(1, 2, 3)}));
    EXPECT_EQ(mesh->variables.at("indexed").indices->readable(), std::vector<int>({0, 0, 0}));

    // Twice listed, twice transformed.
    transformed(mesh.get(), {"indexed", "indexed"}, translate);
    // From (1, 2, 3), two more translations give (3, 6, 9).
    EXPECT_EQ(v3f(mesh.get(), "indexed")[0], Imath::V3f(3, 6, 9));

    // With the copy switch on the input stays as it was.
    const PrimitivePtr before = runTimeCast<Primitive>(mesh->copy());
    const PrimitivePtr result = transformed(mesh.get(), {"P"}, translate, true);
    EXPECT_TRUE(mesh->isEqualTo(before.get()));
    EXPECT_FALSE(result->isEqualTo(before.get()));

    // An empty list changes nothing.
    transformed(mesh.get(), {}, translate);
    EXPECT_TRUE(mesh->isEqualTo(before.get()));
}

TEST(TransformOpTest, ARefusalLeavesThePrimitiveAsItWas)
{
    MeshPrimitivePtr mesh = meshOf({3}, {0, 1, 2});
    mesh->variables["N"] = PrimitiveVariable(
        PrimitiveVariable::Vertex,
        new V3fVectorData(std::vector<Imath::V3f>(3, Imath::V3f(0, 0, 1)), GeometricData::Normal));
    const PrimitivePtr before = runTimeCast<Primitive>(mesh->copy());
    // Normals under a singular matrix are refused after "P" has been transformed.
    EXPECT_THROW(transformed(mesh.get(), {"P", "N"}, Imath::M44f().setScale(Imath::V3f(0, 1, 1))), Exception);
    // Normals need the inverse of the matrix, and a scale of (0, 1, 1) has none. "P" comes first
    // in the list, so its new values already existed when "N" failed; they must not remain in the
    // primitive.
    EXPECT_TRUE(mesh->isEqualTo(before.get()));
}

} // namespace
