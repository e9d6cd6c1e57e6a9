/*
 * Describes a disk by a radius, a height along z and a sweep angle, and saves, compares, copies
 * and renders those three numbers along with the variables of its base class. The constructor goes
 * through the setters, so a disk built in code obeys the limits shared with the sphere, whereas
 * load and copyFrom assign the members directly.
 */
#include "ZedraScene/DiskPrimitive.h"

#include "Detail/QuadricSizes.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

using namespace Zedra;

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(DiskPrimitive)

namespace
{

const IndexedIO::EntryID g_radiusEntry("radius");
const IndexedIO::EntryID g_zEntry("z");
const IndexedIO::EntryID g_thetaMaxEntry("thetaMax");

} // namespace

// The members start with valid values and the setters then replace them. A bad argument makes a
// setter throw, so no disk is built from it.
DiskPrimitive::DiskPrimitive(float radius, float z, float thetaMax)
    : m_radius(1.0f), m_z(0.0f), m_thetaMax(360.0f)
{
    setRadius(radius);
    setZ(z);
    setThetaMax(thetaMax);
}

DiskPrimitive::~DiskPrimitive() = default;

void DiskPrimitive::setRadius(float radius)
{
    // Written so that a NaN fails as well as zero, a negative or a tiny radius, and the old radius
    // stays in place.
    if (!Detail::validQuadricRadius(radius))
    {
        throw InvalidArgumentException("Invalid radius specified for DiskPrimitive");
    }
    m_radius = radius;
}

void DiskPrimitive::setThetaMax(float thetaMax)
{
    // Only a sweep close to zero is refused, so -90 is as acceptable as 90.
    if (!Detail::validQuadricSweep(thetaMax))
    {
        throw InvalidArgumentException("Invalid thetaMax specified for DiskPrimitive");
    }
    m_thetaMax = thetaMax;
}

size_t DiskPrimitive::variableSize(PrimitiveVariable::Interpolation interpolation) const
{
    return Detail::quadricVariableSize(interpolation);
}

Imath::Box3f DiskPrimitive::bound() const
{
    // Takes in the full circle whatever the sweep is, and is flat in z. Radius 2 at height 1 gives
    // (-2, -2, 1) to (2, 2, 1).
    return Imath::Box3f(Imath::V3f(-m_radius, -m_radius, m_z), Imath::V3f(m_radius, m_radius, m_z));
}

void DiskPrimitive::topologyHash(MurmurHash& h) const
{
    h.append(m_radius);
    h.append(m_z);
    h.append(m_thetaMax);
}

void DiskPrimitive::render(Renderer* renderer) const
{
    renderer->disk(m_radius, m_z, m_thetaMax, variables);
}

bool DiskPrimitive::isEqualTo(const Object* other) const
{
    if (!Primitive::isEqualTo(other))
    {
        return false;
    }
    // The base comparison has to come first, because this cast needs another disk.
    const DiskPrimitive* disk = static_cast<const DiskPrimitive*>(other);
    return m_radius == disk->m_radius && m_z == disk->m_z && m_thetaMax == disk->m_thetaMax;
}

void DiskPrimitive::hash(MurmurHash& h) const
{
    Primitive::hash(h);
}

void DiskPrimitive::copyFrom(const Object* other, CopyContext* context)
{
    Primitive::copyFrom(other, context);
    const DiskPrimitive* disk = static_cast<const DiskPrimitive*>(other);
    m_radius = disk->m_radius;
    m_z = disk->m_z;
    m_thetaMax = disk->m_thetaMax;
}

void DiskPrimitive::save(SaveContext* context) const
{
    Primitive::save(context);
    IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    container->writeValue(g_radiusEntry, m_radius);
    container->writeValue(g_zEntry, m_z);
    container->writeValue(g_thetaMaxEntry, m_thetaMax);
}

void DiskPrimitive::load(LoadContextPtr context)
{
    Primitive::load(context);
    unsigned int ioVersion = m_ioVersion;
    ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    // Stored values are taken as they are, without the setters' checks.
    float radius = 0.0f, z = 0.0f, thetaMax = 0.0f;
    container->readValue(g_radiusEntry, radius);
    container->readValue(g_zEntry, z);
    container->readValue(g_thetaMaxEntry, thetaMax);
    // Assigned only once all three values have been read, so a read that throws leaves these
    // members as they were.
    m_radius = radius;
    m_z = z;
    m_thetaMax = thetaMax;
}

void DiskPrimitive::memoryUsage(MemoryAccumulator& accumulator) const
{
    Primitive::memoryUsage(accumulator);
    accumulator.accumulate(3 * sizeof(float));
}

} // namespace ZedraScene
