/*
 * Checks the geometry of a sphere centred on the origin: nearest points, the mapping between uv
 * and position, ray hits, area and volume, and values blended from four corners. A query stores a
 * position in the result, and the normal, the uv and the lookups are then derived from that stored
 * position. Failed queries generally leave the result alone, but a ray hit beyond the maximum
 * distance is stored even though the call returns false. The last test shares one evaluator
 * between threads, each with its own result.
 */
#include "ZedraScene/SpherePrimitiveEvaluator.h"

#include "support/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;
using Imath::Color3f;
using Imath::half;
using Imath::V2f;
using Imath::V3f;

namespace
{

// The tolerance is absolute and applies to each component. Failures are reported from inside this
// helper, so a caller that loops over cases needs a trace to tell them apart.
void expectNear(const V3f& actual, const V3f& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(SpherePrimitiveEvaluatorTest, ClosestPointAndUV)
{
    SpherePrimitiveEvaluator evaluator(new SpherePrimitive(2.0f, -0.5f, 0.5f, 90.0f));
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    // The cut heights and sweep play no part.
    ASSERT_TRUE(evaluator.closestPoint(V3f(0, 0, 5), result.get()));
    // A height of 2 lies well outside the cut range of -0.5 to 0.5, which shows the full sphere is
    // used.
    EXPECT_EQ(result->point(), V3f(0, 0, 2));
    EXPECT_EQ(result->normal(), V3f(0, 0, 1));
    ASSERT_TRUE(evaluator.closestPoint(V3f(0), result.get()));
    // The centre has no direction to project along, so the query succeeds but gives the centre
    // itself and not a point on the surface.
    EXPECT_EQ(result->point(), V3f(0));
    // A position that is not a number has no nearest point and leaves the result as it was; one
    // so far out that its squared length overflows still has one.
    ASSERT_TRUE(evaluator.closestPoint(V3f(0, 0, 5), result.get()));
    for (const V3f& nan : {V3f(std::numeric_limits<float>::quiet_NaN(), 0, 0),
                           V3f(1, 2, std::numeric_limits<float>::quiet_NaN())})
    {
        EXPECT_FALSE(evaluator.closestPoint(nan, result.get()));
        EXPECT_EQ(result->point(), V3f(0, 0, 2));
    }
    // Each square alone exceeds the largest float, about 3.4e38. The direction is (3, 0, -4) / 5,
    // which at radius 2 gives (1.2, 0, -1.6).
    ASSERT_TRUE(evaluator.closestPoint(V3f(3e19f, 0, -4e19f), result.get()));
    EXPECT_NEAR(result->point().x, 1.2f, 1e-6f);
    EXPECT_NEAR(result->point().z, -1.6f, 1e-6f);

    struct Case
    {
        V2f uv;
        V3f point;
    };
    // u turns around the z axis from +x, so 0.25 is +y and 0.5 is -x. v climbs from the -z pole at
    // 0 to the +z pole at 1, with 0.5 on the equator.
    const Case cases[] = {
        {V2f(0, 0.5f), V3f(2, 0, 0)},      {V2f(0.25f, 0.5f), V3f(0, 2, 0)}, {V2f(0.5f, 0.5f), V3f(-2, 0, 0)},
        {V2f(0.75f, 0.5f), V3f(0, -2, 0)}, {V2f(0, 0), V3f(0, 0, -2)},       {V2f(0, 1), V3f(0, 0, 2)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.uv);
        ASSERT_TRUE(evaluator.pointAtUV(c.uv, result.get()));
        expectNear(result->point(), c.point);
        // At a pole every u names the same position, so u cannot be recovered and only the rows in
        // between make the round trip.
        if (c.uv.y > 0 && c.uv.y < 1)
        {
            const V2f back = result->uv();
            EXPECT_NEAR(back.x, c.uv.x, 1e-5f);
            EXPECT_NEAR(back.y, c.uv.y, 1e-5f);
        }
    }

    // Round trips all over the sphere, and never a u that is not a number near the poles.
    for (float v = 0.0f; v <= 1.0f; v += 1.0f / 64)
    {
        // Steps of 1/16 and 1/64 are exact in binary, so the outer loop lands exactly on v = 1 and
        // this one stops at 15/16, before u repeats.
        for (float u = 0.0f; u < 1.0f; u += 1.0f / 16)
        {
            ASSERT_TRUE(evaluator.pointAtUV(V2f(u, v), result.get()));
            const V2f back = result->uv();
            ASSERT_FALSE(std::isnan(back.x)) << u << " " << v;
            EXPECT_NEAR(back.y, v, 1e-4f);
            if (v > 0.01f && v < 0.99f)
            {
                // The arc cosine is ill-conditioned near u = 0 and 0.5; u wraps at 1.
                const float du = std::abs(back.x - u);
                // Measures the gap around the circle: if u = 0 comes back as 0.9999, the plain
                // difference is 0.9999 but the gap is 0.0001.
                EXPECT_LT(std::min(du, 1.0f - du), 1e-3f) << u << " " << v;
            }
        }
    }
    // This close to the pole the sine is tiny, and rounding in a division by it could push the arc
    // cosine's argument past 1, which would give NaN.
    ASSERT_TRUE(evaluator.closestPoint(V3f(1e-4f, 0, 1), result.get()));
    EXPECT_FALSE(std::isnan(result->uv().x));
}

TEST(SpherePrimitiveEvaluatorTest, Rays)
{
    SpherePrimitiveEvaluator unit(new SpherePrimitive(1.0f));
    PrimitiveEvaluator::ResultPtr result = unit.createResult();
    PrimitiveEvaluator::ResultVector results;

    ASSERT_TRUE(unit.intersectionPoint(V3f(0, 0, -5), V3f(0, 0, 1), result.get(), 10.0f));
    EXPECT_EQ(result->point(), V3f(0, 0, -1));
    // Beyond the maximum distance: false, though the hit is stored.
    result = unit.createResult();
    EXPECT_FALSE(unit.intersectionPoint(V3f(0, 0, -5), V3f(0, 0, 1), result.get(), 3.0f));
    // The result was created just before this query, so the position cannot be left over from the
    // earlier hit.
    EXPECT_EQ(result->point(), V3f(0, 0, -1));

    // A stale entry is put in first: the call must replace the contents of the vector, not append
    // to them.
    results.push_back(unit.createResult());
    // The direction has length 5, and the hits must still fall on the surface, 4 and 6 units from
    // the origin of the ray.
    ASSERT_EQ(unit.intersectionPoints(V3f(0, 0, -5), V3f(0, 0, 5), results, 10.0f), 2);
    EXPECT_EQ(results[0]->point(), V3f(0, 0, -1));
    EXPECT_EQ(results[1]->point(), V3f(0, 0, 1));
    // The limit of 5 lies between the entry at 4 and the exit at 6, so only the entry remains and
    // the vector shrinks to one.
    ASSERT_EQ(unit.intersectionPoints(V3f(0, 0, -5), V3f(0, 0, 1), results, 5.0f), 1);
    EXPECT_EQ(results[0]->point(), V3f(0, 0, -1));

    // From inside: the exit only.
    ASSERT_TRUE(unit.intersectionPoint(V3f(0), V3f(1, 0, 0), result.get(), 10.0f));
    EXPECT_EQ(result->point(), V3f(1, 0, 0));
    // The line also meets the sphere at x = -1, but that is behind the start and is left out.
    ASSERT_EQ(unit.intersectionPoints(V3f(0), V3f(1, 0, 0), results, 10.0f), 1);
    EXPECT_EQ(results[0]->point(), V3f(1, 0, 0));

    // Away from the sphere, or with no direction at all: no hit, result untouched.
    result = unit.createResult();
    // Stores a known position, (0, 1, 0), that neither of the failing rays below could produce.
    ASSERT_TRUE(unit.closestPoint(V3f(0, 3, 0), result.get()));
    EXPECT_FALSE(unit.intersectionPoint(V3f(0, 0, -5), V3f(0, 0, -1), result.get(), 10.0f));
    EXPECT_FALSE(unit.intersectionPoint(V3f(0, 0, 0.5f), V3f(0), result.get(), 10.0f));
    EXPECT_EQ(result->point(), V3f(0, 1, 0));
    // The vector still held a hit from the earlier call, so a miss must clear it.
    EXPECT_EQ(unit.intersectionPoints(V3f(0, 0, 0.5f), V3f(0), results, 10.0f), 0);
    EXPECT_TRUE(results.empty());

    // A tangent ray touches once.
    ASSERT_EQ(unit.intersectionPoints(V3f(1, 0, -5), V3f(0, 0, 1), results, 10.0f), 1);
    // The ray passes exactly one radius from the centre, so entry and exit fall together and count
    // as one hit.
    expectNear(results[0]->point(), V3f(1, 0, 0));
    ASSERT_TRUE(unit.intersectionPoint(V3f(1, 0, -5), V3f(0, 0, 1), result.get(), 10.0f));
    expectNear(result->point(), V3f(1, 0, 0));

    // A tiny sphere is entered and left, not touched once in its middle.
    SpherePrimitiveEvaluator tiny(new SpherePrimitive(1e-4f));
    // The squared radius is 1e-8, and 1 - 1e-8 rounds to 1 in a float. A discriminant formed that
    // way would be zero and give a single hit at z = 0.
    ASSERT_EQ(tiny.intersectionPoints(V3f(0, 0, -1), V3f(0, 0, 1), results, 10.0f), 2);
    // The tolerance is a five-hundredth of the radius, tight enough to reject a hit in the middle.
    EXPECT_NEAR(results[0]->point().z, -1e-4f, 2e-7f);
    EXPECT_NEAR(results[1]->point().z, 1e-4f, 2e-7f);
    ASSERT_TRUE(tiny.intersectionPoint(V3f(0, 0, -1), V3f(0, 0, 1), result.get(), 10.0f));
    EXPECT_NEAR(result->point().z, -1e-4f, 2e-7f);
}

TEST(SpherePrimitiveEvaluatorTest, Measures)
{
    SpherePrimitiveEvaluator unit(new SpherePrimitive(1.0f));
    // The literals are 4 pi and 4/3 pi in double precision, rounded once to float. Exact
    // comparison therefore leaves no room for error built up in float arithmetic.
    EXPECT_EQ(unit.surfaceArea(), float(12.566370614359172));
    EXPECT_EQ(unit.volume(), float(4.1887902047863905));
    EXPECT_EQ(unit.centerOfGravity(), V3f(0));
    SpherePrimitiveEvaluator two(new SpherePrimitive(2.0f));
    // Doubling the radius scales the area by 4 and the volume by 8.
    EXPECT_EQ(two.surfaceArea(), float(12.566370614359172 * 4));
    EXPECT_EQ(two.volume(), float(4.1887902047863905 * 8));
}

TEST(SpherePrimitiveEvaluatorTest, Lookups)
{
    SpherePrimitiveEvaluator evaluator(new SpherePrimitive(1.0f));
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    // Fixes u = 0.25 and v = 0.5, the blending weights for the lookups that follow.
    ASSERT_TRUE(evaluator.pointAtUV(V2f(0.25f, 0.5f), result.get()));

    // The corners run along u first and then v. With {0, 1, 2, 3} the v = 0 edge gives 0.25 and
    // the v = 1 edge gives 2.25, and halfway between them is 1.25.
    EXPECT_NEAR(result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 1, 2, 3}))),
                1.25f, 1e-5f);
    EXPECT_NEAR(result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::FaceVarying, floats({0, 1, 2, 3}))),
                1.25f, 1e-5f);
    // Indices are followed.
    EXPECT_NEAR(result->floatPrimVar(
                    PrimitiveVariable(PrimitiveVariable::Varying, floats({0, 4}), ints({0, 1, 0, 1}))),
                1.0f, 1e-5f);
    // The blend is 1.25 here too, but an integer lookup has to give a whole number.
    EXPECT_EQ(result->intPrimVar(PrimitiveVariable(PrimitiveVariable::Vertex, ints({0, 1, 2, 3}))), 1);
    EXPECT_EQ(result->halfPrimVar(PrimitiveVariable(
                  PrimitiveVariable::Vertex, new HalfVectorData({half(0), half(1), half(2), half(3)}))),
              half(1.25f));
    const V3f v = result->vectorPrimVar(
        PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData({V3f(0), V3f(4), V3f(8), V3f(12)})));
    // The corners 0, 4, 8, 12 are four times those of the float case, so the blend is 4 * 1.25 =
    // 5.
    expectNear(v, V3f(5));
    EXPECT_EQ(result->colorPrimVar(
                  PrimitiveVariable(PrimitiveVariable::Constant, new Color3fData(Color3f(1, 2, 3)))),
              Color3f(1, 2, 3));
    // Constant reads the first element even when the array holds more.
    EXPECT_EQ(result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Constant, floats({6, 7}))), 6.0f);
    EXPECT_EQ(result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Uniform, floats({8}))), 8.0f);
    // One value is returned as stored, not through a float.
    EXPECT_EQ(result->intPrimVar(PrimitiveVariable(PrimitiveVariable::Uniform, ints({16777217}))), 16777217);
    // An invalid interpolation gives zero here, while the points evaluator throws for it.
    EXPECT_EQ(result->vec2PrimVar(PrimitiveVariable(PrimitiveVariable::Invalid, new V2fVectorData({V2f(1)}))),
              V2f(0));
    // Strings cannot be blended, so the first one is taken, and two values are accepted where
    // numbers would need four.
    EXPECT_EQ(
        result->stringPrimVar(PrimitiveVariable(PrimitiveVariable::Vertex, new StringVectorData({"a", "b"}))),
        "a");
    EXPECT_EQ(result->stringPrimVar(PrimitiveVariable(PrimitiveVariable::Invalid, new StringData("s"))), "s");

    const std::string message = "Could not retrieve primvar data for SpherePrimitiveEvaluator";
    const PrimitiveVariable refused[] = {
        PrimitiveVariable(PrimitiveVariable::Vertex, ints({0, 1, 2, 3})), // another type
        PrimitiveVariable(PrimitiveVariable::Vertex, new FloatData(1)),   // a single value, not Constant
        PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 1, 2})),  // too few corners
        PrimitiveVariable(PrimitiveVariable::Uniform, floats({})),        // no value at all
        PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 1}), ints({0, 1, 2, 0})), // index outside
        PrimitiveVariable(PrimitiveVariable::Vertex, nullptr),
    };
    for (const PrimitiveVariable& variable : refused)
    {
        expectMessage<InvalidArgumentException>([&] { result->floatPrimVar(variable); }, message);
    }
    // Taking the first string needs at least one to exist, so an empty array is refused with the
    // same message as the numeric cases.
    expectMessage<InvalidArgumentException>(
        [&] { result->stringPrimVar(PrimitiveVariable(PrimitiveVariable::Vertex, new StringVectorData())); },
        message);

    expectMessage<NotImplementedException>(
        [&] { result->uTangent(); }, "virtual Imath_2_4::V3f ZedraScene::SpherePrimitiveEvaluator::Result::"
                                     "uTangent() const");
    expectMessage<NotImplementedException>(
        [&] { result->vTangent(); }, "virtual Imath_2_4::V3f ZedraScene::SpherePrimitiveEvaluator::Result::"
                                     "vTangent() const");
}

TEST(SpherePrimitiveEvaluatorTest, ConcurrentQueries)
{
    SpherePrimitiveEvaluatorPtr evaluator = new SpherePrimitiveEvaluator(new SpherePrimitive(3.0f));
    std::vector<std::thread> threads;
    // Failures are counted per thread in separate elements and compared after the joins, so no
    // lock is needed.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                PrimitiveEvaluator::ResultPtr result = evaluator->createResult();
                for (int i = 0; i < 500; ++i)
                {
                    // The z component of 1 keeps the direction from ever being zero, while its
                    // length varies. From the centre every such ray must leave the sphere at
                    // distance 3.
                    const V3f direction(float(t + 1), float(i % 7) - 3.0f, 1.0f);
                    // The position is read only after a hit, since a miss would leave the one from
                    // an earlier pass in place.
                    if (!evaluator->intersectionPoint(V3f(0), direction, result.get(), 10.0f) ||
                        std::abs(result->point().length() - 3.0f) > 1e-5f)
                    {
                        ++failures[t];
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
