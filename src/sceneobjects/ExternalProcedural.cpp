/*
 * Describes a procedural kept in a named file, by the file name, a bounding box and a compound of
 * parameters, and hands these to the renderer as a procedural of the renderer's own kind. The box
 * is the one the caller or a saved file supplied; nothing here works it out from the named file.
 * The parameters are never null: the constructor makes an empty compound when given none, and
 * loading refuses an entry without one. Rendering, comparing, hashing and copying therefore use
 * them without a test.
 */
#include "ZedraScene/ExternalProcedural.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(ExternalProcedural)

namespace
{

const Zedra::IndexedIO::EntryID g_fileNameEntry("fileName");
const Zedra::IndexedIO::EntryID g_boundEntry("bound");
const Zedra::IndexedIO::EntryID g_parametersEntry("parameters");

} // namespace

// Copies the parameters, so the caller can go on changing its own compound without affecting this
// object.
ExternalProcedural::ExternalProcedural(const std::string& fileName, const Imath::Box3f& bound,
                                       const Zedra::CompoundData* parameters)
    : m_fileName(fileName), m_bound(bound),
      m_parameters(parameters ? parameters->copy() : Zedra::CompoundDataPtr(new Zedra::CompoundData))
{
}

ExternalProcedural::~ExternalProcedural() = default;

Imath::Box3f ExternalProcedural::bound() const
{
    return m_bound;
}

void ExternalProcedural::render(Renderer* renderer) const
{
    // Inside `Renderer` the name means a different class from this one; a new instance is built
    // from the current members on each call.
    Renderer::ProceduralPtr procedural =
        new Renderer::ExternalProcedural(m_fileName, m_bound, m_parameters->readable());
    renderer->procedural(procedural);
}

bool ExternalProcedural::isEqualTo(const Zedra::Object* other) const
{
    if (!VisibleRenderable::isEqualTo(other))
    {
        return false;
    }
    const ExternalProcedural* otherProcedural = static_cast<const ExternalProcedural*>(other);
    // The corners are compared exactly, without a tolerance, and the parameters by value rather
    // than by pointer.
    return m_fileName == otherProcedural->m_fileName && m_bound.min == otherProcedural->m_bound.min &&
           m_bound.max == otherProcedural->m_bound.max &&
           m_parameters->isEqualTo(otherProcedural->m_parameters.get());
}

void ExternalProcedural::hash(Zedra::MurmurHash& h) const
{
    VisibleRenderable::hash(h);
    h.append(m_fileName);
    for (const Imath::V3f* corner : {&m_bound.min, &m_bound.max})
    {
        h.append(corner->x);
        h.append(corner->y);
        h.append(corner->z);
    }
    m_parameters->hash(h);
}

void ExternalProcedural::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)
{
    VisibleRenderable::copyFrom(other, context);
    const ExternalProcedural* otherProcedural = static_cast<const ExternalProcedural*>(other);
    m_fileName = otherProcedural->m_fileName;
    m_bound = otherProcedural->m_bound;
    // Not through the context: each copy owns its compound, even when the source's is shared.
    m_parameters = otherProcedural->m_parameters->copy();
}

void ExternalProcedural::save(Zedra::Object::SaveContext* context) const
{
    VisibleRenderable::save(context);
    Zedra::IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    container->writeValue(g_fileNameEntry, m_fileName);
    // Minimum corner first, then maximum: a box from (0, 0, 0) to (1, 2, 3) is stored as 0, 0, 0,
    // 1, 2, 3. `load` rebuilds the corners from the same positions, so the two must change
    // together.
    const float bound[6] = {m_bound.min.x, m_bound.min.y, m_bound.min.z,
                            m_bound.max.x, m_bound.max.y, m_bound.max.z};
    container->writeArray(g_boundEntry, bound, 6);
    context->save(m_parameters.get(), container, g_parametersEntry);
}

void ExternalProcedural::load(Zedra::Object::LoadContextPtr context)
{
    VisibleRenderable::load(context);
    unsigned int ioVersion = m_ioVersion;
    Zedra::ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    std::string fileName;
    container->readValue(g_fileNameEntry, fileName);
    float bound[6];
    float* boundValues = bound;
    container->readArray(g_boundEntry, boundValues, 6);
    // The procedural never holds null parameters, so an entry that is absent or of another type is
    // corrupt data rather than "no parameters".
    Zedra::CompoundDataPtr parameters =
        context->load<Zedra::CompoundData>(container.get(), g_parametersEntry);
    if (!parameters)
    {
        throw Zedra::Exception("ExternalProcedural::load : \"parameters\" is missing or not a CompoundData.");
    }
    // The members change only once all three entries have been read, so a failed load does not
    // leave a new file name beside old parameters.
    m_fileName = std::move(fileName);
    m_bound =
        Imath::Box3f(Imath::V3f(bound[0], bound[1], bound[2]), Imath::V3f(bound[3], bound[4], bound[5]));
    m_parameters = parameters;
}

void ExternalProcedural::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const
{
    VisibleRenderable::memoryUsage(accumulator);
    accumulator.accumulate(m_fileName.capacity());
    accumulator.accumulate(sizeof(float) * 6);
    accumulator.accumulate(m_parameters.get());
}

} // namespace ZedraScene
