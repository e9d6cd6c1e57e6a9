#include "Zedra/PointDistribution.h"

#include "../../tools/generators/PointDistributionQuality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <set>
#include <tuple>

using namespace Zedra;
using Imath::Box2f;
using Imath::V2f;

namespace
{

const PointDistribution& tileSet()
{
    return PointDistribution::defaultInstance();
}

TEST(PointDistributionTest, DefaultSetHasEveryColourCombinationInParityOrder)
{
    const auto& tiles = tileSet().tiles();
    ASSERT_EQ(tiles.size(), 16u);
    EXPECT_EQ(tileSet().subdivisions(), 4u);
    std::set<std::tuple<int, int, int, int>> combinations;
    for (std::size_t t = 0; t < tiles.size(); ++t)
    {
        const auto& tile = tiles[t];
        combinations.insert({tile.north, tile.east, tile.south, tile.west});
        // The lattice colouring only makes cells whose south is north ^ east ^ west, and the
        // look-up takes the first match ignoring south: those tiles must come first.
        const bool parity = tile.south == (tile.north ^ tile.east ^ tile.west);
        EXPECT_EQ(parity, t < 8) << "tile " << t;
        EXPECT_EQ(tile.points.size(), 8u);
        EXPECT_EQ(tile.subPoints.size(), 15u * 8u);
        EXPECT_EQ(tile.subTiles.size(), 16u);
        for (const auto* points : {&tile.points, &tile.subPoints})
        {
            for (const V2f& p : *points)
            {
                EXPECT_TRUE(p.x >= 0 && p.x < 1 && p.y >= 0 && p.y < 1) << p;
            }
        }
    }
    EXPECT_EQ(combinations.size(), 16u);
}

TEST(PointDistributionTest, SubTilesMeetSeamlesslyInsideAndAcrossTiles)
{
    const auto& tiles = tileSet().tiles();
    const unsigned s = tileSet().subdivisions();
    // The colours along each edge of a tile depend only on that edge's colour.
    std::vector<int> alongEast[2], alongNorth[2];
    for (const auto& tile : tiles)
    {
        const auto sub = [&](unsigned row, unsigned column) { return tile.subTiles[row * s + column]; };
        for (unsigned row = 0; row < s; ++row)
        {
            for (unsigned column = 0; column < s; ++column)
            {
                ASSERT_NE(sub(row, column), nullptr);
                if (column + 1 < s)
                {
                    EXPECT_EQ(sub(row, column)->east, sub(row, column + 1)->west);
                }
                if (row + 1 < s)
                {
                    EXPECT_EQ(sub(row, column)->north, sub(row + 1, column)->south);
                }
            }
        }
        std::vector<int> east, west, north, south;
        for (unsigned i = 0; i < s; ++i)
        {
            east.push_back(sub(i, s - 1)->east);
            west.push_back(sub(i, 0)->west);
            north.push_back(sub(s - 1, i)->north);
            south.push_back(sub(0, i)->south);
        }
        for (auto [colour, sequence, table] :
             {std::tuple{tile.east, &east, alongEast}, std::tuple{tile.west, &west, alongEast},
              std::tuple{tile.north, &north, alongNorth}, std::tuple{tile.south, &south, alongNorth}})
        {
            if (table[colour].empty())
            {
                table[colour] = *sequence;
            }
            EXPECT_EQ(table[colour], *sequence);
        }
    }
}

TEST(PointDistributionTest, PermutationIsWrittenTwice)
{
    const std::vector<int>& perm = tileSet().permutation();
    ASSERT_EQ(perm.size(), 512u);
    std::vector<int> first(perm.begin(), perm.begin() + 256);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), perm.begin() + 256));
    std::sort(first.begin(), first.end());
    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ(first[i], i);
    }
    EXPECT_EQ(&PointDistribution::defaultInstance(), &tileSet());
}

TEST(PointDistributionTest, EachTileIsTheUnionOfItsSubTilesOwnPoints)
{
    // Below the top level the recursion emits a tile's points and sub-points in place of its
    // sub-tiles' own points, so they must be those, scaled into the sub-cells.
    const auto& tiles = tileSet().tiles();
    const unsigned s = tileSet().subdivisions();
    for (std::size_t t = 0; t < tiles.size(); ++t)
    {
        const auto& tile = tiles[t];
        std::vector<V2f> level(tile.points);
        level.insert(level.end(), tile.subPoints.begin(), tile.subPoints.end());
        std::vector<V2f> fromSubTiles;
        for (unsigned row = 0; row < s; ++row)
        {
            for (unsigned column = 0; column < s; ++column)
            {
                for (const V2f& p : tile.subTiles[row * s + column]->points)
                {
                    fromSubTiles.push_back((V2f(float(column), float(row)) + p) / float(s));
                }
            }
        }
        ASSERT_EQ(level.size(), fromSubTiles.size()) << "tile " << t;
        // Each point of the level matches a distinct point of the sub-tiles, up to rounding.
        std::vector<bool> used(fromSubTiles.size(), false);
        for (const V2f& p : level)
        {
            std::size_t match = fromSubTiles.size();
            for (std::size_t i = 0; i < fromSubTiles.size(); ++i)
            {
                if (!used[i] && (fromSubTiles[i] - p).length() < 1e-6f)
                {
                    match = i;
                    break;
                }
            }
            ASSERT_LT(match, fromSubTiles.size()) << "tile " << t << ": " << p;
            used[match] = true;
        }
    }
}

struct Spacing
{
    float density;
    float cells;
    // In units of 1 / sqrt(density).
    double minimumFloor;
    double percentileFloor;
};

void PrintTo(const Spacing& spacing, std::ostream* out)
{
    *out << spacing.density << " per cell over " << spacing.cells << " cells";
}

// Floors a little under the generator's report for the committed set, so that a regression in the
// tiles is caught. Every level repeats the pattern of the one above, so the floors hold at depth
// too, and across the edges of cells and of sub-tiles alike.
class PointDistributionSpacingTest : public testing::TestWithParam<Spacing>
{
};

TEST_P(PointDistributionSpacingTest, NearestNeighboursStayApart)
{
    const Spacing spacing = GetParam();
    const int cells = std::max(1, static_cast<int>(spacing.cells));
    const Box2f bound(V2f(0), V2f(spacing.cells));
    const std::vector<V2f> points =
        PointDistributionQuality::emitPatch(tileSet(), cells, spacing.density, bound);
    EXPECT_NEAR(static_cast<double>(points.size()), spacing.density * spacing.cells * spacing.cells,
                0.05 * points.size());
    const PointDistributionQuality::Spacing measured =
        PointDistributionQuality::spacing(points, bound, spacing.density);
    for (const auto& [name, summary] :
         {std::pair{"all", measured.all}, std::pair{"near cell edges", measured.nearCellEdges},
          std::pair{"near sub-tile edges", measured.nearSubTileEdges}})
    {
        if (summary.count)
        {
            EXPECT_GE(summary.minimum, spacing.minimumFloor) << name;
            EXPECT_GE(summary.percentile1, spacing.percentileFloor) << name;
        }
    }
    EXPECT_GT(measured.all.count, 0u);
}

INSTANTIATE_TEST_SUITE_P(CommittedSet, PointDistributionSpacingTest,
                         testing::Values(
                             // Level 0 whole: points and sub-points of 16 x 16 cells, across cell edges.
                             Spacing{128, 16, 0.7, 0.7},
                             // Prefixes of level 0.
                             Spacing{8, 16, 0.7, 0.7}, Spacing{16, 16, 0.68, 0.68},
                             Spacing{32, 16, 0.55, 0.55}, Spacing{64, 16, 0.68, 0.68},
                             // Levels 1 to 3, whole and a prefix, over parts of cells.
                             Spacing{2048, 4, 0.7, 0.7}, Spacing{512, 8, 0.55, 0.55},
                             Spacing{32768, 1, 0.7, 0.7}, Spacing{524288, 0.25, 0.7, 0.7}));

/// Records what recurseTile emits.
struct Recorder
{
    std::vector<std::pair<V2f, float>> emitted;
    void operator()(const V2f& p, float threshold) { emitted.emplace_back(p, threshold); }
};

/// One tile with one point and three sub-points, subdivided in two by itself.
PointDistribution syntheticSet(unsigned subdivisions = 2)
{
    PointDistribution::Tile tile;
    tile.points = {V2f(0.5f, 0.5f)};
    tile.subPoints = {V2f(0.25f, 0.25f), V2f(0.75f, 0.25f), V2f(0.25f, 0.75f)};
    return PointDistribution({tile}, subdivisions, {std::vector<std::size_t>(subdivisions * subdivisions, 0)},
                             std::vector<int>(512, 0));
}

TEST(PointDistributionTest, RecurseTileEmitsWhatTheDensityNeeds)
{
    const PointDistribution set = syntheticSet();
    const auto& tile = set.tiles()[0];
    const Box2f everywhere(V2f(-10), V2f(10));
    using Emissions = std::vector<std::pair<V2f, float>>;

    const auto run = [&](float density, const Box2f& bound)
    {
        Recorder recorder;
        set.recurseTile(tile, V2f(0), 0, bound, recorder, density);
        return recorder.emitted;
    };

    // The tile's own point covers a density of 1: nothing more, and no sub-tile is entered.
    EXPECT_TRUE(run(1, everywhere).empty());
    EXPECT_TRUE(run(0, everywhere).empty());
    // A negative density needs fewer points than the tile's own: nothing.
    EXPECT_TRUE(run(-5, everywhere).empty());

    EXPECT_EQ(run(3, everywhere),
              (Emissions{{V2f(0.25f, 0.25f), 1.0f / 3}, {V2f(0.75f, 0.25f), 2 * (1.0f / 3)}}));

    // 8 needs all three sub-points, then one more from each sub-tile at level 1, in row order.
    EXPECT_EQ(run(8, everywhere), (Emissions{{V2f(0.25f, 0.25f), 0.125f},
                                             {V2f(0.75f, 0.25f), 0.25f},
                                             {V2f(0.25f, 0.75f), 0.375f},
                                             {V2f(0.125f, 0.125f), 0.5f},
                                             {V2f(0.625f, 0.125f), 0.5f},
                                             {V2f(0.125f, 0.625f), 0.5f},
                                             {V2f(0.625f, 0.625f), 0.5f}}));

    // The bound prunes whole squares, not points: the top level's sub-points are all offered.
    const Emissions pruned = run(8, Box2f(V2f(0.6f, 0.0f), V2f(1.0f, 0.4f)));
    EXPECT_EQ(pruned, (Emissions{{V2f(0.25f, 0.25f), 0.125f},
                                 {V2f(0.75f, 0.25f), 0.25f},
                                 {V2f(0.25f, 0.75f), 0.375f},
                                 {V2f(0.625f, 0.125f), 0.5f}}));
    EXPECT_TRUE(run(8, Box2f(V2f(2.0f), V2f(3.0f))).empty());

    // 33 reaches level 2: 3 + 4 x 3 + 16 x 1 candidates, the last with threshold 1 / (33 / 16).
    const Emissions deep = run(33, everywhere);
    ASSERT_EQ(deep.size(), 31u);
    EXPECT_EQ(deep[3], (std::pair{V2f(0.125f, 0.125f), 1 * (1.0f / (33.0f / 4))}));
    EXPECT_EQ(deep.back().second, 1 * (1.0f / (33.0f / 16)));
    EXPECT_EQ(deep.back().first, V2f(0.75f, 0.75f) + V2f(0.25f, 0.25f) * 0.25f);
}

TEST(PointDistributionTest, RecurseTileRefusesNonFiniteDensities)
{
    const PointDistribution set = syntheticSet();
    Recorder recorder;
    for (float density : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()})
    {
        EXPECT_THROW(set.recurseTile(set.tiles()[0], V2f(0), 0, Box2f(V2f(0), V2f(1)), recorder, density),
                     InvalidArgumentException);
    }
    EXPECT_TRUE(recorder.emitted.empty());
}

TEST(PointDistributionTest, HugeDensitiesEmitEverySubPointWithoutRecursing)
{
    // With no subdivision the recursion stops at once; the count is clamped before conversion.
    const PointDistribution set = syntheticSet(0);
    Recorder recorder;
    set.recurseTile(set.tiles()[0], V2f(0), 0, Box2f(V2f(0), V2f(1)), recorder, 1e30f);
    EXPECT_EQ(recorder.emitted.size(), 3u);
}

TEST(PointDistributionTest, ConstructorRefusesInconsistentSets)
{
    const std::vector<int> perm(512, 0);
    const auto make = [&](unsigned s, std::vector<std::vector<std::size_t>> subTiles, std::vector<int> p)
    { return PointDistribution({PointDistribution::Tile{}}, s, subTiles, std::move(p)); };
    EXPECT_THROW(make(1, {{0}}, perm), InvalidArgumentException);
    EXPECT_THROW(make(2, {{0, 0, 0}}, perm), InvalidArgumentException);
    EXPECT_THROW(make(2, {{0, 0, 0, 1}}, perm), InvalidArgumentException);
    EXPECT_THROW(make(2, {}, perm), InvalidArgumentException);
    EXPECT_THROW(make(2, {{0, 0, 0, 0}}, std::vector<int>(510, 0)), InvalidArgumentException);
    EXPECT_THROW(make(2, {{0, 0, 0, 0}}, std::vector<int>(512, 256)), InvalidArgumentException);
    EXPECT_NO_THROW(make(2, {{0, 0, 0, 0}}, perm));
}

} // namespace
