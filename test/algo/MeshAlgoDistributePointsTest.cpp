#include "ZedraScene/MeshAlgo.h"

#include "../../tools/generators/PointDistributionQuality.h"
#include "support/CancellationTestSupport.h"
#include "support/SceneTestSupport.h"

#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_group.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;
using Imath::V2f;
using Imath::V3f;
using ZedraSceneTest::expectMessage;
using ZedraSceneTest::floats;
using ZedraSceneTest::ints;

namespace
{

const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

// The plane z = 0.75 x has 1.25 units of surface per unit of its xy projection.
const float slope = 0.75f;
const float areaFactor = 1.25f;

/// A grid of n x n quads over [0, side]^2 lifted onto the plane z = 0.75 x, with a Vertex "uv" of
/// a tenth of the x and y: a unit of uv area holds 125 units of surface. Cells then take many
/// points each, so that cutting the count of each cell down to a whole number loses little.
MeshPrimitivePtr tiltedPlane(int n, float side)
{
    std::vector<int> sizes(static_cast<size_t>(n) * n, 4);
    std::vector<int> ids;
    for (int y = 0; y < n; ++y)
    {
        for (int x = 0; x < n; ++x)
        {
            const int v = y * (n + 1) + x;
            ids.insert(ids.end(), {v, v + 1, v + n + 2, v + n + 1});
        }
    }
    std::vector<V3f> p;
    std::vector<V2f> uv;
    for (int y = 0; y <= n; ++y)
    {
        for (int x = 0; x <= n; ++x)
        {
            const float px = side * float(x) / float(n), py = side * float(y) / float(n);
            p.emplace_back(px, py, slope * px);
            uv.emplace_back(0.1f * px, 0.1f * py);
        }
    }
    MeshPrimitivePtr mesh = new MeshPrimitive(ints(sizes), ints(ids), "linear", new V3fVectorData(p));
    mesh->variables["uv"] = PrimitiveVariable(PrimitiveVariable::Vertex, new V2fVectorData(uv));
    return mesh;
}

/// The mesh with its Vertex "uv" turned into FaceVarying values, indexed or not.
MeshPrimitivePtr withFaceVaryingUVs(const MeshPrimitive* mesh, bool indexed)
{
    MeshPrimitivePtr result = mesh->copy();
    const PrimitiveVariable& uv = mesh->variables.find("uv")->second;
    if (indexed)
    {
        result->variables["uv"] =
            PrimitiveVariable(PrimitiveVariable::FaceVarying, uv.data, ints(mesh->vertexIds()->readable()));
    }
    else
    {
        const std::vector<V2f>& values = static_cast<const V2fVectorData*>(uv.data.get())->readable();
        std::vector<V2f> expanded;
        for (int id : mesh->vertexIds()->readable())
        {
            expanded.push_back(values[id]);
        }
        result->variables["uv"] =
            PrimitiveVariable(PrimitiveVariable::FaceVarying, new V2fVectorData(expanded));
    }
    return result;
}

std::vector<V3f> distribute(const MeshPrimitive* mesh, float density, const V2f& offset = V2f(0.0f),
                            const std::string& mask = "density", const std::string& position = "P",
                            const Canceller* canceller = nullptr)
{
    PointsPrimitivePtr points =
        MeshAlgo::distributePoints(mesh, density, offset, mask, "uv", position, canceller);
    EXPECT_EQ(points->variables.size(), 1u);
    const V3fVectorData* p = points->variableData<V3fVectorData>("P", PrimitiveVariable::Vertex);
    EXPECT_TRUE(p);
    EXPECT_EQ(p->getInterpretation(), GeometricData::Point);
    EXPECT_EQ(points->getNumPoints(), p->readable().size());
    return p->readable();
}

/// How many points of `a` have a point of `b` within `tolerance`.
size_t matchingPoints(const std::vector<V3f>& a, const std::vector<V3f>& b, float tolerance)
{
    size_t matches = 0;
    for (const V3f& p : a)
    {
        matches +=
            std::any_of(b.begin(), b.end(), [&](const V3f& q) { return (p - q).length() <= tolerance; });
    }
    return matches;
}

void expectNear(size_t count, double expected, double tolerance)
{
    EXPECT_NEAR(double(count), expected, tolerance * expected) << "expected about " << expected;
}

} // namespace

TEST(MeshAlgoDistributePointsTest, CountsFollowTheSurfaceAreaAndPointsLieOnIt)
{
    // About 20000 points at every density, each lying on the plane inside the grid.
    for (float density : {1.0f, 10.0f, 100.0f, 1000.0f, 10000.0f})
    {
        SCOPED_TRACE(density);
        const float side = std::sqrt(20000.0f / (areaFactor * density));
        MeshPrimitivePtr plane = tiltedPlane(4, side);
        const std::vector<V3f> points = distribute(plane.get(), density);
        expectNear(points.size(), double(areaFactor) * side * side * density, 0.05);
        for (const V3f& p : points)
        {
            ASSERT_TRUE(p.x >= 0.0f && p.x <= side && p.y >= 0.0f && p.y <= side) << p;
            ASSERT_NEAR(p.z, slope * p.x, 1e-4f * std::max(1.0f, side)) << p;
        }
    }
}

TEST(MeshAlgoDistributePointsTest, NearestNeighboursStayApartWhereTheTilesRecurse)
{
    // Flat grids with uv = P at 2048 points per cell: the tiles' points, their sub-tiles' and their
    // sub-sub-tiles'. Nearest neighbours are measured in units of 1 / sqrt(density), everywhere and
    // near the edges of cells and sub-tiles, where the pattern of one tile meets another's. The
    // finer grids put face edges on simple fractions of a cell, where a point on an edge would be
    // taken by both faces.
    for (const auto& [cells, quads] : {std::pair{3, 6}, std::pair{2, 10}, std::pair{2, 160}})
    {
        SCOPED_TRACE(quads);
        const float side = float(cells);
        MeshPrimitivePtr grid =
            MeshPrimitive::createPlane(Imath::Box2f(V2f(0.0f), V2f(side)), Imath::V2i(quads, quads));
        std::vector<V2f> uv;
        for (const V3f& p : grid->variableData<V3fVectorData>("P")->readable())
        {
            uv.emplace_back(p.x, p.y);
        }
        grid->variables["uv"] = PrimitiveVariable(PrimitiveVariable::Vertex, new V2fVectorData(uv));
        const float density = 2048.0f;
        std::vector<V2f> points;
        for (const V3f& p : distribute(grid.get(), density))
        {
            points.emplace_back(p.x, p.y);
        }
        expectNear(points.size(), side * side * density, 0.01);

        const Imath::Box2f bound(V2f(0.0f), V2f(side));
        const PointDistributionQuality::Spacing spacing =
            PointDistributionQuality::spacing(points, bound, density);
        for (const auto& [name, summary] :
             {std::pair{"all", spacing.all}, std::pair{"near cell edges", spacing.nearCellEdges},
              std::pair{"near sub-tile edges", spacing.nearSubTileEdges}})
        {
            SCOPED_TRACE(name);
            EXPECT_GT(summary.count, 100u);
            EXPECT_GE(summary.percentile1, 0.5);
            EXPECT_GE(summary.minimum, 0.25);
        }
    }
}

TEST(MeshAlgoDistributePointsTest, EveryKindOfUvSetGivesTheSamePoints)
{
    MeshPrimitivePtr plane = tiltedPlane(3, 10.0f);
    const std::vector<V3f> expected = distribute(plane.get(), 20.0f);
    EXPECT_FALSE(expected.empty());
    MeshPrimitivePtr faceVarying = withFaceVaryingUVs(plane.get(), false);
    EXPECT_EQ(distribute(faceVarying.get(), 20.0f), expected);
    MeshPrimitivePtr indexed = withFaceVaryingUVs(plane.get(), true);
    EXPECT_EQ(distribute(indexed.get(), 20.0f), expected);

    // Quads or the same triangles given directly: the triangulation is the fan of each quad.
    MeshPrimitivePtr triangles = MeshAlgo::triangulate(plane.get());
    EXPECT_EQ(distribute(triangles.get(), 20.0f), expected);
}

TEST(MeshAlgoDistributePointsTest, SameOutputOnAnyNumberOfThreadsAndInFaceOrder)
{
    MeshPrimitivePtr plane = tiltedPlane(24, 12.0f);
    std::vector<V3f> single;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        single = distribute(plane.get(), 50.0f);
    }
    ASSERT_GT(single.size(), 5000u);
    for (size_t threads : {size_t(2), size_t(0)})
    {
        SCOPED_TRACE(threads);
        const size_t limit = threads ? threads : std::max(2u, std::thread::hardware_concurrency());
        tbb::global_control control(tbb::global_control::max_allowed_parallelism, limit);
        for (int run = 0; run < 3; ++run)
        {
            EXPECT_EQ(distribute(plane.get(), 50.0f), single);
        }
    }

    // Face by face: the points of the first half of the faces come first.
    std::vector<int> laterRows(24 * 24, 0);
    std::fill(laterRows.begin() + 24 * 12, laterRows.end(), 1);
    MeshPrimitivePtr firstRows =
        MeshAlgo::deleteFaces(plane.get(), PrimitiveVariable(PrimitiveVariable::Uniform, ints(laterRows)));
    const std::vector<V3f> firstPoints = distribute(firstRows.get(), 50.0f);
    ASSERT_LT(firstPoints.size(), single.size());
    EXPECT_TRUE(std::equal(firstPoints.begin(), firstPoints.end(), single.begin()));
}

TEST(MeshAlgoDistributePointsTest, DensityMasks)
{
    MeshPrimitivePtr plane = tiltedPlane(4, 40.0f);
    const float density = 2.0f;
    const std::vector<V3f> all = distribute(plane.get(), density);
    expectNear(all.size(), areaFactor * 1600.0f * density, 0.05);

    const auto withMask = [&](const std::string& name, const PrimitiveVariable& mask)
    {
        MeshPrimitivePtr masked = plane->copy();
        masked->variables[name] = mask;
        return distribute(masked.get(), density, V2f(0.0f), name);
    };
    const PrimitiveVariable one(PrimitiveVariable::Constant, new FloatData(1.0f));
    const PrimitiveVariable zero(PrimitiveVariable::Constant, new FloatData(0.0f));
    EXPECT_EQ(withMask("density", one), all);
    EXPECT_EQ(withMask("density",
                       PrimitiveVariable(PrimitiveVariable::Vertex, floats(std::vector<float>(25, 1.0f)))),
              all);

    // A mask of 0 keeps the candidates of threshold 0: the first point of each cell's tile,
    // wherever it falls on a face. The uvs cover 4 x 4 cells.
    const std::vector<V3f> none = withMask("density", zero);
    EXPECT_GT(none.size(), 0u);
    EXPECT_LE(none.size(), 16u);
    EXPECT_EQ(matchingPoints(none, all, 0.0f), none.size());

    // A mask of a half keeps about half of them, all of them among the full set. Each level of
    // the tiles emits a whole number of points, so the thresholds are not quite even.
    const std::vector<V3f> half = withMask(
        "density", PrimitiveVariable(PrimitiveVariable::Uniform, floats(std::vector<float>(16, 0.5f))));
    expectNear(half.size(), all.size() / 2.0, 0.1);
    EXPECT_EQ(matchingPoints(half, all, 0.0f), half.size());

    // The areas are not kept in variables of the working mesh, so masks of their names stay the
    // caller's own.
    EXPECT_EQ(withMask("faceArea", zero), none);
    EXPECT_EQ(withMask("textureArea", zero), none);

    // Masks that are not float data fail at the first candidate.
    expectMessage([&]
                  { withMask("density", PrimitiveVariable(PrimitiveVariable::Constant, new IntData(1))); },
                  "PrimitiveVariable does not contain FloatVectorData");
    expectMessage(
        [&] {
            withMask("density", PrimitiveVariable(PrimitiveVariable::Uniform, ints(std::vector<int>(16, 1))));
        },
        "PrimitiveVariable does not contain FloatVectorData");
}

TEST(MeshAlgoDistributePointsTest, Offsets)
{
    MeshPrimitivePtr plane = tiltedPlane(4, 40.0f);
    const float density = 2.0f;
    const std::vector<V3f> base = distribute(plane.get(), density);

    // The tile lattice repeats every 256 cells: the same points, up to the rounding of uvs that
    // are larger by 256.
    for (const V2f& offset : {V2f(256.0f, 0.0f), V2f(0.0f, 256.0f)})
    {
        SCOPED_TRACE(offset);
        const std::vector<V3f> shifted = distribute(plane.get(), density, offset);
        EXPECT_NEAR(double(shifted.size()), double(base.size()), 3.0);
        EXPECT_GE(matchingPoints(shifted, base, 1e-3f), shifted.size() - 3);
    }

    // Half a cell along x: another set of the same density.
    const std::vector<V3f> moved = distribute(plane.get(), density, V2f(0.5f, 0.0f));
    expectNear(moved.size(), double(base.size()), 0.05);
    EXPECT_LT(matchingPoints(moved, base, 1e-4f), base.size() / 4);
}

TEST(MeshAlgoDistributePointsTest, NoPoints)
{
    MeshPrimitivePtr plane = tiltedPlane(2, 20.0f);
    EXPECT_TRUE(distribute(plane.get(), 0.0f).empty());

    MeshPrimitivePtr noFaces = new MeshPrimitive(ints({}), ints({}), "linear", new V3fVectorData());
    noFaces->variables["uv"] = PrimitiveVariable(PrimitiveVariable::Vertex, new V2fVectorData());
    EXPECT_TRUE(distribute(noFaces.get(), 100.0f).empty());

    // Faces whose uvs have no area, are not numbers or lie beyond the cells get no points, and
    // leave the points of the other faces as they were.
    MeshPrimitivePtr good = new MeshPrimitive(ints({3}), ints({0, 1, 2}), "linear",
                                              new V3fVectorData({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}));
    good->variables["uv"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, new V2fVectorData({{0, 0}, {1, 0}, {0, 1}}));
    const std::vector<V3f> expected = distribute(good.get(), 50.0f);
    ASSERT_FALSE(expected.empty());
    const std::vector<std::vector<V2f>> badUVs = {
        {{0, 0}, {1, 1}, {2, 2}},          {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}},
        {{0, 0}, {notANumber, 0}, {0, 1}}, {{0, 0}, {infinity, 0}, {0, 1}},
        {{0, 0}, {1, 0}, {0, -3e9f}},
    };
    for (const std::vector<V2f>& bad : badUVs)
    {
        SCOPED_TRACE(bad[1]);
        MeshPrimitivePtr mesh = new MeshPrimitive(
            ints({3, 3}), ints({0, 1, 2, 3, 4, 5}), "linear",
            new V3fVectorData({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 1}, {4, 0, 1}, {0, 4, 1}}));
        std::vector<V2f> uvs = {{0, 0}, {1, 0}, {0, 1}};
        uvs.insert(uvs.end(), bad.begin(), bad.end());
        mesh->variables["uv"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, new V2fVectorData(uvs));
        EXPECT_EQ(distribute(mesh.get(), 50.0f), expected);
    }
}

TEST(MeshAlgoDistributePointsTest, AreasFollowThePositionGivenWhilePointsLieOnP)
{
    MeshPrimitivePtr plane = tiltedPlane(4, 8.0f);
    std::vector<V3f> rest = plane->variableData<V3fVectorData>("P")->readable();
    for (V3f& p : rest)
    {
        p *= 2.0f;
    }
    plane->variables["Pref"] = PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData(rest));
    const float density = 10.0f;
    const std::vector<V3f> points = distribute(plane.get(), density, V2f(0.0f), "density", "Pref");
    expectNear(points.size(), 4.0 * areaFactor * 64.0 * density, 0.05);
    for (const V3f& p : points)
    {
        ASSERT_TRUE(p.x >= 0.0f && p.x <= 8.0f && p.y >= 0.0f && p.y <= 8.0f) << p;
    }
}

TEST(MeshAlgoDistributePointsTest, Errors)
{
    MeshPrimitivePtr plane = tiltedPlane(2, 4.0f);
    const std::string context = "MeshAlgo::distributePoints : ";
    const auto call = [](const MeshPrimitive* mesh, float density, const std::string& uvSet = "uv",
                         const std::string& position = "P")
    { return [=] { MeshAlgo::distributePoints(mesh, density, V2f(0.0f), "density", uvSet, position); }; };

    expectMessage<InvalidArgumentException>(call(plane.get(), -1.0f),
                                            context + "The density of the distribution cannot be negative.");
    for (float density : {notANumber, infinity})
    {
        expectMessage<InvalidArgumentException>(call(plane.get(), density),
                                                context + "The density of the distribution must be finite.");
    }
    expectMessage<InvalidArgumentException>(call(nullptr, 1.0f), context + "The input mesh is not valid");
    expectMessage<InvalidArgumentException>(call(plane.get(), 1.0f, "uv", "Pref"),
                                            context +
                                                "MeshPrimitive has no suitable \"Pref\" primitive variable.");
    plane->variables["P2"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new V2fVectorData(std::vector<V2f>(9)));
    expectMessage<InvalidArgumentException>(call(plane.get(), 1.0f, "uv", "P2"),
                                            context +
                                                "MeshPrimitive has no suitable \"P2\" primitive variable.");
    expectMessage<InvalidArgumentException>(
        call(plane.get(), 1.0f, "st"),
        context + "MeshPrimitive has no uv primitive variable named \"st\" of type FaceVarying or Vertex.");

    // A uv set of another interpolation or type fails where the texture areas are measured.
    plane->variables["uniformUV"] =
        PrimitiveVariable(PrimitiveVariable::Uniform, new V2fVectorData(std::vector<V2f>(4, V2f(0.0f))));
    plane->variables["doubleUV"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new V2dVectorData(std::vector<Imath::V2d>(9)));
    for (const char* name : {"uniformUV", "doubleUV"})
    {
        expectMessage<InvalidArgumentException>(
            call(plane.get(), 1.0f, name),
            std::string("MeshAlgo::calculateFaceTextureArea : MeshPrimitive has no suitable \"") + name +
                "\" primitive variable.");
    }

    // A position that is not Vertex data fails where the surface areas are measured.
    plane->variables["uniformP"] =
        PrimitiveVariable(PrimitiveVariable::Uniform, new V3fVectorData(std::vector<V3f>(4, V3f(0.0f))));
    expectMessage<InvalidArgumentException>(
        call(plane.get(), 1.0f, "uv", "uniformP"),
        "MeshAlgo::calculateFaceArea : MeshPrimitive has no \"uniformP\" primitive variable.");

    // Without faces the uv set must still exist.
    MeshPrimitivePtr noFaces = new MeshPrimitive(ints({}), ints({}), "linear", new V3fVectorData());
    expectMessage<InvalidArgumentException>(
        call(noFaces.get(), 1.0f),
        context + "MeshPrimitive has no uv primitive variable named \"uv\" of type FaceVarying or Vertex.");
}

TEST(MeshAlgoDistributePointsTest, Cancellation)
{
    MeshPrimitivePtr plane = tiltedPlane(16, 16.0f);
    Canceller cancelled;
    cancelled.cancel();
    EXPECT_THROW(distribute(plane.get(), 10.0f, V2f(0.0f), "density", "P", &cancelled), Cancelled);

    // Cancelled from another thread while the faces are worked on: either the whole result or
    // the cancellation, never part of the points.
    const std::vector<V3f> expected = distribute(plane.get(), 400.0f);
    ZedraSceneTest::runWhileCancelling(
        [&](const Canceller* canceller)
        { EXPECT_EQ(distribute(plane.get(), 400.0f, V2f(0.0f), "density", "P", canceller), expected); },
        3, std::chrono::milliseconds(5));

    // A cancelled enclosing task group ends the work with a cancellation, not a partial result.
    EXPECT_TRUE(ZedraSceneTest::throwsCancelledInCancelledGroup([&] { distribute(plane.get(), 400.0f); }));
}
