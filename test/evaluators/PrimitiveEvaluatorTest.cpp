/*
 * Checks what the evaluators share through their base class: registered type ids, the choice of a
 * creator by the primitive's type, the default signed distance and the check that a result belongs
 * to its evaluator. Points and spheres serve as the two concrete kinds, one without normals and
 * one with them. The creator table is shared by the whole process, so the test that registers a
 * creator also depends on the table being left as it was.
 */
#include "ZedraScene/PrimitiveEvaluator.h"

#include "ZedraScene/DiskPrimitive.h"
#include "ZedraScene/NURBSPrimitive.h"
#include "ZedraScene/PatchMeshPrimitive.h"
#include "ZedraScene/PointsPrimitive.h"
#include "ZedraScene/PointsPrimitiveEvaluator.h"
#include "ZedraScene/SpherePrimitive.h"
#include "ZedraScene/SpherePrimitiveEvaluator.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Zedra;
using namespace ZedraScene;
using Imath::V3f;

namespace
{

TEST(PrimitiveEvaluatorTest, TypesAreRegistered)
{
    // The ids are written as literals, not as the named constants, so renumbering a type fails
    // here even when the code agrees with itself. Both concrete evaluators must name 108042 as
    // their base.
    EXPECT_STREQ(RunTimeTyped::typeNameFromTypeId(Zedra::TypeId(108042)), "PrimitiveEvaluator");
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(Zedra::TypeId(108042)), RunTimeTypedTypeId);
    EXPECT_STREQ(RunTimeTyped::typeNameFromTypeId(Zedra::TypeId(108081)), "PointsPrimitiveEvaluator");
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(Zedra::TypeId(108081)), Zedra::TypeId(108042));
    EXPECT_STREQ(RunTimeTyped::typeNameFromTypeId(Zedra::TypeId(108045)), "SpherePrimitiveEvaluator");
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(Zedra::TypeId(108045)), Zedra::TypeId(108042));
}

TEST(PrimitiveEvaluatorTest, CreateByExactTypeId)
{
    PointsPrimitivePtr points = new PointsPrimitive(new V3fVectorData({V3f(0)}));
    PrimitiveEvaluatorPtr pointsEvaluator = PrimitiveEvaluator::create(points);
    ASSERT_TRUE(pointsEvaluator);
    EXPECT_EQ(pointsEvaluator->typeId(), Zedra::TypeId(PointsPrimitiveEvaluatorTypeId));
    // An instance answers to its own ancestors, by name or by id, but not to a sibling type.
    EXPECT_TRUE(pointsEvaluator->isInstanceOf("PrimitiveEvaluator"));
    EXPECT_TRUE(pointsEvaluator->isInstanceOf(Zedra::TypeId(108042)));
    EXPECT_TRUE(pointsEvaluator->isInstanceOf(RunTimeTypedTypeId));
    EXPECT_FALSE(pointsEvaluator->isInstanceOf("SpherePrimitiveEvaluator"));

    PrimitiveEvaluatorPtr sphereEvaluator = PrimitiveEvaluator::create(new SpherePrimitive(2.0f));
    ASSERT_TRUE(sphereEvaluator);
    EXPECT_STREQ(sphereEvaluator->typeName(), "SpherePrimitiveEvaluator");

    // Kinds of primitive without a creator give null, not an exception, so callers have to test
    // the pointer. A null primitive is treated the same way.
    EXPECT_FALSE(PrimitiveEvaluator::create(new NURBSPrimitive()));
    EXPECT_FALSE(PrimitiveEvaluator::create(new PatchMeshPrimitive()));
    EXPECT_FALSE(PrimitiveEvaluator::create(new DiskPrimitive()));
    EXPECT_FALSE(PrimitiveEvaluator::create(nullptr));

    // The concrete creators give null for a primitive of another kind.
    EXPECT_FALSE(PointsPrimitiveEvaluator::create(new SpherePrimitive()));
    EXPECT_FALSE(SpherePrimitiveEvaluator::create(points));
}

// Always gives null, so if it ever took the place of the sphere's creator, creating a sphere
// evaluator would visibly fail.
PrimitiveEvaluatorPtr otherCreator(const ConstPrimitivePtr&)
{
    return nullptr;
}

TEST(PrimitiveEvaluatorTest, FirstRegistrationWins)
{
    const std::size_t before = PrimitiveEvaluator::getCreateFns().size();
    PrimitiveEvaluator::registerCreator(Zedra::TypeId(SpherePrimitiveTypeId), otherCreator);
    // An unchanged size rules out an added entry but not a replaced one. The creation that follows
    // tells the two apart.
    EXPECT_EQ(PrimitiveEvaluator::getCreateFns().size(), before);
    EXPECT_TRUE(PrimitiveEvaluator::create(new SpherePrimitive()));
}

TEST(PrimitiveEvaluatorTest, DefaultSignedDistance)
{
    SpherePrimitiveEvaluator evaluator(new SpherePrimitive(2.0f));
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    // Starts at a value that is not an expected answer, so a call that failed to write the
    // distance would show.
    float distance = 7.0f;
    ASSERT_TRUE(evaluator.signedDistance(V3f(0, 0, 5), distance, result.get()));
    EXPECT_FLOAT_EQ(distance, 3.0f);
    EXPECT_EQ(result->point(), V3f(0, 0, 2));
    // The nearest surface point is (0, 2, 0), 1.5 away. The query lies behind the tangent plane
    // there, on the side the normal points away from, so the distance is negative.
    ASSERT_TRUE(evaluator.signedDistance(V3f(0, 0.5f, 0), distance, result.get()));
    EXPECT_FLOAT_EQ(distance, -1.5f);
    // On the surface: the tangent plane counts as inside.
    ASSERT_TRUE(evaluator.signedDistance(V3f(2, 0, 0), distance, result.get()));
    EXPECT_EQ(distance, 0.0f);
    // Negative zero compares equal to zero, so the sign bit has to be read to see which side was
    // chosen.
    EXPECT_TRUE(std::signbit(distance));

    // Points have no normals: the default rule ends in the normal's refusal.
    PointsPrimitiveEvaluatorPtr points =
        new PointsPrimitiveEvaluator(new PointsPrimitive(new V3fVectorData({V3f(0)})));
    PrimitiveEvaluator::ResultPtr pointsResult = points->createResult();
    EXPECT_THROW(points->signedDistance(V3f(1), distance, pointsResult.get()), NotImplementedException);
    // And nothing to be near gives false with a zero distance.
    PointsPrimitiveEvaluatorPtr none = new PointsPrimitiveEvaluator(new PointsPrimitive(new V3fVectorData()));
    distance = 4.0f;
    // The result was made by another points evaluator, which is acceptable because results are
    // matched by type, not by instance.
    EXPECT_FALSE(none->signedDistance(V3f(1), distance, pointsResult.get()));
    EXPECT_EQ(distance, 0.0f);
}

TEST(PrimitiveEvaluatorTest, ValidateResult)
{
    SpherePrimitiveEvaluator sphere(new SpherePrimitive());
    PointsPrimitiveEvaluatorPtr points =
        new PointsPrimitiveEvaluator(new PointsPrimitive(new V3fVectorData({V3f(0)})));
    const PrimitiveEvaluator::ResultPtr sphereResult = sphere.createResult();
    const PrimitiveEvaluator::ResultPtr pointsResult = points->createResult();
    EXPECT_NO_THROW(sphere.validateResult(sphereResult.get()));
    EXPECT_NO_THROW(points->validateResult(pointsResult.get()));
    // The cast gives both list elements the same pointer type, which the braced list needs in
    // order to deduce its own.
    for (PrimitiveEvaluator::Result* wrong :
         {pointsResult.get(), static_cast<PrimitiveEvaluator::Result*>(nullptr)})
    {
        try
        {
            sphere.validateResult(wrong);
            // Reached only if nothing was thrown; without it a missing refusal would pass
            // silently.
            ADD_FAILURE();
        }
        catch (const InvalidArgumentException& e)
        {
            // The text is compared character by character, so its exact spelling is part of what
            // callers see. The points evaluator words its own message differently.
            EXPECT_STREQ(e.what(), "SpherePrimitiveEvaluator: Invalid PrimitiveEvaulator result type");
        }
    }
    for (PrimitiveEvaluator::Result* wrong :
         {sphereResult.get(), static_cast<PrimitiveEvaluator::Result*>(nullptr)})
    {
        try
        {
            points->validateResult(wrong);
            ADD_FAILURE();
        }
        catch (const InvalidArgumentException& e)
        {
            EXPECT_STREQ(e.what(), "PointsPrimitiveEvaluator: Invalid result type");
        }
    }
}

} // namespace
