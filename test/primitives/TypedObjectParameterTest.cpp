/*
 * Tests the family of parameter types that each hold one kind of scene object. A table drives the
 * registration checks for all the instances, and a few of them then show how values are judged:
 * the general object parameter check comes first, then the test for the wanted type, and, for a
 * parameter limited to its presets, membership of that list. The parameter types are siblings
 * below ObjectParameter and do not mirror the class tree of the values they accept.
 */
#include "ZedraScene/TypedObjectParameter.h"

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/Group.h"
#include "ZedraScene/MatrixTransform.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/PointsPrimitive.h"

#include "Zedra/NullObject.h"

#include <gtest/gtest.h>

using namespace ZedraScene;

namespace
{

// One expected entry of the type registry: the id and the full name, namespace included, under
// which a parameter type must be found.
struct ParameterType
{
    Zedra::TypeId id;
    const char* name;
};

// Every instance, in the order of registration.
const ParameterType g_parameterTypes[] = {
    {Zedra::TypeId(108097), "ZedraScene::RenderableParameter"},
    {Zedra::TypeId(108023), "ZedraScene::StateRenderableParameter"},
    {Zedra::TypeId(108024), "ZedraScene::AttributeStateParameter"},
    {Zedra::TypeId(108025), "ZedraScene::ShaderParameter"},
    {Zedra::TypeId(108026), "ZedraScene::TransformParameter"},
    {Zedra::TypeId(108027), "ZedraScene::MatrixMotionTransformParameter"},
    {Zedra::TypeId(108028), "ZedraScene::MatrixTransformParameter"},
    {Zedra::TypeId(108029), "ZedraScene::VisibleRenderableParameter"},
    {Zedra::TypeId(108030), "ZedraScene::GroupParameter"},
    {Zedra::TypeId(108070), "ZedraScene::SmoothSkinningDataParameter"},
    {Zedra::TypeId(108031), "ZedraScene::MotionPrimitiveParameter"},
    {Zedra::TypeId(108032), "ZedraScene::PrimitiveParameter"},
    {Zedra::TypeId(108033), "ZedraScene::MeshPrimitiveParameter"},
    {Zedra::TypeId(108057), "ZedraScene::CurvesPrimitiveParameter"},
    {Zedra::TypeId(108034), "ZedraScene::PointsPrimitiveParameter"},
};

} // namespace

// Looks at the registry alone and builds no parameter, so an instance that was never registered
// fails here by name.
TEST(TypedObjectParameterTest, EveryInstanceIsRegisteredUnderItsNamespacedNameBelowObjectParameter)
{
    for (const ParameterType& type : g_parameterTypes)
    {
        SCOPED_TRACE(type.name);
        EXPECT_EQ(Zedra::RunTimeTyped::typeIdFromTypeName(type.name), type.id);
        EXPECT_EQ(Zedra::RunTimeTyped::registeredBaseTypeId(type.id), Zedra::ObjectParameterTypeId);
        // Parameter is not the direct base, so this also needs the link from ObjectParameter to
        // Parameter to be registered.
        EXPECT_TRUE(Zedra::RunTimeTyped::inheritsFrom(type.id, Zedra::ParameterTypeId));
        EXPECT_FALSE(Zedra::Object::isType(type.name)) << "parameters are not serialisable objects";
    }
    EXPECT_EQ(MeshPrimitiveParameter::staticTypeId(), Zedra::TypeId(108033));
    EXPECT_STREQ(MeshPrimitiveParameter::staticTypeName(), "ZedraScene::MeshPrimitiveParameter");
    EXPECT_EQ(MeshPrimitiveParameter::baseTypeId(), Zedra::ObjectParameterTypeId);
    // The base's name carries no namespace prefix, unlike the names of the instances themselves.
    EXPECT_STREQ(MeshPrimitiveParameter::baseTypeName(), "ObjectParameter");
    EXPECT_TRUE(MeshPrimitiveParameter::inheritsFrom(Zedra::ParameterTypeId));
    EXPECT_TRUE(MeshPrimitiveParameter::inheritsFrom("ObjectParameter"));
    // A mesh is a valid value for a PrimitiveParameter, yet the parameter types are unrelated.
    // Code that looks for a PrimitiveParameter will therefore not find a MeshPrimitiveParameter
    // and must ask for it separately.
    EXPECT_FALSE(MeshPrimitiveParameter::inheritsFrom(PrimitiveParameter::staticTypeId()));
}

TEST(TypedObjectParameterTest, InstancesAreSiblingsUnderObjectParameter)
{
    MeshPrimitiveParameterPtr p = new MeshPrimitiveParameter("m", "a mesh", new MeshPrimitive);
    EXPECT_TRUE(p->isInstanceOf(Zedra::ObjectParameterTypeId));
    EXPECT_TRUE(p->isInstanceOf(Zedra::ParameterTypeId));
    EXPECT_TRUE(p->isInstanceOf("Parameter"));
    EXPECT_TRUE(p->isInstanceOf("ZedraScene::MeshPrimitiveParameter"));
    EXPECT_FALSE(p->isInstanceOf(PrimitiveParameter::staticTypeId()));
    EXPECT_FALSE(p->isInstanceOf("ZedraScene::PrimitiveParameter"));
    EXPECT_STREQ(p->typeName(), "ZedraScene::MeshPrimitiveParameter");
}

TEST(TypedObjectParameterTest, DerivedValuesPassAndOthersAreRefusedWithTheReason)
{
    // The first three parameters take a default of a class derived from their own value type, so
    // the constructor has to accept derived objects too.
    PrimitiveParameterPtr primitive = new PrimitiveParameter("p", "", new MeshPrimitive);
    VisibleRenderableParameterPtr visible = new VisibleRenderableParameter("v", "", new Group);
    TransformParameterPtr transform = new TransformParameter("t", "", new MatrixTransform);
    MeshPrimitiveParameterPtr mesh = new MeshPrimitiveParameter("m", "", new MeshPrimitive);

    MeshPrimitivePtr aMesh = new MeshPrimitive;
    EXPECT_TRUE(primitive->valueValid(aMesh.get()));
    EXPECT_TRUE(visible->valueValid(aMesh.get()));
    // The temporary smart pointer lives until the end of the full expression, so the raw pointer
    // stays valid for the whole call.
    EXPECT_TRUE(transform->valueValid(MatrixTransformPtr(new MatrixTransform).get()));

    // A marker text: a successful check must leave the caller's string alone, and only a refusal
    // may write to it.
    std::string reason = "untouched";
    EXPECT_TRUE(mesh->valueValid(aMesh.get(), &reason));
    EXPECT_EQ(reason, "untouched");

    CurvesPrimitivePtr curves = new CurvesPrimitive;
    EXPECT_FALSE(mesh->valueValid(curves.get(), &reason));
    // The message names the type that was wanted, not the type that was given.
    EXPECT_EQ(reason, "Value is not an instance of \"MeshPrimitive\"");
    // The reason is optional, and leaving it out must not change the answer.
    EXPECT_FALSE(mesh->valueValid(curves.get()));

    // A value that the base already refuses keeps the base's reason; null never passes.
    reason.clear();
    // The string has just been emptied, so any text found afterwards comes from this call. Only
    // its presence is tested, as the wording belongs to the base class.
    EXPECT_FALSE(mesh->valueValid(nullptr, &reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(mesh->valueValid(Zedra::NullObjectPtr(new Zedra::NullObject).get(), &reason));
}

TEST(TypedObjectParameterTest, PresetsKeepTheirOrderAndShareTheirObjects)
{
    // The sizes 3 and 1 differ from each other and from the 2 used at the end, so that last object
    // matches no preset whether it is compared by content or by address.
    PointsPrimitivePtr a = new PointsPrimitive(3);
    PointsPrimitivePtr b = new PointsPrimitive(1);
    // Listed with "b" first, so a container that sorted by name would be noticed.
    PointsPrimitiveParameter::ObjectPresetsContainer presets = {{"b", b}, {"a", a}};
    PointsPrimitiveParameterPtr p = new PointsPrimitiveParameter("points", "", a, presets, true);

    const auto& stored = p->getPresets();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].first, "b");
    // Compares addresses: the parameter holds the very objects it was given, not copies.
    EXPECT_EQ(stored[0].second.get(), b.get());
    EXPECT_EQ(stored[1].first, "a");
    EXPECT_EQ(stored[1].second.get(), a.get());
    EXPECT_TRUE(p->presetsOnly());
    // b is not the default value, so it passes only because it is one of the presets.
    EXPECT_TRUE(p->valueValid(b.get()));
    EXPECT_FALSE(p->valueValid(PointsPrimitivePtr(new PointsPrimitive(2)).get()));
}
