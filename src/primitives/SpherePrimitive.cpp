/*
 * Describes a sphere, whole or partial, by a radius, two z limits and a sweep angle. The z limits
 * are fractions of the radius, from -1 to 1, and become distances only in bound(). Comparison,
 * copying, saving and loading each run the Primitive part first and then handle the four sizes.
 * Rendering passes the sizes and the primitive variables to the renderer in one call.
 */
#include "ZedraScene/SpherePrimitive.h"

#include "Detail/QuadricSizes.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

using namespace Zedra;

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(SpherePrimitive)

namespace
{

// Both save() and load() use these names, so changing one makes files written earlier unreadable
// by load().
const IndexedIO::EntryID g_radiusEntry("radius");
const IndexedIO::EntryID g_zMinEntry("zMin");
const IndexedIO::EntryID g_zMaxEntry("zMax");
const IndexedIO::EntryID g_thetaMaxEntry("thetaMax");

} // namespace

// A full unit sphere: both z limits at their extremes and a sweep of 360 degrees.
SpherePrimitive::SpherePrimitive() : m_radius(1.0f), m_zMin(-1.0f), m_zMax(1.0f), m_thetaMax(360.0f) {}

SpherePrimitive::SpherePrimitive(float radius, float zMin, float zMax, float thetaMax)
    : m_radius(radius), m_zMin(zMin), m_zMax(zMax), m_thetaMax(thetaMax)
{
    if (!Detail::validQuadricRadius(radius))
    {
        throw InvalidArgumentException("Invalid radius specified for SpherePrimitive");
    }
    if (zMin < -1.0f)
    {
        throw InvalidArgumentException("Invalid zMin specified for SpherePrimitive");
    }
    if (zMax > 1.0f)
    {
        throw InvalidArgumentException("Invalid zMax specified for SpherePrimitive");
    }
    // Written as a negation so that NaN is rejected: it passes the two range checks above, but no
    // comparison with it is true. Equal limits fail as well.
    if (!(zMin < zMax))
    {
        throw InvalidArgumentException("Invalid zMin/zMax specified for SpherePrimitive");
    }
    if (!Detail::validQuadricSweep(thetaMax))
    {
        throw InvalidArgumentException("Invalid thetaMax specified for SpherePrimitive");
    }
}

SpherePrimitive::~SpherePrimitive() = default;

size_t SpherePrimitive::variableSize(PrimitiveVariable::Interpolation interpolation) const
{
    return Detail::quadricVariableSize(interpolation);
}

Imath::Box3f SpherePrimitive::bound() const
{
    // Radius 2 with limits -0.5 and 1 gives z from -1 to 2, and x and y from -2 to 2. The sweep
    // angle and the narrowing near the poles are ignored, so the box can be larger than the
    // surface but still encloses it.
    return Imath::Box3f(Imath::V3f(-m_radius, -m_radius, m_zMin * m_radius),
                        Imath::V3f(m_radius, m_radius, m_zMax * m_radius));
}

void SpherePrimitive::topologyHash(MurmurHash& h) const
{
    // The order of these appends is part of the hash; changing it changes the result for existing
    // spheres.
    h.append(m_radius);
    h.append(m_zMin);
    h.append(m_zMax);
    h.append(m_thetaMax);
}

void SpherePrimitive::render(Renderer* renderer) const
{
    renderer->sphere(m_radius, m_zMin, m_zMax, m_thetaMax, variables);
}

bool SpherePrimitive::isEqualTo(const Object* other) const
{
    // Has to come first: the unchecked cast below relies on objects of another type having been
    // turned down.
    if (!Primitive::isEqualTo(other))
    {
        return false;
    }
    const SpherePrimitive* sphere = static_cast<const SpherePrimitive*>(other);
    // Exact float comparison, without tolerance, so sizes differing by a rounding step make the
    // spheres unequal.
    return m_radius == sphere->m_radius && m_zMin == sphere->m_zMin && m_zMax == sphere->m_zMax &&
           m_thetaMax == sphere->m_thetaMax;
}

void SpherePrimitive::hash(MurmurHash& h) const
{
    Primitive::hash(h);
}

void SpherePrimitive::copyFrom(const Object* other, CopyContext* context)
{
    Primitive::copyFrom(other, context);
    // The cast is unchecked, so other must be a SpherePrimitive.
    const SpherePrimitive* sphere = static_cast<const SpherePrimitive*>(other);
    m_radius = sphere->m_radius;
    m_zMin = sphere->m_zMin;
    m_zMax = sphere->m_zMax;
    m_thetaMax = sphere->m_thetaMax;
}

void SpherePrimitive::save(SaveContext* context) const
{
    Primitive::save(context);
    IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    container->writeValue(g_radiusEntry, m_radius);
    container->writeValue(g_zMinEntry, m_zMin);
    container->writeValue(g_zMaxEntry, m_zMax);
    container->writeValue(g_thetaMaxEntry, m_thetaMax);
}

void SpherePrimitive::load(LoadContextPtr context)
{
    // The base class reads its own part from the same context before the sizes are looked up.
    Primitive::load(context);
    unsigned int ioVersion = m_ioVersion;
    ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    // Read into locals first, so that a missing entry leaves the sphere as it was.
    float radius = 0.0f, zMin = 0.0f, zMax = 0.0f, thetaMax = 0.0f;
    container->readValue(g_radiusEntry, radius);
    container->readValue(g_zMinEntry, zMin);
    container->readValue(g_zMaxEntry, zMax);
    container->readValue(g_thetaMaxEntry, thetaMax);
    m_radius = radius;
    m_zMin = zMin;
    m_zMax = zMax;
    m_thetaMax = thetaMax;
}

void SpherePrimitive::memoryUsage(MemoryAccumulator& accumulator) const
{
    Primitive::memoryUsage(accumulator);
    // Counts the four float members, 16 bytes with 4-byte floats, on top of what the base reports.
    accumulator.accumulate(4 * sizeof(float));
}

} // namespace ZedraScene
