/*
 * Checks operations that modify a primitive: their place in the type system, their parameters, and
 * what reaches the overridden modify method. One recording operation accepts any primitive, the
 * other only meshes, and both remember the pointer they were given. Calls go either through
 * operate, which checks parameters and may copy the input first, or directly through modify, which
 * skips those steps. The two kinds differ on an unsuitable object: the general one throws, while
 * the mesh one passes null on.
 */
#include "ZedraScene/PrimitiveOp.h"
#include "ZedraScene/TypedPrimitiveOp.h"

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/PointsPrimitive.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/NullObject.h"

#include <gtest/gtest.h>

using namespace ZedraScene;

namespace
{

/// Records the primitive it was handed and marks it with a constant variable.
class MarkingOp : public PrimitiveOp
{
public:
    MarkingOp() : PrimitiveOp("marks a primitive") {}
    // Holds no reference, so it is meant for comparing addresses and not for reading the primitive
    // later. Null means that the method has not run.
    const Primitive* received = nullptr;

protected:
    void modifyPrimitive(Primitive* primitive, const Zedra::CompoundObject*) override
    {
        received = primitive;
        primitive->variables["marked"] =
            PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::IntData(1));
    }
};

// Records the pointer after the typed base class has cast the object, which is null for anything
// that is not a mesh.
class RecordingMeshOp : public MeshPrimitiveOp
{
public:
    RecordingMeshOp() : MeshPrimitiveOp("records its mesh") {}
    // Starts at an address no real mesh has, so that a recorded null proves the method was called.
    // It must not be dereferenced.
    const MeshPrimitive* received = reinterpret_cast<const MeshPrimitive*>(1);

protected:
    void modifyTypedPrimitive(MeshPrimitive* mesh, const Zedra::CompoundObject*) override { received = mesh; }
};

} // namespace

TEST(PrimitiveOpTest, TypeQueriesFollowTheModifyOpChain)
{
    MarkingOp primitiveOp;
    RecordingMeshOp meshOp;
    for (const char* name : {"ModifyOp", "Op", "Parameterised"})
    {
        EXPECT_TRUE(primitiveOp.isInstanceOf(name)) << name;
        EXPECT_TRUE(meshOp.isInstanceOf(name)) << name;
    }
    EXPECT_TRUE(primitiveOp.isInstanceOf("PrimitiveOp"));
    // The mesh operation derives straight from ModifyOp. Code that looks for PrimitiveOp instances
    // will therefore not find mesh or curves operations.
    EXPECT_FALSE(meshOp.isInstanceOf("PrimitiveOp"));
    EXPECT_FALSE(meshOp.isInstanceOf(PrimitiveOp::staticTypeId()));
    // The recording class registers no type of its own, so the name reported is that of its base.
    EXPECT_STREQ(meshOp.typeName(), "MeshPrimitiveOp");
    EXPECT_TRUE(meshOp.isInstanceOf(Zedra::TypeId(108041)));

    EXPECT_EQ(Zedra::RunTimeTyped::typeIdFromTypeName("PrimitiveOp"), Zedra::TypeId(108008));
    EXPECT_EQ(Zedra::RunTimeTyped::typeIdFromTypeName("MeshPrimitiveOp"), Zedra::TypeId(108041));
    EXPECT_EQ(Zedra::RunTimeTyped::typeIdFromTypeName("CurvesPrimitiveOp"), Zedra::TypeId(108063));
    for (Zedra::TypeId id : {Zedra::TypeId(108008), Zedra::TypeId(108041), Zedra::TypeId(108063)})
    {
        EXPECT_EQ(Zedra::RunTimeTyped::registeredBaseTypeId(id), Zedra::ModifyOpTypeId);
    }
    EXPECT_EQ(MeshPrimitiveOp::baseTypeId(), Zedra::ModifyOpTypeId);
    EXPECT_STREQ(CurvesPrimitiveOp::baseTypeName(), "ModifyOp");
    EXPECT_TRUE(CurvesPrimitiveOp::inheritsFrom(Zedra::TypeId(111)));
    EXPECT_TRUE(CurvesPrimitiveOp::inheritsFrom(Zedra::RunTimeTyped::staticTypeId()));
    EXPECT_TRUE(CurvesPrimitiveOp::inheritsFrom("Op"));
    EXPECT_FALSE(CurvesPrimitiveOp::inheritsFrom(PrimitiveOp::staticTypeId()));
}

TEST(PrimitiveOpTest, ParametersAreInputAndResult)
{
    MarkingOp primitiveOp;
    EXPECT_EQ(primitiveOp.inputParameter()->name(), "input");
    EXPECT_EQ(primitiveOp.inputParameter()->description(), "The Primitive to modify");
    EXPECT_EQ(primitiveOp.resultParameter()->name(), "result");
    EXPECT_EQ(primitiveOp.resultParameter()->description(), "The result");
    // The default input is a placeholder that the parameter itself rejects, so a real primitive
    // has to be set before operating.
    EXPECT_TRUE(primitiveOp.inputParameter()->getValue()->isInstanceOf(Zedra::NullObjectTypeId));
    EXPECT_FALSE(primitiveOp.inputParameter()->valueValid(primitiveOp.inputParameter()->getValue()));

    RecordingMeshOp meshOp;
    const Zedra::Object* input = meshOp.inputParameter()->getValue();
    const Zedra::Object* result = meshOp.resultParameter()->getValue();
    ASSERT_TRUE(input && result);
    EXPECT_TRUE(input->isInstanceOf(MeshPrimitive::staticTypeId()));
    EXPECT_TRUE(result->isInstanceOf(MeshPrimitive::staticTypeId()));
    // Input and result start as two separate meshes, so changing one default does not reach the
    // other.
    EXPECT_NE(input, result);
    EXPECT_TRUE(meshOp.inputParameter()->isInstanceOf("ZedraScene::MeshPrimitiveParameter"));
}

TEST(PrimitiveOpTest, OperateModifiesACopyOrTheInputByTheCopySwitch)
{
    for (bool copyInput : {true, false})
    {
        SCOPED_TRACE(copyInput);
        MarkingOp op;
        PointsPrimitivePtr points = new PointsPrimitive(2);
        op.inputParameter()->setValue(points);
        // This switch decides ownership of the change: when on, the caller's points stay unmarked;
        // when off, the caller's own object is modified and returned.
        op.copyParameter()->setTypedValue(copyInput);
        Zedra::ObjectPtr result = op.operate();
        ASSERT_TRUE(result);
        EXPECT_EQ(result.get() == points.get(), !copyInput);
        // The modify method must see the very object that is returned, whichever way the switch is
        // set.
        EXPECT_EQ(op.received, result.get());
        EXPECT_EQ(points->variables.count("marked"), copyInput ? 0u : 1u);
        EXPECT_EQ(static_cast<const Primitive*>(result.get())->variables.count("marked"), 1u);
    }
}

TEST(PrimitiveOpTest, ModifyRefusesWhatIsNotAPrimitive)
{
    MarkingOp op;
    Zedra::CompoundObjectPtr operands = new Zedra::CompoundObject;
    Zedra::NullObjectPtr notAPrimitive = new Zedra::NullObject;
    // Both calls bypass the parameter checks, so the exceptions come from modify itself. The
    // pointer still being null shows that they are thrown before the override runs.
    EXPECT_THROW(op.modify(notAPrimitive.get(), operands.get()), Zedra::InvalidArgumentException);
    EXPECT_THROW(op.modify(nullptr, operands.get()), Zedra::InvalidArgumentException);
    EXPECT_EQ(op.received, nullptr);

    // Through operate, the input parameter refuses it first, naming the parameter.
    op.inputParameter()->setValue(notAPrimitive);
    try
    {
        op.operate();
        // Reached only when no exception was thrown; it makes the test fail instead of passing
        // quietly.
        FAIL() << "operate accepted a NullObject";
    }
    catch (const Zedra::Exception& e)
    {
        EXPECT_NE(std::string(e.what()).find("\"input\""), std::string::npos) << e.what();
    }
}

TEST(PrimitiveOpTest, TypedModifyPassesTheSameMeshOrNull)
{
    RecordingMeshOp op;
    Zedra::CompoundObjectPtr operands = new Zedra::CompoundObject;
    MeshPrimitivePtr mesh = new MeshPrimitive;
    // No copy is made on this path: the override gets the caller's own mesh.
    op.modify(mesh.get(), operands.get());
    EXPECT_EQ(op.received, mesh.get());

    CurvesPrimitivePtr curves = new CurvesPrimitive;
    // Curves are a primitive but not a mesh. The call does not throw, so a typed override has to
    // handle null itself.
    op.modify(curves.get(), operands.get());
    EXPECT_EQ(op.received, nullptr);

    // Put back to a real mesh, because the null left by the curves call would otherwise satisfy
    // the last check.
    op.received = mesh.get();
    op.modify(nullptr, operands.get());
    EXPECT_EQ(op.received, nullptr);
}
