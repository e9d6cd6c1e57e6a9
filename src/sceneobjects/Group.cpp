/*
 * Holds an optional transform, an ordered list of state and an ordered list of children, which
 * together form a tree of nested groups. Children are held by counted pointers, while the link
 * back to the parent is a raw pointer that has to be kept in step with the child lists whenever
 * either changes. World matrices and inherited attributes are found by following the parent links
 * upwards. Rendering, bounding, comparing, hashing, copying and counting memory go downwards with
 * explicit stacks, whereas saving and loading pass each child to the context.
 */
#include "ZedraScene/Group.h"

#include "ZedraScene/AttributeState.h"
#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

#include <Imath/ImathBoxAlgo.h>

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(Group)

namespace
{

const Zedra::IndexedIO::EntryID g_transformEntry("transform");
const Zedra::IndexedIO::EntryID g_stateEntry("state");
const Zedra::IndexedIO::EntryID g_childrenEntry("children");

// Turns an entry name into its list position: "12" gives 12, while text that is not wholly a
// number, such as "12a", or is too large for an int gives 0.
int entryValue(const Zedra::InternedString& name)
{
    int value = 0;
    if (!boost::conversion::try_lexical_convert(name.string(), value))
    {
        value = 0;
    }
    return value;
}

// Names the entries "0", "1", "2" and so on, which is the sole record of their order. The
// directory is created for an empty list too, because `loadList` opens it without first testing
// for it.
template <typename Container>
void saveList(Zedra::Object::SaveContext* context, Zedra::IndexedIO* container,
              const Zedra::IndexedIO::EntryID& name, const Container& objects)
{
    Zedra::IndexedIOPtr directory = container->openChild(name, Zedra::IndexedIO::CreateIfMissing);
    int index = 0;
    for (const auto& object : objects)
    {
        context->save(object.get(), directory.get(), std::to_string(index++));
    }
}

/// The objects of a saved list directory, in their saved order.
template <typename T, typename Add>
void loadList(Zedra::Object::LoadContext* context, const Zedra::IndexedIO* container,
              const Zedra::IndexedIO::EntryID& name, Add&& add)
{
    Zedra::ConstIndexedIOPtr directory = container->openChild(name);
    Zedra::IndexedIO::EntryIDList names;
    directory->listEntries(names);
    // Sorted by numeric value, since sorting as text would put "10" before "2" and change the
    // order of any list longer than ten.
    std::sort(names.begin(), names.end(), &Group::entryListCompare);
    for (const Zedra::IndexedIO::EntryID& entryName : names)
    {
        // An object of the wrong type becomes null here, and both `addState` and `addChild` throw
        // on null, so such an entry stops the load instead of being dropped.
        add(Zedra::runTimeCast<T>(context->loadObjectOrReference(directory.get(), entryName)));
    }
}

// Compares by position, so the same objects in another order are not equal. The elements must not
// be null, which the adding functions ensure.
template <typename Container> bool equalLists(const Container& a, const Container& b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (!a[i]->isEqualTo(b[i].get()))
        {
            return false;
        }
    }
    return true;
}

// Groups nest as deep as their callers or files make them, so the walks below keep their own
// stacks instead of recursing once per level. They walk into children that are groups of exactly
// this class; any other child, a subclass of Group included, is asked through its own functions.
const Group* nestedGroup(const Zedra::Object* child)
{
    return child && child->typeId() == Group::staticTypeId() ? static_cast<const Group*>(child) : nullptr;
}

} // namespace

Group::Group() : m_parent(nullptr) {}

Group::~Group()
{
    // A child group that is also held elsewhere outlives this one, so its parent pointer has to be
    // cleared before this group's memory goes.
    clearChildren();
}

Imath::M44f Group::transformMatrix(float time) const
{
    // A default-constructed matrix is the identity, so a group without a transform shares its
    // parent's space.
    return m_transform ? m_transform->transform(time) : Imath::M44f();
}

Imath::M44f Group::globalTransformMatrix(float time) const
{
    // From the root down, so that each group's matrix multiplies its ancestors' product on the
    // left as a recursion would, without a call per level.
    std::vector<const Group*> chain;
    // The chain starts with this group and ends with the root. It is never empty, which makes the
    // `back()` below valid.
    for (const Group* group = this; group; group = group->m_parent)
    {
        chain.push_back(group);
    }
    Imath::M44f result = chain.back()->transformMatrix(time);
    // For a root R, a group M inside it and this group T, the result goes from R to M * R to T * M
    // * R. Imath multiplies points as row vectors, so a point passes through T first and R last.
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it)
    {
        result = (*it)->transformMatrix(time) * result;
    }
    return result;
}

void Group::addState(StateRenderablePtr state)
{
    if (!state)
    {
        throw Zedra::InvalidArgumentException("Cannot add null state object.");
    }
    // A group's transform has its own member. One placed among the state would move what is
    // rendered, yet `transformMatrix` and `bound` would take no account of it.
    if (state->isInstanceOf(Zedra::TypeId(TransformTypeId)))
    {
        throw Zedra::Exception("Transforms cannot be added as state.");
    }
    m_state.push_back(std::move(state));
}

void Group::removeState(StateRenderablePtr state)
{
    // Finds the object by pointer, so an equal but separate object does not match; if the same one
    // was added twice, only its first entry is removed.
    const auto it = std::find(m_state.begin(), m_state.end(), state);
    if (it == m_state.end())
    {
        throw Zedra::Exception("State not present in Group");
    }
    m_state.erase(it);
}

void Group::clearState()
{
    m_state.clear();
}

// The search climbs from this group to the root and yields null if no group sets the name. The
// result is a borrowed pointer, owned by the state object it was found in.
const Zedra::Data* Group::getAttribute(const std::string& name) const
{
    const Zedra::InternedString key(name);
    for (const Group* group = this; group; group = group->m_parent)
    {
        // State renders in list order, so where several objects set one name the last is in force,
        // and the search therefore runs backwards.
        for (auto it = group->m_state.rbegin(); it != group->m_state.rend(); ++it)
        {
            const AttributeState* attributes = Zedra::runTimeCast<const AttributeState>(it->get());
            if (!attributes)
            {
                continue;
            }
            const auto found = attributes->attributes().find(key);
            if (found != attributes->attributes().end())
            {
                return found->second.get();
            }
        }
    }
    return nullptr;
}

void Group::setAttribute(const std::string& name, Zedra::ConstDataPtr value)
{
    if (!value)
    {
        throw Zedra::InvalidArgumentException("Group::setAttribute : The value is null.");
    }
    const Zedra::InternedString key(name);
    // The group stores its own copy, so later changes to the caller's value do not reach it.
    Zedra::DataPtr copy = value->copy();
    AttributeState* latest = nullptr;
    for (const StateRenderablePtr& state : m_state)
    {
        AttributeState* attributes = Zedra::runTimeCast<AttributeState>(state.get());
        if (!attributes)
        {
            continue;
        }
        // Remembers the last attribute state seen, which receives the entry if the name turns out
        // not to be set in this group.
        latest = attributes;
        const auto found = attributes->attributes().find(key);
        if (found != attributes->attributes().end())
        {
            found->second = copy;
            return;
        }
    }
    if (!latest)
    {
        AttributeStatePtr created = new AttributeState;
        addState(created);
        latest = created.get();
    }
    latest->attributes()[key] = copy;
}

void Group::addChild(VisibleRenderablePtr child)
{
    if (!child)
    {
        throw Zedra::InvalidArgumentException("Cannot add null child object.");
    }
    if (Group* childGroup = Zedra::runTimeCast<Group>(child.get()))
    {
        // The walk begins at this group itself, so adding a group to itself is refused too. A
        // cycle would make every walk along the parent links endless and keep the groups'
        // reference counts above zero for good.
        for (const Group* ancestor = this; ancestor; ancestor = ancestor->m_parent)
        {
            if (ancestor == childGroup)
            {
                throw Zedra::InvalidArgumentException(
                    "Group::addChild : Cannot add a group to itself or to one of its descendants.");
            }
        }
        // A group has one parent at a time, so it leaves the old one first; `child` holds a
        // reference that keeps it alive in between. Adding a group again to its present parent
        // moves it to the end of the list.
        if (childGroup->m_parent)
        {
            childGroup->m_parent->removeChild(child);
        }
        childGroup->m_parent = this;
    }
    // Children that are not groups record no parent, so one of them may be listed in several
    // groups, or more than once in the same group.
    m_children.push_back(std::move(child));
}

void Group::removeChild(VisibleRenderablePtr child)
{
    const auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end())
    {
        throw Zedra::Exception("Child is not a member of Group");
    }
    if (Group* childGroup = Zedra::runTimeCast<Group>(child.get()))
    {
        childGroup->m_parent = nullptr;
    }
    m_children.erase(it);
}

void Group::clearChildren()
{
    // The same as removing the first child until none is left, without the quadratic cost.
    for (const VisibleRenderablePtr& child : m_children)
    {
        if (Group* childGroup = Zedra::runTimeCast<Group>(child.get()))
        {
            childGroup->m_parent = nullptr;
        }
    }
    // Emptying the member before anything is released means that no child is destroyed while this
    // group still lists it.
    ChildContainer released;
    released.swap(m_children);
    // Dropping the last reference to a child group would destroy its children from its
    // destructor, one call per level. A group about to go hands its children over first, so
    // releasing a chain of any depth takes constant stack.
    while (!released.empty())
    {
        VisibleRenderablePtr child = std::move(released.back());
        released.pop_back();
        // The pointer has been moved out of the list, so an unshared child dies at the end of this
        // pass. A shared one lives on and keeps its own children. With A holding B and B holding
        // C, clearing A takes B, moves C into `released`, destroys the now childless B and then
        // takes C.
        if (!child->isShared() && nestedGroup(child.get()))
        {
            Group* dying = static_cast<Group*>(child.get());
            for (VisibleRenderablePtr& grandChild : dying->m_children)
            {
                if (Group* grandChildGroup = Zedra::runTimeCast<Group>(grandChild.get()))
                {
                    grandChildGroup->m_parent = nullptr;
                }
                released.push_back(std::move(grandChild));
            }
            // The moved-from pointers have to go, because the dying group's destructor calls
            // `clearChildren` in turn and would dereference them.
            dying->m_children.clear();
        }
    }
}

void Group::render(Renderer* renderer) const
{
    render(renderer, true);
}

// `inAttributeBlock` applies to this group alone; groups nested below it are entered with true.
void Group::render(Renderer* renderer, bool inAttributeBlock) const
{
    if (!renderer)
    {
        throw Zedra::InvalidArgumentException("Group::render : The renderer is null.");
    }
    struct Frame
    {
        const Group* group;
        std::size_t nextChild;
    };
    std::vector<Frame> stack;
    // One block per open group, ended as its group is left, or by unwinding on an exception.
    std::deque<AttributeBlock> blocks;
    auto enter = [&](const Group* group, bool inBlock)
    {
        // A deque adds at its end without moving the blocks already there, so an open block is
        // neither copied nor ended early as the nesting grows.
        blocks.emplace_back(renderer, inBlock);
        if (group->m_transform)
        {
            // The transform comes before the state and the state before the children, so the state
            // is set in the group's own space and the children inherit both.
            group->m_transform->render(renderer);
        }
        group->renderState(renderer);
        stack.push_back({group, 0});
    };
    enter(this, inAttributeBlock);
    while (!stack.empty())
    {
        Frame& top = stack.back();
        if (top.nextChild == top.group->m_children.size())
        {
            // Both stacks shrink together: destroying the block closes this group's attributes
            // before its parent's next child is rendered.
            stack.pop_back();
            blocks.pop_back();
            continue;
        }
        // The index advances before the child is entered, because `enter` may reallocate the stack
        // and leave `top` dangling.
        const VisibleRenderable* child = top.group->m_children[top.nextChild++].get();
        if (const Group* group = nestedGroup(child))
        {
            enter(group, true);
        }
        else
        {
            child->render(renderer);
        }
    }
}

void Group::renderState(Renderer* renderer) const
{
    for (const StateRenderablePtr& state : m_state)
    {
        state->render(renderer);
    }
}

// Uses each child's own `render`, through which a nested group opens its own block. This group's
// transform and state are not applied.
void Group::renderChildren(Renderer* renderer) const
{
    for (const VisibleRenderablePtr& child : m_children)
    {
        child->render(renderer);
    }
}

// Each frame gathers its children's boxes in that group's own space, and the box is transformed
// into the parent's space when the group is finished. A child spanning 0 to 1 in x, inside a group
// moved by 5 that lies in one moved by 10, becomes 5 to 6 and then 15 to 16.
Imath::Box3f Group::bound() const
{
    struct Frame
    {
        const Group* group;
        std::size_t nextChild;
        Imath::Box3f childBound;
    };
    std::vector<Frame> stack{{this, 0, Imath::Box3f()}};
    while (true)
    {
        Frame& top = stack.back();
        if (top.nextChild < top.group->m_children.size())
        {
            const VisibleRenderable* child = top.group->m_children[top.nextChild++].get();
            if (const Group* group = nestedGroup(child))
            {
                stack.push_back({group, 0, Imath::Box3f()});
            }
            else
            {
                top.childBound.extendBy(child->bound());
            }
            continue;
        }
        // Taken at time zero, whatever motion the transform may have. A group without children
        // keeps an empty box, which stays empty when transformed and adds nothing to its parent.
        const Imath::Box3f result = Imath::transform(top.childBound, top.group->transformMatrix(0.0f));
        stack.pop_back();
        if (stack.empty())
        {
            return result;
        }
        stack.back().childBound.extendBy(result);
    }
}

// Orders names by number, so "2" comes before "10"; names that are not numbers all count as 0 and
// tie.
bool Group::entryListCompare(const Zedra::InternedString& a, const Zedra::InternedString& b)
{
    return entryValue(a) < entryValue(b);
}

bool Group::isEqualTo(const Zedra::Object* other) const
{
    // Everything but the children, whose count must match; the children are compared below.
    auto ownMembersEqual = [](const Group* a, const Zedra::Object* other)
    {
        // The qualified name calls the base version directly. A virtual call would come back to
        // this function and recurse once per level.
        if (!a->VisibleRenderable::isEqualTo(other))
        {
            return false;
        }
        const Group* b = static_cast<const Group*>(other);
        // Two missing transforms fall through to the list comparison; one missing and one present
        // end it.
        if (!a->m_transform || !b->m_transform)
        {
            if (a->m_transform || b->m_transform)
            {
                return false;
            }
        }
        else if (!a->m_transform->isEqualTo(b->m_transform.get()))
        {
            return false;
        }
        // The equal child counts allow the loop below to index both lists with one counter.
        return equalLists(a->m_state, b->m_state) && a->m_children.size() == b->m_children.size();
    };
    if (!ownMembersEqual(this, other))
    {
        return false;
    }
    // Holds only pairs whose own members already matched, so both are known to be groups with
    // equally many children.
    std::vector<std::pair<const Group*, const Group*>> pending{{this, static_cast<const Group*>(other)}};
    while (!pending.empty())
    {
        const auto [a, b] = pending.back();
        pending.pop_back();
        for (std::size_t i = 0; i < a->m_children.size(); ++i)
        {
            const VisibleRenderable* childA = a->m_children[i].get();
            const VisibleRenderable* childB = b->m_children[i].get();
            const Group* groupA = nestedGroup(childA);
            // Unless both children are plain groups, the first child's own `isEqualTo` decides.
            if (groupA && nestedGroup(childB))
            {
                if (!ownMembersEqual(groupA, childB))
                {
                    return false;
                }
                pending.emplace_back(groupA, static_cast<const Group*>(childB));
            }
            else if (!childA->isEqualTo(childB))
            {
                return false;
            }
        }
    }
    return true;
}

void Group::hash(Zedra::MurmurHash& h) const
{
    // The order of a recursive walk: each group's own members, then its children in order.
    struct Frame
    {
        const Group* group;
        std::size_t nextChild;
    };
    std::vector<Frame> stack;
    auto enter = [&](const Group* group)
    {
        group->VisibleRenderable::hash(h);
        if (group->m_transform)
        {
            group->m_transform->hash(h);
        }
        for (const StateRenderablePtr& state : group->m_state)
        {
            state->hash(h);
        }
        // A frame remembers where to resume, which a plain pending list could not do. For a child
        // group G holding a and b, followed by a child c, the order is G, a, b, c.
        stack.push_back({group, 0});
    };
    enter(this);
    while (!stack.empty())
    {
        Frame& top = stack.back();
        if (top.nextChild == top.group->m_children.size())
        {
            stack.pop_back();
            continue;
        }
        const VisibleRenderable* child = top.group->m_children[top.nextChild++].get();
        if (const Group* group = nestedGroup(child))
        {
            enter(group);
        }
        else
        {
            child->hash(h);
        }
    }
}

void Group::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)
{
    // Child groups are made here and filled in from a list of pending pairs rather than through
    // the context's recursion; the context still learns of each, so a group shared elsewhere in
    // the object being copied gets one copy.
    std::vector<std::pair<Group*, const Group*>> pending;
    auto copyOwnMembers = [&](Group* to, const Group* from)
    {
        to->VisibleRenderable::copyFrom(from, context);
        to->m_transform = from->m_transform ? context->copy<Transform>(from->m_transform.get()) : nullptr;
        to->clearState();
        for (const StateRenderablePtr& state : from->m_state)
        {
            // Copying through the context lets state that is shared within the source remain
            // shared in the copy.
            to->addState(context->copy<StateRenderable>(state.get()));
        }
        to->clearChildren();
        for (const VisibleRenderablePtr& child : from->m_children)
        {
            const Group* group = nestedGroup(child.get());
            if (!group || context->existingCopy(group))
            {
                to->addChild(context->copy<VisibleRenderable>(child.get()));
                continue;
            }
            // A new group has neither parent nor children, so `addChild`'s walk up the ancestors,
            // which would make a deep copy quadratic, has nothing to find.
            GroupPtr copy = new Group;
            // Recorded while still empty, so meeting the same source group again before this one
            // is filled finds this copy and does not make a second.
            context->recordCopy(group, copy);
            copy->m_parent = to;
            // The list's reference keeps the new group alive while `pending` holds only a raw
            // pointer to it.
            to->m_children.push_back(copy);
            pending.emplace_back(copy.get(), group);
        }
    };
    copyOwnMembers(this, static_cast<const Group*>(other));
    while (!pending.empty())
    {
        // The pair is copied out, since the `pop_back` that follows would invalidate a reference
        // to it.
        const auto [to, from] = pending.back();
        pending.pop_back();
        copyOwnMembers(to, from);
    }
}

void Group::save(Zedra::Object::SaveContext* context) const
{
    VisibleRenderable::save(context);
    Zedra::IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    if (m_transform)
    {
        context->save(m_transform.get(), container, g_transformEntry);
    }
    // Unlike the transform, both lists are written even when empty, as `load` opens them without a
    // test.
    saveList(context, container, g_stateEntry, m_state);
    saveList(context, container, g_childrenEntry, m_children);
}

void Group::load(Zedra::Object::LoadContextPtr context)
{
    VisibleRenderable::load(context);
    unsigned int ioVersion = m_ioVersion;
    Zedra::ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);

    // Only an absent entry means "no transform": a cancellation or a damaged entry propagates.
    m_transform = nullptr;
    if (container->containsEntry(g_transformEntry))
    {
        TransformPtr transform =
            Zedra::runTimeCast<Transform>(context->loadObjectOrReference(container.get(), g_transformEntry));
        if (!transform)
        {
            throw Zedra::Exception("Group::load : \"transform\" is not a Transform.");
        }
        m_transform = transform;
    }

    // The adding functions append, so the old state and children are cleared for the loaded ones
    // to replace them.
    clearState();
    loadList<StateRenderable>(context.get(), container.get(), g_stateEntry,
                              [this](StateRenderablePtr state) { addState(std::move(state)); });
    clearChildren();
    // Parent links are not saved; `addChild` sets them again as each child group arrives.
    loadList<VisibleRenderable>(context.get(), container.get(), g_childrenEntry,
                                [this](VisibleRenderablePtr child) { addChild(std::move(child)); });
}

void Group::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const
{
    std::vector<const Group*> pending{this};
    while (!pending.empty())
    {
        const Group* group = pending.back();
        pending.pop_back();
        group->VisibleRenderable::memoryUsage(accumulator);
        if (group->m_transform)
        {
            accumulator.accumulate(group->m_transform.get());
        }
        for (const StateRenderablePtr& state : group->m_state)
        {
            accumulator.accumulate(state.get());
        }
        for (const VisibleRenderablePtr& child : group->m_children)
        {
            if (const Group* childGroup = nestedGroup(child.get()))
            {
                // Only a group that `markCounted` accepts is queued, and this loop then adds up
                // its members, so deep nesting costs no recursion here.
                if (accumulator.markCounted(childGroup))
                {
                    pending.push_back(childGroup);
                }
            }
            else
            {
                accumulator.accumulate(child.get());
            }
        }
    }
}

} // namespace ZedraScene
