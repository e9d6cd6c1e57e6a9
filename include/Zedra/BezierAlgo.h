#pragma once

#include "Zedra/LineSegment.h"

namespace Zedra
{

namespace Detail
{

/// Subdivision stops here whatever the tolerance, so that a tolerance finer than the data, or a
/// NaN point, cannot recurse without end. Each level at least halves a curve piece, so real
/// outlines are flat long before this depth.
constexpr int bezierMaxSubdivisionDepth = 16;

template <typename Vec, typename Callback>
void bezierSubdivideStep(const Vec& p0, const Vec& p1, const Vec& p2, typename Vec::BaseType tolerance2,
                         int depth, Callback& callback)
{
    if (depth >= bezierMaxSubdivisionDepth || LineSegment<Vec>(p0, p2).distance2To(p1) < tolerance2)
    {
        callback(p0);
        return;
    }
    const Vec q0 = (p0 + p1) / 2;
    const Vec q1 = (p1 + p2) / 2;
    const Vec m = (q0 + q1) / 2;
    bezierSubdivideStep(p0, q0, m, tolerance2, depth + 1, callback);
    bezierSubdivideStep(m, q1, p2, tolerance2, depth + 1, callback);
}

template <typename Vec, typename Callback>
void bezierSubdivideStep(const Vec& p0, const Vec& p1, const Vec& p2, const Vec& p3,
                         typename Vec::BaseType tolerance2, int depth, Callback& callback)
{
    const LineSegment<Vec> chord(p0, p3);
    if (depth >= bezierMaxSubdivisionDepth ||
        (chord.distance2To(p1) < tolerance2 && chord.distance2To(p2) < tolerance2))
    {
        callback(p0);
        return;
    }
    const Vec q0 = (p0 + p1) / 2;
    const Vec q1 = (p1 + p2) / 2;
    const Vec q2 = (p2 + p3) / 2;
    const Vec r0 = (q0 + q1) / 2;
    const Vec r1 = (q1 + q2) / 2;
    const Vec m = (r0 + r1) / 2;
    bezierSubdivideStep(p0, q0, r0, m, tolerance2, depth + 1, callback);
    bezierSubdivideStep(m, r1, q2, p3, tolerance2, depth + 1, callback);
}

/// Flattens the quadratic Bezier curve (p0, p1, p2): halves it until every piece's control point
/// lies nearer than `tolerance` to its chord, calls `callback` with the start of each piece in
/// order, then with p2.
template <typename Vec, typename Callback>
void bezierSubdivideWalk(const Vec& p0, const Vec& p1, const Vec& p2, typename Vec::BaseType tolerance,
                         Callback&& callback)
{
    bezierSubdivideStep(p0, p1, p2, tolerance * tolerance, 0, callback);
    callback(p2);
}

/// Flattens the cubic Bezier curve (p0, p1, p2, p3) in the same way; a piece is flat when both
/// its inner control points lie nearer than `tolerance` to its chord.
template <typename Vec, typename Callback>
void bezierSubdivideWalk(const Vec& p0, const Vec& p1, const Vec& p2, const Vec& p3,
                         typename Vec::BaseType tolerance, Callback&& callback)
{
    bezierSubdivideStep(p0, p1, p2, p3, tolerance * tolerance, 0, callback);
    callback(p3);
}

} // namespace Detail

} // namespace Zedra
