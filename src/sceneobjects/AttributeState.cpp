/*
 * Holds a set of named attributes and hands them to a renderer one at a time. The attributes live
 * in a CompoundData that is never null: the constructors and load keep to this, and the other
 * methods use the pointer without testing it. Comparing, hashing, copying and saving each let the
 * base class do its part first, then deal with the attributes.
 */
#include "ZedraScene/AttributeState.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(AttributeState)

namespace
{

const Zedra::IndexedIO::EntryID g_attributesEntry("attributes");

} // namespace

AttributeState::AttributeState(const Zedra::CompoundDataMap& attributes)
    : m_attributes(new Zedra::CompoundData(attributes))
{
}

// A null argument becomes an empty compound. A compound that is passed in is held as it is, not
// copied, so later changes to it by another holder show up here.
AttributeState::AttributeState(Zedra::CompoundDataPtr attributes)
    : m_attributes(attributes ? std::move(attributes) : Zedra::CompoundDataPtr(new Zedra::CompoundData))
{
}

AttributeState::~AttributeState() = default;

void AttributeState::render(Renderer* renderer) const
{
    if (!renderer)
    {
        throw Zedra::InvalidArgumentException("AttributeState::render : The renderer is null.");
    }
    for (const auto& attribute : m_attributes->readable())
    {
        renderer->setAttribute(attribute.first.string(), attribute.second);
    }
}

bool AttributeState::isEqualTo(const Zedra::Object* other) const
{
    if (!StateRenderable::isEqualTo(other))
    {
        return false;
    }
    // The cast is unchecked and relies on the base comparison above having turned away null and
    // objects of other types.
    return m_attributes->isEqualTo(static_cast<const AttributeState*>(other)->m_attributes.get());
}

void AttributeState::hash(Zedra::MurmurHash& h) const
{
    StateRenderable::hash(h);
    m_attributes->hash(h);
}

void AttributeState::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)
{
    StateRenderable::copyFrom(other, context);
    m_attributes =
        context->copy<Zedra::CompoundData>(static_cast<const AttributeState*>(other)->m_attributes.get());
}

void AttributeState::save(Zedra::Object::SaveContext* context) const
{
    StateRenderable::save(context);
    Zedra::IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    context->save(m_attributes.get(), container, g_attributesEntry);
}

void AttributeState::load(Zedra::Object::LoadContextPtr context)
{
    StateRenderable::load(context);
    unsigned int ioVersion = m_ioVersion;
    Zedra::ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    Zedra::CompoundDataPtr attributes = Zedra::runTimeCast<Zedra::CompoundData>(
        context->loadObjectOrReference(container.get(), g_attributesEntry));
    // The attributes are never null, so anything but a compound is corrupt data.
    if (!attributes)
    {
        throw Zedra::Exception("AttributeState::load : \"attributes\" is missing or not a CompoundData.");
    }
    // Assigned only after the check, so a load that throws there leaves the previous attributes in
    // place.
    m_attributes = attributes;
}

void AttributeState::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const
{
    StateRenderable::memoryUsage(accumulator);
    accumulator.accumulate(m_attributes.get());
}

} // namespace ZedraScene
