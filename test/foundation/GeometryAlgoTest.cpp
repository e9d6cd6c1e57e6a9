#include "Zedra/GeometryAlgo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace Zedra;
using Imath::Box3f;
using Imath::V3f;

namespace
{

TEST(GeometryAlgoTest, TriangleNormalAndPoint)
{
    EXPECT_EQ(triangleNormal(V3f(0), V3f(2, 0, 0), V3f(0, 3, 0)), V3f(0, 0, 1));
    EXPECT_EQ(triangleNormal(V3f(0), V3f(0, 3, 0), V3f(2, 0, 0)), V3f(0, 0, -1));
    EXPECT_EQ(triangleNormal(V3f(0), V3f(1, 1, 1), V3f(2, 2, 2)), V3f(0));
    EXPECT_EQ(triangleNormal(V3f(1), V3f(1), V3f(1)), V3f(0));

    const V3f a(0), b(3, 0, 0), c(0, 3, 0);
    EXPECT_EQ(trianglePoint(a, b, c, V3f(1.0f / 3.0f)), V3f(1, 1, 0));
    // Weights outside the triangle extrapolate.
    EXPECT_EQ(trianglePoint(a, b, c, V3f(-1, 2, 0)), V3f(6, 0, 0));
    EXPECT_EQ(vecDistance2(V3f(1, 2, 3), V3f(4, 6, 3)), 25.0f);
}

TEST(GeometryAlgoTest, ClosestBarycentricRegions)
{
    const V3f p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0);
    struct Case
    {
        V3f p;
        float distance2;
        V3f barycentric;
    };
    const Case cases[] = {
        {V3f(0.25f, 0.25f, 2), 4.0f, V3f(0.5f, 0.25f, 0.25f)}, // inside the prism
        {V3f(-1, -1, 0), 2.0f, V3f(1, 0, 0)},                  // beyond P0
        {V3f(2, -1, 0), 2.0f, V3f(0, 1, 0)},                   // beyond P1
        {V3f(-1, 3, 0), 5.0f, V3f(0, 0, 1)},                   // beyond P2
        {V3f(0.5f, -1, 0), 1.0f, V3f(0.5f, 0.5f, 0)},          // below edge P0-P1
        {V3f(-2, 0.25f, 0), 4.0f, V3f(0.75f, 0, 0.25f)},       // left of edge P0-P2
        {V3f(1, 1, 0), 0.5f, V3f(0, 0.5f, 0.5f)},              // beyond edge P1-P2
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.p);
        V3f bary(-7);
        EXPECT_FLOAT_EQ(triangleClosestBarycentric(p0, p1, p2, c.p, bary), c.distance2);
        EXPECT_NEAR(bary.x, c.barycentric.x, 1e-6f);
        EXPECT_NEAR(bary.y, c.barycentric.y, 1e-6f);
        EXPECT_NEAR(bary.z, c.barycentric.z, 1e-6f);
    }

    // A triangle of three equal corners is its one point.
    V3f bary;
    EXPECT_EQ(triangleClosestBarycentric(V3f(2), V3f(2), V3f(2), V3f(5, 1, 0), bary), 14.0f);
    EXPECT_EQ(bary, V3f(1, 0, 0));
}

TEST(GeometryAlgoTest, ClosestBarycentricOnThinAndFarTriangles)
{
    // Slivers from 1e-3 down to no height at all, each corner in turn first, queried on their
    // corners, at the middle of their long edge and beside it: every answer is the exact one, to
    // float precision, and its weights give the point.
    for (const float height : {1e-3f, 1e-4f, 1e-5f, 1e-6f, 1e-8f, 0.0f})
    {
        for (const float offset : {0.0f, 1e4f})
        {
            const V3f corners[3] = {V3f(offset, offset, 0), V3f(offset + 5, offset, 0),
                                    V3f(offset + 2.5f, offset + height, 0)};
            for (int first = 0; first < 3; ++first)
            {
                const V3f& p0 = corners[first];
                const V3f& p1 = corners[(first + 1) % 3];
                const V3f& p2 = corners[(first + 2) % 3];
                struct Query
                {
                    V3f p;
                    float distance;
                };
                const Query queries[] = {
                    {corners[0], 0.0f},
                    {corners[1], 0.0f},
                    {corners[2], 0.0f},
                    {V3f(offset + 2.5f, offset, 0), 0.0f},
                    {V3f(offset + 1, offset - 2, 0), 2.0f},
                    {V3f(offset + 4, offset, 3), 3.0f},
                };
                for (const Query& q : queries)
                {
                    SCOPED_TRACE(testing::Message() << "height " << height << " offset " << offset
                                                    << " first " << first << " p " << q.p);
                    V3f b;
                    const float distance2 = triangleClosestBarycentric(p0, p1, p2, q.p, b);
                    EXPECT_NEAR(std::sqrt(distance2), q.distance, 1e-6f * (1.0f + offset));
                    EXPECT_NEAR(b.x + b.y + b.z, 1.0f, 1e-6f);
                    const V3f point = trianglePoint(p0, p1, p2, b);
                    EXPECT_NEAR((point - q.p).length(), q.distance, 1e-5f * (1.0f + offset));
                }
            }
        }
    }

    // Beyond the range of a float's square the distance is infinite, not lost.
    V3f b;
    EXPECT_EQ(triangleClosestBarycentric(V3f(0), V3f(1, 0, 0), V3f(0, 1, 0), V3f(0, 0, 3e19f), b),
              std::numeric_limits<float>::infinity());
    EXPECT_EQ(b, V3f(1, 0, 0));
    EXPECT_TRUE(std::isnan(triangleClosestBarycentric(V3f(0), V3f(1, 0, 0), V3f(0, 1, 0),
                                                      V3f(std::numeric_limits<float>::quiet_NaN()), b)));
}

TEST(GeometryAlgoTest, ClosestBarycentricMatchesDenseSampling)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    const auto randomPoint = [&]()
    { return V3f(coordinate(random), coordinate(random), coordinate(random)); };
    for (int trial = 0; trial < 200; ++trial)
    {
        const V3f p0 = randomPoint(), p1 = randomPoint(), p2 = randomPoint(), p = randomPoint() * 2.0f;
        V3f bary;
        const float distance2 = triangleClosestBarycentric(p0, p1, p2, p, bary);
        EXPECT_NEAR(bary.x + bary.y + bary.z, 1.0f, 1e-5f);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_GE(bary[i], -1e-5f);
            EXPECT_LE(bary[i], 1.0f + 1e-5f);
        }
        EXPECT_NEAR(vecDistance2(trianglePoint(p0, p1, p2, bary), p), distance2, 1e-3f * (1.0f + distance2));

        // No sample of the triangle is nearer than the reported point.
        float best = std::numeric_limits<float>::max();
        const int steps = 60;
        for (int i = 0; i <= steps; ++i)
        {
            for (int j = 0; i + j <= steps; ++j)
            {
                const float s = float(i) / steps, t = float(j) / steps;
                best = std::min(best, vecDistance2(trianglePoint(p0, p1, p2, V3f(1 - s - t, s, t)), p));
            }
        }
        EXPECT_LE(distance2, best * (1.0f + 1e-4f) + 1e-5f);
    }
}

TEST(GeometryAlgoTest, BoxIntersects)
{
    const Box3f box(V3f(0), V3f(1));
    struct Case
    {
        V3f origin, direction;
        bool hits;
        V3f hitPoint;
    };
    const Case cases[] = {
        {V3f(0.5f), V3f(1, 0, 0), true, V3f(0.5f)},                    // inside
        {V3f(0, 0.5f, 0.5f), V3f(-1, 0, 0), true, V3f(0, 0.5f, 0.5f)}, // on a face is inside
        {V3f(-1, 0.5f, 0.5f), V3f(2, 0, 0), true, V3f(0, 0.5f, 0.5f)}, // direction need not be unit
        {V3f(-1, 0.5f, 0.5f), V3f(-1, 0, 0), false, V3f()},            // pointing away
        {V3f(-1, 2, 0.5f), V3f(1, 0, 0), false, V3f()},                // parallel, outside in y
        {V3f(-1, 1, 0.5f), V3f(1, 0, 0), true, V3f(0, 1, 0.5f)},       // grazing the top face
        {V3f(-1, -1, 0.5f), V3f(1, 1, 0), true, V3f(0, 0, 0.5f)},      // through an edge
        {V3f(2, 2, 2), V3f(-1, -1, -1), true, V3f(1, 1, 1)},           // through a corner
        {V3f(-1, 0.5f, 0.5f), V3f(1, 3, 0), false, V3f()},             // passes above
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.origin);
        SCOPED_TRACE(c.direction);
        V3f hit;
        ASSERT_EQ(boxIntersects(box, c.origin, c.direction, hit), c.hits);
        if (c.hits)
        {
            EXPECT_EQ(hit, c.hitPoint);
        }
    }
}

} // namespace
