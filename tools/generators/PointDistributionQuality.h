#pragma once

// Spacing measures of a point distribution, shared by the tile generator's report and the tests
// that hold the committed tile set to it.

#include "Zedra/PointDistribution.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Zedra
{
namespace PointDistributionQuality
{

/// The spacing of a hexagonal lattice with the given number of points per unit area.
inline double hexagonalSpacing(double pointsPerUnitArea)
{
    return std::sqrt(2 / (std::sqrt(3.0) * pointsPerUnitArea));
}

/// Every candidate that a density of k per unit area yields inside `bound` over cells (0, 0) to
/// (cells - 1, cells - 1), coloured by the lattice rule of point distribution over a mesh: each
/// cell's tile is the first whose north, east and west colours match.
inline std::vector<Imath::V2f> emitPatch(const Zedra::PointDistribution& distribution, int cells, float k,
                                         const Imath::Box2f& bound)
{
    std::vector<Imath::V2f> result;
    const std::vector<int>& perm = distribution.permutation();
    const auto corner = [&](int x, int y) { return perm[perm[x & 255] + (y & 255)]; };
    auto emitter = [&](const Imath::V2f& p, float)
    {
        if (bound.intersects(p))
        {
            result.push_back(p);
        }
    };
    for (int tx = 0; tx < cells; ++tx)
    {
        for (int ty = 0; ty < cells; ++ty)
        {
            const int north = (corner(tx, ty + 1) + corner(tx + 1, ty + 1)) & 1;
            const int east = (corner(tx + 1, ty + 1) + corner(tx + 1, ty)) & 1;
            const int west = (corner(tx, ty) + corner(tx, ty + 1)) & 1;
            for (const auto& tile : distribution.tiles())
            {
                if (tile.north == north && tile.east == east && tile.west == west)
                {
                    const Imath::V2f origin(static_cast<float>(tx), static_cast<float>(ty));
                    const std::size_t n =
                        std::min<std::size_t>(tile.points.size(), static_cast<std::size_t>(k));
                    for (std::size_t j = 0; j < n; ++j)
                    {
                        emitter(origin + tile.points[j], 0.0f);
                    }
                    distribution.recurseTile(tile, origin, 0, bound, emitter, k);
                    break;
                }
            }
        }
    }
    return result;
}

/// Minimum and mean nearest-neighbour distances, through a grid of buckets.
inline std::pair<double, double> nearestNeighbourDistances(const std::vector<Imath::V2f>& points,
                                                           double cellSize)
{
    std::unordered_map<std::int64_t, std::vector<std::size_t>> grid;
    const auto key = [](std::int64_t x, std::int64_t y) { return x * 1000003 + y; };
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        grid[key(static_cast<std::int64_t>(std::floor(points[i].x / cellSize)),
                 static_cast<std::int64_t>(std::floor(points[i].y / cellSize)))]
            .push_back(i);
    }
    double minimum = std::numeric_limits<double>::infinity();
    double sum = 0;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        const std::int64_t gx = static_cast<std::int64_t>(std::floor(points[i].x / cellSize));
        const std::int64_t gy = static_cast<std::int64_t>(std::floor(points[i].y / cellSize));
        double best = std::numeric_limits<double>::infinity();
        for (int radius = 1; radius <= 4 && !std::isfinite(best); ++radius)
        {
            for (std::int64_t x = gx - radius; x <= gx + radius; ++x)
            {
                for (std::int64_t y = gy - radius; y <= gy + radius; ++y)
                {
                    const auto found = grid.find(key(x, y));
                    if (found == grid.end())
                    {
                        continue;
                    }
                    for (std::size_t j : found->second)
                    {
                        if (j != i)
                        {
                            best = std::min(best, static_cast<double>((points[i] - points[j]).length()));
                        }
                    }
                }
            }
        }
        if (std::isfinite(best))
        {
            minimum = std::min(minimum, best);
            sum += best;
            ++counted;
        }
    }
    return {minimum, counted ? sum / static_cast<double>(counted) : 0.0};
}

} // namespace PointDistributionQuality
} // namespace Zedra
