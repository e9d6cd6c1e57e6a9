/*
 * Describes one output as a name, a type, a data string and a parameter compound, and gives all
 * four to the renderer in one call. A null compound passed to the constructor becomes an empty one
 * and load throws rather than store a null, so the rest can dereference m_parameters without a
 * check. Comparison, hashing, copying, saving and memory accounting treat the same four members
 * after the PreWorldRenderable step, and each of them needs extending when a member is added.
 */
#include "ZedraScene/Output.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(Output)

namespace
{

const Zedra::IndexedIO::EntryID g_nameEntry("name");
const Zedra::IndexedIO::EntryID g_typeEntry("type");
const Zedra::IndexedIO::EntryID g_dataEntry("data");
const Zedra::IndexedIO::EntryID g_parametersEntry("parameters");

} // namespace

Output::Output(const std::string& name, const std::string& type, const std::string& data,
               Zedra::CompoundDataPtr parameters)
    : m_name(name), m_type(type), m_data(data),
      m_parameters(parameters ? std::move(parameters) : Zedra::CompoundDataPtr(new Zedra::CompoundData))
{
}

Output::~Output() = default;

void Output::render(Renderer* renderer) const
{
    // The first three arguments are all strings, so swapping two of them here would still compile.
    renderer->output(m_name, m_type, m_data, m_parameters->readable());
}

bool Output::isEqualTo(const Zedra::Object* other) const
{
    if (!PreWorldRenderable::isEqualTo(other))
    {
        return false;
    }
    // The cast is valid only once the base comparison has accepted other.
    const Output* otherOutput = static_cast<const Output*>(other);
    return m_name == otherOutput->m_name && m_type == otherOutput->m_type && m_data == otherOutput->m_data &&
           m_parameters->isEqualTo(otherOutput->m_parameters.get());
}

void Output::hash(Zedra::MurmurHash& h) const
{
    PreWorldRenderable::hash(h);
    h.append(m_name);
    h.append(m_type);
    h.append(m_data);
    m_parameters->hash(h);
}

void Output::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)
{
    PreWorldRenderable::copyFrom(other, context);
    const Output* otherOutput = static_cast<const Output*>(other);
    m_name = otherOutput->m_name;
    m_type = otherOutput->m_type;
    m_data = otherOutput->m_data;
    // The strings are copied by value, while the compound is an object of its own and goes through
    // the copy context.
    m_parameters = context->copy<Zedra::CompoundData>(otherOutput->m_parameters.get());
}

void Output::save(Zedra::Object::SaveContext* context) const
{
    PreWorldRenderable::save(context);
    Zedra::IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    container->writeValue(g_nameEntry, m_name);
    container->writeValue(g_typeEntry, m_type);
    container->writeValue(g_dataEntry, m_data);
    context->save(m_parameters.get(), container, g_parametersEntry);
}

void Output::load(Zedra::Object::LoadContextPtr context)
{
    PreWorldRenderable::load(context);
    unsigned int ioVersion = m_ioVersion;
    Zedra::ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    std::string name;
    std::string type;
    std::string data;
    container->readValue(g_nameEntry, name);
    container->readValue(g_typeEntry, type);
    container->readValue(g_dataEntry, data);
    // An output never holds null parameters, so an entry that is absent or of another type is
    // corrupt data rather than "no parameters".
    Zedra::CompoundDataPtr parameters =
        context->load<Zedra::CompoundData>(container.get(), g_parametersEntry);
    if (!parameters)
    {
        throw Zedra::Exception("Output::load : \"parameters\" is missing or not a CompoundData.");
    }
    // The strings wait in locals until the parameters have been checked, so a corrupt entry leaves
    // all four members untouched.
    m_name = std::move(name);
    m_type = std::move(type);
    m_data = std::move(data);
    m_parameters = parameters;
}

void Output::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const
{
    PreWorldRenderable::memoryUsage(accumulator);
    // Capacity rather than length is counted, since that is the room a string has reserved.
    accumulator.accumulate(m_name.capacity());
    accumulator.accumulate(m_type.capacity());
    accumulator.accumulate(m_data.capacity());
    accumulator.accumulate(m_parameters.get());
}

} // namespace ZedraScene
