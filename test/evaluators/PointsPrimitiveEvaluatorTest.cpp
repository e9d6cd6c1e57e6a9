/*
 * Checks nearest-point queries on a cloud of points: which input the constructor refuses, which
 * point a query picks, how values are then read for that point and which queries throw. The usual
 * path is to wrap the positions in a primitive with pointsAt, build an evaluator from it, take a
 * result from that evaluator and pass the result to closestPoint. Value lookups come last, because
 * they read at the point index that the last successful query stored in the result. The threaded
 * test shares one evaluator but gives each thread its own result.
 */
#include "ZedraScene/PointsPrimitiveEvaluator.h"

#include "support/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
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

using Result = PointsPrimitiveEvaluator::Result;

// The vector is taken by value and moved into the new data, so a caller that passes a named vector
// keeps its own copy. ClosestPoint relies on that when it scans the same positions for the
// expected answer.
PointsPrimitivePtr pointsAt(std::vector<V3f> positions)
{
    return new PointsPrimitive(new V3fVectorData(std::move(positions)));
}

TEST(PointsPrimitiveEvaluatorTest, Construction)
{
    expectMessage<InvalidArgumentException>([] { PointsPrimitiveEvaluator e(nullptr); },
                                            "No points given to PointsPrimitiveEvaluator");
    // The primitive has a count of three but no variables, so it fails on the missing "P" before
    // type or length can matter.
    expectMessage<InvalidArgumentException>([] { PointsPrimitiveEvaluator e(new PointsPrimitive(3)); },
                                            "No PrimitiveVariable named P on PointsPrimitive.");
    PointsPrimitivePtr floatP = new PointsPrimitive(2);
    // Two floats for two points: the length fits, so the type is the one thing wrong.
    floatP->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2}));
    expectMessage<InvalidArgumentException>([&] { PointsPrimitiveEvaluator e(floatP); },
                                            "PrimitiveVariable P is not of type V3fVectorData.");
    PointsPrimitivePtr indexedP = pointsAt({V3f(0), V3f(1)});
    // The indices {1, 0} are in range and match the count, so this refusal is about having indices
    // at all, not about their values.
    indexedP->variables["P"].indices = ints({1, 0});
    expectMessage<InvalidArgumentException>(
        [&] { PointsPrimitiveEvaluator e(indexedP); },
        "PointsPrimitiveEvaluator : PrimitiveVariable P must not be indexed.");

    // A count of points that "P" does not match, either way, is refused: the answers index "P".
    for (const std::size_t count : {std::size_t(5), std::size_t(1)})
    {
        // Built afresh for each count, with two positions against five points and then against
        // one, so both too few and too many values are covered.
        PointsPrimitivePtr mismatched = pointsAt({V3f(0), V3f(1)});
        mismatched->setNumPoints(count);
        expectMessage<InvalidArgumentException>(
            [&] { PointsPrimitiveEvaluator e(mismatched); },
            "PointsPrimitiveEvaluator : PrimitiveVariable P holds 2 values for " + std::to_string(count) +
                " points.");
    }

    // The evaluator keeps its own copy: later changes to the caller's points do not reach it.
    PointsPrimitivePtr points = pointsAt({V3f(1, 0, 0)});
    PointsPrimitiveEvaluatorPtr evaluator = new PointsPrimitiveEvaluator(points);
    // With one point in the cloud the query must pick it, so the position it reports tells whose
    // data was read: 1 from the evaluator's copy, 5 if the array were shared.
    points->variableData<V3fVectorData>("P")->writable()[0] = V3f(5, 0, 0);
    PrimitiveEvaluator::ResultPtr result = evaluator->createResult();
    ASSERT_TRUE(evaluator->closestPoint(V3f(4, 0, 0), result.get()));
    EXPECT_EQ(result->point(), V3f(1, 0, 0));
    // The primitive object itself is a different one, not just its position array.
    EXPECT_NE(evaluator->primitive().get(), points.get());
}

TEST(PointsPrimitiveEvaluatorTest, ClosestPoint)
{
    // An empty cloud is valid input to the constructor; the query answers false instead of
    // throwing.
    PointsPrimitiveEvaluatorPtr empty = new PointsPrimitiveEvaluator(pointsAt({}));
    PrimitiveEvaluator::ResultPtr result = empty->createResult();
    EXPECT_FALSE(empty->closestPoint(V3f(0), result.get()));

    // The query lies more than 100 units away, so this also shows that no distance limit applies
    // to the search.
    PointsPrimitiveEvaluatorPtr single = new PointsPrimitiveEvaluator(pointsAt({V3f(3, 2, 1)}));
    result = single->createResult();
    ASSERT_TRUE(single->closestPoint(V3f(-100, 5, 7), result.get()));
    EXPECT_EQ(static_cast<Result*>(result.get())->pointIndex(), 0u);

    // A fixed seed makes the engine produce the same sequence on each run, so a failing query can
    // be repeated.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    std::vector<V3f> positions;
    for (int i = 0; i < 3000; ++i)
    {
        positions.emplace_back(coordinate(random), coordinate(random), coordinate(random));
    }
    PointsPrimitiveEvaluatorPtr evaluator = new PointsPrimitiveEvaluator(pointsAt(positions));
    result = evaluator->createResult();
    for (int q = 0; q < 200; ++q)
    {
        // Doubling the range puts queries in a cube from -2 to 2 around a cloud from -1 to 1, so
        // about seven in eight start outside the cloud.
        const V3f p(coordinate(random) * 2, coordinate(random) * 2, coordinate(random) * 2);
        // A plain scan over every position gives the reference answer. The strict comparison keeps
        // the first of several equally near points.
        std::size_t best = 0;
        for (std::size_t i = 1; i < positions.size(); ++i)
        {
            if ((positions[i] - p).length2() < (positions[best] - p).length2())
            {
                best = i;
            }
        }
        ASSERT_TRUE(evaluator->closestPoint(p, result.get()));
        // Distances are compared instead of indices, so either point of a tie is accepted. Exact
        // equality works because both sides evaluate the same expression on stored positions.
        EXPECT_EQ((result->point() - p).length2(), (positions[best] - p).length2());
    }

    // A position that is not a number finds nothing and leaves the result as it was.
    ASSERT_TRUE(evaluator->closestPoint(positions[17], result.get()));
    EXPECT_FALSE(evaluator->closestPoint(V3f(std::numeric_limits<float>::quiet_NaN()), result.get()));
    // Index 17 was stored by querying that very position, at distance zero, so finding it here
    // shows the failed query wrote nothing.
    EXPECT_EQ(static_cast<Result*>(result.get())->pointIndex(), 17u);
}

// No query runs before the threads start, so whatever the evaluator puts off until its first query
// happens while eight threads compete for it.
TEST(PointsPrimitiveEvaluatorTest, ConcurrentFirstQueriesShareOneTree)
{
    std::vector<V3f> positions;
    // The points form a grid of 100 columns and 200 rows with unit spacing. Index 250, for
    // example, sits at (50, 2, 0).
    for (int i = 0; i < 20000; ++i)
    {
        positions.emplace_back(float(i % 100), float(i / 100), 0.0f);
    }
    PointsPrimitiveEvaluatorPtr evaluator = new PointsPrimitiveEvaluator(pointsAt(positions));
    std::vector<std::thread> threads;
    // One counter per thread, all allocated before the threads start, so the threads write to
    // separate elements and need no lock.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
    {
        // The thread number is captured by value because the loop changes it while threads run.
        // The other captures are references, which stay valid because the threads are joined
        // before the test returns.
        threads.emplace_back(
            [&, t]
            {
                // Queries write into the result, so it must not be shared between threads.
                PrimitiveEvaluator::ResultPtr result = evaluator->createResult();
                // Steps of eight starting at the thread's own number split the 2000 queries into
                // 250 per thread without overlap.
                for (int i = t; i < 2000; i += 8)
                {
                    // The offsets stay below half the spacing, so the nearest point is point i
                    // with no tie. For i = 250 the query is (50.1, 1.8, 0.3): its squared distance
                    // to (50, 2, 0) is 0.14, while the next nearest, (50, 1, 0), is at 0.74.
                    const V3f p(float(i % 100) + 0.1f, float(i / 100) - 0.2f, 0.3f);
                    if (!evaluator->closestPoint(p, result.get()) ||
                        static_cast<Result*>(result.get())->pointIndex() != std::size_t(i))
                    {
                        ++failures[t];
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        // Joining must come before the counters are read, and destroying a thread that is still
        // joinable would end the program.
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

TEST(PointsPrimitiveEvaluatorTest, Lookups)
{
    PointsPrimitivePtr points = pointsAt({V3f(0), V3f(10, 0, 0), V3f(20, 0, 0)});
    PointsPrimitiveEvaluatorPtr evaluator = new PointsPrimitiveEvaluator(points);
    PrimitiveEvaluator::ResultPtr result = evaluator->createResult();
    // The query is 1 away from the point at 10 and 9 away from the one at 20, so the lookups below
    // read for point index 1.
    ASSERT_TRUE(evaluator->closestPoint(V3f(11, 0, 0), result.get()));

    EXPECT_EQ(result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(2.5f))),
              2.5f);
    // One value is enough for Uniform: it belongs to the whole cloud, so the point index is not
    // used to pick it.
    EXPECT_EQ(result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Uniform, floats({7}))), 7.0f);
    for (auto interpolation :
         {PrimitiveVariable::Vertex, PrimitiveVariable::Varying, PrimitiveVariable::FaceVarying})
    {
        // The three interpolations behave alike here, since each point has one value: element 1 of
        // {4, 5, 6} is 5, with no blending.
        EXPECT_EQ(result->intPrimVar(PrimitiveVariable(interpolation, ints({4, 5, 6}))), 5);
    }
    EXPECT_EQ(result->vectorPrimVar(points->variables["P"]), V3f(10, 0, 0));
    EXPECT_EQ(result->vec2PrimVar(
                  PrimitiveVariable(PrimitiveVariable::Vertex, new V2fVectorData({V2f(1), V2f(2), V2f(3)}))),
              V2f(2));
    EXPECT_EQ(result->colorPrimVar(PrimitiveVariable(
                  PrimitiveVariable::Vertex, new Color3fVectorData({Color3f(1), Color3f(2), Color3f(3)}))),
              Color3f(2));
    EXPECT_EQ(result->halfPrimVar(PrimitiveVariable(PrimitiveVariable::Vertex,
                                                    new HalfVectorData({half(1), half(2), half(3)}))),
              half(2));
    EXPECT_EQ(result->stringPrimVar(
                  PrimitiveVariable(PrimitiveVariable::Vertex, new StringVectorData({"a", "b", "c"}))),
              "b");
    EXPECT_EQ(result->stringPrimVar(PrimitiveVariable(PrimitiveVariable::Constant, new StringData("u"))),
              "u");
    // Indices are followed.
    EXPECT_EQ(
        result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Vertex, floats({8, 9}), ints({1, 0, 1}))),
        8.0f);

    expectMessage<InvalidArgumentException>(
        [&] {
            // Type and length would both do for a float lookup, which leaves the interpolation as
            // the reason to refuse.
            result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Invalid, floats({1, 2, 3})));
        },
        "PrimitiveVariable has invalid interpolation");
    expectMessage<InvalidArgumentException>(
        [&] {
            // The length is right but the values are integers, and a float lookup does not convert
            // them.
            result->floatPrimVar(PrimitiveVariable(PrimitiveVariable::Vertex, ints({1, 2, 3})));
        },
        "PointsPrimitiveEvaluator::Result : PrimitiveVariable does not contain FloatVectorData");
    // Data too short for the point, or indices that lead outside it, are refused, not read.
    const PrimitiveVariable tooShort[] = {
        PrimitiveVariable(PrimitiveVariable::Vertex, floats({1})),
        PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2, 3}), ints({0})),
        PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2, 3}), ints({0, 3, 0})),
        PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2, 3}), ints({0, -1, 0})),
        PrimitiveVariable(PrimitiveVariable::Uniform, floats({})),
    };
    // At point index 1 the cases are: one value only, one index only, an index of 3 where 2 is the
    // last, a negative index, and a Uniform with no value.
    for (const PrimitiveVariable& variable : tooShort)
    {
        expectMessage<InvalidArgumentException>([&] { result->floatPrimVar(variable); },
                                                "PointsPrimitiveEvaluator::Result : PrimitiveVariable has no "
                                                "value for the point");
    }
}

TEST(PointsPrimitiveEvaluatorTest, UnsupportedQueries)
{
    PointsPrimitiveEvaluatorPtr evaluator = new PointsPrimitiveEvaluator(pointsAt({V3f(0)}));
    // The result is never filled by a query, so the refusals below do not depend on one having
    // run.
    PrimitiveEvaluator::ResultPtr result = evaluator->createResult();
    PrimitiveEvaluator::ResultVector results;
    // Each message spells out the full signature, with namespaces, parameter types and const.
    // Changing one of these declarations therefore means changing its text here.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { result->normal(); },
         "virtual Imath_2_4::V3f ZedraScene::PointsPrimitiveEvaluator::Result::normal() const"},
        {[&] { result->uv(); },
         "virtual Imath_2_4::V2f ZedraScene::PointsPrimitiveEvaluator::Result::uv() const"},
        {[&] { result->uTangent(); },
         "virtual Imath_2_4::V3f ZedraScene::PointsPrimitiveEvaluator::Result::uTangent() const"},
        {[&] { result->vTangent(); },
         "virtual Imath_2_4::V3f ZedraScene::PointsPrimitiveEvaluator::Result::vTangent() const"},
        {[&] { evaluator->surfaceArea(); },
         "virtual float ZedraScene::PointsPrimitiveEvaluator::surfaceArea() const"},
        {[&] { evaluator->volume(); }, "virtual float ZedraScene::PointsPrimitiveEvaluator::volume() const"},
        {[&] { evaluator->centerOfGravity(); },
         "virtual Imath_2_4::V3f ZedraScene::PointsPrimitiveEvaluator::centerOfGravity() const"},
        {[&] { evaluator->pointAtUV(V2f(0), result.get()); },
         "virtual bool ZedraScene::PointsPrimitiveEvaluator::pointAtUV(const V2f&, "
         "ZedraScene::PrimitiveEvaluator::Result*) const"},
        {[&] { evaluator->intersectionPoint(V3f(0), V3f(1), result.get()); },
         "virtual bool ZedraScene::PointsPrimitiveEvaluator::intersectionPoint(const V3f&, const V3f&, "
         "ZedraScene::PrimitiveEvaluator::Result*, float) const"},
        {[&] { evaluator->intersectionPoints(V3f(0), V3f(1), results); },
         "virtual int ZedraScene::PointsPrimitiveEvaluator::intersectionPoints(const V3f&, const V3f&, "
         "std::vector<boost::intrusive_ptr<ZedraScene::PrimitiveEvaluator::Result> >&, float) const"},
    };
    for (const auto& [call, message] : cases)
    {
        expectMessage<NotImplementedException>(call, message);
    }
}

} // namespace
