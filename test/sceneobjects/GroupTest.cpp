/*
 * Checks the scene group, a node with an optional transform, a list of state objects and a list of
 * children that may be groups themselves. The cases start with membership and parent pointers, go
 * on to attributes, rendering, bounds, equality, copying and storage, and end with chains deep
 * enough to exhaust the stack of a recursive walk. Rendering is compared as a list of recorded
 * calls, and load errors are provoked by editing a saved in-memory store. `TestBox` is the visible
 * leaf throughout, and `PollingTransform` gives a load a point at which it can be cancelled.
 */
#include "ZedraScene/Group.h"

#include "ZedraScene/AttributeState.h"
#include "ZedraScene/MatrixTransform.h"
#include "ZedraScene/Renderer.h"
#include "ZedraScene/Shader.h"

#include "support/RecordingRenderer.h"
#include "support/SceneTestSupport.h"

#include "Zedra/Canceller.h"
#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ZedraScene;
using namespace Zedra;
using ZedraSceneTest::expectMessage;
using ZedraSceneTest::savedContainer;
using ZedraSceneTest::savedStore;

namespace
{

/// A visible leaf for the tests: a named box that renders as one `command` call carrying its name.
class TestBox : public VisibleRenderable
{
public:
    // The macro declares the object methods `isEqualTo`, `hash`, `copyFrom`, `save`, `load` and
    // `memoryUsage`, which is why they are defined below without appearing in the class.
    ZEDRA_DECLARE_OBJECT_DESCRIPTION(TestBox, 199001, "GroupTestBox", VisibleRenderable)

    explicit TestBox(const std::string& name = "", const Imath::Box3f& box = Imath::Box3f())
        : m_name(name), m_box(box)
    {
    }

    void render(Renderer* renderer) const override
    {
        // A box with this name fails before it records anything, which lets a test raise an
        // exception in the middle of rendering a group.
        if (m_name == "throws")
        {
            throw Zedra::Exception("TestBox::render : asked to fail");
        }
        renderer->command("box:" + m_name, CompoundDataMap());
    }
    // The default `Box3f` is empty, so a box made from a name alone adds nothing to the bound of
    // its group.
    Imath::Box3f bound() const override { return m_box; }

private:
    std::string m_name;
    Imath::Box3f m_box;
};
ZEDRA_DECLARE_PTR(TestBox)
ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(TestBox)

bool TestBox::isEqualTo(const Object* other) const
{
    // The casts are reached only when the base comparison has returned true, so they rely on it to
    // turn away objects of another type.
    return VisibleRenderable::isEqualTo(other) && m_name == static_cast<const TestBox*>(other)->m_name &&
           m_box == static_cast<const TestBox*>(other)->m_box;
}
void TestBox::hash(MurmurHash& h) const
{
    // The hash takes in the same two members that `isEqualTo` compares, so that equal boxes hash
    // equal.
    VisibleRenderable::hash(h);
    h.append(m_name);
    h.append(m_box);
}
void TestBox::copyFrom(const Object* other, CopyContext* context)
{
    VisibleRenderable::copyFrom(other, context);
    m_name = static_cast<const TestBox*>(other)->m_name;
    m_box = static_cast<const TestBox*>(other)->m_box;
}
void TestBox::save(SaveContext* context) const
{
    VisibleRenderable::save(context);
    IndexedIO* container = context->container(staticTypeName(), 0);
    container->writeValue("name", m_name);
    // Minimum and maximum lie one after the other in memory, so six floats from `min.x` on cover
    // the box: the unit cube is written as 0 0 0 1 1 1.
    container->writeArray("box", &m_box.min.x, 6);
}
void TestBox::load(LoadContextPtr context)
{
    VisibleRenderable::load(context);
    unsigned int version = 0;
    ConstIndexedIOPtr container = context->container(staticTypeName(), version);
    container->readValue("name", m_name);
    // The values are read straight into the box, in the order `save` wrote them, and the length of
    // 6 has to agree with it.
    float* values = &m_box.min.x;
    container->readArray("box", values, 6);
}
void TestBox::memoryUsage(MemoryAccumulator& accumulator) const
{
    VisibleRenderable::memoryUsage(accumulator);
    // The size is the same for a box of any name or extent. The depth limit test relies on this
    // when it expects a total of exactly two boxes.
    accumulator.accumulate(sizeof(*this));
}

/// A transform whose load polls the canceller, as a long load would.
class PollingTransform : public MatrixTransform
{
public:
    ZEDRA_DECLARE_OBJECT_DESCRIPTION(PollingTransform, 199002, "GroupTestPollingTransform", MatrixTransform)
    using MatrixTransform::MatrixTransform;
};
ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(PollingTransform)

bool PollingTransform::isEqualTo(const Object* other) const
{
    // This and the other methods below except `load` only pass on to the base class. They are
    // needed because the macro declares them for this class too.
    return MatrixTransform::isEqualTo(other);
}
void PollingTransform::hash(MurmurHash& h) const
{
    MatrixTransform::hash(h);
}
void PollingTransform::copyFrom(const Object* other, CopyContext* context)
{
    MatrixTransform::copyFrom(other, context);
}
void PollingTransform::save(SaveContext* context) const
{
    MatrixTransform::save(context);
}
void PollingTransform::load(LoadContextPtr context)
{
    // The check comes before anything is read, so a cancelled load leaves through the `Cancelled`
    // exception from within the group's own load.
    Canceller::check(context->canceller());
    MatrixTransform::load(context);
}
void PollingTransform::memoryUsage(MemoryAccumulator& accumulator) const
{
    MatrixTransform::memoryUsage(accumulator);
}

} // namespace

namespace
{

TestBoxPtr box(const std::string& name, const Imath::V3f& min = Imath::V3f(0),
               const Imath::V3f& max = Imath::V3f(1))
{
    return new TestBox(name, Imath::Box3f(min, max));
}

MatrixTransformPtr translation(float x, float y = 0, float z = 0)
{
    return new MatrixTransform(Imath::M44f().setTranslation(Imath::V3f(x, y, z)));
}

/// Each call as its name followed by its plain arguments.
std::vector<std::string> trace(const ZedraSceneTest::RecordingRenderer& renderer)
{
    // A shader gives a line such as `shader surface plastic`. Matrices and parameters are left
    // out, so tests that need them look at `calls` directly.
    std::vector<std::string> result;
    for (const auto& call : renderer.calls)
    {
        std::string line = call.name;
        for (const std::string& argument : call.arguments)
        {
            line += " " + argument;
        }
        result.push_back(line);
    }
    return result;
}

} // namespace

TEST(GroupTest, AddChildMovesGroupsAndKeepsRepeatsOfOtherChildren)
{
    GroupPtr first = new Group;
    GroupPtr second = new Group;
    GroupPtr child = new Group;
    TestBoxPtr leaf = box("leaf");

    first->addChild(child);
    EXPECT_EQ(child->parent(), first.get());
    // A group has one parent at a time, so adding it here also takes it out of the first group's
    // list.
    second->addChild(child);
    EXPECT_EQ(child->parent(), second.get());
    EXPECT_TRUE(first->children().empty());

    // Adding a group again moves it to the end of its own parent's list.
    second->addChild(leaf);
    // The list goes from child, leaf to leaf, child: the group is moved, not listed twice.
    second->addChild(child);
    ASSERT_EQ(second->children().size(), 2u);
    EXPECT_EQ(second->children()[0], leaf);
    EXPECT_EQ(second->children()[1], child);

    // Other children may stand several times; removeChild takes the first.
    TestBoxPtr other = box("other");
    // The list is now leaf, child, leaf, and then `other` follows. Removing the leaf drops the one
    // at the front and leaves child, leaf, other.
    second->addChild(leaf);
    second->addChild(other);
    second->removeChild(leaf);
    ASSERT_EQ(second->children().size(), 3u);
    EXPECT_EQ(second->children()[0], child);
    EXPECT_EQ(second->children()[1], leaf);
    EXPECT_EQ(second->children()[2], other);

    second->removeChild(child);
    EXPECT_EQ(child->parent(), nullptr);
    second->addChild(child);
    second->clearChildren();
    EXPECT_TRUE(second->children().empty());
    EXPECT_EQ(child->parent(), nullptr);

    // A parent that goes away leaves its group children without a parent.
    {
        // The parent is destroyed at the end of this scope while the test still holds the child.
        // Its parent pointer has to be reset then, or it would point to freed memory.
        GroupPtr shortLived = new Group;
        shortLived->addChild(child);
        EXPECT_EQ(child->parent(), shortLived.get());
    }
    EXPECT_EQ(child->parent(), nullptr);
}

TEST(GroupTest, MembershipErrorsLeaveTheGroupUnchanged)
{
    GroupPtr root = new Group;
    GroupPtr middle = new Group;
    GroupPtr leaf = new Group;
    root->addChild(middle);
    middle->addChild(leaf);
    TestBoxPtr member = box("member");
    leaf->addChild(member);
    AttributeStatePtr attributes = new AttributeState;
    leaf->addState(attributes);

    expectMessage<InvalidArgumentException>([&] { leaf->addChild(nullptr); },
                                            "Cannot add null child object.");
    // This box has the same name and extent as the member but is another object: membership goes
    // by identity, not by equality.
    expectMessage<Exception>([&] { leaf->removeChild(box("member")); }, "Child is not a member of Group");
    expectMessage<InvalidArgumentException>([&] { leaf->addState(nullptr); },
                                            "Cannot add null state object.");
    // A group has a separate place for its transform, so one is refused in the state list although
    // its type fits there.
    expectMessage<Exception>([&] { leaf->addState(translation(1)); }, "Transforms cannot be added as state.");
    // An equal object is not the same object.
    expectMessage<Exception>([&] { leaf->removeState(new AttributeState); }, "State not present in Group");

    // A group cannot become its own descendant.
    for (const GroupPtr& ancestor : {leaf, middle, root})
    {
        // The loop tries the group itself, its parent and its grandparent.
        EXPECT_THROW(leaf->addChild(ancestor), InvalidArgumentException);
    }
    // Adding a group normally takes it away from its old parent. The refusal has to come before
    // that step, or `middle` would have lost its place under `root` by now.
    EXPECT_EQ(root->parent(), nullptr);
    EXPECT_EQ(middle->parent(), root.get());
    EXPECT_EQ(leaf->parent(), middle.get());
    EXPECT_EQ(leaf->children(), Group::ChildContainer{member});
    EXPECT_EQ(leaf->state(), Group::StateContainer{attributes});
    // Moving a group down into a sibling branch is fine.
    GroupPtr sibling = new Group;
    root->addChild(sibling);
    sibling->addChild(leaf);
    EXPECT_EQ(leaf->parent(), sibling.get());

    leaf->removeState(attributes);
    EXPECT_TRUE(leaf->state().empty());
}

TEST(GroupTest, AttributesAreSetLocallyAndFoundUpTheTree)
{
    GroupPtr parent = new Group;
    GroupPtr child = new Group;
    parent->addChild(child);

    // Without any attribute state, setAttribute makes one.
    IntDataPtr value = new IntData(1);
    parent->setAttribute("a", value);
    ASSERT_EQ(parent->state().size(), 1u);
    ASSERT_TRUE(runTimeCast<AttributeState>(parent->state()[0]));
    const Data* stored = parent->getAttribute("a");
    ASSERT_TRUE(stored);
    // The group stores a copy of the value, so writing 2 into the original below leaves the stored
    // 1 as it was.
    EXPECT_NE(stored, value.get());
    value->writable() = 2;
    EXPECT_EQ(static_cast<const IntData*>(stored)->readable(), 1);
    EXPECT_EQ(parent->getAttribute("a"), stored);

    // The child sees its parent's attributes but writes its own state.
    EXPECT_EQ(child->getAttribute("a"), stored);
    EXPECT_EQ(child->getAttribute("missing"), nullptr);
    // The child has no attribute state yet, so this makes one that hides the inherited value.
    // Looking up `a` now gives 5 from the child and still 1 from the parent.
    child->setAttribute("a", new IntData(5));
    EXPECT_EQ(static_cast<const IntData*>(child->getAttribute("a"))->readable(), 5);
    EXPECT_EQ(static_cast<const IntData*>(parent->getAttribute("a"))->readable(), 1);

    // With two attribute states holding a name, set writes the first and get reads the last.
    GroupPtr group = new Group;
    AttributeStatePtr firstState = new AttributeState;
    AttributeStatePtr secondState = new AttributeState;
    firstState->attributes()["x"] = new IntData(10);
    secondState->attributes()["x"] = new IntData(20);
    group->addState(firstState);
    // The shader between the two attribute states shows that the search passes over state of other
    // types.
    group->addState(new Shader);
    group->addState(secondState);
    // The value 11 goes to the first state that has `x`, while reading finds the 20 in the last
    // one. With a name held twice, a get after a set need not give the value just set.
    group->setAttribute("x", new IntData(11));
    EXPECT_EQ(static_cast<const IntData*>(firstState->attributes().at("x").get())->readable(), 11);
    EXPECT_EQ(static_cast<const IntData*>(group->getAttribute("x"))->readable(), 20);
    // A new name goes into the last attribute state.
    group->setAttribute("y", new IntData(3));
    EXPECT_EQ(secondState->attributes().count("y"), 1u);
    EXPECT_EQ(firstState->attributes().count("y"), 0u);
    EXPECT_EQ(group->state().size(), 3u);

    // A null value is refused; it does not serve to remove an attribute.
    EXPECT_THROW(group->setAttribute("z", nullptr), InvalidArgumentException);
}

TEST(GroupTest, RenderDescribesTransformStateAndChildrenInAttributeBlocks)
{
    GroupPtr group = new Group;
    group->setTransform(translation(1));
    group->addState(new Shader("plastic", "surface"));
    group->addChild(box("a"));
    GroupPtr inner = new Group;
    inner->addChild(box("b"));
    group->addChild(inner);

    ZedraSceneTest::RecordingRendererPtr renderer = new ZedraSceneTest::RecordingRenderer;
    group->render(renderer.get());
    // Transform, state and children come in this order because the first two have to be in force
    // when the children are drawn. The enclosing block keeps them from what follows the group, and
    // the inner group adds a block of its own.
    const std::vector<std::string> expected = {
        "attributeBegin", "concatenateTransform", "shader surface plastic", "command box:a",
        "attributeBegin", "command box:b",        "attributeEnd",           "attributeEnd",
    };
    EXPECT_EQ(trace(*renderer), expected);
    EXPECT_EQ(renderer->calls[1].matrix, translation(1)->matrix);

    // Without the outer block, nested groups still open their own.
    renderer->calls.clear();
    // Passing false leaves out the outermost block alone, so here the transform and shader stay in
    // force in the renderer after the call.
    group->render(renderer.get(), false);
    EXPECT_EQ(trace(*renderer),
              (std::vector<std::string>{"concatenateTransform", "shader surface plastic", "command box:a",
                                        "attributeBegin", "command box:b", "attributeEnd"}));

    // A failing child still closes the blocks around it.
    renderer->calls.clear();
    // The failure happens two blocks down, after `b` has been drawn. Two begins must still be
    // matched by two ends, or the renderer would be left inside open blocks.
    inner->addChild(box("throws"));
    EXPECT_THROW(group->render(renderer.get()), Exception);
    const auto names = renderer->names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "attributeBegin"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "attributeEnd"), 2);

    EXPECT_THROW(group->render(nullptr), InvalidArgumentException);
}

TEST(GroupTest, BoundUnitesChildrenAndAppliesTheTransformAtTimeZero)
{
    GroupPtr empty = new Group;
    empty->setTransform(translation(5));
    EXPECT_TRUE(empty->bound().isEmpty());
    // With nothing to enclose, the result is exactly the default empty box, and the translation by
    // 5 leaves no trace in it.
    EXPECT_EQ(empty->bound(), Imath::Box3f());

    GroupPtr inner = new Group;
    inner->setTransform(translation(1));
    inner->addChild(box("a", Imath::V3f(0), Imath::V3f(1)));
    inner->addChild(box("b", Imath::V3f(-1, 0, 0), Imath::V3f(0, 2, 0)));
    inner->addChild(new TestBox("empty"));
    // The two boxes together span (-1, 0, 0) to (1, 2, 1), and the translation by 1 in x makes
    // that (0, 0, 0) to (2, 2, 1). The empty box changes nothing.
    EXPECT_EQ(inner->bound(), Imath::Box3f(Imath::V3f(0, 0, 0), Imath::V3f(2, 2, 1)));

    GroupPtr outer = new Group;
    outer->addChild(inner);
    outer->setTransform(translation(0, 0, 10));
    // The inner bound already includes the inner translation, so the outer one only adds 10 in z.
    EXPECT_EQ(outer->bound(), Imath::Box3f(Imath::V3f(0, 0, 10), Imath::V3f(2, 2, 11)));

    // A rotation gives the axis-aligned box around the turned box.
    GroupPtr rotated = new Group;
    rotated->addChild(box("r", Imath::V3f(0), Imath::V3f(2, 1, 1)));
    rotated->setTransform(
        new MatrixTransform(Imath::M44f().setAxisAngle(Imath::V3f(0, 0, 1), float(M_PI / 2))));
    // A quarter turn about z takes (x, y) to (-y, x), so x from 0 to 2 and y from 0 to 1 become x
    // from -1 to 0 and y from 0 to 2. The comparison has a tolerance because the float cosine of
    // the angle is not exactly 0.
    const Imath::Box3f turned = rotated->bound();
    EXPECT_NEAR(turned.min.x, -1, 1e-6);
    EXPECT_NEAR(turned.max.x, 0, 1e-6);
    EXPECT_NEAR(turned.min.y, 0, 1e-6);
    EXPECT_NEAR(turned.max.y, 2, 1e-6);
}

TEST(GroupTest, GlobalTransformAppliesOwnTransformFirstThenAncestors)
{
    GroupPtr root = new Group;
    GroupPtr middle = new Group;
    GroupPtr leaf = new Group;
    root->addChild(middle);
    middle->addChild(leaf);
    // A rotation and an uneven scale do not commute, so multiplying the matrices in the wrong
    // order would give a different result.
    const Imath::M44f rootMatrix = Imath::M44f().setAxisAngle(Imath::V3f(0, 0, 1), 0.5f);
    const Imath::M44f middleMatrix = Imath::M44f().setScale(Imath::V3f(2, 3, 4));
    const Imath::M44f leafMatrix = translation(1, 2, 3)->matrix;
    root->setTransform(new MatrixTransform(rootMatrix));
    middle->setTransform(new MatrixTransform(middleMatrix));

    EXPECT_EQ(root->globalTransformMatrix(), root->transformMatrix());
    EXPECT_EQ(leaf->transformMatrix(), Imath::M44f());
    leaf->setTransform(new MatrixTransform(leafMatrix));
    // Imath multiplies row vectors from the left, so the leftmost matrix acts first. The brackets
    // matter as well: float products depend on the grouping, and this comparison is exact.
    EXPECT_EQ(leaf->globalTransformMatrix(0.5f), leafMatrix * (middleMatrix * rootMatrix));
}

TEST(GroupTest, EqualityAndHashCoverEveryMember)
{
    // Makes a new graph on each call, so a change to one result cannot reach the reference.
    auto build = []
    {
        GroupPtr group = new Group;
        group->setTransform(translation(1));
        group->addState(new Shader("s", "surface"));
        group->addState(new AttributeState);
        group->addChild(box("a"));
        GroupPtr inner = new Group;
        inner->addChild(box("b"));
        group->addChild(inner);
        return group;
    };
    const GroupPtr reference = build();

    const std::vector<std::pair<const char*, std::function<void(Group&)>>> changes = {
        {"no transform", [](Group& g) { g.setTransform(nullptr); }},
        {"other transform", [](Group& g) { g.setTransform(translation(2)); }},
        {"state removed", [](Group& g) { g.removeState(g.state()[1]); }},
        {"state reordered",
         [](Group& g)
         {
             // The pointer held here keeps the shader alive between its removal and its return to
             // the end of the list.
             StateRenderablePtr first = g.state()[0];
             g.removeState(first);
             g.addState(first);
         }},
        {"state changed", [](Group& g) { static_cast<Shader*>(g.state()[0].get())->setName("t"); }},
        {"child added", [](Group& g) { g.addChild(box("c")); }},
        {"nested child changed",
         [](Group& g) { static_cast<Group*>(g.children()[1].get())->clearChildren(); }},
        {"blind data", [](Group& g) { g.blindData()->writable()["k"] = new IntData(1); }},
    };
    EXPECT_TRUE(build()->isEqualTo(reference.get()));
    EXPECT_EQ(build()->hash(), reference->hash());
    for (const auto& change : changes)
    {
        GroupPtr changed = build();
        change.second(*changed);
        // Equality is checked from both sides, since a comparison that looks only for its own
        // members in the other group would miss an addition there.
        EXPECT_FALSE(changed->isEqualTo(reference.get())) << change.first;
        EXPECT_FALSE(reference->isEqualTo(changed.get())) << change.first;
        EXPECT_NE(changed->hash(), reference->hash()) << change.first;
    }
}

TEST(GroupTest, CopyIsDeepKeepsSharingAndSetsParents)
{
    GroupPtr group = new Group;
    MatrixTransformPtr transform = translation(1);
    group->setTransform(transform);
    TestBoxPtr shared = box("shared");
    GroupPtr inner = new Group;
    inner->addChild(shared);
    group->addChild(shared);
    group->addChild(inner);
    group->addState(new AttributeState);

    GroupPtr copy = group->copy();
    EXPECT_TRUE(copy->isEqualTo(group.get()));
    // The copy has a transform object of its own, although it compares equal.
    EXPECT_NE(copy->getTransform(), transform.get());
    ASSERT_EQ(copy->children().size(), 2u);
    const Group* innerCopy = runTimeCast<const Group>(copy->children()[1].get());
    ASSERT_TRUE(innerCopy);
    // The copied inner group must point to the copied outer one. The original keeps its own
    // parent, as the next check shows.
    EXPECT_EQ(innerCopy->parent(), copy.get());
    EXPECT_EQ(inner->parent(), group.get());
    EXPECT_NE(copy->children()[0], shared);
    // The box stands in both groups and is copied once, so the two copied groups again share one
    // box. Copying child by child without remembering earlier copies would give two.
    EXPECT_EQ(copy->children()[0], innerCopy->children()[0]);

    static_cast<MatrixTransform*>(copy->getTransform())->matrix = Imath::M44f();
    EXPECT_EQ(transform->matrix, translation(1)->matrix);
}

TEST(GroupTest, SaveAndLoadRestoresOrderSharingAndParents)
{
    GroupPtr group = new Group;
    group->setTransform(translation(3));
    // Twelve states give entry names from 0 to 11. In text order 10 and 11 would come before 2, so
    // the order survives only if loading sorts the names by number.
    for (int i = 0; i < 12; ++i)
    {
        group->addState(new Shader("shader" + std::to_string(i), "surface"));
    }
    TestBoxPtr shared = box("shared");
    GroupPtr inner = new Group;
    inner->addChild(shared);
    inner->setAttribute("a", new IntData(1));
    group->addChild(shared);
    group->addChild(inner);
    group->addChild(shared);

    MemoryIndexedIOPtr io = savedStore(group.get());
    IndexedIOPtr container = savedContainer(io, "Group");
    EXPECT_TRUE(container->containsEntry("transform"));
    IndexedIO::EntryIDList names;
    container->openChild("state")->listEntries(names);
    EXPECT_EQ(names.size(), 12u);
    EXPECT_TRUE(container->openChild("children")->containsEntry("2"));
    // The base class has nothing to save here, so it leaves no container behind.
    EXPECT_FALSE(io->openChild("object")->openChild("data")->containsEntry("VisibleRenderable"));

    GroupPtr loaded = runTimeCast<Group>(Object::load(io, "object"));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqualTo(group.get()));
    EXPECT_EQ(loaded->hash(), group->hash());
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ(static_cast<const Shader*>(loaded->state()[i].get())->getName(),
                  "shader" + std::to_string(i));
    }
    ASSERT_EQ(loaded->children().size(), 3u);
    // The box was added twice to this group and once to the inner one. After loading, the three
    // places must again hold the same object, not equal ones.
    EXPECT_EQ(loaded->children()[0], loaded->children()[2]);
    const Group* loadedInner = runTimeCast<const Group>(loaded->children()[1].get());
    ASSERT_TRUE(loadedInner);
    EXPECT_EQ(loadedInner->parent(), loaded.get());
    EXPECT_EQ(loadedInner->children()[0], loaded->children()[0]);

    GroupPtr empty = new Group;
    // Loading requires the state and children directories, so an empty group has to write them too
    // for this to succeed.
    EXPECT_TRUE(Object::load(savedStore(empty.get()), "object")->isEqualTo(empty.get()));
}

TEST(GroupTest, EntryListCompareOrdersByDecimalValue)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool less;
    };
    // The cases fix how odd names sort. A name without a number counts as 0: `x` comes before 1
    // but not before 0. A sign is read as part of the number, and a number too large for a 32-bit
    // integer sorts before 1.
    const Case cases[] = {
        {"2", "10", true},  {"10", "2", false},         {"0", "1", true},  {"-1", "0", true},
        {"+3", "4", true},  {"x", "1", true},           {"1", "x", false}, {"x", "0", false},
        {" 1", "0", false}, {"99999999999", "1", true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Group::entryListCompare(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}

TEST(GroupTest, LoadTreatsOnlyAnAbsentTransformAsNone)
{
    GroupPtr group = new Group;
    group->setTransform(translation(1));
    group->addChild(box("a"));

    {
        MemoryIndexedIOPtr io = savedStore(group.get());
        savedContainer(io, "Group")->remove("transform");
        GroupPtr loaded = runTimeCast<Group>(Object::load(io, "object"));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->getTransform(), nullptr);
        EXPECT_EQ(loaded->children().size(), 1u);
    }
    {
        // A damaged transform entry is an error, not "no transform".
        MemoryIndexedIOPtr io = savedStore(group.get());
        // The entry keeps its name but loses its contents.
        savedContainer(io, "Group")->openChild("transform")->remove("data");
        EXPECT_THROW(Object::load(io, "object"), Exception);
    }
    {
        MemoryIndexedIOPtr io = savedStore(group.get());
        IndexedIOPtr container = savedContainer(io, "Group");
        container->remove("transform");
        // The replacement loads without trouble as an `IntData`, so the error has to come from its
        // type.
        IntDataPtr(new IntData(1))->save(container.get(), "transform");
        EXPECT_THROW(Object::load(io, "object"), Exception);
    }
    for (const char* directory : {"state", "children"})
    {
        MemoryIndexedIOPtr io = savedStore(group.get());
        savedContainer(io, "Group")->remove(directory);
        EXPECT_THROW(Object::load(io, "object"), IOException) << directory;
    }
    {
        // Entries of the wrong kind fail through addState and addChild.
        MemoryIndexedIOPtr io = savedStore(group.get());
        // The saved group has no state, so this becomes its single state entry. An object of the
        // wrong type arrives at `addState` as null, which explains the wording of the message.
        IntDataPtr(new IntData(1))->save(savedContainer(io, "Group")->openChild("state").get(), "0");
        expectMessage<InvalidArgumentException>([&] { Object::load(io, "object"); },
                                                "Cannot add null state object.");
        io = savedStore(group.get());
        // The group's box has the name 0, so this entry follows it as a second child.
        AttributeStatePtr(new AttributeState)
            ->save(savedContainer(io, "Group")->openChild("children").get(), "1");
        expectMessage<InvalidArgumentException>([&] { Object::load(io, "object"); },
                                                "Cannot add null child object.");
    }
}

TEST(GroupTest, LoadLetsACancellationThrough)
{
    GroupPtr group = new Group;
    // The cancellation is raised while the group loads its transform. It must come out as
    // `Cancelled` and not be taken for a missing or damaged transform.
    group->setTransform(new PollingTransform(translation(1)->matrix));
    MemoryIndexedIOPtr io = savedStore(group.get());
    Canceller canceller;
    // The same store and canceller load without trouble before `cancel` is called, so the
    // exception below can only be due to the cancellation.
    EXPECT_TRUE(Object::load(io, "object", &canceller)->isEqualTo(group.get()));
    canceller.cancel();
    EXPECT_THROW(Object::load(io, "object", &canceller), Cancelled);
}

TEST(GroupTest, LoadRefusesAGroupThatContainsItself)
{
    // A file can try to make a group its own child through a reference to the group's own entry.
    GroupPtr root = new Group;
    GroupPtr inner = new Group;
    inner->addChild(box("a"));
    root->addChild(inner);
    MemoryIndexedIOPtr io = savedStore(root.get());
    IndexedIOPtr innerChildren = savedContainer(io, "Group")
                                     ->openChild("children")
                                     ->openChild("0")
                                     ->openChild("data")
                                     ->openChild("Group")
                                     ->openChild("children");
    // The path leads to the first child of the outer group, which is the inner group. Entry 1
    // among the inner group's own children thus refers back to the inner group, and following it
    // without a check would not end.
    const std::vector<InternedString> path = {"Group", "children", "0"};
    innerChildren->makeChild("1")->writeArray("reference", path);
    EXPECT_THROW(Object::load(io, "object"), Exception);
}

namespace
{

// `depth` groups each holding the next, the innermost holding a box. Built from the box up, so
// that every `addChild` meets a group without ancestors. Every `translateEvery`-th group from the
// innermost (none for 0) moves its children by 1 in x.
GroupPtr chainOfGroups(std::size_t depth, const std::string& leafName, std::size_t translateEvery = 0)
{
    GroupPtr group = new Group;
    group->addChild(box(leafName));
    for (std::size_t level = 1;; ++level)
    {
        // The transform is set before the depth test, so the outermost group is counted as well: a
        // depth of 200000 with a step of 1000 gives 200 translations.
        if (translateEvery && level % translateEvery == 0)
        {
            group->setTransform(translation(1));
        }
        if (level == depth)
        {
            return group;
        }
        GroupPtr parent = new Group;
        parent->addChild(group);
        group = parent;
    }
}

/// Counts the blocks a render opens and closes, and nothing else.
class BlockCountingRenderer : public ZedraSceneTest::RecordingRenderer
{
public:
    // The overrides do not call the recording base class, so a very deep render adds no recorded
    // call for its blocks.
    void attributeBegin() override { ++begins; }
    void attributeEnd() override { ++ends; }
    std::size_t begins = 0;
    std::size_t ends = 0;
};

} // namespace

TEST(GroupTest, DeepChainsAreWalkedWithoutAStackFramePerLevel)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitisers' frames are several times larger, so a walk recursing once per level would
    // exhaust the stack at a quarter of the depth too, and their allocations cost far more.
    constexpr std::size_t depth = 50000;
#else
    constexpr std::size_t depth = 200000;
#endif
    // Every 1000th group moves its children by 1 in x.
    const GroupPtr chain = chainOfGroups(depth, "a", 1000);
    // The translations add up along the chain. At a depth of 200000 they come to 200, which puts
    // the unit box between 200 and 201 in x. Whole numbers of this size are exact in a float, so
    // the bounds can be compared exactly.
    const float moved = float(depth / 1000);
    EXPECT_EQ(chain->bound(), Imath::Box3f(Imath::V3f(moved, 0, 0), Imath::V3f(moved + 1, 1, 1)));

    const GroupPtr copy = chain->copy();
    EXPECT_TRUE(copy->isEqualTo(chain.get()));
    EXPECT_EQ(copy->hash(), chain->hash());
    // A plain pointer is enough for the walk because `copy` owns the whole chain.
    Group* innermost = copy.get();
    std::size_t levels = 1;
    // The cast gives null at the box, which ends the loop at the innermost group. Counting starts
    // at 1 for the outermost.
    while (Group* next = runTimeCast<Group>(innermost->children()[0].get()))
    {
        EXPECT_EQ(next->parent(), innermost);
        innermost = next;
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(innermost->children()[0]->typeId(), TestBox::staticTypeId());
    EXPECT_NE(innermost->children()[0], chain->children()[0]);

    innermost->clearChildren();
    // The chains now differ in the name of the box at the very bottom, so comparison and hash have
    // to reach it to tell them apart.
    innermost->addChild(box("b"));
    EXPECT_FALSE(chain->isEqualTo(copy.get()));
    EXPECT_NE(copy->hash(), chain->hash());

    const boost::intrusive_ptr<BlockCountingRenderer> renderer = new BlockCountingRenderer;
    chain->render(renderer.get());
    EXPECT_EQ(renderer->begins, depth);
    EXPECT_EQ(renderer->ends, depth);

    // Saving recurses once per level, so a graph deeper than loading accepts is refused whole.
    const MemoryIndexedIOPtr io = new MemoryIndexedIO;
    // The exception is caught by hand because its message is checked at both ends. The text
    // between them depends on the member that was refused.
    try
    {
        chain->save(io, "deep");
        ADD_FAILURE() << "a graph too deep to load again was saved";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("SaveContext::save : Member ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(
                      " is nested deeper than 1000 levels, which could not be loaded again."),
                  std::string::npos)
            << e.what();
    }
    // The refusal leaves no partly written entry in the store.
    EXPECT_FALSE(io->containsEntry("deep"));
    // The chains are destroyed on leaving, one level after another.
}

TEST(GroupTest, SavingAndLoadingShareOneDepthLimit)
{
    // 1000 groups put the box 1000 levels below the outermost group: the deepest that loads. A
    // second box, held by the outermost and the innermost group, is shared by the copy that
    // loading gives, and counted once.
    const GroupPtr deepest = chainOfGroups(1000, "a");
    const TestBoxPtr shared = box("shared");
    deepest->addChild(shared);
    Group* innermost = deepest.get();
    // The nested group comes first among the children at each level, since the shared box was
    // added after it. The walk stops where the first child is the box `a`.
    while (Group* next = runTimeCast<Group>(innermost->children()[0].get()))
    {
        innermost = next;
    }
    innermost->addChild(shared);
    // Groups without state or transform add nothing to the total here, so it is that of the two
    // different boxes.
    EXPECT_EQ(deepest->memoryUsage(), 2 * shared->memoryUsage());

    const GroupPtr loaded = runTimeCast<Group>(ZedraSceneTest::roundTrip(deepest.get()));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqualTo(deepest.get()));
    // If loading had made two boxes out of the shared one, the total would be that of three boxes.
    EXPECT_EQ(loaded->memoryUsage(), deepest->memoryUsage());

    // One more group puts the box at level 1001, just past the limit, and saving already refuses
    // it.
    const GroupPtr tooDeep = chainOfGroups(1001, "a");
    EXPECT_THROW(tooDeep->save(MemoryIndexedIOPtr(new MemoryIndexedIO), "deep"), Exception);
}
