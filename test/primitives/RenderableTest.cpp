/*
 * Checks what the abstract renderable bases hand down to a concrete primitive: their place in the
 * type registry, the passing of blind data through save, load, equality, hash and copy, and the
 * step from render() to calls on a renderer. TestPrimitive serves as the concrete end of the
 * chain, since the bases themselves cannot be created, and RecordingRenderer turns drawing into a
 * list of calls that can be compared. The last test moves on to concrete renderables and their
 * refusal of a null renderer. Each test builds its own objects, so they can run in any order.
 */
#include "ZedraScene/Renderable.h"
#include "ZedraScene/AttributeState.h"
#include "ZedraScene/ClippingPlane.h"
#include "ZedraScene/CoordinateSystem.h"
#include "ZedraScene/Group.h"
#include "ZedraScene/MatrixMotionTransform.h"
#include "ZedraScene/MatrixTransform.h"
#include "ZedraScene/PreWorldRenderable.h"
#include "ZedraScene/Primitive.h"
#include "ZedraScene/Shader.h"
#include "ZedraScene/StateRenderable.h"
#include "ZedraScene/VisibleRenderable.h"

#include "support/RecordingRenderer.h"
#include "support/TestPrimitive.h"

#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ZedraScene;
using ZedraSceneTest::TestPrimitive;
using ZedraSceneTest::TestPrimitivePtr;

TEST(RenderableTest, BasesAreRegisteredAbstractTypes)
{
    struct Case
    {
        const char* name;
        // baseId is the literal the test expects, while staticBaseId is what the class reports
        // about itself. Keeping both lets the loop check the class and the registry against the
        // same value.
        Zedra::TypeId id, baseId, staticBaseId;
        unsigned int ioVersion;
    };
    const Case cases[] = {
        {"Renderable", Renderable::staticTypeId(), Zedra::TypeId(52), Renderable::baseTypeId(),
         Renderable::m_ioVersion},
        {"VisibleRenderable", VisibleRenderable::staticTypeId(), Zedra::TypeId(108000),
         VisibleRenderable::baseTypeId(), VisibleRenderable::m_ioVersion},
        {"StateRenderable", StateRenderable::staticTypeId(), Zedra::TypeId(108000),
         StateRenderable::baseTypeId(), StateRenderable::m_ioVersion},
        {"PreWorldRenderable", PreWorldRenderable::staticTypeId(), Zedra::TypeId(108000),
         PreWorldRenderable::baseTypeId(), PreWorldRenderable::m_ioVersion},
        {"Primitive", Primitive::staticTypeId(), Zedra::TypeId(108018), Primitive::baseTypeId(),
         Primitive::m_ioVersion},
    };
    // Row i here and in expectedVersions belongs to row i of cases. The last row, for instance,
    // expects Primitive to have id 108001 and io version 2. A new case needs an entry in all three
    // arrays, because the loop takes its length from cases alone.
    const Zedra::TypeId expectedIds[] = {Zedra::TypeId(108000), Zedra::TypeId(108018), Zedra::TypeId(108019),
                                         Zedra::TypeId(108035), Zedra::TypeId(108001)};
    const unsigned int expectedVersions[] = {1, 0, 0, 0, 2};
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        EXPECT_EQ(c.id, expectedIds[i]) << c.name;
        EXPECT_EQ(c.staticBaseId, c.baseId) << c.name;
        EXPECT_EQ(c.ioVersion, expectedVersions[i]) << c.name;
        EXPECT_EQ(Zedra::RunTimeTyped::typeIdFromTypeName(c.name), c.id) << c.name;
        // The registry is asked as well as the class, so a type registered under a different base
        // than its static one fails here.
        EXPECT_EQ(Zedra::RunTimeTyped::registeredBaseTypeId(c.id), c.baseId) << c.name;
        // An abstract type still counts as a known object type; it is only creation by name that
        // must throw.
        EXPECT_TRUE(Zedra::Object::isType(c.name)) << c.name;
        EXPECT_TRUE(Zedra::Object::isAbstractType(c.id)) << c.name;
        EXPECT_THROW(Zedra::Object::create(c.name), Zedra::Exception) << c.name;
    }
}

TEST(RenderableTest, PrimitiveTypeQueries)
{
    const TestPrimitivePtr p = new TestPrimitive;
    // Ordered from the nearest ancestor up to Object. The ids are literals, so renumbering a type
    // fails here even if the classes still agree among themselves.
    const std::pair<int, const char*> ancestors[] = {{108001, "Primitive"},
                                                     {108018, "VisibleRenderable"},
                                                     {108000, "Renderable"},
                                                     {52, "BlindDataHolder"},
                                                     {1, "Object"}};
    for (const auto& [id, name] : ancestors)
    {
        EXPECT_TRUE(p->isInstanceOf(Zedra::TypeId(id))) << name;
        EXPECT_TRUE(p->isInstanceOf(name)) << name;
        EXPECT_TRUE(Zedra::RunTimeTyped::inheritsFrom(p->typeId(), Zedra::TypeId(id))) << name;
    }
    // These two are siblings of VisibleRenderable under Renderable, so a primitive must not pass
    // for either of them.
    for (const auto& [id, name] :
         {std::pair<int, const char*>{108019, "StateRenderable"}, {108035, "PreWorldRenderable"}})
    {
        EXPECT_FALSE(p->isInstanceOf(Zedra::TypeId(id))) << name;
        EXPECT_FALSE(p->isInstanceOf(name)) << name;
    }
    EXPECT_TRUE(Zedra::runTimeCast<VisibleRenderable>(Zedra::ObjectPtr(p)));
    // A failed cast gives a null pointer rather than an exception, which is what EXPECT_FALSE
    // relies on.
    EXPECT_FALSE(Zedra::runTimeCast<StateRenderable>(Zedra::ObjectPtr(p)));
}

TEST(RenderableTest, BasesOpenNoContainerAndPassBlindDataThrough)
{
    const TestPrimitivePtr p = new TestPrimitive;
    // This entry is the only difference between p and the default-built object it is compared with
    // further down, so those checks depend on it being set.
    p->blindData()->writable()["name"] = new Zedra::StringData("value");
    const Zedra::IndexedIOPtr io = new Zedra::MemoryIndexedIO();
    p->save(io, "object");

    Zedra::IndexedIO::EntryIDList containers;
    // Classes that save members open a container named after themselves under "data". Renderable
    // and VisibleRenderable also lie on the inheritance path, so their absence from the list shows
    // that they add nothing to the stored layout.
    io->openChild("object")->openChild("data")->listEntries(containers);
    std::vector<std::string> names;
    for (const auto& c : containers)
    {
        names.push_back(c.string());
    }
    // Sorted so that the comparison does not depend on the order in which the store lists its
    // entries.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"BlindDataHolder", "Primitive", "TestPrimitive"}));

    const TestPrimitivePtr loaded = Zedra::runTimeCast<TestPrimitive>(Zedra::Object::load(io, "object"));
    ASSERT_TRUE(loaded);
    // Equality is asked of the loaded object as a whole, then of the blind data alone, so a loss
    // of blind data is reported separately.
    EXPECT_TRUE(loaded->isEqualTo(p.get()));
    EXPECT_TRUE(loaded->blindData()->isEqualTo(p->blindData()));

    // Blind data reaches equality, hash and copy through the renderable bases.
    const TestPrimitivePtr plain = new TestPrimitive;
    EXPECT_FALSE(plain->isEqualTo(p.get()));
    EXPECT_NE(plain->hash(), p->hash());
    const TestPrimitivePtr copy = p->copy();
    EXPECT_TRUE(copy->blindData()->isEqualTo(p->blindData()));
    // Compares pointers, not contents: the copy has blind data of equal value in an object of its
    // own, so writing to one does not alter the other.
    EXPECT_NE(copy->blindData(), p->blindData());
}

TEST(RenderableTest, RenderDescribesTheObjectToTheRenderer)
{
    const TestPrimitivePtr p = new TestPrimitive(1, 4, 4);
    ZedraSceneTest::RecordingRendererPtr r = new ZedraSceneTest::RecordingRenderer;
    // Calling through the base pointer shows that render() on Renderable leads to the drawing of
    // the concrete primitive, seen here as a single points call.
    const Renderable* renderable = p.get();
    renderable->render(r.get());
    // Has to be an ASSERT, since the next line indexes calls[0].
    ASSERT_EQ(r->names(), (std::vector<std::string>{"points"}));
    EXPECT_EQ(r->calls[0].arguments, (std::vector<std::string>{"4"}));
}

TEST(RenderableTest, RenderRefusesANullRenderer)
{
    const MatrixTransformPtr matrix = new MatrixTransform;
    MatrixMotionTransformPtr motion = new MatrixMotionTransform;
    motion->snapshots()[0.0f] = Imath::M44f();
    motion->snapshots()[1.0f] = Imath::M44f();
    AttributeStatePtr attributes = new AttributeState;
    attributes->attributes()["visible"] = new Zedra::BoolData(true);
    GroupPtr group = new Group;
    // The child makes sure that the group itself refuses. If it only passed null on, any complaint
    // would come from further down and would not start with "Group::render".
    group->addChild(new TestPrimitive(1, 4, 4));

    // Each of these would otherwise reach through the pointer; empty objects included, so that
    // the answer does not depend on the content.
    const std::pair<const char*, RenderablePtr> cases[] = {
        {"Group", group},
        {"AttributeState", attributes},
        {"AttributeState", new AttributeState},
        {"CoordinateSystem", new CoordinateSystem},
        {"CoordinateSystem", new CoordinateSystem("local", matrix)},
        {"MatrixTransform", matrix},
        {"MatrixMotionTransform", motion},
        {"MatrixMotionTransform", new MatrixMotionTransform},
        {"ClippingPlane", new ClippingPlane},
        {"Shader", new Shader},
    };
    for (const auto& [name, renderable] : cases)
    {
        // A plain EXPECT_THROW would not show the text, and the text must name the refusing class:
        // for the first case it is "Group::render : The renderer is null."
        try
        {
            renderable->render(nullptr);
            ADD_FAILURE() << name << " accepted a null renderer";
        }
        catch (const Zedra::InvalidArgumentException& e)
        {
            EXPECT_EQ(std::string(e.what()), std::string(name) + "::render : The renderer is null.");
        }
    }
}
