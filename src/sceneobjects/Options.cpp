/*
 * Carries a compound of named options and hands them to the renderer one by one, each through its
 * own setOption call. The constructors and load keep m_options non-null: a null pointer given to
 * the first constructor is replaced by an empty compound, and load throws when it finds none. The
 * other methods rely on that and dereference it unchecked.
 */
#include "ZedraScene/Options.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

namespace ZedraScene
{

namespace
{

const Zedra::IndexedIO::EntryID g_optionsEntry("options");

} // namespace

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(Options)

Options::Options(Zedra::CompoundDataPtr options)
    : m_options(options ? std::move(options) : Zedra::CompoundDataPtr(new Zedra::CompoundData))
{
}

// The map is turned into a new compound, whereas the constructor above keeps the very compound it
// is given.
Options::Options(const Zedra::CompoundDataMap& options) : m_options(new Zedra::CompoundData(options)) {}

Options::~Options() = default;

void Options::render(Renderer* renderer) const
{
    // An empty compound makes no calls at all.
    for (const auto& [name, value] : m_options->readable())
    {
        renderer->setOption(name.string(), value);
    }
}

bool Options::isEqualTo(const Zedra::Object* other) const
{
    // Only after the base comparison succeeds may other be treated as Options.
    if (!PreWorldRenderable::isEqualTo(other))
    {
        return false;
    }
    return m_options->isEqualTo(static_cast<const Options*>(other)->m_options.get());
}

void Options::hash(Zedra::MurmurHash& h) const
{
    PreWorldRenderable::hash(h);
    m_options->hash(h);
}

void Options::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)
{
    PreWorldRenderable::copyFrom(other, context);
    m_options = context->copy<Zedra::CompoundData>(static_cast<const Options*>(other)->m_options.get());
}

void Options::save(Zedra::Object::SaveContext* context) const
{
    PreWorldRenderable::save(context);
    Zedra::IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    context->save(m_options.get(), container, g_optionsEntry);
}

void Options::load(Zedra::Object::LoadContextPtr context)
{
    PreWorldRenderable::load(context);
    unsigned int ioVersion = m_ioVersion;
    Zedra::ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    // Options never hold a null compound, so an entry that is absent or of another type is
    // corrupt data rather than "no options".
    Zedra::CompoundDataPtr options = context->load<Zedra::CompoundData>(container.get(), g_optionsEntry);
    if (!options)
    {
        throw Zedra::Exception("Options::load : \"options\" is missing or not a CompoundData.");
    }
    // Reached only with a valid compound, so a missing or mistyped entry keeps the previous
    // options.
    m_options = options;
}

void Options::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const
{
    PreWorldRenderable::memoryUsage(accumulator);
    accumulator.accumulate(m_options.get());
}

} // namespace ZedraScene
