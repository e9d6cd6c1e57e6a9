/*
 * Holds a shader as a name, a type and a compound of parameters, and sends them to the renderer in
 * one call. Both constructors end in the same initialiser, which creates a compound, and load
 * throws when it finds none, so m_parameters can be dereferenced unchecked. The remaining methods
 * run the StateRenderable step first and then take the three members in turn.
 */
#include "ZedraScene/Shader.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(Shader)

namespace
{

const Zedra::IndexedIO::EntryID g_nameEntry("name");
const Zedra::IndexedIO::EntryID g_typeEntry("type");
const Zedra::IndexedIO::EntryID g_parametersEntry("parameters");

} // namespace

// Delegates, so that the default shader gets its own compound too; its name is defaultsurface and
// its type surface.
Shader::Shader() : Shader("defaultsurface", "surface") {}

Shader::Shader(const std::string& name, const std::string& type, const Zedra::CompoundDataMap& parameters)
    : m_name(name), m_type(type), m_parameters(new Zedra::CompoundData(parameters))
{
}

Shader::~Shader() = default;

void Shader::render(Renderer* renderer) const
{
    if (!renderer)
    {
        throw Zedra::InvalidArgumentException("Shader::render : The renderer is null.");
    }
    // The renderer takes the type before the name, the reverse of the constructor. Both are
    // strings, so a mix-up would compile without complaint.
    renderer->shader(m_type, m_name, m_parameters->readable());
}

bool Shader::isEqualTo(const Zedra::Object* other) const
{
    if (!StateRenderable::isEqualTo(other))
    {
        return false;
    }
    // The base comparison above must pass before this cast, which holds only for a Shader.
    const Shader* otherShader = static_cast<const Shader*>(other);
    return m_name == otherShader->m_name && m_type == otherShader->m_type &&
           m_parameters->isEqualTo(otherShader->m_parameters.get());
}

void Shader::hash(Zedra::MurmurHash& h) const
{
    StateRenderable::hash(h);
    h.append(m_name);
    h.append(m_type);
    m_parameters->hash(h);
}

void Shader::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)
{
    StateRenderable::copyFrom(other, context);
    const Shader* otherShader = static_cast<const Shader*>(other);
    m_name = otherShader->m_name;
    m_type = otherShader->m_type;
    m_parameters = context->copy<Zedra::CompoundData>(otherShader->m_parameters.get());
}

void Shader::save(Zedra::Object::SaveContext* context) const
{
    StateRenderable::save(context);
    Zedra::IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    container->writeValue(g_nameEntry, m_name);
    container->writeValue(g_typeEntry, m_type);
    context->save(m_parameters.get(), container, g_parametersEntry);
}

void Shader::load(Zedra::Object::LoadContextPtr context)
{
    StateRenderable::load(context);
    unsigned int ioVersion = m_ioVersion;
    Zedra::ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    std::string name;
    std::string type;
    container->readValue(g_nameEntry, name);
    container->readValue(g_typeEntry, type);
    // A shader never holds null parameters, so an entry that is absent or of another type is
    // corrupt data rather than "no parameters".
    Zedra::CompoundDataPtr parameters =
        context->load<Zedra::CompoundData>(container.get(), g_parametersEntry);
    if (!parameters)
    {
        throw Zedra::Exception("Shader::load : \"parameters\" is missing or not a CompoundData.");
    }
    // All reads and checks come before these assignments, so a throw leaves the three members as
    // they were.
    m_name = std::move(name);
    m_type = std::move(type);
    m_parameters = parameters;
}

void Shader::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const
{
    StateRenderable::memoryUsage(accumulator);
    // Counts the characters reserved by both strings, not just the ones in use.
    accumulator.accumulate(m_name.capacity() + m_type.capacity());
    accumulator.accumulate(m_parameters.get());
}

} // namespace ZedraScene
