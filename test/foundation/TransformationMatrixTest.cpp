/*
 * Checks the matrix that transform() builds from separate scale, shear, rotation and translation
 * members. The helpers apply a matrix to a point and compare within a tolerance; two of them
 * rotate points from plain formulas, so that those expected values do not rest on Imath's own
 * rotation code. The tests go from the default through a few components at a time to all of them
 * together, and end with equality. Points are row vectors, so a translation sits in row 3 of the
 * matrix.
 */
#include "Zedra/TransformationMatrix.h"

#include <gtest/gtest.h>

#include <cmath>

using Imath::Eulerd;
using Imath::M44d;
using Imath::Quatd;
using Imath::V3d;
using Zedra::TransformationMatrixd;

namespace
{

// cos(halfPi) is about 6e-17 in doubles rather than zero, so results of quarter turns need
// expectNear instead of exact comparison.
const double halfPi = M_PI / 2;

void expectNear(const V3d& a, const V3d& b, double tolerance = 1e-12)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

void expectNear(const M44d& a, const M44d& b, double tolerance = 1e-12)
{
    for (int i = 0; i < 4; ++i)
    {
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_NEAR(a[i][j], b[i][j], tolerance) << "entry " << i << ", " << j;
        }
    }
}

V3d apply(const TransformationMatrixd& t, const V3d& p)
{
    V3d result;
    // multVecMatrix takes p with w = 1, so the translation row counts; a direction transform would
    // drop it.
    t.transform().multVecMatrix(p, result);
    return result;
}

// Right-handed rotation of p about one axis, written out without Imath.
V3d rotateAbout(int axis, double angle, const V3d& p)
{
    const double c = std::cos(angle), s = std::sin(angle);
    switch (axis)
    {
    case 0:
        return V3d(p.x, c * p.y - s * p.z, s * p.y + c * p.z);
    case 1:
        return V3d(c * p.x + s * p.z, p.y, -s * p.x + c * p.z);
    // Any axis but 0 and 1 means z. A quarter turn has c = 0 and s = 1, which takes (1, 0, 0) to
    // (0, 1, 0).
    default:
        return V3d(c * p.x - s * p.y, s * p.x + c * p.y, p.z);
    }
}

// q p q* for a unit quaternion, written out without Imath.
V3d rotateByQuaternion(const Quatd& q, const V3d& p)
{
    const V3d u = q.v;
    const double s = q.r;
    // Between Imath vectors ^ is the dot product and % the cross product. Every term is quadratic
    // in q, so a quaternion of length 2 would scale the result by 4.
    return u * (2 * (u ^ p)) + p * (s * s - (u ^ u)) + (u % p) * (2 * s);
}

} // namespace

TEST(TransformationMatrix, DefaultIsTheIdentity)
{
    const TransformationMatrixd t;
    EXPECT_EQ(t.scale, V3d(1, 1, 1));
    EXPECT_EQ(t.scalePivot, V3d(0));
    EXPECT_EQ(t.shear, V3d(0));
    EXPECT_EQ(t.translate, V3d(0));
    EXPECT_EQ(t.rotationOrientation, Quatd());
    EXPECT_EQ(t.rotate.order(), Eulerd::XYZ);
    EXPECT_EQ(t.transform(), M44d());
    EXPECT_EQ(Zedra::TransformationMatrixf().transform(), Imath::M44f());
}

TEST(TransformationMatrix, TranslationOnly)
{
    TransformationMatrixd t;
    t.translate = V3d(1, -2, 3.5);
    M44d expected;
    expected[3][0] = 1;
    expected[3][1] = -2;
    expected[3][2] = 3.5;
    EXPECT_EQ(t.transform(), expected);
}

TEST(TransformationMatrix, ScaleAboutItsPivot)
{
    TransformationMatrixd t;
    t.scalePivot = V3d(1, 2, 3);
    t.scale = V3d(2, 3, 4);
    // The last row is pivot - pivot * scale for each axis: 1 - 2 = -1, 2 - 6 = -4 and 3 - 12 = -9.
    const M44d expected(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, -1, -4, -9, 1);
    expectNear(t.transform(), expected);
    expectNear(apply(t, V3d(1, 2, 3)), V3d(1, 2, 3));
    expectNear(apply(t, V3d(2, 2, 3)), V3d(3, 2, 3));
}

TEST(TransformationMatrix, RotationOrderIsRespected)
{
    TransformationMatrixd xyz;
    xyz.rotate = Eulerd(halfPi, 0, halfPi, Eulerd::XYZ);
    TransformationMatrixd zyx;
    zyx.rotate = Eulerd(halfPi, 0, halfPi, Eulerd::ZYX);
    // X first: y goes to z, which the turn about z leaves alone. Z first: y goes to -x, which the
    // turn about x leaves alone.
    expectNear(apply(xyz, V3d(0, 1, 0)), V3d(0, 0, 1));
    expectNear(apply(zyx, V3d(0, 1, 0)), V3d(-1, 0, 0));
    // Both hold the same three angles, so only the rotation order can tell them apart.
    EXPECT_NE(xyz, zyx);
}

TEST(TransformationMatrix, RotationAboutItsPivotKeepsThePivot)
{
    TransformationMatrixd t;
    t.rotatePivot = V3d(1, 1, 0);
    t.rotate = Eulerd(0, 0, halfPi);
    expectNear(apply(t, V3d(1, 1, 0)), V3d(1, 1, 0));
    // The offset from the pivot, (1, 0, 0), turns to (0, 1, 0), and adding the pivot back gives
    // (1, 2, 0).
    expectNear(apply(t, V3d(2, 1, 0)), V3d(1, 2, 0));
}

TEST(TransformationMatrix, ZeroOrientationCountsAsTheIdentity)
{
    TransformationMatrixd t;
    t.rotationOrientation = Quatd(0, 0, 0, 0);
    EXPECT_EQ(t.transform(), M44d());
    t.rotationOrientation = Quatd(2, 0, 0, 0);
    EXPECT_EQ(t.transform(), M44d());
}

TEST(TransformationMatrix, EveryComponentInItsPlace)
{
    TransformationMatrixd t;
    t.scalePivot = V3d(0.5, -1, 2);
    t.scale = V3d(2, 0.5, 3);
    t.shear = V3d(0.25, -0.5, 0.75);
    t.scalePivotTranslation = V3d(0.1, 0.2, -0.3);
    t.rotatePivot = V3d(-1, 2, 0.5);
    t.rotationOrientation.setAxisAngle(V3d(1, 2, 3).normalized(), 0.7);
    t.rotationOrientation *= 2.0; // not of unit length: must be normalised
    t.rotate = Eulerd(0.3, -0.4, 1.1, Eulerd::YZX);
    t.rotatePivotTranslation = V3d(3, -2, 1);
    t.translate = V3d(-4, 5, 6);

    const Quatd unitOrientation = t.rotationOrientation.normalized();
    for (const V3d& point : {V3d(0), V3d(1, 2, 3), V3d(-2, 0.5, 7)})
    {
        V3d p = point - t.scalePivot;
        p = V3d(p.x * t.scale.x, p.y * t.scale.y, p.z * t.scale.z);
        // Each shear adds a later axis to an earlier one. For the origin, p is (-1, 0.5, -6) here,
        // so x becomes -1 + 0.125 + 3 = 2.125 and y becomes 0.5 - 4.5 = -4.
        p = V3d(p.x + t.shear[0] * p.y + t.shear[1] * p.z, p.y + t.shear[2] * p.z, p.z);
        p += t.scalePivot + t.scalePivotTranslation - t.rotatePivot;
        p = rotateByQuaternion(unitOrientation, p);
        // YZX: about y first, then z, then x. The stored angles are in that order too.
        const V3d angles = t.rotate.toXYZVector();
        // toXYZVector has sorted the angles by axis: the stored 0.3, -0.4 and 1.1 are turns about
        // y, z and x.
        p = rotateAbout(1, angles.y, p);
        p = rotateAbout(2, angles.z, p);
        p = rotateAbout(0, angles.x, p);
        p += t.rotatePivot + t.rotatePivotTranslation + t.translate;
        expectNear(apply(t, point), p);
    }
}

TEST(TransformationMatrix, EqualityComparesEveryMember)
{
    const TransformationMatrixd base;
    EXPECT_EQ(base, TransformationMatrixd());
    // Both operators are asked, so a pair that disagrees counts as a failure.
    auto differs = [&](auto change)
    {
        TransformationMatrixd t;
        change(t);
        return t != base && !(t == base);
    };
    EXPECT_TRUE(differs([](TransformationMatrixd& t) { t.scalePivot.x = 1; }));
    EXPECT_TRUE(differs([](TransformationMatrixd& t) { t.scale.y = 2; }));
    EXPECT_TRUE(differs([](TransformationMatrixd& t) { t.shear.z = 1; }));
    EXPECT_TRUE(differs([](TransformationMatrixd& t) { t.scalePivotTranslation.x = 1; }));
    EXPECT_TRUE(differs([](TransformationMatrixd& t) { t.rotatePivot.y = 1; }));
    // An orientation of -1 is the same rotation as the default 1, yet must compare unequal:
    // equality looks at the members, not at the resulting matrix.
    EXPECT_TRUE(differs([](TransformationMatrixd& t) { t.rotationOrientation.r = -1; }));
    EXPECT_TRUE(differs([](TransformationMatrixd& t) { t.rotate.z = 1; }));
    EXPECT_TRUE(differs([](TransformationMatrixd& t) { t.rotate.setOrder(Eulerd::ZXY); }));
    EXPECT_TRUE(differs([](TransformationMatrixd& t) { t.rotatePivotTranslation.z = 1; }));
    EXPECT_TRUE(differs([](TransformationMatrixd& t) { t.translate.x = 1; }));
}
