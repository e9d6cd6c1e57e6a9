/*
 * Holds a light as a name, a handle and a compound of parameters, and passes the three to the
 * renderer in a single call. The constructor and load keep m_parameters non-null, and the other
 * methods dereference it without a check. Comparison, hashing, copying, saving and memory
 * accounting first run the StateRenderable step and then cover the same three members, so a new
 * member has to be added to each of them.
 */
#include "ZedraScene/Light.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

#include <cstdio>

namespace ZedraScene
{

namespace
{

const Zedra::IndexedIO::EntryID g_nameEntry("name");
const Zedra::IndexedIO::EntryID g_handleEntry("handle");
const Zedra::IndexedIO::EntryID g_parametersEntry("parameters");

} // namespace

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(Light)

Light::Light(const std::string& name, const std::string& handle, const Zedra::CompoundDataMap& parameters)
    : m_name(name), m_handle(handle), m_parameters(new Zedra::CompoundData(parameters))
{
    if (m_handle.empty())
    {
        // The object's address serves as the handle, so two lights alive at once that were given
        // none get different ones. Sixteen hex digits after 0x take 18 characters plus the
        // terminator, well within the 32 bytes.
        char address[32];
        std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(this));
        m_handle = address;
    }
}

Light::~Light() = default;

void Light::render(Renderer* renderer) const
{
    renderer->light(m_name, m_handle, m_parameters->readable());
}

bool Light::isEqualTo(const Zedra::Object* other) const
{
    // The base comparison runs first because the cast below is valid only when other is a Light.
    if (!StateRenderable::isEqualTo(other))
    {
        return false;
    }
    const Light* otherLight = static_cast<const Light*>(other);
    return m_name == otherLight->m_name && m_handle == otherLight->m_handle &&
           m_parameters->isEqualTo(otherLight->m_parameters.get());
}

void Light::hash(Zedra::MurmurHash& h) const
{
    StateRenderable::hash(h);
    h.append(m_name);
    h.append(m_handle);
    m_parameters->hash(h);
}

void Light::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)
{
    StateRenderable::copyFrom(other, context);
    const Light* otherLight = static_cast<const Light*>(other);
    m_name = otherLight->m_name;
    // A generated handle is copied as text, so the copy keeps the address of the source light
    // rather than its own.
    m_handle = otherLight->m_handle;
    m_parameters = context->copy<Zedra::CompoundData>(otherLight->m_parameters.get());
}

void Light::save(Zedra::Object::SaveContext* context) const
{
    StateRenderable::save(context);
    Zedra::IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    container->writeValue(g_nameEntry, m_name);
    container->writeValue(g_handleEntry, m_handle);
    context->save(m_parameters.get(), container, g_parametersEntry);
}

void Light::load(Zedra::Object::LoadContextPtr context)
{
    StateRenderable::load(context);
    unsigned int ioVersion = m_ioVersion;
    Zedra::ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    std::string name;
    std::string handle;
    container->readValue(g_nameEntry, name);
    container->readValue(g_handleEntry, handle);
    // A light never holds null parameters, so an entry that is absent or of another type is
    // corrupt data rather than "no parameters".
    Zedra::CompoundDataPtr parameters =
        context->load<Zedra::CompoundData>(container.get(), g_parametersEntry);
    if (!parameters)
    {
        throw Zedra::Exception("Light::load : \"parameters\" is missing or not a CompoundData.");
    }
    // Nothing is assigned until the last check has passed, so a throw above leaves these three
    // members as they were.
    m_name = std::move(name);
    m_handle = std::move(handle);
    m_parameters = parameters;
}

void Light::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const
{
    StateRenderable::memoryUsage(accumulator);
    accumulator.accumulate(m_name.capacity());
    accumulator.accumulate(m_handle.capacity());
    accumulator.accumulate(m_parameters.get());
}

} // namespace ZedraScene
