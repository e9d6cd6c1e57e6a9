#include "ZedraScene/Triangulator.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/MeshPrimitiveBuilder.h"

#include "Zedra/Exception.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

using namespace ZedraScene;
using Imath::V3f;

namespace
{

using Points = std::vector<V3f>;
using Triangle = std::array<int, 3>;
using Triangles = std::vector<Triangle>;

/// Records what the triangulator hands its builder, in order.
class RecordingBuilder : public Zedra::RefCounted
{
public:
    void addVertex(const V3f& p, const V3f& n)
    {
        points.push_back(p);
        normals.push_back(n);
    }
    void addTriangle(int a, int b, int c) { triangles.push_back({a, b, c}); }

    Points points;
    Points normals;
    Triangles triangles;
};
using RecordingBuilderPtr = boost::intrusive_ptr<RecordingBuilder>;

using RecordingTriangulator = Triangulator<Points::const_iterator, RecordingBuilder>;
using Loops = std::vector<RecordingTriangulator::Loop>;

/// Loops over the given point lists, which must outlive the loops.
Loops loopsOf(const std::vector<std::reference_wrapper<const Points>>& polygons)
{
    Loops loops;
    for (const Points& points : polygons)
    {
        loops.emplace_back(points.begin(), points.end());
    }
    return loops;
}

const Points square = {V3f(0, 0, 0), V3f(4, 0, 0), V3f(4, 4, 0), V3f(0, 4, 0)};
const Points squareHole = {V3f(1, 1, 0), V3f(1, 3, 0), V3f(3, 3, 0), V3f(3, 1, 0)};

struct Case
{
    std::string name;
    std::vector<Points> loops;
    Points expectedPoints;
    Triangles expectedTriangles;
};

TEST(TriangulatorTest, PolygonsGiveTheirTriangleLists)
{
    const V3f a(0, 0, 0), b(1, 0, 0), c(1, 1, 0), d(0, 1, 0);
    const std::vector<Case> cases = {
        {"triangle", {{a, b, c}}, {a, b, c}, {{1, 2, 0}}},
        {"square", {{a, b, c, d}}, {a, b, c, d}, {{1, 2, 3}, {3, 0, 1}}},
        {"one point", {{a}}, {a}, {}},
        {"two points", {{a, b}}, {a, b}, {}},
        // No corner is convex, so every cut is forced; the call still ends with n - 2 triangles.
        {"collinear",
         {{a, b, V3f(2, 0, 0), V3f(3, 0, 0)}},
         {a, b, V3f(2, 0, 0), V3f(3, 0, 0)},
         {{0, 1, 2}, {0, 2, 3}}},
        // The hole is joined at its rightmost point (3, 3) to the first outer point to its right,
        // (4, 0): ten nodes, eight triangles, and the hole's points numbered from the key point.
        {"square with square hole",
         {square, squareHole},
         {square[0], square[1], square[2], square[3], squareHole[2], squareHole[3], squareHole[0],
          squareHole[1]},
         {{1, 4, 5}, {4, 1, 2}, {0, 1, 5}, {7, 4, 2}, {0, 5, 6}, {7, 2, 3}, {3, 0, 6}, {6, 7, 3}}},
    };

    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        RecordingBuilderPtr builder = new RecordingBuilder;
        RecordingTriangulator::Ptr triangulator = new RecordingTriangulator(builder);
        const Loops loops = loopsOf({testCase.loops.begin(), testCase.loops.end()});
        triangulator->triangulate(loops.begin(), loops.end());

        EXPECT_EQ(builder->points, testCase.expectedPoints);
        EXPECT_EQ(builder->normals, Points(testCase.expectedPoints.size(), V3f(0)));
        EXPECT_EQ(builder->triangles, testCase.expectedTriangles);
    }
}

TEST(TriangulatorTest, LaterCallsNumberVerticesAfterEarlierOnes)
{
    RecordingBuilderPtr builder = new RecordingBuilder;
    RecordingTriangulator::Ptr triangulator = new RecordingTriangulator(builder);
    const Points triangle = {V3f(0, 0, 0), V3f(1, 0, 0), V3f(0, 1, 0)};
    const Loops first = loopsOf({square, squareHole});
    const Loops second = loopsOf({triangle});
    triangulator->triangulate(first.begin(), first.end());
    triangulator->triangulate(second.begin(), second.end());

    ASSERT_EQ(builder->points.size(), 11u);
    ASSERT_EQ(builder->triangles.size(), 9u);
    EXPECT_EQ(builder->triangles.back(), (Triangle{9, 10, 8}));
}

TEST(TriangulatorTest, HolesAreJoinedInOrderOfDecreasingRightmostX)
{
    // Two holes side by side: the right one (key x 3.5) is bridged first, so its points are
    // numbered before the left one's although it comes second.
    const Points outer = {V3f(0, 0, 0), V3f(6, 0, 0), V3f(6, 2, 0), V3f(0, 2, 0)};
    const Points left = {V3f(1, 0.5, 0), V3f(1, 1.5, 0), V3f(2, 1.5, 0), V3f(2, 0.5, 0)};
    const Points right = {V3f(2.5, 0.5, 0), V3f(2.5, 1.5, 0), V3f(3.5, 1.5, 0), V3f(3.5, 0.5, 0)};
    RecordingBuilderPtr builder = new RecordingBuilder;
    RecordingTriangulator::Ptr triangulator = new RecordingTriangulator(builder);
    const Loops loops = loopsOf({outer, left, right});
    triangulator->triangulate(loops.begin(), loops.end());

    ASSERT_EQ(builder->points.size(), 12u);
    EXPECT_EQ(builder->points[4], right[2]);
    EXPECT_EQ(builder->points[8], left[2]);
    // 4 + 4 + 4 points and two bridges of two duplicated nodes each.
    EXPECT_EQ(builder->triangles.size(), 14u);
}

TEST(TriangulatorTest, HolesWithoutAClearBridgeToTheRightAreStillJoinedOrLeftOut)
{
    // A hole lying to the right of the whole outer loop has no candidate with a larger x: it is
    // joined to the nearest node whose bridge no edge blocks.
    {
        const Points outside = {V3f(5, 1, 0), V3f(5, 3, 0), V3f(6, 2, 0)};
        RecordingBuilderPtr builder = new RecordingBuilder;
        RecordingTriangulator::Ptr triangulator = new RecordingTriangulator(builder);
        const Loops loops = loopsOf({square, outside});
        triangulator->triangulate(loops.begin(), loops.end());
        EXPECT_EQ(builder->points.size(), 7u);
        EXPECT_EQ(builder->triangles.size(), 7u);
    }
    // With no outer points there is nothing to join to: the hole's points are added, nothing is
    // cut and nothing is read past the working polygon.
    {
        const Points empty;
        RecordingBuilderPtr builder = new RecordingBuilder;
        RecordingTriangulator::Ptr triangulator = new RecordingTriangulator(builder);
        const Loops loops = loopsOf({empty, squareHole, empty});
        triangulator->triangulate(loops.begin(), loops.end());
        EXPECT_EQ(builder->points.size(), 4u);
        EXPECT_TRUE(builder->triangles.empty());
    }
}

TEST(TriangulatorTest, EarClippingRefusesANodeCountThatIsNotTheListSize)
{
    RecordingBuilderPtr builder = new RecordingBuilder;
    RecordingTriangulator::Ptr triangulator = new RecordingTriangulator(builder);
    RecordingTriangulator::VertexList vertices;
    for (unsigned i = 0; i < square.size(); ++i)
    {
        vertices.push_back({i, square.begin() + i});
    }
    EXPECT_THROW(triangulator->triangulate(vertices, 7), Zedra::InvalidArgumentException);
    EXPECT_TRUE(builder->triangles.empty());
    triangulator->triangulate(vertices, vertices.size());
    EXPECT_EQ(builder->triangles.size(), 2u);
}

TEST(TriangulatorTest, FeedsAMeshBuilder)
{
    MeshPrimitiveBuilderPtr builder = new MeshPrimitiveBuilder;
    using MeshTriangulator = Triangulator<Points::const_iterator, MeshPrimitiveBuilder>;
    MeshTriangulator::Ptr triangulator = new MeshTriangulator(builder);
    const std::vector<MeshTriangulator::Loop> loops = {{square.begin(), square.end()},
                                                       {squareHole.begin(), squareHole.end()}};
    triangulator->triangulate(loops.begin(), loops.end());

    const MeshPrimitivePtr mesh = builder->mesh();
    EXPECT_EQ(mesh->numFaces(), 8u);
    EXPECT_EQ(mesh->variableSize(PrimitiveVariable::Vertex), 8u);
    EXPECT_TRUE(mesh->arePrimitiveVariablesValid());
}

} // namespace
