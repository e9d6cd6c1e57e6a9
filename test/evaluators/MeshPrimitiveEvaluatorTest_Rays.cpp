// The mesh evaluator's ray queries.

#include "ZedraScene/MeshAlgo.h"
#include "ZedraScene/MeshPrimitiveEvaluator.h"

#include "support/SceneTestSupport.h"

#include "Zedra/GeometryAlgo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;
using Imath::V2i;
using Imath::V3d;
using Imath::V3f;

namespace
{

using Result = MeshPrimitiveEvaluator::Result;

// `ids` is a flat list, three indices per triangle, so its length must be a multiple of 3. `p`
// comes in by value and is moved on, so a caller that still needs its points passes an lvalue and
// keeps its own copy.
MeshPrimitivePtr triangles(const std::vector<int>& ids, std::vector<V3f> p)
{
    return new MeshPrimitive(ints(std::vector<int>(ids.size() / 3, 3)), ints(ids), "linear",
                             new V3fVectorData(std::move(p)));
}

// The unit cube [0, 1]^3, its 12 triangles wound counter-clockwise seen from outside.
MeshPrimitivePtr unitCube()
{
    // Two triangles per face, in the order z = 0, z = 1, y = 0, y = 1, x = 0, x = 1. The split
    // matters to the tests: the bottom's diagonal runs from corner 0 to corner 2 and the top's
    // from 4 to 6, so a vertical ray at (0.5, 0.5) meets both.
    return triangles({0, 3, 2, 0, 2, 1, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                      3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5},
                     {V3f(0, 0, 0), V3f(1, 0, 0), V3f(1, 1, 0), V3f(0, 1, 0), V3f(0, 0, 1), V3f(1, 0, 1),
                      V3f(1, 1, 1), V3f(0, 1, 1)});
}

// Separate triangles of about 0.2 across scattered through the unit cube.
std::vector<V3f> scatteredTriangles(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(0.0f, 1.0f), offset(-0.1f, 0.1f);
    std::vector<V3f> p;
    for (int t = 0; t < count; ++t)
    {
        const V3f centre(coordinate(random), coordinate(random), coordinate(random));
        for (int k = 0; k < 3; ++k)
        {
            // Offsets reach 0.1 either way, so vertices can lie slightly outside the cube, between
            // -0.1 and 1.1 on each axis.
            p.push_back(centre + V3f(offset(random), offset(random), offset(random)));
        }
    }
    return p;
}

// Gives every triangle three vertices of its own: triangle t uses points 3t, 3t + 1 and 3t + 2.
// The tests rely on this when they go from a triangle index back to its corners.
std::vector<int> sequence(std::size_t count)
{
    std::vector<int> ids(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        ids[i] = int(i);
    }
    return ids;
}

// A closed latitude-longitude sphere of radius `radius` about the origin, triangulated.
MeshPrimitivePtr latLongSphere(float radius, int rings, int segments)
{
    MeshPrimitivePtr sphere = MeshPrimitive::createSphere(radius, -1.0f, 1.0f, 360.0f, V2i(rings, segments));
    sphere->variables.erase("uv");
    return MeshAlgo::triangulate(sphere.get());
}

// The reference points into the mesh's own data, so the caller has to keep the mesh alive while
// using it.
const std::vector<V3f>& positions(const MeshPrimitive* mesh)
{
    return mesh->variableData<V3fVectorData>("P")->readable();
}

// The distance along a ray to its crossing with a triangle, in double precision; infinite for
// none.
double referenceDistance(const V3f& p0, const V3f& p1, const V3f& p2, const V3f& origin, const V3f& direction)
{
    // Normalizing makes t a distance instead of a multiple of the direction's length: from (0.25,
    // 0.25, -2) along (0, 0, 5) to the triangle (0, 0, 0), (1, 0, 0), (0, 1, 0), det = -1, u = v =
    // 0.25 and t = 2.
    const V3d o(origin), d(direction.normalized());
    const V3d e1 = V3d(p1) - V3d(p0), e2 = V3d(p2) - V3d(p0);
    const V3d q = d.cross(e2);
    const double det = e1.dot(q);
    const double infinity = std::numeric_limits<double>::infinity();
    // Zero for a ray parallel to the triangle's plane, a triangle without area or a zero
    // direction. The sign is not tested, so triangles count from both sides.
    if (det == 0.0)
    {
        return infinity;
    }
    const V3d s = o - V3d(p0);
    const double u = s.dot(q) / det;
    const V3d r = s.cross(e1);
    const double v = d.dot(r) / det;
    const double t = e2.dot(r) / det;
    // Edges and corners belong to the triangle, since the bounds on u and v are inclusive. A
    // negative t lies behind the origin and is no hit.
    return u >= 0.0 && v >= 0.0 && u + v <= 1.0 && t >= 0.0 ? t : infinity;
}

TEST(MeshPrimitiveEvaluatorTest, RaysMatchBruteForce)
{
    const std::vector<V3f> p = scatteredTriangles(600, 23);
    MeshPrimitiveEvaluator evaluator(triangles(sequence(p.size()), p));
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    PrimitiveEvaluator::ResultVector results;
    std::mt19937 random(29);
    std::uniform_real_distribution<float> coordinate(-1.0f, 2.0f), direction(-1.0f, 1.0f);
    int hits = 0;
    for (int q = 0; q < 300; ++q)
    {
        const V3f origin(coordinate(random), coordinate(random), coordinate(random));
        // Aims at a random point of the unit cube: its centre plus up to 0.5 on each axis. The
        // direction is left unnormalized, so the evaluator has to cope with varying lengths.
        const V3f towards =
            V3f(0.5f) - origin + V3f(direction(random), direction(random), direction(random)) * 0.5f;
        // One query in three is unlimited, the others stop at 1.5.
        const float maxDistance = q % 3 ? 1.5f : std::numeric_limits<float>::max();
        double best = std::numeric_limits<double>::infinity();
        std::size_t nearest = 0;
        int count = 0;
        for (std::size_t t = 0; t < p.size() / 3; ++t)
        {
            const double distance = referenceDistance(p[3 * t], p[3 * t + 1], p[3 * t + 2], origin, towards);
            // A miss is infinite and so fails this test even against the largest float, which
            // keeps it out of the count.
            if (distance < maxDistance)
            {
                ++count;
                if (distance < best)
                {
                    best = distance;
                    nearest = t;
                }
            }
        }
        // An assertion that ends the test, because the checks below read `result`, which is only
        // meaningful if the evaluator agreed that there is a hit.
        ASSERT_EQ(evaluator.intersectionPoint(origin, towards, result.get(), maxDistance), count > 0);
        if (count)
        {
            ++hits;
            EXPECT_EQ(static_cast<Result*>(result.get())->triangleIndex(), nearest);
            EXPECT_NEAR((result->point() - origin).length(), best, 1e-5);
            // The distance alone would also accept a point off the ray, so the position is
            // compared with the reference point too.
            const V3d exact = V3d(origin) + V3d(towards.normalized()) * best;
            EXPECT_LT((V3d(result->point()) - exact).length(), 1e-5);
        }
        ASSERT_EQ(evaluator.intersectionPoints(origin, towards, results, maxDistance), count);
        // Goes through the whole vector, which is reused from query to query, so an entry left
        // from an earlier ray could fail here as well.
        for (const auto& hit : results)
        {
            EXPECT_LT((hit->point() - origin).length(), maxDistance);
        }
    }
    // Guards against a vacuous pass: if nearly all rays missed, the comparisons above would prove
    // little.
    EXPECT_GT(hits, 100);
}

TEST(MeshPrimitiveEvaluatorTest, RaysOnACube)
{
    MeshPrimitiveEvaluator evaluator(unitCube());
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    PrimitiveEvaluator::ResultVector results;

    ASSERT_TRUE(evaluator.intersectionPoint(V3f(0.3f, 0.4f, -2), V3f(0, 0, 1), result.get()));
    EXPECT_EQ(result->point(), V3f(0.3f, 0.4f, 0));
    EXPECT_EQ(result->normal(), V3f(0, 0, -1));
    EXPECT_FALSE(evaluator.intersectionPoint(V3f(0.3f, 0.4f, -2), V3f(0, 0, 1), result.get(), 1.5f));
    // A negative maximum acts as its magnitude.
    EXPECT_TRUE(evaluator.intersectionPoint(V3f(0.3f, 0.4f, -2), V3f(0, 0, 1), result.get(), -2.5f));
    // From inside: the exit, hit against the winding.
    ASSERT_TRUE(evaluator.intersectionPoint(V3f(0.3f, 0.4f, 0.5f), V3f(0, 0, 5), result.get()));
    // The exit is 0.5 away although the direction has length 5, so the direction's length must not
    // scale the hit.
    EXPECT_EQ(result->point(), V3f(0.3f, 0.4f, 1));
    // Parallel to the faces it runs between, or no direction at all: no hit.
    EXPECT_FALSE(evaluator.intersectionPoint(V3f(0.5f, 0.5f, 2), V3f(1, 0, 0), result.get()));
    EXPECT_FALSE(evaluator.intersectionPoint(V3f(0.5f, 0.5f, -2), V3f(0), result.get()));
    EXPECT_FALSE(evaluator.intersectionPoint(V3f(0.5f, 0.5f, -2), V3f(0, 0, std::nanf("")), result.get()));

    // The vector already holds one result when the query starts; the returned count must cover the
    // hits alone, 2 and not 3.
    results.push_back(evaluator.createResult());
    ASSERT_EQ(evaluator.intersectionPoints(V3f(0.3f, 0.4f, -2), V3f(0, 0, 1), results), 2);
    std::vector<float> zs = {results[0]->point().z, results[1]->point().z};
    // Sorted because the order in which hits are listed is not part of what is tested.
    std::sort(zs.begin(), zs.end());
    EXPECT_EQ(zs, (std::vector<float>{0, 1}));
    // Through the diagonals that the bottom's two triangles and the top's two share: one crossing
    // of each face, on the cube's edges and corners as well.
    EXPECT_EQ(evaluator.intersectionPoints(V3f(0.5f, 0.5f, -2), V3f(0, 0, 1), results, 2.5f), 1);
    // The bottom is at distance 2 and the top at 3, so the limit of 2.5 above leaves one crossing
    // and no limit gives both.
    EXPECT_EQ(evaluator.intersectionPoints(V3f(0.5f, 0.5f, -2), V3f(0, 0, 1), results), 2);
    ASSERT_TRUE(evaluator.intersectionPoint(V3f(0.5f, 0.5f, -2), V3f(0, 0, 1), result.get()));
    EXPECT_EQ(result->point(), V3f(0.5f, 0.5f, 0));
    // Enters at corner (0, 0, 0) and leaves at (1, 1, 1). Six triangles meet at each, yet each
    // corner must count once.
    EXPECT_EQ(evaluator.intersectionPoints(V3f(-1, -1, -1), V3f(1), results), 2);
    // Enters through the middle of the edge at x = 0, z = 0 and leaves through that at x = 1, z =
    // 1, each shared by triangles of two faces.
    EXPECT_EQ(evaluator.intersectionPoints(V3f(-1, 0.5f, -1), V3f(1, 0, 1), results), 2);
    // From the centre out through (1, 1, 0.5), the middle of a vertical edge.
    EXPECT_EQ(evaluator.intersectionPoints(V3f(0.5f), V3f(1, 1, 0), results), 1);
}

TEST(MeshPrimitiveEvaluatorTest, RaysThroughTheVerticesAndEdgesOfAClosedSphere)
{
    const MeshPrimitivePtr sphere = latLongSphere(1.0f, 100, 200);
    MeshPrimitiveEvaluator evaluator(sphere);
    const std::vector<V3f>& p = positions(sphere.get());
    const std::vector<int>& ids = sphere->vertexIds()->readable();
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    PrimitiveEvaluator::ResultVector results;

    // Through every vertex and the middle of every edge, out from the centre (one crossing, on
    // the sphere where the ray was aimed) and along the whole line through the centre, cast from
    // outside (two crossings).
    std::vector<V3f> targets = p;
    for (std::size_t i = 0; i < ids.size(); i += 3)
    {
        for (int k = 0; k < 3; ++k)
        {
            // The modulo closes the triangle, pairing corners 0-1, 1-2 and 2-0. An edge shared by
            // two triangles is added twice, which only repeats a target. The midpoint lies on the
            // flat facets, a little inside the true sphere, so hits are compared with the target
            // and not with the radius.
            targets.push_back((p[ids[i + k]] + p[ids[i + (k + 1) % 3]]) * 0.5f);
        }
    }
    // Failures are tallied and checked once at the end, so a fault gives one total instead of a
    // message per ray.
    int misses = 0, wrongCounts = 0;
    for (const V3f& target : targets)
    {
        if (!evaluator.intersectionPoint(V3f(0), target, result.get()) ||
            (result->point() - target).length() > 1e-5f)
        {
            ++misses;
        }
        // The second ray starts on the far side of the centre: for the target (0, 0, 1) it leaves
        // (0, 0, -3) and crosses at distances of 2 and 4.
        if (evaluator.intersectionPoints(V3f(0), target, results) != 1 ||
            evaluator.intersectionPoints(target * -3.0f, target, results) != 2)
        {
            ++wrongCounts;
        }
    }
    EXPECT_EQ(misses, 0) << "of " << targets.size();
    EXPECT_EQ(wrongCounts, 0) << "of " << targets.size();

    // Lines through the centre in random directions.
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    wrongCounts = 0;
    for (int i = 0; i < 20000; ++i)
    {
        // Three independent normal values, normalized, give directions spread evenly over the
        // sphere, with no crowding towards the corners of a cube.
        const V3f direction = V3f(normal(random), normal(random), normal(random)).normalized();
        if (evaluator.intersectionPoints(direction * -3.0f, direction, results) != 2)
        {
            ++wrongCounts;
        }
    }
    EXPECT_EQ(wrongCounts, 0);
}

TEST(MeshPrimitiveEvaluatorTest, RaysThroughTheVerticesAndEdgesOfAPlane)
{
    // A plane of 16 x 16 squares, each split by a diagonal, at z = 0: rays at its inner vertices
    // and through the middles of its edges, square to it and slanted, cross it once.
    MeshPrimitivePtr plane = MeshAlgo::triangulate(
        MeshPrimitive::createPlane(Imath::Box2f(Imath::V2f(-1), Imath::V2f(1)), V2i(16, 16)).get());
    MeshPrimitiveEvaluator evaluator(plane);
    PrimitiveEvaluator::ResultVector results;
    int wrongCounts = 0, tried = 0;
    // Steps of half a square, 1/16, leaving out the border at 0 and 32. Even x and y give a
    // vertex, one odd gives the middle of a side, and both odd give the middle of a square, which
    // its diagonal crosses whichever way it runs.
    for (int y = 1; y < 32; ++y)
    {
        for (int x = 1; x < 32; ++x)
        {
            const V3f target(float(x) / 16.0f - 1.0f, float(y) / 16.0f - 1.0f, 0.0f);
            for (const V3f& direction : {V3f(0, 0, 1), V3f(0, 0, -1), V3f(1, 1, 1), V3f(0.25f, -0.5f, 1),
                                         V3f(-0.3f, 0.7f, -0.2f), V3f(1, 1, 1e-3f)})
            {
                ++tried;
                // Starting one direction's length back puts the crossing on the target itself. The
                // last direction, (1, 1, 0.001), nearly grazes the plane.
                if (evaluator.intersectionPoints(target - direction, direction, results) != 1)
                {
                    ++wrongCounts;
                }
            }
        }
    }
    EXPECT_EQ(wrongCounts, 0) << "of " << tried;
}

TEST(MeshPrimitiveEvaluatorTest, EquallyNearHitsGoToTheLowestTriangle)
{
    // Copies of one triangle above the others: every copy is hit at the same distance.
    std::vector<V3f> p = scatteredTriangles(400, 31);
    const V3f corners[3] = {V3f(0.4f, 0.4f, 1.5f), V3f(0.6f, 0.45f, 1.5f), V3f(0.5f, 0.6f, 1.5f)};
    // In ascending order, so that the front is the lowest index and the sorted hits can be
    // compared with the list directly.
    const std::vector<std::size_t> copies = {37, 90, 250, 399};
    for (std::size_t copy : copies)
    {
        std::copy(corners, corners + 3, p.begin() + 3 * copy);
    }
    MeshPrimitiveEvaluator evaluator(triangles(sequence(p.size()), p));
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    PrimitiveEvaluator::ResultVector results;
    for (const V3f& origin : {V3f(0.5f, 0.5f, 1.3f), V3f(0.45f, 0.55f, 2), V3f(0.2f, 0.5f, 1.4f)})
    {
        const V3f direction = V3f(0.5f, 0.5f, 1.5f) - origin;
        ASSERT_TRUE(evaluator.intersectionPoint(origin, direction, result.get()));
        EXPECT_EQ(static_cast<Result*>(result.get())->triangleIndex(), copies.front());
        std::vector<std::size_t> hit;
        // Counts down from the last hit to 0 and does nothing for a count of 0. The limit of 1.0
        // ends the downward ray at about z = 1.01, so it does not go on through the scattered
        // triangles further down.
        for (int k = evaluator.intersectionPoints(origin, direction, results, 1.0f); k--;)
        {
            hit.push_back(static_cast<Result*>(results[k].get())->triangleIndex());
        }
        std::sort(hit.begin(), hit.end());
        EXPECT_EQ(hit, copies);
    }

    // Nothing but copies, which no box tells apart.
    p.clear();
    for (int copy = 0; copy < 3000; ++copy)
    {
        p.insert(p.end(), corners, corners + 3);
    }
    MeshPrimitiveEvaluator same(triangles(sequence(p.size()), p));
    ASSERT_TRUE(same.intersectionPoint(V3f(0.5f, 0.5f, 2), V3f(0, 0, -1), result.get()));
    EXPECT_EQ(static_cast<Result*>(result.get())->triangleIndex(), 0u);
    // Coinciding triangles with vertices of their own are separate hits, unlike neighbours that
    // share an edge: hits must not be merged just because their points are equal.
    EXPECT_EQ(same.intersectionPoints(V3f(0.5f, 0.5f, 2), V3f(0, 0, -1), results), 3000);
}

TEST(MeshPrimitiveEvaluatorTest, NearestHitIsTheNearestOfAllHits)
{
    // Two spheres, one just inside the other, crossed by rays aimed at vertices from inside, from
    // between them and from outside: the nearest hit is the nearest of all the hits found.
    MeshPrimitivePtr spheres = latLongSphere(1.0f, 60, 120);
    const MeshPrimitivePtr inner = latLongSphere(0.999f, 50, 100);
    const std::vector<V3f>& outerP = positions(spheres.get());
    const std::vector<V3f>& innerP = positions(inner.get());
    std::vector<V3f> p = outerP;
    p.insert(p.end(), innerP.begin(), innerP.end());
    std::vector<int> ids = spheres->vertexIds()->readable();
    for (int id : inner->vertexIds()->readable())
    {
        // The inner sphere's points follow the outer's in `p`, so its indices move up by the
        // outer's point count: inner vertex 0 becomes `outerP.size()`.
        ids.push_back(id + int(outerP.size()));
    }
    MeshPrimitiveEvaluator evaluator(triangles(ids, p));
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    PrimitiveEvaluator::ResultVector results;
    std::mt19937 random(11);
    // Both bounds are inclusive, hence the - 1.
    std::uniform_int_distribution<std::size_t> vertex(0, p.size() - 1);
    std::normal_distribution<float> normal;
    int disagreements = 0;
    for (int i = 0; i < 5000; ++i)
    {
        // The radii 0.5, 0.9995 and 2 place the origin in turn inside both spheres, between them
        // and outside both.
        const V3f origin = V3f(normal(random), normal(random), normal(random)).normalized() *
                           (i % 3 == 0 ? 0.5f : (i % 3 == 1 ? 0.9995f : 2.0f));
        const V3f direction = p[vertex(random)] - origin;
        const int count = evaluator.intersectionPoints(origin, direction, results);
        if (!evaluator.intersectionPoint(origin, direction, result.get()))
        {
            // With no nearest hit the full query must be empty as well; a nonzero count adds one
            // disagreement.
            disagreements += count != 0;
            continue;
        }
        const Result* nearest = static_cast<Result*>(result.get());
        bool listed = false;
        for (const auto& hit : results)
        {
            const Result* other = static_cast<Result*>(hit.get());
            // Compared exactly, without a tolerance: both queries have to arrive at the same
            // barycentric coordinates for the same triangle.
            listed = listed || (other->triangleIndex() == nearest->triangleIndex() &&
                                other->barycentricCoordinates() == nearest->barycentricCoordinates());
            // The 1e-6 allows for rounding in the two lengths, so hits that are equally near do
            // not count as nearer.
            if ((other->point() - origin).length() < (nearest->point() - origin).length() - 1e-6f)
            {
                ++disagreements;
            }
        }
        // Adds one when the nearest hit is not among those listed, which includes an empty list.
        disagreements += !listed;
    }
    EXPECT_EQ(disagreements, 0);
}

} // namespace
