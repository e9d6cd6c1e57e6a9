#pragma once

#include <Imath/ImathBox.h>
#include <Imath/ImathVec.h>

#include <cmath>
#include <cstddef>
#include <limits>

namespace ZedraScene
{
namespace Detail
{

/// A ray prepared for watertight triangle tests and conservative box tests.
///
/// Triangles are tested in a frame sheared so that the ray runs along its z axis from the origin:
/// each corner is projected once, the same way for every triangle that shares it, and the signs
/// of the three edge functions are exact (a product of floats is exact in double). A ray therefore
/// never slips between two triangles through the edge or vertex they share. A ray that meets an
/// edge or vertex exactly belongs to the triangles on the side to which it would move if nudged by
/// (e, e^2) in the sheared plane, for an infinitely small e: a rule like a rasteriser's top-left
/// rule, under which exactly one of the triangles meeting around a point takes a ray through it, so
/// that a closed mesh is crossed once at every place a ray passes through it.
///
/// Boxes are tested by slabs, their distances widened by a few ulps, so that a box is never
/// missed by a ray that the triangle test finds a hit for in it.
class WatertightRay
{
public:
    /// The relative widening of the slab distances.
    static constexpr float slabPadding = 8.0f * std::numeric_limits<float>::epsilon();

    /// `direction` is used as given (callers normalise it, so that distances along the ray are
    /// distances in space).
    WatertightRay(const Imath::V3f& origin, const Imath::V3f& direction)
        : m_origin(origin), m_direction(direction), m_valid(false)
    {
        for (int i = 0; i < 3; ++i)
        {
            // A zero component is made +0, so that slabs the ray runs along give infinities
            // of one sign: see `enters`.
            m_inverse[i] = 1.0f / (direction[i] == 0.0f ? 0.0f : direction[i]);
        }
        const Imath::V3f magnitude(std::abs(direction.x), std::abs(direction.y), std::abs(direction.z));
        m_kz = magnitude.x > magnitude.y ? (magnitude.x > magnitude.z ? 0 : 2)
                                         : (magnitude.y > magnitude.z ? 1 : 2);
        m_kx = (m_kz + 1) % 3;
        m_ky = (m_kx + 1) % 3;
        // Keeps the winding of the projected triangles.
        if (direction[m_kz] < 0.0f)
        {
            std::swap(m_kx, m_ky);
        }
        m_sz = 1.0f / direction[m_kz];
        m_sx = direction[m_kx] * m_sz;
        m_sy = direction[m_ky] * m_sz;
        m_valid = direction[m_kz] != 0.0f && std::isfinite(m_sx) && std::isfinite(m_sy) &&
                  std::isfinite(m_sz) && std::isfinite(origin.x) && std::isfinite(origin.y) &&
                  std::isfinite(origin.z);
    }

    /// False for a zero direction and for a ray that is not finite: it meets nothing.
    bool valid() const { return m_valid; }
    const Imath::V3f& origin() const { return m_origin; }
    const Imath::V3f& direction() const { return m_direction; }
    /// 1 / direction, each zero component giving +infinity.
    const Imath::V3f& inverseDirection() const { return m_inverse; }

    /// Whether the ray meets the triangle at a distance `t` >= 0 along it, from either side, with
    /// the barycentric coordinates (weights of p0, p1, p2) of the hit. A triangle that the ray
    /// runs parallel to (its projection has no area) is never hit.
    bool intersect(const Imath::V3f& p0, const Imath::V3f& p1, const Imath::V3f& p2, float& t,
                   Imath::V3f& barycentric) const
    {
        const Imath::V3f a = p0 - m_origin;
        const Imath::V3f b = p1 - m_origin;
        const Imath::V3f c = p2 - m_origin;
        const float ax = a[m_kx] - m_sx * a[m_kz];
        const float ay = a[m_ky] - m_sy * a[m_kz];
        const float bx = b[m_kx] - m_sx * b[m_kz];
        const float by = b[m_ky] - m_sy * b[m_kz];
        const float cx = c[m_kx] - m_sx * c[m_kz];
        const float cy = c[m_ky] - m_sy * c[m_kz];
        const float az = m_sz * a[m_kz];
        const float bz = m_sz * b[m_kz];
        const float cz = m_sz * c[m_kz];

        // Rounding is monotonic: each float edge function has the sign of the exact one, or is 0.
        const float u = cx * by - cy * bx;
        const float v = ax * cy - ay * cx;
        const float w = bx * ay - by * ax;
        if ((u > 0.0f && v > 0.0f && w > 0.0f) || (u < 0.0f && v < 0.0f && w < 0.0f))
        {
            const float det = u + v + w;
            const float z = u * az + v * bz + w * cz;
            if (det > 0.0f ? z < 0.0f : z > 0.0f)
            {
                return false;
            }
            const float inverse = 1.0f / det;
            t = z * inverse;
            barycentric = Imath::V3f(u * inverse, v * inverse, w * inverse);
            return true;
        }
        // Mixed signs, or not a number.
        if (!((u >= 0.0f && v >= 0.0f && w >= 0.0f) || (u <= 0.0f && v <= 0.0f && w <= 0.0f)))
        {
            return false;
        }

        // On an edge or vertex, or rounded to it: the exact signs, then the edge rule for zeros.
        const double ud = double(cx) * double(by) - double(cy) * double(bx);
        const double vd = double(ax) * double(cy) - double(ay) * double(cx);
        const double wd = double(bx) * double(ay) - double(by) * double(ax);
        const int su = edgeSign(ud, bx, by, cx, cy);
        if (su == 0 || edgeSign(vd, cx, cy, ax, ay) != su || edgeSign(wd, ax, ay, bx, by) != su)
        {
            return false;
        }
        const double det = ud + vd + wd;
        const double z = ud * double(az) + vd * double(bz) + wd * double(cz);
        if (det == 0.0 || (det > 0.0 ? z < 0.0 : z > 0.0))
        {
            return false;
        }
        t = static_cast<float>(z / det);
        barycentric = Imath::V3f(static_cast<float>(ud / det), static_cast<float>(vd / det),
                                 static_cast<float>(wd / det));
        return true;
    }

    /// Whether the ray can meet something in the box at a distance in [0, limit]; `entry` is then a
    /// distance no further than any such hit (0 when the origin lies in the box).
    bool enters(const Imath::Box3f& box, float limit, float& entry) const
    {
        float near = 0.0f;
        float far = limit;
        for (int i = 0; i < 3; ++i)
        {
            const float low = (box.min[i] - m_origin[i]) * m_inverse[i];
            const float high = (box.max[i] - m_origin[i]) * m_inverse[i];
            // With +infinity for a zero component, an origin on a slab's face gives 0 * inf, not a
            // number: these comparisons then leave the bounds as they are, treating the ray as in
            // the slab.
            const float slabNear = m_inverse[i] < 0.0f ? high : low;
            const float slabFar = m_inverse[i] < 0.0f ? low : high;
            if (slabNear > near)
            {
                near = slabNear;
            }
            if (slabFar < far)
            {
                far = slabFar;
            }
        }
        near *= 1.0f - slabPadding;
        if (!(near <= far * (1.0f + slabPadding)))
        {
            return false;
        }
        entry = near;
        return true;
    }

    /// Whether a box entered at `entry` (from `enters`) can still hold a hit at `limit` or nearer.
    static bool within(float entry, float limit) { return entry <= limit * (1.0f + slabPadding); }

private:
    /// The sign of the edge function `e` of the edge from p to q at the ray, nudged by (e, e^2)
    /// when the ray lies on the edge's line; 0 only for an edge of no length.
    static int edgeSign(double e, float px, float py, float qx, float qy)
    {
        if (e != 0.0)
        {
            return e > 0.0 ? 1 : -1;
        }
        if (qy != py)
        {
            return qy > py ? 1 : -1;
        }
        if (px != qx)
        {
            return px > qx ? 1 : -1;
        }
        return 0;
    }

    Imath::V3f m_origin;
    Imath::V3f m_direction;
    Imath::V3f m_inverse;
    int m_kx, m_ky, m_kz;
    float m_sx, m_sy, m_sz;
    bool m_valid;
};

} // namespace Detail
} // namespace ZedraScene
