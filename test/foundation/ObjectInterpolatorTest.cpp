/*
 * Checks `linearObjectInterpolation` from single values up to nested containers. Helpers wrap two
 * inputs as objects, blend them at the ends and the middle, and compare the result component by
 * component, with zero tolerance unless a rotation or matrix decomposition makes rounding
 * unavoidable. Later tests cover the cases that give null, the special treatment of 4x4 matrices,
 * compounds that follow the first input's keys, and interpolators registered by type. Registration
 * happens in a static initialiser, so it is in place before the tests that depend on it run.
 */
#include "Zedra/ObjectInterpolator.h"

#include "Zedra/CompoundData.h"
#include "Zedra/CompoundObject.h"
#include "Zedra/Exception.h"
#include "Zedra/NullObject.h"
#include "Zedra/ObjectVector.h"
#include "Zedra/TypedData.h"

#include <Imath/ImathMatrixAlgo.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

using namespace Zedra;
using namespace Imath;

namespace
{

// Taking `ObjectPtr` lets callers pass a bare `new X`: the temporary pointer owns the object until
// the full expression ends, which is after the interpolation has returned its own result.
ObjectPtr blend(const ObjectPtr& y0, const ObjectPtr& y1, double x)
{
    return linearObjectInterpolation(y0.get(), y1.get(), x);
}

// The components of the result at x, against the expected value's, within the tolerance.
template <typename DataType>
void expectBlendsTo(const ObjectPtr& y0, const ObjectPtr& y1, double x,
                    const typename DataType::ValueType& expected, double tolerance)
{
    // The ASSERT macros return from this helper only, so a failure here skips the component loop
    // but the calling test carries on with its next blend.
    const ObjectPtr result = blend(y0, y1, x);
    ASSERT_TRUE(result) << y0->typeName() << " at " << x;
    ASSERT_EQ(result->typeId(), DataType::staticTypeId());
    // Even at x = 0 the result has to be a new object. Handing back y0 would let a caller that
    // edits the result change the input.
    ASSERT_NE(result.get(), y0.get());
    const DataType* data = static_cast<const DataType*>(result.get());
    const DataType expectedData(expected);
    // Comparing sizes first keeps the indexing below in range for both objects. The base view
    // flattens compound values, so a V3f vector of two elements is compared as six floats.
    ASSERT_EQ(data->baseSize(), expectedData.baseSize()) << y0->typeName();
    for (std::size_t i = 0; i < data->baseSize(); ++i)
    {
        EXPECT_NEAR(double(data->baseReadable()[i]), double(expectedData.baseReadable()[i]), tolerance)
            << y0->typeName() << " at " << x << ", component " << i;
    }
}

// Blends at 0, 0.5 and 1: the ends give the inputs, the middle gives `middle`.
template <typename DataType>
void expectBlends(const typename DataType::ValueType& v0, const typename DataType::ValueType& v1,
                  const typename DataType::ValueType& middle, double tolerance = 0)
{
    const ObjectPtr y0 = new DataType(v0);
    const ObjectPtr y1 = new DataType(v1);
    // With the default tolerance of 0, `EXPECT_NEAR` demands exact equality, so both ends must
    // reproduce the inputs without rounding error.
    expectBlendsTo<DataType>(y0, y1, 0.0, v0, tolerance);
    expectBlendsTo<DataType>(y0, y1, 0.5, middle, tolerance);
    expectBlendsTo<DataType>(y0, y1, 1.0, v1, tolerance);
}

Quatf rotationAboutZ(float angle)
{
    Quatf q;
    q.setAxisAngle(V3f(0, 0, 1), angle);
    return q;
}

// Builds a matrix in Imath's row-vector layout, where translation sits in the fourth row.
// `setAxisAngle` overwrites the whole matrix, so the translation has to be written after it.
M44d rotationAndTranslation(double angleAboutZ, const V3d& translation)
{
    M44d m;
    m.setAxisAngle(V3d(0, 0, 1), angleAboutZ);
    m[3][0] = translation.x;
    m[3][1] = translation.y;
    m[3][2] = translation.z;
    return m;
}

// Accepts only a proper rotation in the upper 3x3 part: rows of unit length, at right angles to
// each other, with a triple product of +1. A mirrored matrix passes the first two checks but gives
// -1 in the last. In Imath `^` is the dot product and `%` the cross product.
void expectRigid(const M44d& m, double tolerance = 1e-12)
{
    const V3d rows[3] = {V3d(m[0][0], m[0][1], m[0][2]), V3d(m[1][0], m[1][1], m[1][2]),
                         V3d(m[2][0], m[2][1], m[2][2])};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(rows[i].length(), 1.0, tolerance);
        // Starting at i + 1 visits the pairs (0,1), (0,2) and (1,2) once each and skips a row's
        // product with itself, which is 1.
        for (int j = i + 1; j < 3; ++j)
        {
            EXPECT_NEAR(rows[i] ^ rows[j], 0.0, tolerance);
        }
    }
    EXPECT_NEAR(rows[0] ^ (rows[1] % rows[2]), 1.0, tolerance);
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

// Gives the bit pattern for exact comparison. Unlike `==` on floats, it tells 0.0 from -0.0 and
// treats a NaN as equal to an identical NaN. `memcpy` avoids the undefined behaviour of reading a
// float through an integer pointer.
std::uint32_t floatBits(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

} // namespace

TEST(ObjectInterpolator, SingleValuesBlendLinearly)
{
    expectBlends<FloatData>(1.0f, 3.0f, 2.0f);
    expectBlends<DoubleData>(-1.0, 2.0, 0.5);
    expectBlends<HalfData>(half(1.0f), half(2.0f), half(1.5f));
    expectBlends<V2fData>(V2f(0, 1), V2f(2, 3), V2f(1, 2));
    expectBlends<V2dData>(V2d(0, -1), V2d(2, 3), V2d(1, 1));
    expectBlends<V3fData>(V3f(0, 1, 2), V3f(2, 3, 4), V3f(1, 2, 3));
    expectBlends<V3dData>(V3d(0, 1, 2), V3d(-2, 3, 4), V3d(-1, 2, 3));
    expectBlends<Color3fData>(Color3f(0, 0.5f, 1), Color3f(1, 0.5f, 0), Color3f(0.5f, 0.5f, 0.5f));
    expectBlends<Color4fData>(Color4f(0, 0, 0, 0), Color4f(1, 2, 3, 4), Color4f(0.5f, 1, 1.5f, 2));
    // The corners of a box blend separately: min goes from 0 to 2 and gives 1, max goes from 1 to
    // 4 and gives 2.5.
    expectBlends<Box2fData>(Box2f(V2f(0), V2f(1)), Box2f(V2f(2), V2f(4)), Box2f(V2f(1), V2f(2.5f)));
    expectBlends<Box2dData>(Box2d(V2d(0), V2d(1)), Box2d(V2d(-2), V2d(3)), Box2d(V2d(-1), V2d(2)));
    expectBlends<Box3fData>(Box3f(V3f(0), V3f(1)), Box3f(V3f(2), V3f(3)), Box3f(V3f(1), V3f(2)));
    expectBlends<Box3dData>(Box3d(V3d(0), V3d(1)), Box3d(V3d(2), V3d(3)), Box3d(V3d(1), V3d(2)));
    expectBlends<M33fData>(M33f(), M33f(3, 2, 1, 0, 3, 0, 4, 0, 3), M33f(2, 1, 0.5f, 0, 2, 0, 2, 0, 2));
    // A 3x3 matrix blends entry by entry, even when it holds a rotation. Halfway to a quarter turn
    // the entries are 0.5 rather than cos 45° = 0.707, in contrast to the 4x4 matrices below.
    expectBlends<M33dData>(M33d(), M33d(0, 1, 0, -1, 0, 0, 0, 0, 1),
                           M33d(0.5, 0.5, 0, -0.5, 0.5, 0, 0, 0, 1));
    expectBlends<QuatfData>(Quatf(), rotationAboutZ(float(M_PI / 2)), rotationAboutZ(float(M_PI / 4)), 1e-6);
    // `Quatd(0, 1, 0, 0)` is a half turn about x. Halfway along the arc is a quarter turn, whose
    // real and x parts are both sqrt(0.5), whereas a plain average would give 0.5 for each.
    expectBlends<QuatdData>(Quatd(), Quatd(0, 1, 0, 0), Quatd(std::sqrt(0.5), std::sqrt(0.5), 0, 0), 1e-15);
    // 4x4 matrices are taken apart and put together again, so even a pure translation needs a
    // small tolerance.
    expectBlends<M44fData>(M44f().setTranslation(V3f(1, 2, 3)), M44f().setTranslation(V3f(3, 2, 1)),
                           M44f().setTranslation(V3f(2, 2, 2)), 1e-6);
    expectBlends<M44dData>(M44d().setScale(V3d(1, 2, 3)), M44d().setScale(V3d(3, 4, 5)),
                           M44d().setScale(V3d(2, 3, 4)), 1e-12);
}

TEST(ObjectInterpolator, VectorsBlendElementByElement)
{
    expectBlends<FloatVectorData>({1, 2, 3}, {3, 4, -3}, {2, 3, 0});
    expectBlends<DoubleVectorData>({1, 2}, {3, 6}, {2, 4});
    expectBlends<HalfVectorData>({half(0.0f), half(4.0f)}, {half(1.0f), half(8.0f)},
                                 {half(0.5f), half(6.0f)});
    expectBlends<V2fVectorData>({V2f(0), V2f(1)}, {V2f(2), V2f(3)}, {V2f(1), V2f(2)});
    expectBlends<V2dVectorData>({V2d(0, 1)}, {V2d(2, 5)}, {V2d(1, 3)});
    expectBlends<V3fVectorData>({V3f(0), V3f(1, 2, 3)}, {V3f(2), V3f(3, 2, 1)}, {V3f(1), V3f(2, 2, 2)});
    expectBlends<V3dVectorData>({V3d(0, 1, 2)}, {V3d(2, 3, 4)}, {V3d(1, 2, 3)});
    expectBlends<Color3fVectorData>({Color3f(0)}, {Color3f(1)}, {Color3f(0.5f)});
    expectBlends<Color4fVectorData>({Color4f(0, 1, 2, 3)}, {Color4f(2, 1, 0, 1)}, {Color4f(1, 1, 1, 2)});
    expectBlends<Box3fVectorData>({Box3f(V3f(0), V3f(1))}, {Box3f(V3f(1), V3f(3))},
                                  {Box3f(V3f(0.5f), V3f(2))});
    expectBlends<Box3dVectorData>({Box3d(V3d(0), V3d(2))}, {Box3d(V3d(2), V3d(4))}, {Box3d(V3d(1), V3d(3))});
    expectBlends<M33fVectorData>({M33f()}, {M33f(3, 0, 0, 0, 3, 0, 0, 0, 3)},
                                 {M33f(2, 0, 0, 0, 2, 0, 0, 0, 2)});
    // `M33d(0.0)` fills all nine entries with zero, unlike the default constructor, which gives
    // the identity. Both elements therefore meet at 0.5 on the diagonal.
    expectBlends<M33dVectorData>(
        {M33d(), M33d(0.0)}, {M33d(0.0), M33d()},
        {M33d(0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5), M33d(0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5)});
    expectBlends<M44fVectorData>({M44f().setTranslation(V3f(0))}, {M44f().setTranslation(V3f(2, 4, 6))},
                                 {M44f().setTranslation(V3f(1, 2, 3))}, 1e-6);
    // Matrices inside a vector follow the same rotation-aware path as single ones: the middle of a
    // quarter turn is an eighth turn, not the average of the entries.
    expectBlends<M44dVectorData>({M44d()}, {rotationAndTranslation(M_PI / 2, V3d(0))},
                                 {rotationAndTranslation(M_PI / 4, V3d(0))}, 1e-12);
    expectBlends<QuatfVectorData>({Quatf()}, {rotationAboutZ(1.0f)}, {rotationAboutZ(0.5f)}, 1e-6);
    expectBlends<QuatdVectorData>({Quatd(), Quatd()}, {Quatd(), Quatd(0, 0, 1, 0)},
                                  {Quatd(), Quatd(std::sqrt(0.5), 0, std::sqrt(0.5), 0)}, 1e-15);
    // Empty vectors blend to empty vectors.
    expectBlends<FloatVectorData>({}, {}, {});
}

TEST(ObjectInterpolator, VectorsBlendToTheBitsOfTheirElements)
{
    // Whatever way a whole array is blended, each element is what blending it alone gives.
    std::vector<V3f> a, b;
    // Most of these quotients and the factor 0.37 have no exact binary form, so an array loop that
    // ordered or fused its arithmetic differently from the single-value path could show up in the
    // last bit. The large offset in y makes rounding matter more.
    for (int i = 0; i < 1000; ++i)
    {
        a.emplace_back(1.0f / float(i + 1), 1e5f + float(i) / 7.0f, -float(i) * 0.3f);
        b.emplace_back(float(i) / 3.0f, 1e5f - float(i) / 9.0f, 2.5f / float(i + 2));
    }
    const ObjectPtr blended = linearObjectInterpolation(V3fVectorDataPtr(new V3fVectorData(a)).get(),
                                                        V3fVectorDataPtr(new V3fVectorData(b)).get(), 0.37);
    const auto* result = runTimeCast<const V3fVectorData>(blended.get());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->readable().size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        const ObjectPtr single = linearObjectInterpolation(V3fDataPtr(new V3fData(a[i])).get(),
                                                           V3fDataPtr(new V3fData(b[i])).get(), 0.37);
        // The value is copied out so that the comparison does not depend on a reference into
        // `single`.
        const V3f expected = runTimeCast<const V3fData>(single.get())->readable();
        for (int c = 0; c < 3; ++c)
        {
            ASSERT_EQ(floatBits(result->readable()[i][c]), floatBits(expected[c])) << i;
        }
    }
}

TEST(ObjectInterpolator, FactorIsNotClamped)
{
    // The line is extended beyond both ends: 1 + (3 - 1) * 2 = 5 here, and 0 + (1 - 0) * -1 = -1
    // in the next check.
    expectBlendsTo<FloatData>(new FloatData(1.0f), new FloatData(3.0f), 2.0, 5.0f, 0);
    expectBlendsTo<V3dVectorData>(new V3dVectorData({V3d(0)}), new V3dVectorData({V3d(1)}), -1.0, {V3d(-1)},
                                  0);
}

TEST(ObjectInterpolator, NothingForNullsMismatchedTypesAndLengths)
{
    const ObjectPtr f = new FloatData(1.0f);
    EXPECT_FALSE(linearObjectInterpolation(nullptr, f.get(), 0.5));
    EXPECT_FALSE(linearObjectInterpolation(f.get(), nullptr, 0.5));
    EXPECT_FALSE(linearObjectInterpolation(nullptr, nullptr, 0.5));
    // Types must match exactly. A float is not widened to meet a double, and a single value is not
    // spread over a vector.
    EXPECT_FALSE(blend(f, new DoubleData(1.0), 0.5));
    EXPECT_FALSE(blend(new V3fData(V3f(0)), new V3fVectorData({V3f(0)}), 0.5));
    EXPECT_FALSE(blend(new CompoundData, new CompoundObject, 0.5));
    EXPECT_FALSE(blend(new FloatVectorData({1, 2}), new FloatVectorData({1, 2, 3}), 0.5));
    // A length mismatch gives null even at factors 0 and 1, where one input alone would determine
    // the values.
    EXPECT_FALSE(blend(new V3fVectorData(std::vector<V3f>()), new V3fVectorData({V3f(0)}), 0.0));
    EXPECT_FALSE(blend(new M44dVectorData({M44d()}), new M44dVectorData(std::vector<M44d>()), 1.0));
}

TEST(ObjectInterpolator, NothingForTypesWithoutInterpolation)
{
    const TypeId ids[] = {
        BoolDataTypeId,
        IntDataTypeId,
        UIntDataTypeId,
        CharDataTypeId,
        UCharDataTypeId,
        ShortDataTypeId,
        UShortDataTypeId,
        Int64DataTypeId,
        UInt64DataTypeId,
        StringDataTypeId,
        InternedStringDataTypeId,
        V2iDataTypeId,
        V3iDataTypeId,
        Box2iDataTypeId,
        SplineffDataTypeId,
        SplineddDataTypeId,
        SplinefColor3fDataTypeId,
        SplinefColor4fDataTypeId,
        DateTimeDataTypeId,
        BoolVectorDataTypeId,
        IntVectorDataTypeId,
        UIntVectorDataTypeId,
        CharVectorDataTypeId,
        UCharVectorDataTypeId,
        ShortVectorDataTypeId,
        UShortVectorDataTypeId,
        Int64VectorDataTypeId,
        UInt64VectorDataTypeId,
        StringVectorDataTypeId,
        InternedStringVectorDataTypeId,
        V2iVectorDataTypeId,
        V3iVectorDataTypeId,
        ObjectVectorTypeId,
        NullObjectTypeId,
    };
    for (TypeId id : ids)
    {
        // Both objects are made the same way from one id, so neither a type mismatch nor differing
        // lengths can explain the null result; only the lack of an interpolator can.
        const ObjectPtr y0 = Object::create(id);
        const ObjectPtr y1 = Object::create(id);
        EXPECT_FALSE(blend(y0, y1, 0.5)) << y0->typeName();
    }
    // Repeats the check with real, differing values, so that the refusal does not hinge on
    // default-made objects.
    EXPECT_FALSE(blend(new IntData(1), new IntData(3), 0.5));
    EXPECT_FALSE(blend(new V3iVectorData({V3i(0)}), new V3iVectorData({V3i(2)}), 0.5));
}

TEST(ObjectInterpolator, GeometricResultsKeepTheFirstInterpretation)
{
    // Differing interpretations do not block the blend, as differing types would. The result is
    // labelled Point, like y0.
    const ObjectPtr result = blend(new V3fVectorData({V3f(0)}, GeometricData::Point),
                                   new V3fVectorData({V3f(2)}, GeometricData::Normal), 0.5);
    ASSERT_TRUE(result);
    EXPECT_EQ(static_cast<const V3fVectorData*>(result.get())->getInterpretation(), GeometricData::Point);

    // At factor 1 the value is entirely y1's, (1, 1), yet the UV interpretation still comes from
    // y0.
    const ObjectPtr single = blend(new V2dData(V2d(0), GeometricData::UV), new V2dData(V2d(1)), 1.0);
    ASSERT_TRUE(single);
    EXPECT_EQ(static_cast<const V2dData*>(single.get())->getInterpretation(), GeometricData::UV);
    EXPECT_EQ(static_cast<const V2dData*>(single.get())->readable(), V2d(1));
}

TEST(ObjectInterpolator, MatrixRotationBlendsRigidly)
{
    const M44d start = rotationAndTranslation(0, V3d(0, 0, 0));
    const M44d end = rotationAndTranslation(M_PI / 2, V3d(2, 4, 0));
    const ObjectPtr result = blend(new M44dData(start), new M44dData(end), 0.5);
    ASSERT_TRUE(result);
    // This is a reference into the object `result` owns, so `result` has to stay alive for as long
    // as `middle` is used.
    const M44d& middle = static_cast<const M44dData*>(result.get())->readable();
    expectRigid(middle);
    // Rotation and translation blend separately: the angle halves to 45° while the offset (2, 4,
    // 0) moves in a straight line to (1, 2, 0).
    expectNear(middle, rotationAndTranslation(M_PI / 4, V3d(1, 2, 0)));

    // Element by element, the middle would shrink: its rows would have length sqrt(0.5).
    for (double x : {0.1, 0.3, 0.7, 0.9})
    {
        const ObjectPtr r = blend(new M44dData(start), new M44dData(end), x);
        expectRigid(static_cast<const M44dData*>(r.get())->readable());
    }
}

TEST(ObjectInterpolator, MatrixBlendTakesTheShorterArcAndKeepsScaleAndShear)
{
    // 170 to -170 degrees about z is 20 degrees the short way, through 180.
    const double a = 170 * M_PI / 180;
    // Averaging the two angles would give 0°, the opposite direction. The expected middle is 180°,
    // ten degrees from each input.
    const ObjectPtr result = blend(new M44dData(rotationAndTranslation(a, V3d(0))),
                                   new M44dData(rotationAndTranslation(-a, V3d(0))), 0.5);
    expectNear(static_cast<const M44dData*>(result.get())->readable(), rotationAndTranslation(M_PI, V3d(0)));

    // Scale and shear under a rotation come back at the ends and blend in between.
    M44d m0, m1, expectedMiddle;
    // `setScale` resets the whole matrix, so it must come before `shear`. With row vectors,
    // multiplying by the rotation on the right applies it after scale and shear.
    m0.setScale(V3d(1, 2, 1));
    m0.shear(V3d(0.5, 0, 0));
    m1.setScale(V3d(3, 2, 1));
    m1.shear(V3d(0.5, 0, 0));
    m1 = m1 * rotationAndTranslation(0.5, V3d(1, 0, 0));
    // Each part is halfway on its own: x scale (1 + 3) / 2 = 2, shear 0.5 in both inputs, angle
    // 0.25 and x offset 0.5. These are then composed in the same order as `m1`.
    expectedMiddle.setScale(V3d(2, 2, 1));
    expectedMiddle.shear(V3d(0.5, 0, 0));
    expectedMiddle = expectedMiddle * rotationAndTranslation(0.25, V3d(0.5, 0, 0));
    expectBlends<M44dData>(m0, m1, expectedMiddle, 1e-12);
}

TEST(ObjectInterpolator, DegenerateMatricesBlendElementByElement)
{
    M44f flat;
    // A y scale of zero leaves no direction for that axis, so no rotation can be extracted and the
    // entries are blended directly: y goes from 0 to 1 and gives 0.5.
    flat.setScale(V3f(1, 0, 1));
    M44f projective;
    // A last column other than (0, 0, 0, 1) cannot be expressed as scale, shear, rotation and
    // translation. Its entries blend directly too: 0 to -1 gives -0.5, and 1 to 0 gives 0.5. The
    // checks use zero tolerance because nothing is decomposed.
    projective[2][3] = -1;
    projective[3][3] = 0;
    expectBlends<M44fData>(flat, M44f(), M44f(1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
    expectBlends<M44fData>(M44f(), projective, M44f(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -0.5f, 0, 0, 0, 0.5f));
}

TEST(ObjectInterpolator, MatrixBlendsAreTheSameWhateverWasBlendedBefore)
{
    // Decompositions are remembered between calls; matrices that differ only in a sign of zero,
    // degenerate ones and pairs met in another order must each blend as if met first. The blend of
    // the matrices alone, without objects and taken apart once for every factor, gives the same
    // bits; two rotations on either side of a half turn take the shorter arc in both.
    M44d scaled = rotationAndTranslation(0.3, V3d(1, 2, 3));
    scaled.scale(V3d(2, 1, 0.5));
    M44d negativeZero;
    // This matrix equals the identity under `==` but differs in its bits. Looking up a remembered
    // decomposition by value equality would confuse the two and could return a result with the
    // wrong sign of zero.
    negativeZero[3][0] = -0.0;
    M44d flat;
    flat.setScale(V3d(1, 0, 1));
    // The last two rotations are 6 radians apart when their angles are subtracted, but only 2π -
    // 6, about 0.28, along the shorter arc. Every matrix is also paired with itself.
    const std::vector<M44d> matrices = {M44d(),
                                        negativeZero,
                                        rotationAndTranslation(1.0, V3d(0, 1, 0)),
                                        scaled,
                                        flat,
                                        rotationAndTranslation(3.0, V3d(0, 0, 1)),
                                        rotationAndTranslation(-3.0, V3d(0, 0, 0))};
    const std::vector<double> factors = {0.1, 0.5, 0.30000000000000004, 1.0};

    // The lambda returns a matrix by value, so the result outlives `r`, which is released on
    // return.
    const auto blendOnce = [](const M44d& a, const M44d& b, double x)
    {
        const ObjectPtr r = blend(new M44dData(a), new M44dData(b), x);
        return static_cast<const M44dData*>(r.get())->readable();
    };
    // The reference of each pair comes from a thread that has blended nothing else.
    const auto fresh = [&](const M44d& a, const M44d& b, double x)
    {
        M44d result;
        // Joining at once means `result` is completely written before it is read, so capturing it
        // by reference is free of races.
        std::thread([&] { result = blendOnce(a, b, x); }).join();
        return result;
    };
    for (std::size_t i = 0; i < matrices.size(); ++i)
    {
        for (std::size_t j = 0; j < matrices.size(); ++j)
        {
            // One `MatrixBlend` serves all four factors of the pair, so evaluating it at one
            // factor must not disturb the next.
            const Detail::MatrixBlend pair(matrices[i], matrices[j]);
            for (double x : factors)
            {
                const M44d expected = fresh(matrices[i], matrices[j], x);
                const M44d direct = pair(x);
                // `memcmp` makes this a test of bits: results differing only in 0.0 against -0.0
                // would fail, although `==` accepts them.
                EXPECT_EQ(std::memcmp(&direct, &expected, sizeof(M44d)), 0)
                    << "pair " << i << ", " << j << " at " << x << " without objects";
                // Blended again after every other pair, in both orders.
                for (std::size_t k = 0; k < matrices.size(); ++k)
                {
                    // Blends an unrelated pair purely for its effect on the remembered
                    // decompositions; the result is dropped. The modulo pairs the last matrix with
                    // the first. Over 49 pairs, 4 factors and 7 disturbances this gives 1372
                    // repeated comparisons.
                    blendOnce(matrices[k], matrices[(k + 1) % matrices.size()], 0.5);
                    const M44d again = blendOnce(matrices[i], matrices[j], x);
                    EXPECT_EQ(std::memcmp(&again, &expected, sizeof(M44d)), 0)
                        << "pair " << i << ", " << j << " at " << x << " after pair " << k;
                }
            }
        }
    }
}

TEST(ObjectInterpolator, TransformationMatricesBlendMemberByMember)
{
    TransformationMatrixd t0, t1;
    t0.translate = V3d(0, 0, 2);
    t1.translate = V3d(2, 4, 0);
    t0.scale = V3d(1);
    t1.scale = V3d(3, 1, 2);
    t0.shear = V3d(0);
    t1.shear = V3d(0.5, 0, 1);
    t0.scalePivot = V3d(1);
    t1.scalePivot = V3d(3);
    t0.scalePivotTranslation = V3d(0);
    t1.scalePivotTranslation = V3d(-2);
    t0.rotatePivot = V3d(0);
    t1.rotatePivot = V3d(0, 2, 0);
    t0.rotatePivotTranslation = V3d(4);
    t1.rotatePivotTranslation = V3d(0);
    // A half turn about z, against the default identity in `t0`. Halfway is a quarter turn, hence
    // r and z of sqrt(0.5) below.
    t1.rotationOrientation = Quatd(0, 0, 0, 1);
    // Both rotations share the order ZXY, so their three angles blend separately: (0, 1, 2) and
    // (2, 3, 0) give (1, 2, 1). This is not the shortest-arc blend used for quaternions and plain
    // matrices.
    t0.rotate = Eulerd(0, 1, 2, Eulerd::ZXY);
    t1.rotate = Eulerd(2, 3, 0, Eulerd::ZXY);

    const ObjectPtr result = blend(new TransformationMatrixdData(t0), new TransformationMatrixdData(t1), 0.5);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->typeId(), TransformationMatrixdDataTypeId);
    const TransformationMatrixd& m = static_cast<const TransformationMatrixdData*>(result.get())->readable();
    EXPECT_EQ(m.translate, V3d(1, 2, 1));
    EXPECT_EQ(m.scale, V3d(2, 1, 1.5));
    EXPECT_EQ(m.shear, V3d(0.25, 0, 0.5));
    EXPECT_EQ(m.scalePivot, V3d(2));
    EXPECT_EQ(m.scalePivotTranslation, V3d(-1));
    EXPECT_EQ(m.rotatePivot, V3d(0, 1, 0));
    EXPECT_EQ(m.rotatePivotTranslation, V3d(2));
    EXPECT_NEAR(m.rotationOrientation.r, std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(m.rotationOrientation.v.z, std::sqrt(0.5), 1e-15);
    EXPECT_EQ(m.rotate.order(), Eulerd::ZXY);
    EXPECT_EQ(V3d(m.rotate), V3d(1, 2, 1));

    const ObjectPtr ends[] = {
        blend(new TransformationMatrixdData(t0), new TransformationMatrixdData(t1), 0.0),
        blend(new TransformationMatrixdData(t0), new TransformationMatrixdData(t1), 1.0)};
    // Comparing the composed transforms checks all members at once, including the rotation
    // orientation, with room for rounding.
    expectNear(static_cast<const TransformationMatrixdData*>(ends[0].get())->readable().transform(),
               t0.transform());
    expectNear(static_cast<const TransformationMatrixdData*>(ends[1].get())->readable().transform(),
               t1.transform());

    // The float form, with the second rotation in another order: it is re-expressed in the first's.
    TransformationMatrixf f0, f1;
    f0.rotate = Eulerf(0, 0, 0, Eulerf::XYZ);
    // Imath takes the angles in the order of the rotation axes, so for ZYX the first argument
    // belongs to z.
    f1.rotate = Eulerf(0.5f, 0, 0, Eulerf::ZYX); // half a radian about z
    const ObjectPtr floatResult =
        blend(new TransformationMatrixfData(f0), new TransformationMatrixfData(f1), 0.5);
    ASSERT_TRUE(floatResult);
    const TransformationMatrixf& fm =
        static_cast<const TransformationMatrixfData*>(floatResult.get())->readable();
    EXPECT_EQ(fm.rotate.order(), Eulerf::XYZ);
    // `toXYZVector` returns the angles by axis whatever the order is. Blending the raw components
    // without converting `f1` first would have put the 0.25 on x.
    EXPECT_NEAR(fm.rotate.toXYZVector().z, 0.25f, 1e-6f);
    EXPECT_NEAR(fm.rotate.toXYZVector().x, 0.0f, 1e-6f);
}

TEST(ObjectInterpolator, CompoundDataKeepsTheFirstKeys)
{
    const DataPtr notInterpolable = new IntData(1);
    const DataPtr onlyFirst = new FloatData(5);
    const DataPtr mismatched = new FloatData(1);
    const CompoundDataPtr nested0 = new CompoundData;
    nested0->writable()["v"] = new V3fData(V3f(0));
    const CompoundDataPtr nested1 = new CompoundData;
    nested1->writable()["v"] = new V3fData(V3f(2));

    const CompoundDataPtr y0 = new CompoundData;
    y0->writable()["blended"] = new FloatData(0);
    y0->writable()["integer"] = notInterpolable;
    y0->writable()["onlyFirst"] = onlyFirst;
    y0->writable()["mismatched"] = mismatched;
    y0->writable()["nested"] = nested0;
    const CompoundDataPtr y1 = new CompoundData;
    y1->writable()["blended"] = new FloatData(2);
    y1->writable()["integer"] = new IntData(3);
    y1->writable()["onlySecond"] = new FloatData(7);
    // The key exists on both sides but the types differ, which gives null for a direct blend.
    // Inside a compound it means falling back to y0's value instead.
    y1->writable()["mismatched"] = new DoubleData(3);
    y1->writable()["nested"] = nested1;

    const ObjectPtr result = blend(y0, y1, 0.5);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->typeId(), CompoundDataTypeId);
    const CompoundDataMap& members = static_cast<const CompoundData*>(result.get())->readable();
    // The five keys are exactly those of y0. A member that cannot be blended does not remove its
    // key, and `onlySecond` is not added.
    ASSERT_EQ(members.size(), 5u);
    EXPECT_EQ(static_cast<const FloatData*>(members.at("blended").get())->readable(), 1.0f);
    // What does not blend is y0's value, as a copy: changing the result must not change y0.
    for (const auto& [name, original] : {std::pair<const char*, DataPtr>{"integer", notInterpolable},
                                         {"onlyFirst", onlyFirst},
                                         {"mismatched", mismatched}})
    {
        // Comparing the smart pointers compares identity, while `isEqualTo` compares contents, so
        // together the two checks require a distinct but equal object.
        EXPECT_NE(members.at(name), original) << name;
        EXPECT_TRUE(members.at(name)->isEqualTo(original.get())) << name;
    }
    static_cast<IntData*>(members.at("integer").get())->writable() = 9;
    EXPECT_EQ(static_cast<const IntData*>(notInterpolable.get())->readable(), 1);
    EXPECT_EQ(members.count("onlySecond"), 0u);
    // The nested compound is blended recursively rather than copied from y0: its "v" is halfway
    // between 0 and 2.
    const CompoundData* nested = runTimeCast<const CompoundData>(members.at("nested").get());
    ASSERT_TRUE(nested);
    EXPECT_NE(nested, nested0.get());
    EXPECT_EQ(static_cast<const V3fData*>(nested->readable().at("v").get())->readable(), V3f(1));
    // The inputs are untouched.
    EXPECT_EQ(static_cast<const FloatData*>(y0->readable().at("blended").get())->readable(), 0.0f);

    // Never null, even with nothing to blend.
    const ObjectPtr empty = blend(new CompoundData, y1, 0.5);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(static_cast<const CompoundData*>(empty.get())->readable().empty());
}

TEST(ObjectInterpolator, CompoundObjectKeepsTheFirstKeys)
{
    const ObjectPtr nullObject = new NullObject;
    const CompoundObjectPtr y0 = new CompoundObject;
    // At factor 0.25 the elements become 0 + 1 * 0.25 = 0.25 and 1 + 2 * 0.25 = 1.5, both exact in
    // binary, so the vectors can be compared with `==`.
    y0->members()["blended"] = new DoubleVectorData({0.0, 1.0});
    y0->members()["null"] = nullObject;
    y0->members()["string"] = new StringData("a");
    const CompoundObjectPtr y1 = new CompoundObject;
    y1->members()["blended"] = new DoubleVectorData({1.0, 3.0});
    y1->members()["null"] = new NullObject;
    y1->members()["other"] = new StringData("b");

    const ObjectPtr result = blend(y0, y1, 0.25);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->typeId(), CompoundObjectTypeId);
    const auto& members = static_cast<const CompoundObject*>(result.get())->members();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(static_cast<const DoubleVectorData*>(members.at("blended").get())->readable(),
              std::vector<double>({0.25, 1.5}));
    // `NullObject` has no interpolation, so this key takes the copying path even though both
    // inputs hold the same type under it.
    EXPECT_NE(members.at("null"), nullObject);
    EXPECT_TRUE(members.at("null")->isEqualTo(nullObject.get()));
    EXPECT_NE(members.at("string"), y0->members().at("string"));
    EXPECT_TRUE(members.at("string")->isEqualTo(y0->members().at("string").get()));

    // A value y0 holds twice stays one object, held twice, in the result.
    y0->members()["again"] = y0->members().at("string");
    const ObjectPtr again = blend(y0, y1, 0.25);
    const auto& againMembers = static_cast<const CompoundObject*>(again.get())->members();
    EXPECT_EQ(againMembers.at("again"), againMembers.at("string"));
}

namespace
{

// A small hierarchy of test objects, outside every id block of the libraries.
class InterpolatedThing : public Object
{
public:
    ZEDRA_DECLARE_OBJECT_DESCRIPTION(InterpolatedThing, 990001, "InterpolatedThing", Object)
    double value = 0;
};

// Has no interpolator of its own. Blending two of these has to find the one registered for the
// base type.
class DerivedThing : public InterpolatedThing
{
public:
    ZEDRA_DECLARE_OBJECT_DESCRIPTION(DerivedThing, 990002, "DerivedThing", InterpolatedThing)
};

// Neither this type nor its base `Object` has an interpolator, so the search up the hierarchy ends
// without a match.
class UnrelatedThing : public Object
{
public:
    ZEDRA_DECLARE_OBJECT_DESCRIPTION(UnrelatedThing, 990003, "UnrelatedThing", Object)
};

#define DEFINE_TEST_PROTOCOL(TYPE)                                                                           \
    ZEDRA_DEFINE_OBJECT_WITHOUT_MEMBERS(TYPE)                                                                \
    ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(TYPE)

DEFINE_TEST_PROTOCOL(InterpolatedThing)
DEFINE_TEST_PROTOCOL(DerivedThing)
DEFINE_TEST_PROTOCOL(UnrelatedThing)

// Registered the way libraries register theirs: from a static initialiser.
const bool registered = []
{
    // Capturing nothing, the lambda depends only on its arguments. It sees objects of the
    // registered type or of a type derived from it, which is what makes the static casts to
    // `InterpolatedThing` valid.
    registerInterpolator(InterpolatedThing::staticTypeId(),
                         [](const Object* y0, const Object* y1, double x)
                         {
                             auto* a = static_cast<const InterpolatedThing*>(y0);
                             auto* b = static_cast<const InterpolatedThing*>(y1);
                             // Copying y0 keeps its dynamic type, so a `DerivedThing` yields a
                             // `DerivedThing`. Constructing a new `InterpolatedThing` here would
                             // lose that. `value` is then set explicitly, whatever the copy holds.
                             ObjectPtr result = y0->copy();
                             static_cast<InterpolatedThing*>(result.get())->value =
                                 a->value + (b->value - a->value) * x;
                             return result;
                         });
    return true;
}();

} // namespace

TEST(ObjectInterpolator, RegisteredInterpolatorServesDerivedTypes)
{
    ASSERT_TRUE(registered);
    boost::intrusive_ptr<DerivedThing> y0 = new DerivedThing, y1 = new DerivedThing;
    y0->value = 1;
    y1->value = 5;
    const ObjectPtr result = blend(y0, y1, 0.25);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->typeId(), DerivedThing::staticTypeId());
    // 1 + (5 - 1) * 0.25 = 2, which is exact and needs no tolerance.
    EXPECT_EQ(static_cast<const DerivedThing*>(result.get())->value, 2.0);

    boost::intrusive_ptr<InterpolatedThing> base = new InterpolatedThing;
    // Two objects of the base type itself are accepted as well, which shows that the null below
    // comes from the types being different.
    EXPECT_TRUE(blend(base, new InterpolatedThing, 0.5));
    // A base and a derived object are different types.
    EXPECT_FALSE(blend(base, y1, 0.5));
    EXPECT_FALSE(blend(new UnrelatedThing, new UnrelatedThing, 0.5));

    // Members of compounds use the registered interpolators too.
    const CompoundObjectPtr c0 = new CompoundObject, c1 = new CompoundObject;
    c0->members()["thing"] = y0;
    c1->members()["thing"] = y1;
    // The compound has no knowledge of `DerivedThing`; it has to pass each pair of members through
    // the same dispatch, giving 1 + (5 - 1) * 0.5 = 3.
    const ObjectPtr compound = blend(c0, c1, 0.5);
    const auto& members = static_cast<const CompoundObject*>(compound.get())->members();
    EXPECT_EQ(static_cast<const DerivedThing*>(members.at("thing").get())->value, 3.0);
}

TEST(ObjectInterpolator, NestingDeeperThanLoadingAcceptsIsRefused)
{
    // Compounds 1000 levels below the outermost, the deepest a load can give, interpolate; one
    // more level is refused rather than recursing without bound.
    const auto chain = [](int depth)
    {
        CompoundDataPtr compound = new CompoundData;
        compound->writable()["value"] = new FloatData(1.0f);
        for (int level = 1; level < depth; ++level)
        {
            CompoundDataPtr parent = new CompoundData;
            parent->writable()["child"] = compound;
            compound = parent;
        }
        return compound;
    };
    // 1001 compounds put the innermost exactly 1000 levels below the outermost, the last depth
    // accepted. The 1002 of `tooDeep` put it at 1001.
    const CompoundDataPtr deepest = chain(1001);
    EXPECT_TRUE(runTimeCast<CompoundData>(blend(deepest, deepest, 0.5)));
    const CompoundDataPtr tooDeep = chain(1002);
    try
    {
        blend(tooDeep, tooDeep, 0.5);
        // Reached only when the blend returns normally. Without it a missing exception would let
        // the test pass unnoticed.
        ADD_FAILURE() << "no exception";
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(), "linearObjectInterpolation : Objects nested deeper than 1000 levels.");
    }
}
