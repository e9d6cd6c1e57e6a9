#include "ZedraScene/Group.h"

#include "ZedraScene/AttributeState.h"
#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

#include <Imath/ImathBoxAlgo.h>

#include <boost/lexical_cast.hpp>

#include <algorithm>

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(Group)

namespace
{

const Zedra::IndexedIO::EntryID g_transformEntry("transform");
const Zedra::IndexedIO::EntryID g_stateEntry("state");
const Zedra::IndexedIO::EntryID g_childrenEntry("children");

int entryValue(const Zedra::InternedString& name)
{
    int value = 0;
    if (!boost::conversion::try_lexical_convert(name.string(), value))
    {
        value = 0;
    }
    return value;
}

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
    std::sort(names.begin(), names.end(), &Group::entryListCompare);
    for (const Zedra::IndexedIO::EntryID& entryName : names)
    {
        add(Zedra::runTimeCast<T>(context->loadObjectOrReference(directory.get(), entryName)));
    }
}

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

} // namespace

Group::Group() : m_parent(nullptr) {}

Group::~Group()
{
    clearChildren();
}

Imath::M44f Group::transformMatrix(float time) const
{
    return m_transform ? m_transform->transform(time) : Imath::M44f();
}

Imath::M44f Group::globalTransformMatrix(float time) const
{
    // From the root down, so that each group's matrix multiplies its ancestors' product on the
    // left as a recursion would, without a call per level.
    std::vector<const Group*> chain;
    for (const Group* group = this; group; group = group->m_parent)
    {
        chain.push_back(group);
    }
    Imath::M44f result = chain.back()->transformMatrix(time);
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
    if (state->isInstanceOf(Zedra::TypeId(TransformTypeId)))
    {
        throw Zedra::Exception("Transforms cannot be added as state.");
    }
    m_state.push_back(std::move(state));
}

void Group::removeState(StateRenderablePtr state)
{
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

const Zedra::Data* Group::getAttribute(const std::string& name) const
{
    const Zedra::InternedString key(name);
    for (const Group* group = this; group; group = group->m_parent)
    {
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
    Zedra::DataPtr copy = value->copy();
    AttributeState* latest = nullptr;
    for (const StateRenderablePtr& state : m_state)
    {
        AttributeState* attributes = Zedra::runTimeCast<AttributeState>(state.get());
        if (!attributes)
        {
            continue;
        }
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
        for (const Group* ancestor = this; ancestor; ancestor = ancestor->m_parent)
        {
            if (ancestor == childGroup)
            {
                throw Zedra::InvalidArgumentException(
                    "Group::addChild : Cannot add a group to itself or to one of its descendants.");
            }
        }
        if (childGroup->m_parent)
        {
            childGroup->m_parent->removeChild(child);
        }
        childGroup->m_parent = this;
    }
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
    ChildContainer released;
    released.swap(m_children);
}

void Group::render(Renderer* renderer) const
{
    render(renderer, true);
}

void Group::render(Renderer* renderer, bool inAttributeBlock) const
{
    if (!renderer)
    {
        throw Zedra::InvalidArgumentException("Group::render : The renderer is null.");
    }
    AttributeBlock attributeBlock(renderer, inAttributeBlock);
    if (m_transform)
    {
        m_transform->render(renderer);
    }
    renderState(renderer);
    renderChildren(renderer);
}

void Group::renderState(Renderer* renderer) const
{
    for (const StateRenderablePtr& state : m_state)
    {
        state->render(renderer);
    }
}

void Group::renderChildren(Renderer* renderer) const
{
    for (const VisibleRenderablePtr& child : m_children)
    {
        child->render(renderer);
    }
}

Imath::Box3f Group::bound() const
{
    Imath::Box3f result;
    for (const VisibleRenderablePtr& child : m_children)
    {
        result.extendBy(child->bound());
    }
    return Imath::transform(result, transformMatrix(0.0f));
}

bool Group::entryListCompare(const Zedra::InternedString& a, const Zedra::InternedString& b)
{
    return entryValue(a) < entryValue(b);
}

bool Group::isEqualTo(const Zedra::Object* other) const
{
    if (!VisibleRenderable::isEqualTo(other))
    {
        return false;
    }
    const Group* otherGroup = static_cast<const Group*>(other);
    if (!m_transform || !otherGroup->m_transform)
    {
        if (m_transform || otherGroup->m_transform)
        {
            return false;
        }
    }
    else if (!m_transform->isEqualTo(otherGroup->m_transform.get()))
    {
        return false;
    }
    return equalLists(m_state, otherGroup->m_state) && equalLists(m_children, otherGroup->m_children);
}

void Group::hash(Zedra::MurmurHash& h) const
{
    VisibleRenderable::hash(h);
    if (m_transform)
    {
        m_transform->hash(h);
    }
    for (const StateRenderablePtr& state : m_state)
    {
        state->hash(h);
    }
    for (const VisibleRenderablePtr& child : m_children)
    {
        child->hash(h);
    }
}

void Group::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)
{
    VisibleRenderable::copyFrom(other, context);
    const Group* otherGroup = static_cast<const Group*>(other);
    m_transform = otherGroup->m_transform ? context->copy<Transform>(otherGroup->m_transform.get()) : nullptr;
    clearState();
    for (const StateRenderablePtr& state : otherGroup->m_state)
    {
        addState(context->copy<StateRenderable>(state.get()));
    }
    clearChildren();
    for (const VisibleRenderablePtr& child : otherGroup->m_children)
    {
        addChild(context->copy<VisibleRenderable>(child.get()));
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

    clearState();
    loadList<StateRenderable>(context.get(), container.get(), g_stateEntry,
                              [this](StateRenderablePtr state) { addState(std::move(state)); });
    clearChildren();
    loadList<VisibleRenderable>(context.get(), container.get(), g_childrenEntry,
                                [this](VisibleRenderablePtr child) { addChild(std::move(child)); });
}

void Group::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const
{
    VisibleRenderable::memoryUsage(accumulator);
    if (m_transform)
    {
        accumulator.accumulate(m_transform.get());
    }
    for (const StateRenderablePtr& state : m_state)
    {
        accumulator.accumulate(state.get());
    }
    for (const VisibleRenderablePtr& child : m_children)
    {
        accumulator.accumulate(child.get());
    }
}

} // namespace ZedraScene
