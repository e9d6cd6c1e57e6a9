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

/// Each point's distance to its nearest neighbour, through a grid of buckets; infinity for a point
/// with no neighbour within four buckets.
inline std::vector<double> nearestNeighbours(const std::vector<Imath::V2f>& points, double cellSize)
{
    std::unordered_map<std::int64_t, std::vector<std::size_t>> grid;
    const auto key = [](std::int64_t x, std::int64_t y) { return x * 1000003 + y; };
    const auto bucket = [cellSize](float v) { return static_cast<std::int64_t>(std::floor(v / cellSize)); };
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        grid[key(bucket(points[i].x), bucket(points[i].y))].push_back(i);
    }
    std::vector<double> result(points.size(), std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        const std::int64_t gx = bucket(points[i].x), gy = bucket(points[i].y);
        double& best = result[i];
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
    }
    return result;
}

/// Minimum and mean nearest-neighbour distances.
inline std::pair<double, double> nearestNeighbourDistances(const std::vector<Imath::V2f>& points,
                                                           double cellSize)
{
    double minimum = std::numeric_limits<double>::infinity();
    double sum = 0;
    std::size_t counted = 0;
    for (double d : nearestNeighbours(points, cellSize))
    {
        if (std::isfinite(d))
        {
            minimum = std::min(minimum, d);
            sum += d;
            ++counted;
        }
    }
    return {minimum, counted ? sum / static_cast<double>(counted) : 0.0};
}

/// The minimum, the 1st percentile and the mean of some nearest-neighbour distances.
struct Summary
{
    double minimum = 0;
    double percentile1 = 0;
    double mean = 0;
    std::size_t count = 0;
};

inline Summary summarise(std::vector<double> distances, double unit)
{
    Summary summary;
    distances.erase(
        std::remove_if(distances.begin(), distances.end(), [](double d) { return !std::isfinite(d); }),
        distances.end());
    if (distances.empty())
    {
        return summary;
    }
    std::sort(distances.begin(), distances.end());
    summary.count = distances.size();
    summary.minimum = distances.front() / unit;
    summary.percentile1 = distances[(distances.size() - 1) / 100] / unit;
    double sum = 0;
    for (double d : distances)
    {
        sum += d;
    }
    summary.mean = sum / static_cast<double>(distances.size()) / unit;
    return summary;
}

/// Nearest-neighbour distances of a patch made by `emitPatch` at density k, in units of
/// 1 / sqrt(k): of all points, of those near the cell edges and of those near the edges of the
/// sub-tiles whose levels the density reaches (points of s^2 times as many as the level above).
/// Points near the patch's own bound, short of neighbours outside it, are left out.
struct Spacing
{
    Summary all;
    Summary nearCellEdges;
    Summary nearSubTileEdges;
};

inline Spacing spacing(const std::vector<Imath::V2f>& points, const Imath::Box2f& bound, float k,
                       unsigned subdivisions = 4, unsigned pointsPerTile = 8)
{
    const double unit = 1 / std::sqrt(static_cast<double>(k));
    const std::vector<double> distances = nearestNeighbours(points, hexagonalSpacing(k));
    const auto lineDistance = [](double v, double period)
    {
        const double f = v / period;
        return std::abs(f - std::round(f)) * period;
    };
    std::vector<double> periods;
    const double growth = static_cast<double>(subdivisions) * subdivisions;
    for (double size = 1.0 / subdivisions, count = pointsPerTile * growth; count <= k * 1.0001;
         size /= subdivisions, count *= growth)
    {
        periods.push_back(size);
    }
    std::vector<double> all, cellEdges, subTileEdges;
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        const Imath::V2f& p = points[i];
        const double margin = 2.5 * unit;
        if (p.x - bound.min.x < margin || bound.max.x - p.x < margin || p.y - bound.min.y < margin ||
            bound.max.y - p.y < margin)
        {
            continue;
        }
        all.push_back(distances[i]);
        const double near = 0.5 * unit;
        if (std::min(lineDistance(p.x, 1), lineDistance(p.y, 1)) < near)
        {
            cellEdges.push_back(distances[i]);
            continue;
        }
        for (double period : periods)
        {
            if (std::min(lineDistance(p.x, period), lineDistance(p.y, period)) < near)
            {
                subTileEdges.push_back(distances[i]);
                break;
            }
        }
    }
    return {summarise(all, unit), summarise(cellEdges, unit), summarise(subTileEdges, unit)};
}

} // namespace PointDistributionQuality
} // namespace Zedra
