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

/// The squared distance from `p` to the triangle, with the closest point's barycentric
/// coordinates (weights of p0, p1, p2) in `barycentric`. Classifies the point by the seven regions
/// of the triangle's parameter plane. A triangle of zero area whose closest point would fall in its
/// interior reports the largest value, so that it never wins a search.
template <typename T>
T triangleClosestBarycentric(const Imath::Vec3<T>& p0, const Imath::Vec3<T>& p1, const Imath::Vec3<T>& p2,
                             const Imath::Vec3<T>& p, Imath::Vec3<T>& barycentric)
{
    using Detail::geometryDot;
    const Imath::Vec3<T> e0 = p1 - p0;
    const Imath::Vec3<T> e1 = p2 - p0;
    const Imath::Vec3<T> diff = p0 - p;
    const T a = geometryDot(e0, e0);
    const T b = geometryDot(e0, e1);
    const T c = geometryDot(e1, e1);
    const T d = geometryDot(e0, diff);
    const T e = geometryDot(e1, diff);
    const T f = geometryDot(diff, diff);
    const T signedDet = a * c - b * b;
    const T det = std::abs(signedDet);
    T s = b * e - c * d;
    T t = b * d - a * e;
    T q;

    const auto quadratic = [&]()
    { return f + (s * (a * s + b * t + T(2) * d) + t * (b * s + c * t + T(2) * e)); };

    // The region past the far edge where `u` is below zero; `au` and `du` belong to u's edge, `cv`
    // and `ev` to v's. Its mirror image is the same steps with s and t exchanged; the far edge's
    // `denom` is the same for both.
    const auto beyondEdge = [&](T& u, T& v, T au, T cv, T du, T ev)
    {
        const T tmp0 = b + du;
        const T tmp1 = cv + ev;
        if (tmp1 > tmp0)
        {
            const T numer = tmp1 - tmp0;
            const T denom = a - T(2) * b + c;
            if (numer >= denom)
            {
                u = T(1);
                v = T(0);
                q = au + T(2) * du + f;
            }
            else
            {
                u = numer / denom;
                v = T(1) - u;
                q = quadratic();
            }
        }
        else
        {
            u = T(0);
            if (tmp1 <= T(0))
            {
                v = T(1);
                q = cv + T(2) * ev + f;
            }
            else if (ev >= T(0))
            {
                v = T(0);
                q = f;
            }
            else
            {
                v = -ev / cv;
                q = ev * v + f;
            }
        }
    };

    if (s + t <= det)
    {
        if (s < T(0) && t < T(0) && d < T(0))
        {
            t = T(0);
            if (-d >= a)
            {
                s = T(1);
                q = a + T(2) * d + f;
            }
            else
            {
                s = -d / a;
                q = d * s + f;
            }
        }
        else if (s < T(0))
        {
            s = T(0);
            if (e >= T(0))
            {
                t = T(0);
                q = f;
            }
            else if (-e >= c)
            {
                t = T(1);
                q = c + T(2) * e + f;
            }
            else
            {
                t = -e / c;
                q = e * t + f;
            }
        }
        else if (t < T(0))
        {
            t = T(0);
            if (d >= T(0))
            {
                s = T(0);
                q = f;
            }
            else if (-d >= a)
            {
                s = T(1);
                q = a + T(2) * d + f;
            }
            else
            {
                s = -d / a;
                q = d * s + f;
            }
        }
        else
        {
            if (signedDet == T(0))
            {
                barycentric = Imath::Vec3<T>(T(1), T(0), T(0));
                return std::numeric_limits<T>::max();
            }
            const T invDet = T(1) / det;
            s *= invDet;
            t *= invDet;
            q = quadratic();
        }
    }
    else
    {
        if (s < T(0))
        {
            beyondEdge(s, t, a, c, d, e);
        }
        else if (t < T(0))
        {
            beyondEdge(t, s, c, a, e, d);
        }
        else
        {
            const T numer = c + e - b - d;
            if (numer <= T(0))
            {
                s = T(0);
                t = T(1);
                q = c + T(2) * e + f;
            }
            else
            {
                const T denom = a - T(2) * b + c;
                if (numer >= denom)
                {
                    s = T(1);
                    t = T(0);
                    q = a + T(2) * d + f;
                }
                else
                {
                    s = numer / denom;
                    t = T(1) - s;
                    q = quadratic();
                }
            }
        }
    }

    barycentric = Imath::Vec3<T>((T(1) - s) - t, s, t);
    // Rounding may leave the quadratic slightly negative: report its magnitude.
    return std::abs(q);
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
