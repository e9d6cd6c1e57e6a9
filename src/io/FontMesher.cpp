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
    /// The contour's area, without sign.
    double area;
};

enum class Side
{
    Inside,
    Outside,
    Boundary
};

/// Where `p` lies against the closed polygon `polygon`, by the crossings of a ray towards +x. The
/// products are taken in double, where the coordinates of an outline (integers and their halvings)
/// multiply exactly, so that a point on an edge is found to be on it.
Side sideOf(const Font::Mesher::Contour& polygon, const V3f& p)
{
    bool inside = false;
    const double px = p.x;
    const double py = p.y;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
    {
        const double ax = polygon[j].x, ay = polygon[j].y;
        const double bx = polygon[i].x, by = polygon[i].y;
        const double cross = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
        if (cross == 0.0 && std::min(ax, bx) <= px && px <= std::max(ax, bx) && std::min(ay, by) <= py &&
            py <= std::max(ay, by))
        {
            return Side::Boundary;
        }
        // Half-open in y, so that a vertex on the ray is counted once.
        if ((ay > py) != (by > py))
        {
            // The edge crosses the ray's line; it crosses the ray itself when it passes right of p.
            if ((cross > 0.0) == (by > ay))
            {
                inside = !inside;
            }
        }
    }
    return inside ? Side::Inside : Side::Outside;
}

/// True when `outer` holds `hole`: the first point of the hole that is not on the outer contour's
/// boundary lies inside it. A hole lying wholly on the boundary counts as held.
bool holds(const ClassifiedContour& outer, const ClassifiedContour& hole)
{
    if (!outer.box.intersects(hole.box))
    {
        return false;
    }
    for (const V3f& p : hole.points)
    {
        if (!outer.box.intersects(Imath::V2f(p.x, p.y)))
        {
            return false;
        }
        const Side side = sideOf(outer.points, p);
        if (side != Side::Boundary)
        {
            return side == Side::Inside;
        }
    }
    return true;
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
        double absoluteArea = 0.0;
        Imath::Box2f box;
        for (size_t i = 0; i < contour.size(); ++i)
        {
            const V3f& a = contour[i];
            const V3f& b = contour[(i + 1) % contour.size()];
            area += (a.x - b.x) * (a.y + b.y);
            absoluteArea += (double(a.x) - b.x) * (double(a.y) + b.y);
            box.extendBy(Imath::V2f(a.x, a.y));
        }
        absoluteArea = std::abs(absoluteArea) * 0.5;
        (area < 0.0f ? holes : outers).push_back(ClassifiedContour{std::move(contour), box, absoluteArea});
    }

    // Each hole belongs to the smallest outer contour that holds it: in a ring with a letter
    // inside (the R of the registered sign), the letter's counter lies in both the ring and the letter, and
    // only the letter's outline may take it. The first outer contour wins a tie.
    std::vector<std::vector<size_t>> holesOf(outers.size());
    for (size_t i = 0; i < holes.size(); ++i)
    {
        size_t owner = outers.size();
        for (size_t j = 0; j < outers.size(); ++j)
        {
            if ((owner == outers.size() || outers[j].area < outers[owner].area) && holds(outers[j], holes[i]))
            {
                owner = j;
            }
        }
        if (owner < outers.size())
        {
            holesOf[owner].push_back(i);
        }
    }

    using GlyphTriangulator = Triangulator<Contour::const_iterator, MeshPrimitiveBuilder>;
    MeshPrimitiveBuilderPtr builder = new MeshPrimitiveBuilder;
    GlyphTriangulator::Ptr triangulator = new GlyphTriangulator(builder);
    std::vector<GlyphTriangulator::Loop> loops;
    for (size_t j = 0; j < outers.size(); ++j)
    {
        loops.assign(1, GlyphTriangulator::Loop(outers[j].points.begin(), outers[j].points.end()));
        for (size_t i : holesOf[j])
        {
            loops.emplace_back(holes[i].points.begin(), holes[i].points.end());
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
