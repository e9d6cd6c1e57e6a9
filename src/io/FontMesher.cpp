#include "Detail/FontMesher.h"

#include "ZedraScene/MeshPrimitiveBuilder.h"
#include "ZedraScene/Triangulator.h"

#include "Zedra/BezierAlgo.h"

#include <Imath/ImathBox.h>

#include <algorithm>
#include <cmath>

using namespace Zedra;
using Imath::V3f;

namespace ZedraScene
{

namespace
{

struct ClassifiedContour
{
    Font::Mesher::Contour points;
    Imath::Box2f box;
};

bool boxHolds(const Imath::Box2f& outer, const Imath::Box2f& inner)
{
    return outer.min.x <= inner.min.x && inner.max.x <= outer.max.x && outer.min.y <= inner.min.y &&
           inner.max.y <= outer.max.y;
}

} // namespace

Font::Mesher::Mesher(std::int64_t tolerance) : m_tolerance(tolerance) {}

std::int64_t Font::Mesher::toleranceInFontUnits(unsigned unitsPerEm, float curveTolerance)
{
    // 2^62: far coarser than any outline, and exactly representable as a float and an int64.
    constexpr float largest = 4611686018427387904.0f;
    const float units = float(unitsPerEm) * curveTolerance;
    if (!(units >= 1.0f))
    {
        return 1;
    }
    return units >= largest ? std::int64_t(largest) : std::int64_t(units);
}

Font::Mesher::Contour& Font::Mesher::currentContour()
{
    if (m_contours.empty())
    {
        m_contours.emplace_back();
    }
    return m_contours.back();
}

void Font::Mesher::moveTo(const V3f& to)
{
    m_contours.emplace_back();
    addPoint(to);
}

void Font::Mesher::lineTo(const V3f& to)
{
    addPoint(to);
}

void Font::Mesher::conicTo(const V3f& control, const V3f& to)
{
    const Contour& contour = currentContour();
    if (contour.empty())
    {
        addPoint(to);
        return;
    }
    const V3f from = contour.back();
    Detail::bezierSubdivideWalk(from, control, to, float(m_tolerance), BezierCallback(*this));
}

void Font::Mesher::cubicTo(const V3f& control1, const V3f& control2, const V3f& to)
{
    const Contour& contour = currentContour();
    if (contour.empty())
    {
        addPoint(to);
        return;
    }
    const V3f from = contour.back();
    Detail::bezierSubdivideWalk(from, control1, control2, to, float(m_tolerance), BezierCallback(*this));
}

void Font::Mesher::addPoint(const V3f& p)
{
    Contour& contour = currentContour();
    if (!contour.empty())
    {
        const V3f& last = contour.back();
        if (std::abs(p.x - last.x) <= 1e-6f && std::abs(p.y - last.y) <= 1e-6f &&
            std::abs(p.z - last.z) <= 1e-6f)
        {
            return;
        }
    }
    contour.push_back(p);
}

void Font::Mesher::BezierCallback::operator()(const V3f& p)
{
    if (m_first)
    {
        m_first = false;
        return;
    }
    m_mesher.addPoint(p);
}

MeshPrimitivePtr Font::Mesher::mesh(bool reverseFill) const
{
    std::vector<ClassifiedContour> outers;
    std::vector<ClassifiedContour> holes;
    for (Contour contour : m_contours)
    {
        if (!reverseFill)
        {
            std::reverse(contour.begin(), contour.end());
        }
        // Outlines end every contour at its start, so the last point repeats the first.
        if (contour.empty())
        {
            continue;
        }
        contour.pop_back();
        if (contour.empty())
        {
            continue;
        }

        float area = 0.0f;
        Imath::Box2f box;
        for (size_t i = 0; i < contour.size(); ++i)
        {
            const V3f& a = contour[i];
            const V3f& b = contour[(i + 1) % contour.size()];
            area += (a.x - b.x) * (a.y + b.y);
            box.extendBy(Imath::V2f(a.x, a.y));
        }
        (area < 0.0f ? holes : outers).push_back(ClassifiedContour{std::move(contour), box});
    }

    using GlyphTriangulator = Triangulator<Contour::const_iterator, MeshPrimitiveBuilder>;
    MeshPrimitiveBuilderPtr builder = new MeshPrimitiveBuilder;
    GlyphTriangulator::Ptr triangulator = new GlyphTriangulator(builder);
    std::vector<bool> taken(holes.size(), false);
    std::vector<GlyphTriangulator::Loop> loops;
    for (const ClassifiedContour& outer : outers)
    {
        loops.assign(1, GlyphTriangulator::Loop(outer.points.begin(), outer.points.end()));
        for (size_t i = 0; i < holes.size(); ++i)
        {
            if (!taken[i] && boxHolds(outer.box, holes[i].box))
            {
                taken[i] = true;
                loops.emplace_back(holes[i].points.begin(), holes[i].points.end());
            }
        }
        triangulator->triangulate(loops.begin(), loops.end());
    }

    MeshPrimitivePtr result = builder->mesh();
    // The builder counts vertices up to the largest one a triangle uses; a contour too small to
    // cut, or a hole that could not be joined, leaves points after it. Count them as vertices too,
    // so that "P" and "N" match the mesh.
    const size_t numPoints = result->variableData<V3fVectorData>("P")->readable().size();
    if (numPoints > result->variableSize(PrimitiveVariable::Vertex))
    {
        result->setTopologyUnchecked(result->verticesPerFace(), result->vertexIds(), numPoints, "linear");
    }
    return result;
}

} // namespace ZedraScene
