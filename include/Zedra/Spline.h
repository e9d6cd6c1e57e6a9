#pragma once

#include "Zedra/Export.h"

#include "Zedra/CubicBasis.h"

#include <Imath/ImathColor.h>

#include <map>

namespace Zedra
{

/// A curve through control points keyed by their position along X. Equal keys are allowed, which
/// is how end points are repeated for bases that do not interpolate them. The default basis is
/// Catmull-Rom, the one that passes through its control points.
template <typename X, typename Y> class ZEDRA_API Spline
{
public:
    using XType = X;
    using YType = Y;
    using Basis = CubicBasis<X>;
    using PointContainer = std::multimap<X, Y>;
    using Point = typename PointContainer::value_type;

    Basis basis;
    PointContainer points;

    Spline() : basis(Basis::catmullRom()) {}
    explicit Spline(const Basis& splineBasis) : basis(splineBasis) {}
    Spline(const Basis& splineBasis, const PointContainer& splinePoints)
        : basis(splineBasis), points(splinePoints)
    {
    }

    bool operator==(const Spline& other) const { return basis == other.basis && points == other.points; }
    bool operator!=(const Spline& other) const { return !(*this == other); }
};

using Splineff = Spline<float, float>;
using Splinedd = Spline<double, double>;
using SplinefColor3f = Spline<float, Imath::Color3f>;
using SplinefColor4f = Spline<float, Imath::Color4f>;

} // namespace Zedra
