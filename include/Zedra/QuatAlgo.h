#pragma once

#include <Imath/ImathQuat.h>

#include <cmath>
#include <limits>

namespace Zedra
{

namespace Detail
{
template <typename T> inline T sinXOverX(T x)
{
    // Below the type's epsilon (2^-23 for float, 2^-52 for double), sin(x)/x is 1 to the type's
    // precision and the division would lose accuracy.
    return x * x < std::numeric_limits<T>::epsilon() ? T(1) : std::sin(x) / x;
}
} // namespace Detail

/// Spherical linear interpolation from q1 (t = 0) to q2 (t = 1), accurate at every angle. No sign
/// flip is made to take the shorter arc: q2 and -q2 give different paths.
template <typename T> Imath::Quat<T> slerp(const Imath::Quat<T>& q1, const Imath::Quat<T>& q2, T t)
{
    const Imath::Quat<T> difference(q1.r - q2.r, q1.v - q2.v);
    const Imath::Quat<T> sum(q1.r + q2.r, q1.v + q2.v);
    const T a = T(2) * std::atan2(difference.length(), sum.length());
    const T sa = Detail::sinXOverX(a);
    const T s1 = Detail::sinXOverX((T(1) - t) * a);
    const T s2 = Detail::sinXOverX(t * a);
    // Component by component, in the order written: q1 (1 - t) s1 / sa + q2 t s2 / sa.
    auto blend = [&](T c1, T c2) { return c1 * (T(1) - t) * s1 / sa + c2 * t * s2 / sa; };
    const Imath::Quat<T> result(blend(q1.r, q2.r), blend(q1.v.x, q2.v.x), blend(q1.v.y, q2.v.y),
                                blend(q1.v.z, q2.v.z));
    const T length = result.length();
    if (length == T(0))
    {
        return Imath::Quat<T>();
    }
    return Imath::Quat<T>(result.r / length, result.v / length);
}

} // namespace Zedra
