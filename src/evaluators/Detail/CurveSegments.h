#pragma once

#include <Imath/ImathMatrix.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ZedraScene
{
namespace Detail
{

/// floor(x) for x >= 0 by rounding x - 0.499999999986 to an integer in the low bits of a double
/// (0 for a NaN x), then clamped to the last of `numSegments` segments. Shared by the curves
/// evaluator and the curves resampling, whose samples must fall on the same segments.
inline unsigned curveSegmentIndex(float x, unsigned numSegments)
{
    const double shifted = (double(x) - 0.499999999986) + 6755399441055744.0;
    std::uint64_t bits;
    std::memcpy(&bits, &shifted, sizeof(bits));
    const unsigned s = static_cast<unsigned>(bits & 0xffffffffu);
    return std::min(s, numSegments - 1);
}

/// Weight i of the four control points of a cubic segment at its parameter t, from the basis
/// matrix `m`, with t2 = t * t and t3 = t * t2. Written once so that every caller rounds alike.
inline float cubicCoefficient(const Imath::M44f& m, int i, float t, float t2, float t3)
{
    return ((m[0][i] * t3 + m[1][i] * t2) + m[2][i] * t) + m[3][i];
}

} // namespace Detail
} // namespace ZedraScene
