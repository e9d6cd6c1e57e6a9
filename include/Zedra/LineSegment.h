#pragma once

#include "Zedra/Export.h"

#include <Imath/ImathVec.h>

#include <algorithm>

namespace Zedra
{

/// The straight segment from `p0` to `p1`.
template <typename Vec> class ZEDRA_API LineSegment
{
public:
    using BaseType = typename Vec::BaseType;

    LineSegment() = default;
    LineSegment(const Vec& start, const Vec& end) : p0(start), p1(end) {}

    /// The point of the segment nearest to `q`: the projection onto the line, clamped to the
    /// ends. A segment of zero length answers its start.
    Vec closestPointTo(const Vec& q) const
    {
        const Vec direction = p1 - p0;
        const BaseType length2 = direction.dot(direction);
        if (length2 == BaseType(0))
        {
            return p0;
        }
        const BaseType u = std::clamp<BaseType>((q - p0).dot(direction) / length2, 0, 1);
        return p0 + direction * u;
    }

    BaseType distance2To(const Vec& q) const
    {
        const Vec offset = q - closestPointTo(q);
        return offset.dot(offset);
    }

    Vec p0;
    Vec p1;
};

using LineSegment2f = LineSegment<Imath::V2f>;
using LineSegment3f = LineSegment<Imath::V3f>;
using LineSegment3d = LineSegment<Imath::V3d>;

} // namespace Zedra
