/*
 * Holds a set of curves as a vertex count per curve, one cubic basis shared by them all and a
 * periodic flag, and works out from these how many values each kind of variable needs. The static
 * numSegments is the one place that decides whether a curve is well formed. countVertices applies
 * it to every curve, and both setTopology and load go through countVertices before they store
 * anything. The linear flag and the two totals are derived from the other members and must change
 * together with them.
 */
#include "ZedraScene/CurvesPrimitive.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <cstdint>
#include <limits>

using namespace Zedra;

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(CurvesPrimitive)

namespace
{

const IndexedIO::EntryID g_basisMatrixEntry("basisMatrix");
const IndexedIO::EntryID g_basisStepEntry("basisStep");
const IndexedIO::EntryID g_periodicEntry("periodic");
const IndexedIO::EntryID g_verticesPerCurveEntry("verticesPerCurve");
const IndexedIO::EntryID g_numVertsEntry("numVerts");
const IndexedIO::EntryID g_numFaceVaryingEntry("numFaceVarying");

// Totals over all the curves. They are summed in 64 bits and narrowed to this form only after the
// limit test.
struct Counts
{
    unsigned numVerts;
    unsigned numFaceVarying;
};

/// The Vertex and Varying sizes of a set of curves; throws the segment rule's exceptions, and
/// refuses totals that the 32-bit counts cannot hold.
Counts countVertices(const std::vector<int>& verticesPerCurve, bool linear, unsigned step, bool periodic,
                     const char* function)
{
    std::uint64_t numVerts = 0;
    std::uint64_t numFaceVarying = 0;
    for (int n : verticesPerCurve)
    {
        // Called before n is added to the total: it throws for a negative or too small count, so
        // the cast to unsigned below sees only positive numbers.
        const unsigned segments = CurvesPrimitive::numSegments(linear, int(step), periodic, n);
        // An open curve has a varying value at each segment end, one more than its segments, while
        // a periodic curve shares its last end with its first. With a cubic basis of step 3, an
        // open curve of 7 vertices has 2 segments and 3 varying values, and a periodic one of 6
        // vertices has 2 segments and 2 values.
        numFaceVarying += segments + (periodic ? 0 : 1);
        numVerts += std::uint64_t(n);
    }
    const std::uint64_t limit = std::numeric_limits<unsigned>::max();
    if (numVerts > limit || numFaceVarying > limit)
    {
        throw Exception(std::string(function) + " : too many vertices for 32-bit counts");
    }
    return {unsigned(numVerts), unsigned(numFaceVarying)};
}

} // namespace

// An empty set of open linear curves. The array is allocated even so, because the other methods
// dereference it without a null test.
CurvesPrimitive::CurvesPrimitive()
    : m_basis(CubicBasisf::linear()), m_linear(true), m_periodic(false),
      m_verticesPerCurve(new IntVectorData), m_numVerts(0), m_numFaceVarying(0)
{
}

CurvesPrimitive::CurvesPrimitive(ConstIntVectorDataPtr verticesPerCurve, const CubicBasisf& basis,
                                 bool periodic, ConstV3fVectorDataPtr p)
    : CurvesPrimitive()
{
    // May throw for a bad curve, which ends the construction before any variable is added.
    setTopology(verticesPerCurve, basis, periodic);
    if (p)
    {
        // Copied because the interpretation is about to be changed, and the caller's data is const
        // and may be in use elsewhere.
        V3fVectorDataPtr points = p->copy();
        points->setInterpretation(GeometricData::Point);
        variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points);
    }
}

CurvesPrimitive::~CurvesPrimitive() = default;

void CurvesPrimitive::setTopology(ConstIntVectorDataPtr verticesPerCurve, const CubicBasisf& basis,
                                  bool periodic)
{
    if (!verticesPerCurve)
    {
        throw InvalidArgumentException("CurvesPrimitive::setTopology : verticesPerCurve must not be null");
    }
    // Counted before anything is stored, so that a bad curve leaves the primitive as it was.
    const bool linear = basis == CubicBasisf::linear();
    const Counts counts = countVertices(verticesPerCurve->readable(), linear, basis.step, periodic,
                                        "CurvesPrimitive::setTopology");

    // No check is left to fail from here on, so the members change as one set.
    m_basis = basis;
    // Kept as a flag so that numSegments for a single curve need not compare the whole basis
    // again. Any code that assigns m_basis has to set this too.
    m_linear = linear;
    m_periodic = periodic;
    m_verticesPerCurve = verticesPerCurve->copy();
    m_numVerts = counts.numVerts;
    m_numFaceVarying = counts.numFaceVarying;
}

// Applies the segment rule to one stored curve. The index is tested first because the array access
// below has no bounds check of its own.
unsigned CurvesPrimitive::numSegments(unsigned curveIndex) const
{
    if (curveIndex >= numCurves())
    {
        throw Exception("Curve index out of range.");
    }
    return numSegments(m_linear, int(m_basis.step), m_periodic, m_verticesPerCurve->readable()[curveIndex]);
}

unsigned CurvesPrimitive::numSegments(const CubicBasisf& basis, bool periodic, unsigned numVerts)
{
    return numSegments(basis == CubicBasisf::linear(), int(basis.step), periodic, int(numVerts));
}

// The rule behind the other overloads. Linear curves return early and never look at the step.
// Cubic curves are tested for the minimum count, then for the step, and last for vertices left
// over, so the remainder is never taken with a step of zero.
unsigned CurvesPrimitive::numSegments(bool linear, int step, bool periodic, int numVerts)
{
    if (linear)
    {
        if (periodic)
        {
            if (numVerts < 3)
            {
                throw Exception("Linear periodic curve with less than 3 vertices.");
            }
            // The closing segment from the last vertex back to the first makes the number of
            // segments equal the number of vertices: 3 vertices give 3 segments.
            return unsigned(numVerts);
        }
        if (numVerts < 2)
        {
            throw Exception("Linear non-periodic curve with less than 2 vertices.");
        }
        return unsigned(numVerts - 1);
    }

    if (periodic)
    {
        if (numVerts < 3)
        {
            throw Exception("Cubic periodic curve with less than 3 vertices.");
        }
    }
    else if (numVerts < 4)
    {
        throw Exception("Cubic nonperiodic curve with less than 4 vertices.");
    }
    // Only a caller-made basis or a file can hold such a step; it must not reach the divisions.
    if (step < 1)
    {
        throw Exception(boost::str(
            boost::format("CurvesPrimitive::numSegments : basis step (%1%) is less than 1") % step));
    }
    if (periodic)
    {
        // Each segment of a periodic curve moves on by step vertices and the last ones wrap round,
        // so the count must be a whole multiple of the step. With step 3, 6 vertices give 2
        // segments and 7 are refused.
        if (numVerts % step)
        {
            throw Exception("Cubic curve with extra vertices.");
        }
        return unsigned(numVerts / step);
    }
    // The first cubic segment takes 4 vertices and each further one adds step more. With step 3, 7
    // vertices leave 3 after the first segment and give 2 segments, while 8 leave 4, which 3 does
    // not divide, and are refused. The minimum tested above keeps the subtraction from going
    // negative.
    if ((numVerts - 4) % step)
    {
        throw Exception("Cubic curve with extra vertices.");
    }
    return unsigned((numVerts - 4) / step + 1);
}

size_t CurvesPrimitive::variableSize(PrimitiveVariable::Interpolation interpolation) const
{
    switch (interpolation)
    {
    case PrimitiveVariable::Constant:
        return 1;
    case PrimitiveVariable::Uniform:
        return numCurves();
    case PrimitiveVariable::Vertex:
        return m_numVerts;
    case PrimitiveVariable::Varying:
    // Varying and FaceVarying share one size, since curves have no corners shared between faces.
    // It can differ from the Vertex size: one open cubic curve of 7 vertices with step 3 has 7
    // vertex values but 3 varying ones.
    case PrimitiveVariable::FaceVarying:
        return m_numFaceVarying;
    default:
        // An unknown interpolation gives 0 here, while the overload for a single curve throws.
        return 0;
    }
}

size_t CurvesPrimitive::variableSize(PrimitiveVariable::Interpolation interpolation,
                                     unsigned curveIndex) const
{
    if (curveIndex >= numCurves())
    {
        throw Exception("Curve index out of range.");
    }
    switch (interpolation)
    {
    case PrimitiveVariable::Constant:
        throw Exception("Constant variables are not specified on a per curve basis.");
    case PrimitiveVariable::Uniform:
        return 1;
    case PrimitiveVariable::Vertex:
        return size_t(m_verticesPerCurve->readable()[curveIndex]);
    case PrimitiveVariable::Varying:
    case PrimitiveVariable::FaceVarying:
        // The same formula as in countVertices. The two must stay in step, or the sizes of the
        // single curves would no longer add up to the total.
        return size_t(numSegments(curveIndex)) + (m_periodic ? 0 : 1);
    default:
        throw Exception("Invalid interpolation type.");
    }
}

void CurvesPrimitive::topologyHash(MurmurHash& h) const
{
    h.append(m_basis.matrix);
    h.append(m_basis.step);
    h.append(m_linear);
    h.append(m_periodic);
    m_verticesPerCurve->hash(h);
}

void CurvesPrimitive::render(Renderer* renderer) const
{
    renderer->curves(m_basis, m_periodic, m_verticesPerCurve, variables);
}

CurvesPrimitivePtr CurvesPrimitive::createBox(const Imath::Box3f& box)
{
    const Imath::V3f& mn = box.min;
    const Imath::V3f& mx = box.max;
    std::vector<Imath::V3f> p;
    // One outline of the box at each of the two y levels. The first corner is repeated as the
    // fifth point because the curves are not periodic and would otherwise lack their fourth edge.
    for (float y : {mn.y, mx.y})
    {
        p.insert(p.end(), {Imath::V3f(mn.x, y, mn.z), Imath::V3f(mx.x, y, mn.z), Imath::V3f(mx.x, y, mx.z),
                           Imath::V3f(mn.x, y, mx.z), Imath::V3f(mn.x, y, mn.z)});
    }
    // The four edges along y, which join the outlines at matching corners. The second component of
    // each V2f holds a z coordinate, hence xz.y in the third place below.
    for (const Imath::V2f& xz :
         {Imath::V2f(mn.x, mn.z), Imath::V2f(mx.x, mn.z), Imath::V2f(mx.x, mx.z), Imath::V2f(mn.x, mx.z)})
    {
        p.insert(p.end(), {Imath::V3f(xz.x, mn.y, xz.y), Imath::V3f(xz.x, mx.y, xz.y)});
    }
    // Two outlines of 5 points and four edges of 2 points make 18 points in all, which must match
    // the order and number of those added above. The segments are 4 + 4 + 1 + 1 + 1 + 1 = 12, one
    // for each edge of a box.
    return new CurvesPrimitive(new IntVectorData(std::vector<int>{5, 5, 2, 2, 2, 2}), CubicBasisf::linear(),
                               false, new V3fVectorData(std::move(p)));
}

bool CurvesPrimitive::isEqualTo(const Object* other) const
{
    if (!Primitive::isEqualTo(other))
    {
        return false;
    }
    // This cast needs an object of the same class, so it has to come after the base comparison.
    const CurvesPrimitive* curves = static_cast<const CurvesPrimitive*>(other);
    // The linear flag and the totals are not compared, because equal bases, flags and counts per
    // curve always lead to equal derived values.
    return m_basis == curves->m_basis && m_periodic == curves->m_periodic &&
           m_verticesPerCurve->isEqualTo(curves->m_verticesPerCurve.get());
}

void CurvesPrimitive::hash(MurmurHash& h) const
{
    Primitive::hash(h);
}

void CurvesPrimitive::copyFrom(const Object* other, CopyContext* context)
{
    Primitive::copyFrom(other, context);
    const CurvesPrimitive* curves = static_cast<const CurvesPrimitive*>(other);
    m_basis = curves->m_basis;
    m_linear = curves->m_linear;
    m_periodic = curves->m_periodic;
    m_verticesPerCurve = context->copy(curves->m_verticesPerCurve.get());
    // The totals are copied rather than counted again, since the source already passed the checks
    // when its curves were set or loaded.
    m_numVerts = curves->m_numVerts;
    m_numFaceVarying = curves->m_numFaceVarying;
}

void CurvesPrimitive::save(SaveContext* context) const
{
    Primitive::save(context);
    IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    container->writeArray(g_basisMatrixEntry, m_basis.matrix.getValue(), 16);
    container->writeValue(g_basisStepEntry, m_basis.step);
    // Written as an int, which is the type that load reads back. Changing one side alone would
    // break the format.
    container->writeValue(g_periodicEntry, int(m_periodic ? 1 : 0));
    context->save(m_verticesPerCurve.get(), container, g_verticesPerCurveEntry);
    // The totals could be derived from the curves, but they are part of the format, and load uses
    // them to detect a file that contradicts itself.
    container->writeValue(g_numVertsEntry, m_numVerts);
    container->writeValue(g_numFaceVaryingEntry, m_numFaceVarying);
}

void CurvesPrimitive::load(LoadContextPtr context)
{
    Primitive::load(context);
    unsigned int ioVersion = m_ioVersion;
    ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);

    // Everything is read into locals and checked before any curve member changes. The base class
    // has already loaded its own part by then.
    CubicBasisf basis = CubicBasisf::linear();
    float* matrix = basis.matrix.getValue();
    container->readArray(g_basisMatrixEntry, matrix, 16);
    container->readValue(g_basisStepEntry, basis.step);
    int periodic = 0;
    container->readValue(g_periodicEntry, periodic);
    ConstIntVectorDataPtr verticesPerCurve =
        context->load<IntVectorData>(container.get(), g_verticesPerCurveEntry);
    if (!verticesPerCurve)
    {
        throw Exception("CurvesPrimitive::load : \"verticesPerCurve\" must be an IntVectorData");
    }
    unsigned numVerts = 0;
    unsigned numFaceVarying = 0;
    container->readValue(g_numVertsEntry, numVerts);
    container->readValue(g_numFaceVaryingEntry, numFaceVarying);

    // The stored counts size every variable and so what later code indexes by: they must be the
    // ones the curves give.
    const bool linear = basis == CubicBasisf::linear();
    Counts counts{0, 0};
    try
    {
        counts = countVertices(verticesPerCurve->readable(), linear, basis.step, periodic != 0,
                               "CurvesPrimitive::load");
    }
    catch (const Exception& e)
    {
        throw Exception(std::string("CurvesPrimitive::load : bad curves : ") + e.what());
    }
    // An open linear curve of 5 vertices must come with stored totals of 5 and 5, and any other
    // pair is refused. The stored counts are never used to correct the curves, or the other way
    // round.
    if (counts.numVerts != numVerts || counts.numFaceVarying != numFaceVarying)
    {
        throw Exception(
            boost::str(boost::format("CurvesPrimitive::load : stored counts (%1% vertices, %2% varying) "
                                     "do not match the curves (%3% vertices, %4% varying)") %
                       numVerts % numFaceVarying % counts.numVerts % counts.numFaceVarying));
    }

    // Past the checks, the stored totals equal the computed ones, so it makes no difference which
    // of them is kept.
    m_basis = basis;
    m_linear = linear;
    // Any stored value other than 0 counts as periodic, as it did in the count above.
    m_periodic = periodic != 0;
    m_verticesPerCurve = verticesPerCurve;
    m_numVerts = numVerts;
    m_numFaceVarying = numFaceVarying;
}

void CurvesPrimitive::memoryUsage(MemoryAccumulator& accumulator) const
{
    Primitive::memoryUsage(accumulator);
    // The basis matrix and step, the two flags and the two counts.
    accumulator.accumulate(size_t(78));
    accumulator.accumulate(m_verticesPerCurve.get());
}

} // namespace ZedraScene
