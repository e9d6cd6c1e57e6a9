#include "Zedra/BezierAlgo.h"
#include "Zedra/LineSegment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using Imath::V3f;

namespace
{

TEST(LineSegmentTest, MeasuresToTheNearestPointOfTheSegment)
{
    const Zedra::LineSegment3f segment(V3f(0, 0, 0), V3f(4, 0, 0));
    EXPECT_EQ(segment.distance2To(V3f(1, 2, 0)), 4.0f);   // beside the segment
    EXPECT_EQ(segment.distance2To(V3f(-3, 4, 0)), 25.0f); // beyond the start: to the start
    EXPECT_EQ(segment.distance2To(V3f(6, 0, 1)), 5.0f);   // beyond the end: to the end
    EXPECT_EQ(segment.closestPointTo(V3f(3, -1, 7)), V3f(3, 0, 0));

    const Zedra::LineSegment3f point(V3f(1, 1, 1), V3f(1, 1, 1));
    EXPECT_EQ(point.closestPointTo(V3f(5, 5, 5)), V3f(1, 1, 1));
    EXPECT_EQ(point.distance2To(V3f(1, 3, 1)), 4.0f);
}

std::vector<V3f> walkQuadratic(const V3f& p0, const V3f& p1, const V3f& p2, float tolerance)
{
    std::vector<V3f> points;
    Zedra::Detail::bezierSubdivideWalk(p0, p1, p2, tolerance,
                                       [&points](const V3f& p) { points.push_back(p); });
    return points;
}

std::vector<V3f> walkCubic(const V3f& p0, const V3f& p1, const V3f& p2, const V3f& p3, float tolerance)
{
    std::vector<V3f> points;
    Zedra::Detail::bezierSubdivideWalk(p0, p1, p2, p3, tolerance,
                                       [&points](const V3f& p) { points.push_back(p); });
    return points;
}

TEST(BezierAlgoTest, EmitsTheStartOfEveryFlatPieceAndThenTheEnd)
{
    // Flat at once: the control point lies on the chord.
    EXPECT_EQ(walkQuadratic(V3f(0, 0, 0), V3f(1, 0, 0), V3f(2, 0, 0), 1),
              (std::vector<V3f>{V3f(0, 0, 0), V3f(2, 0, 0)}));
    // The control point lies 2 from the chord: one split at the middle (1, 1).
    EXPECT_EQ(walkQuadratic(V3f(0, 0, 0), V3f(1, 2, 0), V3f(2, 0, 0), 1.5f),
              (std::vector<V3f>{V3f(0, 0, 0), V3f(1, 1, 0), V3f(2, 0, 0)}));
    // Flat only below the squared tolerance: a distance equal to the tolerance splits.
    EXPECT_EQ(walkQuadratic(V3f(0, 0, 0), V3f(1, 2, 0), V3f(2, 0, 0), 2).size(), 3u);
    EXPECT_EQ(walkQuadratic(V3f(0, 0, 0), V3f(1, 2, 0), V3f(2, 0, 0), 2.001f).size(), 2u);

    EXPECT_EQ(walkCubic(V3f(0, 0, 0), V3f(0, 3, 0), V3f(3, 3, 0), V3f(3, 0, 0), 2),
              (std::vector<V3f>{V3f(0, 0, 0), V3f(1.5f, 2.25f, 0), V3f(3, 0, 0)}));
    // Both inner control points must be near the chord.
    EXPECT_EQ(walkCubic(V3f(0, 0, 0), V3f(1, 0, 0), V3f(2, 3, 0), V3f(3, 0, 0), 2).size(), 3u);
}

TEST(BezierAlgoTest, SubdivisionEndsForToleranceZeroAndNaNPoints)
{
    const std::vector<V3f> finest = walkQuadratic(V3f(0, 0, 0), V3f(1, 2, 0), V3f(2, 0, 0), 0);
    EXPECT_EQ(finest.size(), (1u << Zedra::Detail::bezierMaxSubdivisionDepth) + 1);
    EXPECT_EQ(finest.back(), V3f(2, 0, 0));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(walkCubic(V3f(0, 0, 0), V3f(nan, 0, 0), V3f(2, 3, 0), V3f(3, 0, 0), 1).size(),
              (1u << Zedra::Detail::bezierMaxSubdivisionDepth) + 1);
}

} // namespace
