/*
 * Declares a named coordinate system to a renderer, placed by an optional transform that the
 * object holds. Rendering applies the transform first and the name second, so the name stands for
 * the space in force at that moment. A null transform is a valid state, which comparing, hashing,
 * copying, saving and counting memory each allow for. Those methods and loading begin with the
 * base class's version and then deal with the name and the transform.
 */
#include "ZedraScene/CoordinateSystem.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(CoordinateSystem)

namespace
{

const Zedra::IndexedIO::EntryID g_nameEntry("name");
const Zedra::IndexedIO::EntryID g_transformEntry("transform");

} // namespace

CoordinateSystem::CoordinateSystem() : m_name("unspecified") {}

CoordinateSystem::CoordinateSystem(const std::string& name, TransformPtr transform)
    : m_name(name), m_transform(std::move(transform))
{
}

CoordinateSystem::~CoordinateSystem() = default;

void CoordinateSystem::render(Renderer* renderer) const
{
    if (!renderer)
    {
        throw Zedra::InvalidArgumentException("CoordinateSystem::render : The renderer is null.");
    }
    // Opened before the transform is applied and closed when the function returns, so the name is
    // declared while the transform is still in force.
    TransformBlock transformBlock(renderer, bool(m_transform));
    if (m_transform)
    {
        m_transform->render(renderer);
    }
    renderer->coordinateSystem(m_name);
}

bool CoordinateSystem::isEqualTo(const Zedra::Object* other) const
{
    // The unchecked cast below relies on the base class having turned away an object of another
    // type.
    if (!StateRenderable::isEqualTo(other))
    {
        return false;
    }
    const CoordinateSystem* otherSystem = static_cast<const CoordinateSystem*>(other);
    if (m_name != otherSystem->m_name)
    {
        return false;
    }
    // Entered when at least one transform is missing: two missing ones are equal, one missing and
    // one present are not.
    if (!m_transform || !otherSystem->m_transform)
    {
        return !m_transform && !otherSystem->m_transform;
    }
    return m_transform->isEqualTo(otherSystem->m_transform.get());
}

void CoordinateSystem::hash(Zedra::MurmurHash& h) const
{
    StateRenderable::hash(h);
    h.append(m_name);
    if (m_transform)
    {
        m_transform->hash(h);
    }
}

void CoordinateSystem::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)
{
    StateRenderable::copyFrom(other, context);
    const CoordinateSystem* otherSystem = static_cast<const CoordinateSystem*>(other);
    m_name = otherSystem->m_name;
    m_transform =
        otherSystem->m_transform ? context->copy<Transform>(otherSystem->m_transform.get()) : nullptr;
}

void CoordinateSystem::save(Zedra::Object::SaveContext* context) const
{
    StateRenderable::save(context);
    Zedra::IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    container->writeValue(g_nameEntry, m_name);
    if (m_transform)
    {
        context->save(m_transform.get(), container, g_transformEntry);
    }
}

void CoordinateSystem::load(Zedra::Object::LoadContextPtr context)
{
    StateRenderable::load(context);
    unsigned int ioVersion = m_ioVersion;
    Zedra::ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    std::string name;
    container->readValue(g_nameEntry, name);
    // Only an absent entry means "no transform": a cancellation or a damaged entry propagates.
    TransformPtr transform;
    if (container->containsEntry(g_transformEntry))
    {
        Zedra::ObjectPtr object = context->loadObjectOrReference(container.get(), g_transformEntry);
        transform = Zedra::runTimeCast<Transform>(object);
        if (!transform)
        {
            throw Zedra::Exception("CoordinateSystem::load : \"transform\" is not a Transform.");
        }
    }
    // Assigned only after every read has succeeded, so a load that throws leaves the old name and
    // transform in place.
    m_name = std::move(name);
    m_transform = transform;
}

void CoordinateSystem::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const
{
    StateRenderable::memoryUsage(accumulator);
    accumulator.accumulate(m_name.capacity() + 8);
    if (m_transform)
    {
        accumulator.accumulate(m_transform.get());
    }
}

} // namespace ZedraScene
