#pragma once

#include <Imath/ImathBox.h>
#include <Imath/ImathVec.h>

#include <cmath>
#include <limits>

// The box entry test runs twice per node of every ray walk; left to itself the compiler keeps it
// out of line.
#if defined(__GNUC__)
#define ZEDRA_GEOMETRY_INLINE __attribute__((always_inline)) inline
#else
#define ZEDRA_GEOMETRY_INLINE inline
#endif

namespace Zedra
{

/// Small helpers for triangles, points and boxes, used in the innermost loops of the tree walks.
/// They allocate and throw nothing. Sums run x, y, z from zero so that results are fixed to the
/// bit whatever the caller's compiler settings.

namespace Detail
{

template <typename Vec> inline typename Vec::BaseType geometryDot(const Vec& a, const Vec& b)
{
    typename Vec::BaseType result(0);
    for (unsigned i = 0; i < Vec::dimensions(); ++i)
    {
        result += a[i] * b[i];
    }
    return result;
}

} // namespace Detail

/// The squared distance of two points.
template <typename Vec> inline typename Vec::BaseType vecDistance2(const Vec& a, const Vec& b)
{
    typename Vec::BaseType result(0);
    for (unsigned i = 0; i < Vec::dimensions(); ++i)
    {
        const typename Vec::BaseType d = a[i] - b[i];
        result += d * d;
    }
    return result;
}

/// P0 * b.x + P1 * b.y + P2 * b.z. The weights are not tested, so weights outside the triangle
/// extrapolate.
template <typename Vec>
inline Vec trianglePoint(const Vec& p0, const Vec& p1, const Vec& p2,
                         const Imath::Vec3<typename Vec::BaseType>& b)
{
    Vec result;
    for (unsigned i = 0; i < Vec::dimensions(); ++i)
    {
        result[i] = (p0[i] * b.x + p1[i] * b.y) + p2[i] * b.z;
    }
    return result;
}

/// The unit normal of (p1 - p0) x (p2 - p0): counter-clockwise corners seen from the side it
/// points to. A degenerate triangle gives the zero vector.
template <typename T>
inline Imath::Vec3<T> triangleNormal(const Imath::Vec3<T>& p0, const Imath::Vec3<T>& p1,
                                     const Imath::Vec3<T>& p2)
{
    Imath::Vec3<T> n = (p1 - p0).cross(p2 - p0);
    const T length = std::sqrt(Detail::geometryDot(n, n));
    if (length != T(0))
    {
        n.x /= length;
        n.y /= length;
        n.z /= length;
    }
    return n;
}

namespace Detail
{

/// The weights (s of P1, t of P2) of the point of the triangle nearest to `p`, by the seven regions
/// of its parameter plane (Eberly's method), from E0 = P1 - P0, E1 = P2 - P0, D = P0 - p:
/// a = E0.E0, b = E0.E1, c = E1.E1, d = E0.D, e = E1.D and det = a c - b b, which must not be 0.
/// On entry s and t hold the numerators of the interior weights, b e - c d and b d - a e.
template <typename T> void triangleClosestWeights(T a, T b, T c, T d, T e, T det, T& s, T& t)
{
    // The region past the far edge where `u` is below zero; `du` belongs to u's edge, `cv` and
    // `ev` to v's. Its mirror image is the same steps with s and t exchanged.
    const auto beyondEdge = [&](T& u, T& v, T cv, T du, T ev)
    {
        const T tmp0 = b + du;
        const T tmp1 = cv + ev;
        if (tmp1 > tmp0)
        {
            const T numer = tmp1 - tmp0;
            const T denom = a - T(2) * b + c;
            u = numer >= denom ? T(1) : numer / denom;
            v = T(1) - u;
        }
        else
        {
            u = T(0);
            v = tmp1 <= T(0) ? T(1) : (ev >= T(0) ? T(0) : -ev / cv);
        }
    };
    // The weight along an edge from P0, for the regions beside it.
    const auto alongEdge = [](T dot, T length2)
    { return dot >= T(0) ? T(0) : (-dot >= length2 ? T(1) : -dot / length2); };

    if (s + t <= det)
    {
        if (s < T(0) && t < T(0) && d < T(0))
        {
            t = T(0);
            s = alongEdge(d, a);
        }
        else if (s < T(0))
        {
            s = T(0);
            t = alongEdge(e, c);
        }
        else if (t < T(0))
        {
            t = T(0);
            s = alongEdge(d, a);
        }
        else
        {
            const T invDet = T(1) / det;
            s *= invDet;
            t *= invDet;
        }
    }
    else if (s < T(0))
    {
        beyondEdge(s, t, c, d, e);
    }
    else if (t < T(0))
    {
        beyondEdge(t, s, a, e, d);
    }
    else
    {
        const T numer = c + e - b - d;
        if (numer <= T(0))
        {
            s = T(0);
        }
        else
        {
            const T denom = a - T(2) * b + c;
            s = numer >= denom ? T(1) : numer / denom;
        }
        t = T(1) - s;
    }
}

/// The nearest point to `p` on the triangle's three edges, as weights of P0, P1, P2, with its
/// squared distance: how a triangle too thin for its weights is measured.
inline double triangleEdgesClosest(const Imath::V3d& p0, const Imath::V3d& p1, const Imath::V3d& p2,
                                   const Imath::V3d& p, Imath::V3d& barycentric)
{
    double best = std::numeric_limits<double>::infinity();
    const Imath::V3d* corners[3] = {&p0, &p1, &p2};
    const int edges[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    barycentric = Imath::V3d(1.0, 0.0, 0.0);
    for (const auto& edge : edges)
    {
        const Imath::V3d& from = *corners[edge[0]];
        const Imath::V3d along = *corners[edge[1]] - from;
        const Imath::V3d offset = p - from;
        const double length2 = geometryDot(along, along);
        const double dot = geometryDot(offset, along);
        const double u = length2 > 0.0 ? (dot <= 0.0 ? 0.0 : (dot >= length2 ? 1.0 : dot / length2)) : 0.0;
        double distance2 = 0.0;
        for (unsigned i = 0; i < 3; ++i)
        {
            const double x = offset[i] - u * along[i];
            distance2 += x * x;
        }
        if (distance2 < best)
        {
            best = distance2;
            barycentric = Imath::V3d(0.0);
            barycentric[edge[0]] = 1.0 - u;
            barycentric[edge[1]] = u;
        }
    }
    return best;
}

/// `triangleClosestBarycentric` with the squared distance in double, which does not overflow
/// however far the point lies.
template <typename T>
double triangleClosestBarycentricWide(const Imath::Vec3<T>& p0, const Imath::Vec3<T>& p1,
                                      const Imath::Vec3<T>& p2, const Imath::Vec3<T>& p,
                                      Imath::Vec3<T>& barycentric)
{
    // Differences of single-precision values are exact in double, so everything is measured
    // from the triangle's own corner P0 without loss, however far from the origin.
    const Imath::V3d q0(p0);
    const Imath::V3d e0 = Imath::V3d(p1) - q0;
    const Imath::V3d e1 = Imath::V3d(p2) - q0;
    const Imath::V3d diff = q0 - Imath::V3d(p);
    const double a = geometryDot(e0, e0);
    const double b = geometryDot(e0, e1);
    const double c = geometryDot(e1, e1);
    // a c - b b and the numerators of the interior weights by way of the normal (Lagrange's
    // identity), which keeps their digits for thin triangles where the differences of products
    // cancel.
    const Imath::V3d n = e0.cross(e1);
    const double det = geometryDot(n, n);
    Imath::V3d weights;
    double result;
    // The normal, and with it the weights, loses digits as the angle at P0 narrows: at 2^20 ulps
    // (about 2.3e-10) some 20 bits are left. Below that the triangle is, to single precision,
    // its edges.
    constexpr double minSine = 1048576.0 * std::numeric_limits<double>::epsilon();
    if (det > minSine * minSine * (a * c))
    {
        double s = geometryDot(n.cross(e1), diff);
        double t = geometryDot(e0.cross(n), diff);
        triangleClosestWeights(a, b, c, geometryDot(e0, diff), geometryDot(e1, diff), det, s, t);
        // Measured from P0 rather than by the expanded quadratic, which loses half its digits
        // for points near the triangle.
        result = 0.0;
        for (unsigned i = 0; i < 3; ++i)
        {
            const double x = (diff[i] + s * e0[i]) + t * e1[i];
            result += x * x;
        }
        weights = Imath::V3d((1.0 - s) - t, s, t);
    }
    else
    {
        result = triangleEdgesClosest(Imath::V3d(0.0), e0, e1, -diff, weights);
    }
    barycentric = Imath::Vec3<T>(T(weights.x), T(weights.y), T(weights.z));
    return result;
}

} // namespace Detail

/// The squared distance from `p` to the triangle, with the closest point's barycentric
/// coordinates (weights of p0, p1, p2) in `barycentric`. Classifies the point by the seven regions
/// of the triangle's parameter plane (Eberly's method), worked in double from p0 and measuring
/// the distance to the point found, so that thin triangles, points near the triangle and
/// triangles far from the origin keep their digits. A triangle too thin even for that (its angle
/// at p0 below about 2e-10), degenerate ones included, is measured as its three edges, so that
/// every triangle gives its distance. A distance beyond `T`'s range is infinite; a point that is
/// not a number gives one that is not.
template <typename T>
T triangleClosestBarycentric(const Imath::Vec3<T>& p0, const Imath::Vec3<T>& p1, const Imath::Vec3<T>& p2,
                             const Imath::Vec3<T>& p, Imath::Vec3<T>& barycentric)
{
    return T(Detail::triangleClosestBarycentricWide(p0, p1, p2, p, barycentric));
}

/// Whether the half-line from `origin` along `direction` meets the box, and where it enters it
/// in `hitPoint` (the origin itself when it lies in the box, faces included). The direction need
/// not be normalised. On a miss some components of `hitPoint` may have been written.
template <typename T>
ZEDRA_GEOMETRY_INLINE bool boxIntersects(const Imath::Box<Imath::Vec3<T>>& box, const Imath::Vec3<T>& origin,
                                         const Imath::Vec3<T>& direction, Imath::Vec3<T>& hitPoint)
{
    enum Side
    {
        Left,
        Right,
        Middle
    };
    Side side[3];
    T plane[3];
    bool inside = true;
    for (int i = 0; i < 3; ++i)
    {
        // Outside a slab and not moving towards it: whichever plane the method chooses, this
        // coordinate of the entry point falls outside the box. Leaving now saves the divisions.
        if (origin[i] < box.min[i])
        {
            if (direction[i] <= T(0))
            {
                return false;
            }
            side[i] = Left;
            plane[i] = box.min[i];
            inside = false;
        }
        else if (origin[i] > box.max[i])
        {
            if (direction[i] >= T(0))
            {
                return false;
            }
            side[i] = Right;
            plane[i] = box.max[i];
            inside = false;
        }
        else
        {
            side[i] = Middle;
            plane[i] = T(0);
        }
    }
    if (inside)
    {
        hitPoint = origin;
        return true;
    }

    T distance[3];
    for (int i = 0; i < 3; ++i)
    {
        distance[i] =
            (side[i] != Middle && direction[i] != T(0)) ? (plane[i] - origin[i]) / direction[i] : T(-1);
    }
    int axis = 0;
    if (distance[1] > distance[axis])
    {
        axis = 1;
    }
    if (distance[2] > distance[axis])
    {
        axis = 2;
    }
    if (distance[axis] < T(0))
    {
        return false;
    }
    for (int i = 0; i < 3; ++i)
    {
        if (i == axis)
        {
            hitPoint[i] = plane[i];
        }
        else
        {
            hitPoint[i] = origin[i] + distance[axis] * direction[i];
            if (hitPoint[i] < box.min[i] || hitPoint[i] > box.max[i])
            {
                return false;
            }
        }
    }
    return true;
}

} // namespace Zedra
