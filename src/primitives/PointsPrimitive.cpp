/*
 * Represents a set of points by a count, with positions, widths and other attributes kept as
 * primitive variables. The count is stored separately from "P", so it can differ from the length
 * of that variable, and `bound` stops at the shortest array it reads. Hashing, comparison and
 * copying let `Primitive` deal with the variables and add only the count, which files hold in 32
 * bits.
 */
#include "ZedraScene/PointsPrimitive.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace Zedra;

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(PointsPrimitive)

namespace
{

const IndexedIO::EntryID g_numPointsEntry("numPoints");

} // namespace

// Sets the count alone; no "P" is created, so `bound` returns an empty box until one is added.
PointsPrimitive::PointsPrimitive(size_t numPoints) : m_numPoints(numPoints) {}

// The count starts at 0 and is read from `points` in the body, because the initialiser would run
// before the null test. No copy is made here: the caller's own object is marked as points and
// handed to the variable. `radii` is optional and its length is not compared with the count.
PointsPrimitive::PointsPrimitive(V3fVectorDataPtr points, FloatVectorDataPtr radii) : m_numPoints(0)
{
    if (!points)
    {
        throw InvalidArgumentException("PointsPrimitive::PointsPrimitive : points must not be null");
    }
    m_numPoints = points->readable().size();
    points->setInterpretation(GeometricData::Point);
    variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points);
    if (radii)
    {
        variables["r"] = PrimitiveVariable(PrimitiveVariable::Vertex, radii);
    }
}

PointsPrimitive::~PointsPrimitive() = default;

size_t PointsPrimitive::variableSize(PrimitiveVariable::Interpolation interpolation) const
{
    switch (interpolation)
    {
    case PrimitiveVariable::Vertex:
    case PrimitiveVariable::Varying:
    case PrimitiveVariable::FaceVarying:
        return m_numPoints;
    // Uniform falls here together with Constant, since the whole set counts as one element.
    default:
        return 1;
    }
}

// Encloses each point in a cube large enough for its width. The default box is empty, and that is
// the result without a usable "P". A "constantwidth" and a per-point "width" multiply each other,
// and each counts as 1 when absent.
Imath::Box3f PointsPrimitive::bound() const
{
    Imath::Box3f result;
    const V3fVectorData* p = variableData<V3fVectorData>("P");
    if (!p || p->readable().empty())
    {
        return result;
    }
    const std::vector<Imath::V3f>& points = p->readable();
    // Reduced again below for every per-point array in use, so no index in the loop runs past the
    // end of one.
    size_t n = std::min(m_numPoints, points.size());

    const FloatData* constantWidthData = variableData<FloatData>("constantwidth");
    const float constantWidth = constantWidthData ? constantWidthData->readable() : 1.0f;

    const FloatVectorData* widthData = variableData<FloatVectorData>("width");
    const std::vector<float>* widths = widthData ? &widthData->readable() : nullptr;
    if (widths)
    {
        n = std::min(n, widths->size());
    }

    bool hasRatios = false;
    float constantRatio = 1.0f;
    const std::vector<float>* ratios = nullptr;
    const StringData* type = variableData<StringData>("type");
    // Only the "patch" type consults the aspect ratio, as a single value or one value per point.
    if (type && type->readable() == "patch")
    {
        hasRatios = true;
        if (const FloatData* ratio = variableData<FloatData>("patchaspectratio"))
        {
            constantRatio = ratio->readable();
        }
        else if (const FloatVectorData* ratioVector = variableData<FloatVectorData>("patchaspectratio"))
        {
            ratios = &ratioVector->readable();
            n = std::min(n, ratios->size());
        }
    }

    for (size_t i = 0; i < n; ++i)
    {
        float r = constantWidth * (widths ? (*widths)[i] : 1.0f) * 0.5f;
        if (hasRatios)
        {
            const float ratio = ratios ? (*ratios)[i] : constantRatio;
            // A ratio of 0 would divide by zero, so it is treated as a square.
            const float w = ratio != 0.0f ? r / ratio : r;
            // Half the diagonal of the patch, which covers it at any rotation. With a width of 6
            // and a ratio of 0.75, r is 3 and w is 3 / 0.75 = 4, giving a radius of 5.
            r = std::sqrt(r * r + w * w);
        }
        const Imath::V3f radius(r);
        // Adding both corners gives the same box for a negative radius as for a positive one.
        result.extendBy(points[i] - radius);
        result.extendBy(points[i] + radius);
    }
    return result;
}

void PointsPrimitive::topologyHash(MurmurHash& h) const
{
    // Widened to 64 bits so that the hashed bytes do not depend on the size of size_t.
    h.append(std::uint64_t(m_numPoints));
}

void PointsPrimitive::render(Renderer* renderer) const
{
    renderer->points(m_numPoints, variables);
}

bool PointsPrimitive::isEqualTo(const Object* other) const
{
    if (!Primitive::isEqualTo(other))
    {
        return false;
    }
    return m_numPoints == static_cast<const PointsPrimitive*>(other)->m_numPoints;
}

void PointsPrimitive::hash(MurmurHash& h) const
{
    Primitive::hash(h);
}

void PointsPrimitive::copyFrom(const Object* other, CopyContext* context)
{
    Primitive::copyFrom(other, context);
    m_numPoints = static_cast<const PointsPrimitive*>(other)->m_numPoints;
}

void PointsPrimitive::save(SaveContext* context) const
{
    Primitive::save(context);
    // The file entry is an unsigned int. Without this test, 4294967296 points would be narrowed to
    // 0 and lost silently.
    if (m_numPoints > std::numeric_limits<std::uint32_t>::max())
    {
        throw IOException(boost::str(
            boost::format("PointsPrimitive::save : numPoints (%1%) does not fit in 32 bits") % m_numPoints));
    }
    IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    container->writeValue(g_numPointsEntry, static_cast<unsigned int>(m_numPoints));
}

void PointsPrimitive::load(LoadContextPtr context)
{
    Primitive::load(context);
    unsigned int ioVersion = m_ioVersion;
    ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    unsigned int numPoints = 0;
    container->readValue(g_numPointsEntry, numPoints);
    // Widening back to size_t loses nothing, and the count is not compared with the loaded "P".
    m_numPoints = numPoints;
}

void PointsPrimitive::memoryUsage(MemoryAccumulator& accumulator) const
{
    Primitive::memoryUsage(accumulator);
    accumulator.accumulate(sizeof(std::uint64_t));
}

} // namespace ZedraScene
