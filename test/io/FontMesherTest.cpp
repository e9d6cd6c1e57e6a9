#include "io/Detail/FontMesher.h"

#include "ZedraScene/MeshPrimitive.h"

#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace ZedraScene;
using Imath::V3f;
using Mesher = Font::Mesher;

namespace
{

/// Walks a closed polygon as a font outline does: move to the first point, a line to each
/// further one and a closing line back to the first.
void addOutline(Mesher& mesher, const std::vector<V3f>& points)
{
    mesher.moveTo(points.front());
    for (size_t i = 1; i < points.size(); ++i)
    {
        mesher.lineTo(points[i]);
    }
    mesher.lineTo(points.front());
}

const std::vector<V3f>& pointsOf(const MeshPrimitive* mesh)
{
    return mesh->variableData<Zedra::V3fVectorData>("P")->readable();
}

/// Twice the signed area of every face in x and y.
std::vector<float> faceAreas(const MeshPrimitive* mesh)
{
    const std::vector<V3f>& p = pointsOf(mesh);
    const std::vector<int>& ids = mesh->vertexIds()->readable();
    std::vector<float> areas;
    for (size_t i = 0; i + 2 < ids.size(); i += 3)
    {
        const V3f& a = p[ids[i]];
        const V3f& b = p[ids[i + 1]];
        const V3f& c = p[ids[i + 2]];
        areas.push_back((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
    }
    return areas;
}

TEST(FontMesherTest, ToleranceIsAWholeNumberOfFontUnitsOfAtLeastOne)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        unsigned unitsPerEm;
        float curveTolerance;
        std::int64_t expected;
    };
    const std::int64_t largest = std::int64_t(1) << 62;
    for (const Case& c : {Case{2048, 0.01f, 20}, Case{1000, 0.01f, 10}, Case{64, 0.01f, 1},
                          Case{2048, 0.0f, 1}, Case{2048, -5.0f, 1}, Case{2048, nan, 1}, Case{0, 0.01f, 1},
                          Case{2048, 1e30f, largest}, Case{2048, infinity, largest}, Case{2048, 0.5f, 1024}})
    {
        SCOPED_TRACE(testing::Message() << c.unitsPerEm << " x " << c.curveTolerance);
        EXPECT_EQ(Mesher::toleranceInFontUnits(c.unitsPerEm, c.curveTolerance), c.expected);
    }
}

TEST(FontMesherTest, PointsRepeatingTheLastOneAreNotAdded)
{
    Mesher mesher(1);
    mesher.lineTo(V3f(1, 1, 0)); // before any move: starts a contour rather than failing
    mesher.moveTo(V3f(0, 0, 0));
    mesher.lineTo(V3f(5e-7f, 0, 0));
    mesher.lineTo(V3f(0, 0, 1e-6f));
    mesher.lineTo(V3f(2e-6f, 0, 0));
    mesher.moveTo(V3f(0, 0, 0));
    ASSERT_EQ(mesher.contours().size(), 3u);
    EXPECT_EQ(mesher.contours()[0], (std::vector<V3f>{V3f(1, 1, 0)}));
    EXPECT_EQ(mesher.contours()[1], (std::vector<V3f>{V3f(0, 0, 0), V3f(2e-6f, 0, 0)}));
    EXPECT_EQ(mesher.contours()[2], (std::vector<V3f>{V3f(0, 0, 0)}));
}

TEST(FontMesherTest, CurvesAreFlattenedWithoutRepeatingTheirStart)
{
    // The control point lies 2 units from the chord: flat for a tolerance of 3, one split for 2.
    for (const auto& [tolerance, expected] :
         {std::pair<std::int64_t, std::vector<V3f>>{3, {V3f(0, 0, 0), V3f(2, 0, 0)}},
          std::pair<std::int64_t, std::vector<V3f>>{2, {V3f(0, 0, 0), V3f(1, 1, 0), V3f(2, 0, 0)}}})
    {
        Mesher mesher(tolerance);
        mesher.moveTo(V3f(0, 0, 0));
        mesher.conicTo(V3f(1, 2, 0), V3f(2, 0, 0));
        ASSERT_EQ(mesher.contours().size(), 1u);
        EXPECT_EQ(mesher.contours()[0], expected);
    }

    Mesher mesher(2);
    mesher.moveTo(V3f(0, 0, 0));
    mesher.cubicTo(V3f(0, 3, 0), V3f(3, 3, 0), V3f(3, 0, 0));
    EXPECT_EQ(mesher.contours()[0], (std::vector<V3f>{V3f(0, 0, 0), V3f(1.5f, 2.25f, 0), V3f(3, 0, 0)}));

    // Tolerance finer than the data still ends.
    Mesher fine(1);
    fine.moveTo(V3f(0, 0, 0));
    fine.conicTo(V3f(0, 30000, 0), V3f(30000, 30000, 0));
    EXPECT_GT(fine.contours()[0].size(), 3u);
}

TEST(FontMesherTest, ContoursAreReversedAndHolesGoWithTheOuterContourThatHoldsThem)
{
    // Clockwise outlines, as TrueType writes filled contours: an outer square, a square hole
    // (counter-clockwise) inside it, and a second outer square far away.
    const std::vector<V3f> outer = {V3f(0, 0, 0), V3f(0, 10, 0), V3f(10, 10, 0), V3f(10, 0, 0)};
    const std::vector<V3f> hole = {V3f(3, 3, 0), V3f(7, 3, 0), V3f(7, 7, 0), V3f(3, 7, 0)};
    const std::vector<V3f> other = {V3f(20, 0, 0), V3f(20, 2, 0), V3f(22, 2, 0), V3f(22, 0, 0)};
    Mesher mesher(1);
    addOutline(mesher, other);
    addOutline(mesher, outer);
    addOutline(mesher, hole);

    const MeshPrimitivePtr mesh = mesher.mesh(false);
    EXPECT_TRUE(mesh->arePrimitiveVariablesValid());
    EXPECT_EQ(pointsOf(mesh.get()).size(), 12u);
    ASSERT_EQ(mesh->numFaces(), 2u + 8u);
    float total = 0.0f;
    for (float area : faceAreas(mesh.get()))
    {
        EXPECT_GE(area, 0.0f);
        total += area;
    }
    EXPECT_EQ(total, 2.0f * (4.0f + 100.0f - 16.0f));
    for (const V3f& n : mesh->variableData<Zedra::V3fVectorData>("N")->readable())
    {
        EXPECT_EQ(n, V3f(0));
    }

    // With the reverse-fill flag the outlines are taken as written: the clockwise squares are
    // holes that no outer contour holds, and the hole is the only outer contour.
    const MeshPrimitivePtr reversed = mesher.mesh(true);
    EXPECT_EQ(reversed->numFaces(), 2u);
    EXPECT_EQ(pointsOf(reversed.get()).size(), 4u);
}

/// A square from (x0, y0) to (x1, y1) as TrueType writes it: clockwise when filled, else counter-
/// clockwise.
std::vector<V3f> square(float x0, float y0, float x1, float y1, bool filled)
{
    std::vector<V3f> points = {V3f(x0, y0, 0), V3f(x0, y1, 0), V3f(x1, y1, 0), V3f(x1, y0, 0)};
    if (!filled)
    {
        std::reverse(points.begin(), points.end());
    }
    return points;
}

TEST(FontMesherTest, EachHoleGoesWithTheInnermostOuterContourAroundIt)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<V3f>> outlines;
        float area;
    };
    const std::vector<Case> cases = {
        // A letter with a counter inside a ring, as in the registered sign: both holes lie in the
        // ring's box, but the counter lies inside the letter.
        {"nested",
         {square(0, 0, 30, 30, true), square(5, 5, 25, 25, false), square(10, 10, 20, 20, true),
          square(13, 13, 17, 17, false)},
         900 - 400 + 100 - 16},
        // The same with the letter first and the counter before the ring's hole.
        {"nested, letter first",
         {square(10, 10, 20, 20, true), square(13, 13, 17, 17, false), square(0, 0, 30, 30, true),
          square(5, 5, 25, 25, false)},
         900 - 400 + 100 - 16},
        // A ring in the notch of an L: the ring's hole lies in the L's box but not in the L.
        {"notch",
         {{V3f(0, 0, 0), V3f(0, 30, 0), V3f(10, 30, 0), V3f(10, 10, 0), V3f(30, 10, 0), V3f(30, 0, 0)},
          square(15, 15, 28, 28, true),
          square(18, 18, 25, 25, false)},
         500 + 169 - 49},
        // A hole touching its outer contour: the first of its points on the boundary is passed over.
        {"touching", {square(0, 0, 10, 10, true), square(0, 3, 5, 7, false)}, 100 - 20},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesher mesher(1);
        for (const std::vector<V3f>& outline : c.outlines)
        {
            addOutline(mesher, outline);
        }
        const MeshPrimitivePtr mesh = mesher.mesh(false);
        EXPECT_TRUE(mesh->arePrimitiveVariablesValid());
        float total = 0.0f;
        for (float area : faceAreas(mesh.get()))
        {
            EXPECT_GE(area, 0.0f);
            total += area;
        }
        EXPECT_EQ(total, 2.0f * c.area);
    }
}

TEST(FontMesherTest, StrayPointsKeepTheMeshValid)
{
    // A contour too small to cut, after the only triangle: its points are vertices of the mesh
    // without faces, and "P" still matches the vertex count.
    Mesher mesher(1);
    addOutline(mesher, {V3f(0, 0, 0), V3f(0, 1, 0), V3f(1, 0, 0)});
    addOutline(mesher, {V3f(5, 5, 0), V3f(6, 6, 0)});
    const MeshPrimitivePtr mesh = mesher.mesh(false);
    EXPECT_EQ(mesh->numFaces(), 1u);
    EXPECT_EQ(mesh->variableSize(PrimitiveVariable::Vertex), 5u);
    EXPECT_TRUE(mesh->arePrimitiveVariablesValid());

    const MeshPrimitivePtr empty = Mesher(1).mesh(false);
    EXPECT_EQ(empty->numFaces(), 0u);
    EXPECT_TRUE(pointsOf(empty.get()).empty());
}

} // namespace
