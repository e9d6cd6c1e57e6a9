#include "Zedra/QuatAlgo.h"

#include <gtest/gtest.h>

#include <cmath>

using Imath::Quatf;
using Imath::V3f;

namespace
{

Quatf normalised(const Quatf& q)
{
    return Quatf(q).normalize();
}

void expectNear(const Quatf& a, const Quatf& b, float tolerance = 1e-6f)
{
    EXPECT_NEAR(a.r, b.r, tolerance);
    EXPECT_NEAR(a.v.x, b.v.x, tolerance);
    EXPECT_NEAR(a.v.y, b.v.y, tolerance);
    EXPECT_NEAR(a.v.z, b.v.z, tolerance);
}

} // namespace

TEST(Slerp, EndsGiveTheNormalisedInputs)
{
    const Quatf q1(2.0f, 0.0f, 0.0f, 0.0f);
    Quatf q2;
    q2.setAxisAngle(V3f(0, 0, 1), 1.2f);
    q2 *= 3.0f;
    expectNear(Zedra::slerp(q1, q2, 0.0f), normalised(q1));
    expectNear(Zedra::slerp(q1, q2, 1.0f), normalised(q2));
}

TEST(Slerp, EqualInputsGiveTheInputAtEveryT)
{
    Quatf q;
    q.setAxisAngle(V3f(1, 2, 3).normalized(), 0.7f);
    for (float t : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f})
    {
        expectNear(Zedra::slerp(q, q, t), q);
    }
}

TEST(Slerp, OppositeInputsCancelToIdentityHalfWay)
{
    Quatf q;
    q.setAxisAngle(V3f(0, 1, 0), 0.5f);
    const Quatf minusQ(-q.r, -q.v);
    const Quatf result = Zedra::slerp(q, minusQ, 0.5f);
    EXPECT_EQ(result.r, 1.0f);
    EXPECT_EQ(result.v, V3f(0.0f));
}

TEST(Slerp, FollowsTheGreatArcWithoutFlippingSign)
{
    Quatf a, b;
    a.setAxisAngle(V3f(0, 0, 1), 0.0f);
    b.setAxisAngle(V3f(0, 0, 1), 2.0f);
    Quatf expected;
    expected.setAxisAngle(V3f(0, 0, 1), 0.5f);
    expectNear(Zedra::slerp(a, b, 0.25f), expected, 1e-6f);
    // Towards -b the path goes the long way: a different rotation at the same t.
    const Quatf other = Zedra::slerp(a, Quatf(-b.r, -b.v), 0.25f);
    EXPECT_GT(std::fabs(other.r - expected.r), 1e-3f);
    EXPECT_NEAR(other.length(), 1.0f, 1e-6f);
}

TEST(Slerp, DoublePrecisionKeepsSinXOverXDownToItsOwnEpsilon)
{
    // An angle of 3e-4 lies below the single-precision cut-off (x * x < 2^-23) but far above the
    // double one (2^-52), so sin(x) / x must still be evaluated: dropping it moves the result by
    // about 1e-12, which double precision resolves.
    const double angle = 3e-4;
    Imath::Quatd a, b;
    a.setAxisAngle(Imath::V3d(0, 0, 1), 0.0);
    b.setAxisAngle(Imath::V3d(0, 0, 1), angle);
    const double t = 0.25;
    const Imath::Quatd result = Zedra::slerp(a, b, t);
    // The 4-dimensional angle between the two is half the rotation angle.
    const long double theta = angle / 2.0L;
    const long double w1 = std::sin((1.0L - t) * theta) / std::sin(theta);
    const long double w2 = std::sin(t * theta) / std::sin(theta);
    EXPECT_NEAR(result.r, double(w1 * a.r + w2 * b.r), 1e-15);
    EXPECT_NEAR(result.v.z, double(w1 * a.v.z + w2 * b.v.z), 1e-15);
}
