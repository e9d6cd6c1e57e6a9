/*
 * Checks a triangle mesh evaluator for nearest points, uv lookups, signed distance, area, volume,
 * centre of gravity and primitive variables. Helper functions build meshes with known answers: a
 * unit cube, a flat grid with uvs, and seeded random triangles. A query fills a result object with
 * a triangle and barycentric weights, and later lookups interpolate at that position, so the order
 * of calls inside a test matters. Expected values come from geometry worked out by hand or from
 * brute force over the triangles. The threaded test shares one evaluator, with a result for each
 * thread.
 */
#include "ZedraScene/MeshPrimitiveEvaluator.h"

#include "ZedraScene/SpherePrimitive.h"

#include "support/SceneTestSupport.h"

#include "Zedra/GeometryAlgo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;
using Imath::Box2f;
using Imath::Color3f;
using Imath::half;
using Imath::V2f;
using Imath::V3f;
using Imath::V3i;

namespace
{

using Result = MeshPrimitiveEvaluator::Result;

// Three consecutive ids make one face, so the length of ids should be a multiple of 3. Empty lists
// give a valid mesh without faces.
MeshPrimitivePtr triangles(const std::vector<int>& ids, std::vector<V3f> p)
{
    return new MeshPrimitive(ints(std::vector<int>(ids.size() / 3, 3)), ints(ids), "linear",
                             new V3fVectorData(std::move(p)));
}

// The unit cube [0, 1]^3, its 12 triangles wound counter-clockwise seen from outside.
MeshPrimitivePtr unitCube(bool inwards = false)
{
    std::vector<int> ids = {0, 3, 2, 0, 2, 1, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                            3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
    // Swapping two corners of each triangle reverses its winding. The shape stays the same, but
    // normals and the sign of the volume flip.
    if (inwards)
    {
        for (std::size_t i = 0; i < ids.size(); i += 3)
        {
            std::swap(ids[i + 1], ids[i + 2]);
        }
    }
    return triangles(ids, {V3f(0, 0, 0), V3f(1, 0, 0), V3f(1, 1, 0), V3f(0, 1, 0), V3f(0, 0, 1), V3f(1, 0, 1),
                           V3f(1, 1, 1), V3f(0, 1, 1)});
}

// An n x n grid of squares over [0, n]^2 at z = 0, two triangles each, with Vertex uvs (x, y) / n.
MeshPrimitivePtr grid(int n)
{
    std::vector<V3f> p;
    std::vector<V2f> uv;
    for (int y = 0; y <= n; ++y)
    {
        for (int x = 0; x <= n; ++x)
        {
            p.emplace_back(float(x), float(y), 0.0f);
            uv.emplace_back(float(x) / n, float(y) / n);
        }
    }
    std::vector<int> ids;
    for (int y = 0; y < n; ++y)
    {
        for (int x = 0; x < n; ++x)
        {
            // v is the lower left corner of the square, and a row holds n + 1 points. For n = 4
            // and v = 0 the triangles are (0, 1, 6) and (0, 6, 5), which share the diagonal from 0
            // to 6. Square (x, y) owns triangles 2 * (y * n + x) and the one after it.
            const int v = y * (n + 1) + x;
            ids.insert(ids.end(), {v, v + 1, v + n + 2, v, v + n + 2, v + n + 1});
        }
    }
    MeshPrimitivePtr mesh = triangles(ids, p);
    mesh->variables["uv"] = PrimitiveVariable(PrimitiveVariable::Vertex, new V2fVectorData(uv));
    return mesh;
}

// Each triangle has its own three vertices, within 0.1 of a random centre on each axis. Triangle t
// therefore uses exactly the points 3t to 3t + 2, which the brute-force comparison depends on. The
// seed makes runs repeatable.
MeshPrimitivePtr randomTriangles(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(0.0f, 1.0f), offset(-0.1f, 0.1f);
    std::vector<V3f> p;
    std::vector<int> ids;
    for (int t = 0; t < count; ++t)
    {
        const V3f centre(coordinate(random), coordinate(random), coordinate(random));
        for (int k = 0; k < 3; ++k)
        {
            ids.push_back(int(p.size()));
            p.push_back(centre + V3f(offset(random), offset(random), offset(random)));
        }
    }
    return triangles(ids, p);
}

// A creator that yields no evaluator, so that it would be noticed at once if the registry ever
// called it.
PrimitiveEvaluatorPtr nullCreator(const ConstPrimitivePtr&)
{
    return nullptr;
}

// The cast is unchecked, so the result must come from the createResult() of a mesh evaluator.
Result* meshResult(const PrimitiveEvaluator::ResultPtr& result)
{
    return static_cast<Result*>(result.get());
}

TEST(MeshPrimitiveEvaluatorTest, ConstructionChecksInOrder)
{
    struct Case
    {
        std::function<MeshPrimitivePtr()> make;
        std::string message;
    };
    // Builds a new cube on each call, so one case cannot affect another.
    const auto withP = [](PrimitiveVariable p)
    {
        MeshPrimitivePtr mesh = unitCube();
        mesh->variables["P"] = p;
        return mesh;
    };
    // A copy and not a reference: the cube is a temporary that is released at the end of this
    // statement.
    const std::vector<V3f> cubeP = unitCube()->variableData<V3fVectorData>("P")->readable();
    const Case cases[] = {
        {[] { return nullptr; }, "No mesh given to MeshPrimitiveEvaluator"},
        {[&]
         {
             // P has 1 value for 8 vertices and the extra variable 1 value for 12 triangles. The
             // message about invalid variables shows that sizes are checked before the type of P.
             MeshPrimitivePtr mesh = withP(PrimitiveVariable(PrimitiveVariable::Vertex, floats({1})));
             mesh->variables["bad"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({1}));
             return mesh;
         },
         "Mesh with invalid primitive variables given to MeshPrimitiveEvaluator"},
        {[]
         {
             MeshPrimitivePtr mesh = unitCube();
             mesh->variables.erase("P");
             return mesh;
         },
         "Mesh given to MeshPrimitiveEvaluator has no \"P\""},
        {[&] {
             // Eight floats fit the 8 vertices, so the size check passes and the type is what gets
             // refused.
             return withP(PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 1, 2, 3, 4, 5, 6, 7})));
         },
         "Mesh given to MeshPrimitiveEvaluator has no \"P\" primvar of type V3fVectorData"},
        {[&] { return withP(PrimitiveVariable(PrimitiveVariable::Constant, new V3fVectorData({V3f(0)}))); },
         "MeshPrimitiveEvaluator : \"P\" must be unindexed Vertex or Varying data"},
        {[&]
         {
             // The indices are the identity and would change nothing, yet indexed data is refused
             // as such.
             return withP(PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData(cubeP),
                                            ints({0, 1, 2, 3, 4, 5, 6, 7})));
         },
         "MeshPrimitiveEvaluator : \"P\" must be unindexed Vertex or Varying data"},
        {[&]
         {
             // 36 values are right for the 3 corners of 12 triangles, so only the interpolation is
             // at fault.
             return withP(PrimitiveVariable(PrimitiveVariable::FaceVarying,
                                            new V3fVectorData(std::vector<V3f>(36, V3f(0)))));
         },
         "MeshPrimitiveEvaluator : \"P\" must be unindexed Vertex or Varying data"},
        {[]
         {
             // The first face is a triangle and the second has 4 corners, so looking at the first
             // face alone would not be enough.
             return MeshPrimitivePtr(new MeshPrimitive(ints({3, 4}), ints({0, 1, 2, 0, 2, 3, 1}), "linear",
                                                       new V3fVectorData(std::vector<V3f>(4, V3f(0)))));
         },
         "Non-triangular mesh given to MeshPrimitiveEvaluator"},
    };
    for (const Case& c : cases)
    {
        expectMessage<InvalidArgumentException>([&] { MeshPrimitiveEvaluator e(c.make()); }, c.message);
    }

    MeshPrimitivePtr badUV = unitCube();
    badUV->variables["uv"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 1, 2, 3, 4, 5, 6, 7}));
    expectMessage<Exception>([&] { MeshPrimitiveEvaluator e(badUV); },
                             "PrimitiveVariable does not contain V2fVectorData");
    // The type of the uvs is checked even when there are no triangles that could use them.
    MeshPrimitivePtr badUVNoFaces = triangles({}, {});
    badUVNoFaces->variables["uv"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({}));
    expectMessage<Exception>([&] { MeshPrimitiveEvaluator e(badUVNoFaces); },
                             "PrimitiveVariable does not contain V2fVectorData");
    // Varying "P" is accepted, and the evaluator holds its own copy.
    MeshPrimitivePtr varying = withP(PrimitiveVariable(PrimitiveVariable::Varying, new V3fVectorData(cubeP)));
    MeshPrimitiveEvaluator evaluator(varying);
    // Writes to the source after construction; the evaluator's own mesh must still hold the old
    // corner at the origin.
    varying->variableData<V3fVectorData>("P")->writable()[0] = V3f(-5);
    EXPECT_EQ(evaluator.mesh()->variableData<V3fVectorData>("P")->readable()[0], V3f(0));
    // One bound per triangle. The cube has no uvs, so neither the uv bounds nor their tree exist.
    EXPECT_EQ(evaluator.triangleBounds().size(), 12u);
    EXPECT_FALSE(evaluator.uvBoundTree());
    EXPECT_FALSE(evaluator.uvBounds());
}

TEST(MeshPrimitiveEvaluatorTest, Registry)
{
    PrimitiveEvaluatorPtr evaluator = PrimitiveEvaluator::create(unitCube());
    ASSERT_TRUE(evaluator);
    EXPECT_EQ(evaluator->typeId(), Zedra::TypeId(108043));
    EXPECT_STREQ(evaluator->typeName(), "MeshPrimitiveEvaluator");
    EXPECT_TRUE(evaluator->isInstanceOf("PrimitiveEvaluator"));
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(Zedra::TypeId(108043)), Zedra::TypeId(108042));
    // The type already has a creator, and this second registration must not replace it. If it did,
    // the next create() would return null, here and in later tests of the same process.
    PrimitiveEvaluator::registerCreator(Zedra::TypeId(MeshPrimitiveTypeId), nullCreator);
    EXPECT_TRUE(runTimeCast<MeshPrimitiveEvaluator>(PrimitiveEvaluator::create(unitCube())));
    // A primitive of another type is reported as no mesh at all. This create() throws and does not
    // return null.
    expectMessage<InvalidArgumentException>([] { MeshPrimitiveEvaluator::create(new SpherePrimitive()); },
                                            "No mesh given to MeshPrimitiveEvaluator");

    const PrimitiveEvaluator::ResultPtr result = evaluator->createResult();
    EXPECT_NO_THROW(evaluator->validateResult(result.get()));
    expectMessage<InvalidArgumentException>([&] { evaluator->validateResult(nullptr); },
                                            "MeshPrimitiveEvaluator: Invalid PrimitiveEvaulator result type");
}

TEST(MeshPrimitiveEvaluatorTest, MeshWithoutFaces)
{
    MeshPrimitivePtr empty = triangles({}, {});
    // The variable exists but holds no values, which suits a mesh without vertices.
    empty->variables["uv"] = PrimitiveVariable(PrimitiveVariable::Vertex, new V2fVectorData());
    MeshPrimitiveEvaluator evaluator(empty);
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    EXPECT_FALSE(evaluator.closestPoint(V3f(0), result.get()));
    // Without triangles there is no uv to search, so this throws, whereas the other position
    // queries on this mesh return false.
    expectMessage<Exception>([&] { evaluator.pointAtUV(V2f(0), result.get()); },
                             "No uvs available for pointAtUV");
    EXPECT_FALSE(evaluator.intersectionPoint(V3f(0), V3f(1, 0, 0), result.get()));
    // Starts with a stale entry to show that the call empties the vector even when it finds no
    // hit.
    PrimitiveEvaluator::ResultVector results = {result};
    EXPECT_EQ(evaluator.intersectionPoints(V3f(0), V3f(1, 0, 0), results), 0);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(evaluator.surfaceArea(), 0.0f);
    EXPECT_EQ(evaluator.volume(), 0.0f);
    // The centre is a weighted mean, and with a total weight of 0 it has no finite value. Callers
    // have to expect that for an empty mesh.
    EXPECT_FALSE(std::isfinite(evaluator.centerOfGravity().x));
    EXPECT_TRUE(evaluator.uvBound().isEmpty());
}

TEST(MeshPrimitiveEvaluatorTest, ClosestPointAndBarycentricPosition)
{
    MeshPrimitiveEvaluator evaluator(triangles({0, 1, 2}, {V3f(0), V3f(4, 0, 0), V3f(0, 4, 0)}));
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    // A Constant variable needs no position, so it can be read from a result that no query has
    // filled yet.
    meshResult(result)->vec2PrimVar(PrimitiveVariable(PrimitiveVariable::Constant, new V2fData(V2f(9))));
    // The point lies in the triangle, so it is its own nearest point. Along the two sides of
    // length 4 the weights are 1 / 4 = 0.25 and 2 / 4 = 0.5, which leaves 0.25 for the first
    // corner.
    ASSERT_TRUE(evaluator.closestPoint(V3f(1, 2, 0), result.get()));
    EXPECT_EQ(result->point(), V3f(1, 2, 0));
    EXPECT_EQ(result->normal(), V3f(0, 0, 1));
    EXPECT_EQ(meshResult(result)->barycentricCoordinates(), V3f(0.25f, 0.25f, 0.5f));
    EXPECT_EQ(meshResult(result)->vertexIds(), V3i(0, 1, 2));
    EXPECT_EQ(meshResult(result)->triangleIndex(), 0u);

    ASSERT_TRUE(evaluator.barycentricPosition(0, V3f(1.0f / 3.0f), result.get()));
    EXPECT_NEAR(result->point().x, 4.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(result->point().y, 4.0f / 3.0f, 1e-6f);
    // There is only triangle 0. The failed call must leave the result alone, which the checks
    // after the next query rely on.
    EXPECT_FALSE(evaluator.barycentricPosition(1, V3f(1.0f / 3.0f), result.get()));

    // A position that is not a number: nothing found, result kept.
    EXPECT_FALSE(evaluator.closestPoint(V3f(std::numeric_limits<float>::quiet_NaN()), result.get()));
    EXPECT_NEAR(result->point().x, 4.0f / 3.0f, 1e-6f);
    // A degenerate triangle counts as its edges, here its one point.
    MeshPrimitiveEvaluator degenerate(triangles({0, 1, 2}, {V3f(1), V3f(1), V3f(1)}));
    ASSERT_TRUE(degenerate.closestPoint(V3f(2), result.get()));
    EXPECT_EQ(result->point(), V3f(1));

    // Two triangles equally near: the one reached first stays.
    MeshPrimitiveEvaluator twins(triangles({0, 1, 2, 0, 1, 2}, {V3f(0), V3f(1, 0, 0), V3f(0, 1, 0)}));
    // The triangles coincide, so their distances are equal to the last bit. Replacing the best hit
    // on "not greater" instead of "less" would report triangle 1.
    ASSERT_TRUE(twins.closestPoint(V3f(0.2f, 0.2f, 1), result.get()));
    EXPECT_EQ(meshResult(result)->triangleIndex(), 0u);
}

TEST(MeshPrimitiveEvaluatorTest, ClosestPointMatchesBruteForce)
{
    MeshPrimitivePtr mesh = randomTriangles(600, 13);
    MeshPrimitiveEvaluator evaluator(mesh);
    // Refers to data owned by the mesh, which stays alive for the whole test.
    const std::vector<V3f>& p = mesh->variableData<V3fVectorData>("P")->readable();
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    std::mt19937 random(17);
    // The range is wider than the cloud of triangles, so there are queries outside it as well as
    // among the triangles.
    std::uniform_real_distribution<float> coordinate(-0.5f, 1.5f);
    for (int q = 0; q < 300; ++q)
    {
        const V3f point(coordinate(random), coordinate(random), coordinate(random));
        float best = std::numeric_limits<float>::max();
        for (std::size_t t = 0; t < p.size(); t += 3)
        {
            V3f bary;
            best = std::min(best, triangleClosestBarycentric(p[t], p[t + 1], p[t + 2], point, bary));
        }
        ASSERT_TRUE(evaluator.closestPoint(point, result.get()));
        const unsigned t = meshResult(result)->triangleIndex();
        V3f bary;
        // Exact equality works because both sides call triangleClosestBarycentric with the corners
        // in the same order. Comparing the distance and not the triangle index lets any of several
        // equally near triangles pass.
        EXPECT_EQ(triangleClosestBarycentric(p[3 * t], p[3 * t + 1], p[3 * t + 2], point, bary), best);
        EXPECT_EQ(bary, meshResult(result)->barycentricCoordinates());
    }
}

TEST(MeshPrimitiveEvaluatorTest, SliverStripAnswersEveryVertex)
{
    // A strip of slivers 1e-4 to 1e-6 high, flat ones included, near the origin and far from it,
    // with a sound triangle 5 away: every vertex query lands on its vertex.
    for (const float height : {1e-4f, 1e-6f, 0.0f})
    {
        for (const float offset : {0.0f, 1e4f})
        {
            SCOPED_TRACE(testing::Message() << "height " << height << " offset " << offset);
            // Near 1e4 neighbouring floats are about 0.001 apart, so adding a height of 1e-4 or
            // 1e-6 changes nothing there. At that offset the slivers are completely flat whatever
            // their nominal height.
            const V3f o(offset, offset, -offset);
            std::vector<V3f> p;
            std::vector<int> ids;
            const int n = 40;
            // Even vertices run along the base at whole steps and odd ones sit half a step further
            // at the given height. For n = 40 that makes 82 vertices.
            for (int i = 0; i <= n; ++i)
            {
                p.push_back(o + V3f(float(i), 0, 0));
                p.push_back(o + V3f(float(i) + 0.5f, height, 0));
            }
            for (int i = 0; i < n; ++i)
            {
                // Two triangles per step share the edge from 2i + 1 to 2i + 2. The last one ends
                // at vertex 81, so each vertex of the strip is used.
                ids.insert(ids.end(), {2 * i, 2 * i + 2, 2 * i + 1, 2 * i + 1, 2 * i + 2, 2 * i + 3});
            }
            // Also the number of strip vertices, which bounds the query loop below and leaves out
            // the three corners added next.
            const int far = int(p.size());
            p.insert(p.end(), {o + V3f(0, 0, 5), o + V3f(n, 0, 5), o + V3f(0, 1, 5)});
            ids.insert(ids.end(), {far, far + 1, far + 2});
            MeshPrimitiveEvaluator evaluator(triangles(ids, p));
            PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
            for (int v = 0; v < far; ++v)
            {
                SCOPED_TRACE(v);
                ASSERT_TRUE(evaluator.closestPoint(p[v], result.get()));
                // The strip holds triangles 0 to 79 and the sound one is number 80. Skipping
                // slivers as useless would make the distant triangle win, and this line would
                // catch it.
                EXPECT_LT(meshResult(result)->triangleIndex(), unsigned(2 * n));
                EXPECT_EQ(result->point(), p[v]);
            }
        }
    }
}

TEST(MeshPrimitiveEvaluatorTest, FarFromTheOrigin)
{
    // A 2 x 3 x 4 box: mass properties stay right far out.
    for (const float offset : {0.0f, 1e4f, 1e5f})
    {
        SCOPED_TRACE(offset);
        const V3f o(offset, -offset, 0.5f * offset);
        std::vector<V3f> p;
        for (int i = 0; i < 8; ++i)
        {
            // The bits of i choose the corner: bit 0 for x, bit 1 for y and bit 2 for z. So p[0]
            // is the lowest corner and p[7] the highest, which the bound below uses.
            p.push_back(o + V3f(i & 1 ? 2.0f : 0.0f, i & 2 ? 3.0f : 0.0f, i & 4 ? 4.0f : 0.0f));
        }
        // Wound counter-clockwise seen from outside.
        MeshPrimitiveEvaluator box(triangles({0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                              2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5},
                                             p));
        // 2 * 3 * 4 = 24, and the faces add up to 2 * (6 + 8 + 12) = 52. Terms measured from the
        // world origin would grow with the offset and cancel, leaving few correct digits for such
        // small totals.
        EXPECT_FLOAT_EQ(box.volume(), 24.0f);
        EXPECT_FLOAT_EQ(box.surfaceArea(), 52.0f);
        const V3f expected = o + V3f(1.0f, 1.5f, 2.0f);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_FLOAT_EQ(box.centerOfGravity()[i], expected[i]);
        }

        // A query so far out that its squared distance overflows a float still lands on the box.
        PrimitiveEvaluator::ResultPtr result = box.createResult();
        // (3e19)^2 is 9e38, above the largest float of about 3.4e38. A search that keeps only
        // distances below infinity would find nothing.
        ASSERT_TRUE(box.closestPoint(V3f(3e19f, 2e19f, -1e19f), result.get()));
        const Imath::Box3f bound(p[0], p[7]);
        EXPECT_TRUE(bound.intersects(result->point()));
    }
}

TEST(MeshPrimitiveEvaluatorTest, PointAtUV)
{
    MeshPrimitivePtr mesh = grid(4);
    MeshPrimitiveEvaluator evaluator(mesh);
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    // The grid spans 4 units for uvs from 0 to 1, so the point is (0.3 * 4, 0.6 * 4) = (1.2, 2.4).
    ASSERT_TRUE(evaluator.pointAtUV(V2f(0.3f, 0.6f), result.get()));
    EXPECT_NEAR(result->point().x, 1.2f, 1e-5f);
    EXPECT_NEAR(result->point().y, 2.4f, 1e-5f);
    // Equality is wanted here: the result reports the uv that was asked for.
    EXPECT_EQ(result->uv(), V2f(0.3f, 0.6f));
    EXPECT_FALSE(evaluator.pointAtUV(V2f(1.5f, 0.5f), result.get()));
    EXPECT_EQ(evaluator.uvBound(), Box2f(V2f(0), V2f(1)));
    ASSERT_TRUE(evaluator.uvBoundTree());

    // On the diagonal shared by a square's two triangles: one of them, with the right point.
    ASSERT_TRUE(evaluator.pointAtUV(V2f(0.125f, 0.125f), result.get()));
    // The first square owns triangles 0 and 1, and its diagonal belongs to both, so either is
    // right.
    EXPECT_LT(meshResult(result)->triangleIndex(), 2u);
    EXPECT_NEAR(result->point().x, 0.5f, 1e-6f);

    // Every uv of the grid finds a triangle whose point matches.
    for (float u = 0.0f; u <= 1.0f; u += 0.0625f)
    {
        for (float v = 0.0f; v <= 1.0f; v += 0.0625f)
        {
            ASSERT_TRUE(evaluator.pointAtUV(V2f(u, v), result.get())) << u << " " << v;
            EXPECT_NEAR(result->point().x, 4 * u, 1e-5f);
            EXPECT_NEAR(result->point().y, 4 * v, 1e-5f);
        }
    }

    // A triangle of zero uv area is never the answer, not even as a hit that is not a number.
    MeshPrimitivePtr flat = triangles({0, 1, 2, 0, 2, 3}, {V3f(0), V3f(1, 0, 0), V3f(1, 1, 0), V3f(0, 1, 0)});
    // In uv space the first triangle collapses to the line from (0, 0) to (2, 0). The second is a
    // real triangle that crosses this line between u = 0.5 and u = 1.5.
    flat->variables["uv"] = PrimitiveVariable(
        PrimitiveVariable::FaceVarying,
        new V2fVectorData({V2f(0), V2f(1, 0), V2f(2, 0), V2f(0, -1), V2f(2, -1), V2f(1, 1)}));
    MeshPrimitiveEvaluator flatEvaluator(flat);
    // (1, 0) lies on the collapsed triangle and inside the real one, so only triangle 1 can
    // answer.
    ASSERT_TRUE(flatEvaluator.pointAtUV(V2f(1, 0), result.get()));
    EXPECT_EQ(meshResult(result)->triangleIndex(), 1u);
    // (0.1, 0) touches only the collapsed triangle, so nothing is found and the point from the
    // query before stays.
    EXPECT_FALSE(flatEvaluator.pointAtUV(V2f(0.1f, 0), result.get()));
    EXPECT_FALSE(std::isnan(result->point().x));
}

TEST(MeshPrimitiveEvaluatorTest, UVFollowsTheLookupRules)
{
    // Uniform and indexed uvs are read per triangle and through the indices, never by vertex id.
    MeshPrimitivePtr mesh = triangles({0, 1, 2, 0, 2, 3}, {V3f(0), V3f(1, 0, 0), V3f(1, 1, 0), V3f(0, 1, 0)});
    // Two values for two triangles, with crossed indices: triangle 0 takes value 1, which is (7,
    // 8). Ignoring the indices would give (5, 6).
    mesh->variables["uv"] = PrimitiveVariable(PrimitiveVariable::Uniform,
                                              new V2fVectorData({V2f(5, 6), V2f(7, 8)}), ints({1, 0}));
    MeshPrimitiveEvaluator evaluator(mesh);
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    // Below the diagonal y = x, hence in triangle 0.
    ASSERT_TRUE(evaluator.closestPoint(V3f(0.9f, 0.1f, 0), result.get()));
    EXPECT_EQ(meshResult(result)->triangleIndex(), 0u);
    EXPECT_EQ(result->uv(), V2f(7, 8));
    EXPECT_EQ(evaluator.uvBound(), Box2f(V2f(5, 6), V2f(7, 8)));

    MeshPrimitivePtr constant = triangles({0, 1, 2}, {V3f(0), V3f(1, 0, 0), V3f(0, 1, 0)});
    constant->variables["uv"] = PrimitiveVariable(PrimitiveVariable::Constant, new V2fData(V2f(0.5f)));
    MeshPrimitiveEvaluator constantEvaluator(constant);
    ASSERT_TRUE(constantEvaluator.closestPoint(V3f(0.1f, 0.1f, 0), result.get()));
    EXPECT_EQ(result->uv(), V2f(0.5f));
    // With one uv for the whole mesh each triangle has zero uv area. uv() can still report the
    // value, but searching by uv finds nothing.
    EXPECT_FALSE(constantEvaluator.pointAtUV(V2f(0.5f), result.get()));
}

TEST(MeshPrimitiveEvaluatorTest, Measures)
{
    MeshPrimitiveEvaluator outwards(unitCube());
    EXPECT_FLOAT_EQ(outwards.surfaceArea(), 6.0f);
    EXPECT_FLOAT_EQ(outwards.volume(), 1.0f);
    EXPECT_EQ(outwards.centerOfGravity(), V3f(0.5f));
    MeshPrimitiveEvaluator inwards(unitCube(true));
    // The sign of the volume follows the winding. The centre does not change, because numerator
    // and volume flip together and the sign cancels.
    EXPECT_FLOAT_EQ(inwards.volume(), -1.0f);
    EXPECT_EQ(inwards.centerOfGravity(), V3f(0.5f));

    // A closed sphere mesh: close to the analytic values.
    MeshPrimitivePtr sphere = randomTriangles(0, 0);
    {
        const int n = 64;
        std::vector<V3f> p;
        std::vector<int> ids;
        for (int i = 0; i <= n; ++i)
        {
            for (int j = 0; j < n; ++j)
            {
                // phi runs from pole to pole and theta around the axis. The sphere is moved by 3
                // in x, so that a centre left at the origin would be noticed.
                const float phi = float(M_PI) * i / n, theta = 2.0f * float(M_PI) * j / n;
                p.emplace_back(std::sin(phi) * std::cos(theta) + 3, std::sin(phi) * std::sin(theta),
                               std::cos(phi));
            }
        }
        for (int i = 0; i < n; ++i)
        {
            for (int j = 0; j < n; ++j)
            {
                // Corners of one patch, where b and d wrap with the modulo so that the last column
                // joins the first. At the poles a whole ring falls on practically one point,
                // leaving triangles of almost no area that must not upset the sums.
                const int a = i * n + j, b = i * n + (j + 1) % n, c = (i + 1) * n + j,
                          d = (i + 1) * n + (j + 1) % n;
                ids.insert(ids.end(), {a, c, d, a, d, b});
            }
        }
        sphere = triangles(ids, p);
    }
    MeshPrimitiveEvaluator sphereEvaluator(sphere);
    // The corners lie on the sphere, so the flat triangles measure slightly less than the true
    // surface. The tolerance covers that gap.
    EXPECT_NEAR(sphereEvaluator.surfaceArea(), 4.0f * float(M_PI), 0.02f);
    // The absolute value makes this check independent of the winding.
    EXPECT_NEAR(std::abs(sphereEvaluator.volume()), 4.0f / 3.0f * float(M_PI), 0.02f);
    EXPECT_NEAR(sphereEvaluator.centerOfGravity().x, 3.0f, 1e-3f);
}

TEST(MeshPrimitiveEvaluatorTest, SignedDistance)
{
    MeshPrimitiveEvaluator cube(unitCube());
    PrimitiveEvaluator::ResultPtr result = cube.createResult();
    float distance = 0.0f;
    struct Case
    {
        V3f p;
        float distance;
    };
    // Distances are positive outside and negative inside. Beyond an edge the offset is 0.5 on two
    // axes, giving sqrt(0.5), and beyond a corner on three, giving sqrt(0.75). The nearest point
    // then belongs to several faces, so no single face normal can be relied on for the sign.
    const Case cases[] = {
        {V3f(0.5f, 0.5f, 1.25f), 0.25f},             // beyond a face
        {V3f(0.5f, 0.4f, 0.5f), -0.4f},              // inside
        {V3f(1.5f, -0.5f, 0.5f), std::sqrt(0.5f)},   // beyond an edge: the edge normal
        {V3f(1.5f, -0.5f, -0.5f), std::sqrt(0.75f)}, // beyond a corner: the vertex normal
        {V3f(-0.25f, 0.5f, 0.5f), 0.25f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.p);
        ASSERT_TRUE(cube.signedDistance(c.p, distance, result.get()));
        EXPECT_NEAR(distance, c.distance, 1e-6f);
    }
    // On the surface the distance is a negative zero. It equals 0 in comparisons, but its sign bit
    // groups it with the inside.
    ASSERT_TRUE(cube.signedDistance(V3f(0.5f, 0.25f, 1), distance, result.get()));
    EXPECT_EQ(distance, 0.0f);
    EXPECT_TRUE(std::signbit(distance));

    expectMessage<Exception>(
        []
        {
            // Each edge of a lone triangle has just one face, so inside and outside are undefined.
            // The temporary result lives until the end of the full call, so passing its raw
            // pointer is fine.
            MeshPrimitiveEvaluator single(triangles({0, 1, 2}, {V3f(0), V3f(1, 0, 0), V3f(0, 1, 0)}));
            float d;
            single.signedDistance(V3f(0), d, single.createResult().get());
        },
        "Mesh given to MeshPrimitiveImplicitSurfaceFunction is not closed");
    expectMessage<Exception>(
        []
        {
            // The three triangles share the edge from 0 to 1, and an edge may border two faces at
            // most.
            MeshPrimitiveEvaluator fan(
                triangles({0, 1, 2, 0, 1, 3, 0, 1, 4},
                          {V3f(0), V3f(1, 0, 0), V3f(0, 1, 0), V3f(0, 0, 1), V3f(0, -1, 0)}));
            float d;
            fan.signedDistance(V3f(0), d, fan.createResult().get());
        },
        "Non-manifold mesh given to MeshPrimitiveImplicitSurfaceFunction");
}

TEST(MeshPrimitiveEvaluatorTest, Lookups)
{
    MeshPrimitivePtr mesh = triangles({0, 1, 2, 2, 1, 3}, {V3f(0), V3f(1, 0, 0), V3f(0, 1, 0), V3f(1, 1, 0)});
    MeshPrimitiveEvaluator evaluator(mesh);
    PrimitiveEvaluator::ResultPtr result = evaluator.createResult();
    // Triangle 0 has vertices 0, 1 and 2, so the values 0, 1 and 2 give 0.3 * 1 + 0.5 * 2 = 1.3.
    // The lookups below depend on these weights.
    ASSERT_TRUE(evaluator.barycentricPosition(0, V3f(0.2f, 0.3f, 0.5f), result.get()));
    using I = PrimitiveVariable::Interpolation;
    const auto var = [](I i, DataPtr d, IntVectorDataPtr indices = nullptr)
    { return PrimitiveVariable(i, d, indices); };

    EXPECT_EQ(result->floatPrimVar(var(PrimitiveVariable::Constant, new FloatData(2))), 2.0f);
    // A Constant variable held in an array uses its first element.
    EXPECT_EQ(result->floatPrimVar(var(PrimitiveVariable::Constant, floats({4, 5}))), 4.0f);
    EXPECT_EQ(result->floatPrimVar(var(PrimitiveVariable::Uniform, floats({7, 8}))), 7.0f);
    EXPECT_FLOAT_EQ(result->floatPrimVar(var(PrimitiveVariable::Vertex, floats({0, 1, 2, 3}))), 1.3f);
    EXPECT_FLOAT_EQ(result->floatPrimVar(var(PrimitiveVariable::Varying, floats({0, 1, 2, 3}))), 1.3f);
    EXPECT_EQ(result->intPrimVar(var(PrimitiveVariable::Vertex, ints({0, 1, 2, 3}))), 1);
    // FaceVarying reads face-vertices 3t .. 3t + 2, not vertex ids.
    EXPECT_FLOAT_EQ(result->floatPrimVar(var(PrimitiveVariable::FaceVarying, floats({10, 0, 0, 5, 5, 5}))),
                    2.0f);
    // For a mesh an Invalid interpolation yields zero and does not throw.
    EXPECT_EQ(result->vectorPrimVar(var(PrimitiveVariable::Invalid, new V3fVectorData({V3f(1)}))), V3f(0));
    EXPECT_EQ(result->stringPrimVar(var(PrimitiveVariable::Uniform, new StringVectorData({"a", "b"}))), "a");
    // A single string is returned whatever the interpolation says, since there is nothing to
    // blend.
    EXPECT_EQ(result->stringPrimVar(var(PrimitiveVariable::Vertex, new StringData("s"))), "s");
    EXPECT_EQ(result->halfPrimVar(
                  var(PrimitiveVariable::Vertex, new HalfVectorData({half(0), half(1), half(2), half(3)}))),
              half(1.3f));
    const Color3f colour = result->colorPrimVar(var(
        PrimitiveVariable::Vertex, new Color3fVectorData({Color3f(0), Color3f(1), Color3f(2), Color3f(3)})));
    EXPECT_FLOAT_EQ(colour.x, 1.3f);

    ASSERT_TRUE(evaluator.barycentricPosition(0, V3f(0.5f, 0.25f, 0.25f), result.get()));
    // The value is 0.25 * -3 = -0.75, and 0 shows that the fraction is cut off towards zero, not
    // rounded down to -1.
    EXPECT_EQ(result->intPrimVar(var(PrimitiveVariable::Vertex, ints({0, 0, -3, 0}))), 0);
    ASSERT_TRUE(evaluator.barycentricPosition(1, V3f(1, 0, 0), result.get()));
    // An indexed Uniform variable reads through its indices.
    EXPECT_EQ(result->floatPrimVar(var(PrimitiveVariable::Uniform, floats({10, 20}), ints({1, 0}))), 10.0f);
    // Weights far outside the triangle saturate an int rather than overflow it.
    ASSERT_TRUE(evaluator.barycentricPosition(0, V3f(0, 0, 1e30f), result.get()));
    // 5 * 1e30 is far beyond an int, and converting such a float directly is undefined in C++. The
    // value must be clamped first.
    EXPECT_EQ(result->intPrimVar(var(PrimitiveVariable::Vertex, ints({0, 0, 5, 0}))),
              std::numeric_limits<int>::max());

    // Triangle 1 uses vertices 2, 1 and 3 and face corners 3 to 5. Each weight is non-zero, so the
    // checks below need a value at each corner.
    ASSERT_TRUE(evaluator.barycentricPosition(1, V3f(0.2f, 0.3f, 0.5f), result.get()));
    expectMessage<Exception>(
        [&] {
            result->floatPrimVar(var(PrimitiveVariable::Vertex, ints({0, 1, 2, 3})));
        },
        "PrimitiveVariable does not contain FloatVectorData");
    // One V3f on its own is not accepted for Varying, which needs an array with a value per
    // vertex.
    expectMessage<Exception>([&]
                             { result->vectorPrimVar(var(PrimitiveVariable::Varying, new V3fData(V3f(1)))); },
                             "PrimitiveVariable does not contain V3fVectorData");
    expectMessage<InvalidArgumentException>(
        [&] { result->stringPrimVar(var(PrimitiveVariable::Vertex, floats({1}))); },
        "Could not retrieve primvar data for MeshPrimitiveEvaluator");
    // The type is right, but an empty array has no string to return.
    expectMessage<InvalidArgumentException>(
        [&] { result->stringPrimVar(var(PrimitiveVariable::Vertex, new StringVectorData())); },
        "Could not retrieve primvar data for MeshPrimitiveEvaluator");
    // Variables that do not fit the mesh are refused, not read outside their data.
    const PrimitiveVariable misfits[] = {
        var(PrimitiveVariable::Vertex, floats({0, 1, 2})),
        var(PrimitiveVariable::Uniform, floats({0})),
        var(PrimitiveVariable::FaceVarying, floats({0, 1, 2, 3, 4})),
        var(PrimitiveVariable::Vertex, floats({0, 1}), ints({0, 1, 0})),
        var(PrimitiveVariable::Vertex, floats({0, 1}), ints({0, 1, 2, 5})),
        var(PrimitiveVariable::Constant, floats({})),
    };
    // Against triangle 1 these lack, in order, a value for vertex 3, for the second triangle and
    // for face corner 5, then an index for vertex 3, a target for the indices beyond 1, and any
    // value at all.
    for (const PrimitiveVariable& v : misfits)
    {
        expectMessage<InvalidArgumentException>(
            [&] { result->floatPrimVar(v); },
            "MeshPrimitiveEvaluator::Result : PrimitiveVariable has no value at the result's position");
    }
    // The expected text is the full signature of the function that throws, so renaming it or
    // moving it to another namespace changes the message.
    expectMessage<NotImplementedException>(
        [&] { result->uTangent(); },
        "virtual Imath_2_4::V3f ZedraScene::MeshPrimitiveEvaluator::Result::uTangent() const");
    expectMessage<NotImplementedException>(
        [&] { result->vTangent(); },
        "virtual Imath_2_4::V3f ZedraScene::MeshPrimitiveEvaluator::Result::vTangent() const");
}

TEST(MeshPrimitiveEvaluatorTest, ConcurrentFirstUses)
{
    // No query runs before the threads start, so whatever the evaluator computes on first use is
    // computed while eight threads ask for it.
    MeshPrimitiveEvaluatorPtr evaluator = new MeshPrimitiveEvaluator(unitCube());
    std::vector<std::thread> threads;
    // One counter per thread, read only after the joins, so the threads need no lock between them.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                PrimitiveEvaluator::ResultPtr result = evaluator->createResult();
                for (int i = 0; i < 200; ++i)
                {
                    float distance;
                    // Climbs from the centre of the top face at z = 1 up to z = 2.99, so the
                    // distance is i / 100. The centre lies on the diagonal shared by the two top
                    // triangles, where a ray must not slip between them.
                    const V3f p(0.5f, 0.5f, 1.0f + float(i) / 100);
                    // The order matters: intersectionPoint overwrites the result that
                    // signedDistance filled, and the point is compared last. For i = 0 the ray
                    // starts on the face itself and must still hit it.
                    if (!evaluator->signedDistance(p, distance, result.get()) ||
                        std::abs(distance - float(i) / 100) > 1e-6f || evaluator->surfaceArea() != 6.0f ||
                        std::abs(evaluator->volume() - 1.0f) > 1e-6f ||
                        !evaluator->intersectionPoint(p, V3f(0, 0, -1), result.get()) ||
                        result->point().z != 1.0f)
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
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

} // namespace
