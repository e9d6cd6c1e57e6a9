/*
 * Describes a NURBS surface by an order, a knot vector and a parameter range in each direction,
 * and derives its vertex and segment counts from the orders and knots alone. `variableSize`
 * multiplies the counts of the two directions, which is what lets `Primitive` judge the length of
 * a variable. The constructors go through `setTopology`, which enforces the rules, while `load`
 * and `copyFrom` set the members directly. The counting helpers therefore have to cope with orders
 * that `setTopology` would refuse. Both knot vectors must be non-null before anything is counted,
 * hashed or compared.
 */
#include "ZedraScene/NURBSPrimitive.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

#include <algorithm>
#include <cstdint>
#include <limits>

using namespace Zedra;

namespace ZedraScene
{

namespace
{

// `save` writes under these names and `load` looks them up, so changing one makes the values in
// existing files unreachable.
const IndexedIO::EntryID g_uOrderEntry("uOrder");
const IndexedIO::EntryID g_uKnotEntry("uKnot");
const IndexedIO::EntryID g_uMinEntry("uMin");
const IndexedIO::EntryID g_uMaxEntry("uMax");
const IndexedIO::EntryID g_vOrderEntry("vOrder");
const IndexedIO::EntryID g_vKnotEntry("vKnot");
const IndexedIO::EntryID g_vMinEntry("vMin");
const IndexedIO::EntryID g_vMaxEntry("vMax");

// Compares each knot with the one before it. Equal neighbours pass, so repeated knots are allowed,
// and a vector of one element or none counts as not decreasing.
bool decreasing(const std::vector<float>& knots)
{
    for (size_t i = 1; i < knots.size(); ++i)
    {
        if (knots[i] < knots[i - 1])
        {
            return true;
        }
    }
    return false;
}

// Counts in 64 bits: a stored order can be any int, and the subtractions must not overflow.
std::int64_t verticesOf(const FloatVectorData* knots, int order)
{
    // Eight knots of order 4 give 8 - 4 = 4 vertices.
    return std::int64_t(knots->readable().size()) - order;
}

// Eight knots of order 4 give 4 - 4 + 1 = 1 segment, ten give 6 - 4 + 1 = 3. The result is zero or
// negative as soon as there are fewer than 2 * order knots.
std::int64_t segmentsOf(const FloatVectorData* knots, int order)
{
    return verticesOf(knots, order) - order + 1;
}

// A strongly negative order from a file can push a count past the range of int; the clamp pins it
// to the nearest limit instead of letting the narrowing yield an unrelated number.
int clampToInt(std::int64_t count)
{
    return int(
        std::clamp<std::int64_t>(count, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A negative count cast straight to size_t would turn into a huge length, so it becomes 0.
size_t nonNegative(std::int64_t count)
{
    return count > 0 ? size_t(count) : 0;
}

} // namespace

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(NURBSPrimitive)

NURBSPrimitive::NURBSPrimitive()
{
    // Both directions receive the same object, but `setTopology` copies it once for each, so the
    // two members start out separate. The result is a single segment with 4 by 4 vertices and no
    // "P".
    const FloatVectorDataPtr knots =
        new FloatVectorData(std::vector<float>{0, 0, 0, 0.333f, 0.666f, 1, 1, 1});
    setTopology(4, knots, 0, 1, 4, knots, 0, 1);
}

// The topology is tested before `p` is looked at. A null `p` leaves the surface without "P";
// otherwise a copy is stored, so marking it as points does not touch the caller's data. The length
// of `p` is compared with the vertex count only in `isPrimitiveVariableValid`.
NURBSPrimitive::NURBSPrimitive(int uOrder, ConstFloatVectorDataPtr uKnot, float uMin, float uMax, int vOrder,
                               ConstFloatVectorDataPtr vKnot, float vMin, float vMax, ConstV3fVectorDataPtr p)
{
    setTopology(uOrder, uKnot, uMin, uMax, vOrder, vKnot, vMin, vMax);
    if (p)
    {
        V3fVectorDataPtr points = p->copy();
        points->setInterpretation(GeometricData::Point);
        variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points);
    }
}

NURBSPrimitive::~NURBSPrimitive() = default;

// Runs every test before the first assignment, so a refused call leaves the previous surface in
// place. The order of the tests matters too: the range tests index the knot vectors and rely on
// the order and length tests above them.
void NURBSPrimitive::setTopology(int uOrder, ConstFloatVectorDataPtr uKnot, float uMin, float uMax,
                                 int vOrder, ConstFloatVectorDataPtr vKnot, float vMin, float vMax)
{
    if (!uKnot || !vKnot)
    {
        throw Exception("NURBSPrimitive::setTopology : knot vectors must not be null");
    }
    const std::vector<float>& u = uKnot->readable();
    const std::vector<float>& v = vKnot->readable();
    // Compared in 64 bits, so that no order can overflow the doubling.
    const std::int64_t nu = std::int64_t(u.size());
    const std::int64_t nv = std::int64_t(v.size());

    if (uOrder < 2)
    {
        throw Exception("Order in u direction too small.");
    }
    if (vOrder < 2)
    {
        throw Exception("Order in v direction too small.");
    }
    // With at least 2 * order knots there are at least as many vertices as the order, and so at
    // least one segment.
    if (nu < 2 * std::int64_t(uOrder))
    {
        throw Exception("Not enough knot values in u direction.");
    }
    if (nv < 2 * std::int64_t(vOrder))
    {
        throw Exception("Not enough knot values in v direction.");
    }
    if (decreasing(u))
    {
        throw Exception("Knots not monotonically increasing in u direction.");
    }
    if (decreasing(v))
    {
        throw Exception("Knots not monotonically increasing in v direction.");
    }
    if (uMin > uMax)
    {
        throw Exception("uMin greater than uMax.");
    }
    if (vMin > vMax)
    {
        throw Exception("vMin greater than vMax.");
    }
    // An order of 2 or more and 2 * order knots or more keep both indices, order - 2 and size -
    // order + 1, inside the vector. For the eight default knots of order 4 they are 2 and 5, whose
    // knots 0 and 1 bound the range.
    if (u[size_t(uOrder - 2)] > uMin)
    {
        throw Exception("uMin too small.");
    }
    if (uMax > u[size_t(nu - uOrder + 1)])
    {
        throw Exception("uMax too great.");
    }
    if (v[size_t(vOrder - 2)] > vMin)
    {
        throw Exception("vMin too small.");
    }
    if (vMax > v[size_t(nv - vOrder + 1)])
    {
        throw Exception("vMax too great.");
    }

    m_uOrder = uOrder;
    // Copied so that later edits to the caller's vector cannot break the rules just tested.
    m_uKnot = uKnot->copy();
    m_uMin = uMin;
    m_uMax = uMax;
    m_vOrder = vOrder;
    m_vKnot = vKnot->copy();
    m_vMin = vMin;
    m_vMax = vMax;
}

int NURBSPrimitive::uVertices() const
{
    return clampToInt(verticesOf(m_uKnot.get(), m_uOrder));
}

int NURBSPrimitive::uSegments() const
{
    return clampToInt(segmentsOf(m_uKnot.get(), m_uOrder));
}

int NURBSPrimitive::vVertices() const
{
    return clampToInt(verticesOf(m_vKnot.get(), m_vOrder));
}

int NURBSPrimitive::vSegments() const
{
    return clampToInt(segmentsOf(m_vKnot.get(), m_vOrder));
}

// With ten knots in u and eight in v, both of order 4, there are 3 by 1 segments and 6 by 4
// vertices: Uniform is 3, Vertex 24, and Varying (3 + 1) * (1 + 1) = 8.
size_t NURBSPrimitive::variableSize(PrimitiveVariable::Interpolation interpolation) const
{
    switch (interpolation)
    {
    case PrimitiveVariable::Constant:
        return 1;
    case PrimitiveVariable::Uniform:
        return nonNegative(segmentsOf(m_uKnot.get(), m_uOrder)) *
               nonNegative(segmentsOf(m_vKnot.get(), m_vOrder));
    case PrimitiveVariable::Vertex:
        return nonNegative(verticesOf(m_uKnot.get(), m_uOrder)) *
               nonNegative(verticesOf(m_vKnot.get(), m_vOrder));
    case PrimitiveVariable::Varying:
    case PrimitiveVariable::FaceVarying:
        // The 1 is added before the clamp. Five segments below zero thus give 0, where clamping
        // first would give 1.
        return nonNegative(segmentsOf(m_uKnot.get(), m_uOrder) + 1) *
               nonNegative(segmentsOf(m_vKnot.get(), m_vOrder) + 1);
    default:
        return 0;
    }
}

void NURBSPrimitive::topologyHash(MurmurHash& h) const
{
    h.append(m_uOrder);
    m_uKnot->hash(h);
    h.append(m_uMin);
    h.append(m_uMax);
    h.append(m_vOrder);
    m_vKnot->hash(h);
    h.append(m_vMin);
    h.append(m_vMax);
}

void NURBSPrimitive::render(Renderer* renderer) const
{
    renderer->nurbs(m_uOrder, m_uKnot, m_uMin, m_uMax, m_vOrder, m_vKnot, m_vMin, m_vMax, variables);
}

bool NURBSPrimitive::isEqualTo(const Object* other) const
{
    if (!Primitive::isEqualTo(other))
    {
        return false;
    }
    const NURBSPrimitive* nurbs = static_cast<const NURBSPrimitive*>(other);
    // The base comparison has to succeed before the unchecked cast above. Knots are compared by
    // content through `isEqualTo`, since equal surfaces usually hold different knot objects.
    return m_uOrder == nurbs->m_uOrder && m_vOrder == nurbs->m_vOrder && m_uMin == nurbs->m_uMin &&
           m_uMax == nurbs->m_uMax && m_vMin == nurbs->m_vMin && m_vMax == nurbs->m_vMax &&
           m_uKnot->isEqualTo(nurbs->m_uKnot.get()) && m_vKnot->isEqualTo(nurbs->m_vKnot.get());
}

void NURBSPrimitive::hash(MurmurHash& h) const
{
    // Nothing is added here because `Primitive::hash` ends by calling `topologyHash`; appending
    // the topology again would only count it twice.
    Primitive::hash(h);
}

// Takes the members over without the tests of `setTopology`, so a loaded surface that would fail
// them can still be copied.
void NURBSPrimitive::copyFrom(const Object* other, CopyContext* context)
{
    Primitive::copyFrom(other, context);
    const NURBSPrimitive* nurbs = static_cast<const NURBSPrimitive*>(other);
    m_uOrder = nurbs->m_uOrder;
    m_uMin = nurbs->m_uMin;
    m_uMax = nurbs->m_uMax;
    m_vOrder = nurbs->m_vOrder;
    m_vMin = nurbs->m_vMin;
    m_vMax = nurbs->m_vMax;
    m_uKnot = context->copy<FloatVectorData>(nurbs->m_uKnot.get());
    m_vKnot = context->copy<FloatVectorData>(nurbs->m_vKnot.get());
}

void NURBSPrimitive::save(SaveContext* context) const
{
    Primitive::save(context);
    IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    container->writeValue(g_uOrderEntry, m_uOrder);
    // Knot vectors are objects and go through the context, while the plain numbers are written
    // straight into the container.
    context->save(m_uKnot.get(), container, g_uKnotEntry);
    container->writeValue(g_uMinEntry, m_uMin);
    container->writeValue(g_uMaxEntry, m_uMax);
    container->writeValue(g_vOrderEntry, m_vOrder);
    context->save(m_vKnot.get(), container, g_vKnotEntry);
    container->writeValue(g_vMinEntry, m_vMin);
    container->writeValue(g_vMaxEntry, m_vMax);
}

void NURBSPrimitive::load(LoadContextPtr context)
{
    Primitive::load(context);
    unsigned int ioVersion = m_ioVersion;
    ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);

    // Stored values are taken without the tests of `setTopology`, but every query reads the knot
    // vectors, so a surface without them is refused.
    int uOrder = 0, vOrder = 0;
    float uMin = 0, uMax = 0, vMin = 0, vMax = 0;
    container->readValue(g_uOrderEntry, uOrder);
    ConstFloatVectorDataPtr uKnot = context->load<FloatVectorData>(container.get(), g_uKnotEntry);
    container->readValue(g_uMinEntry, uMin);
    container->readValue(g_uMaxEntry, uMax);
    container->readValue(g_vOrderEntry, vOrder);
    ConstFloatVectorDataPtr vKnot = context->load<FloatVectorData>(container.get(), g_vKnotEntry);
    container->readValue(g_vMinEntry, vMin);
    container->readValue(g_vMaxEntry, vMax);
    if (!uKnot || !vKnot)
    {
        throw Exception("NURBSPrimitive::load : \"uKnot\" and \"vKnot\" must be FloatVectorData");
    }

    // Assigned only once everything has been read and both knot vectors are known to exist, so a
    // failed read leaves the old topology in place.
    m_uOrder = uOrder;
    m_uKnot = uKnot;
    m_uMin = uMin;
    m_uMax = uMax;
    m_vOrder = vOrder;
    m_vKnot = vKnot;
    m_vMin = vMin;
    m_vMax = vMax;
}

void NURBSPrimitive::memoryUsage(MemoryAccumulator& accumulator) const
{
    Primitive::memoryUsage(accumulator);
    // The two orders and the four range values.
    accumulator.accumulate(size_t(8));
    // Four floats of 4 bytes.
    accumulator.accumulate(size_t(16));
    accumulator.accumulate(m_uKnot.get());
    accumulator.accumulate(m_vKnot.get());
}

} // namespace ZedraScene
