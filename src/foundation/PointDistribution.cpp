/*
 * Builds a set of point tiles in which each tile refers to the tiles that refine it, and offers
 * one shared instance made from built-in tables. The constructor checks the permutation and the
 * sub-tile lists, then turns the listed indices into pointers to its own tiles. Those pointers
 * hold only while `m_tiles` keeps its storage, so the vector must not grow afterwards. The shared
 * instance goes through the same constructor and so through the same checks.
 */
#include "Zedra/PointDistribution.h"

#include "Detail/PointDistributionTables.h"

#include <string>

namespace Zedra
{

PointDistribution::PointDistribution(std::vector<Tile> tiles, unsigned subdivisions,
                                     const std::vector<std::vector<std::size_t>>& subTileIndices,
                                     std::vector<int> permutation)
    : m_tiles(std::move(tiles)), m_subdivisions(subdivisions), m_permutation(std::move(permutation))
{
    const char* context = "PointDistribution::PointDistribution : ";
    // The sizes of levels 0 to 63 are worked out once here and kept, indexed by level.
    for (unsigned level = 0; level < 64; ++level)
    {
        m_levelSizes.push_back(computeLevelSize(level));
    }
    // With 1 a tile would be replaced by a single sub-tile. Zero is let through, and each tile
    // must then come with an empty list.
    if (m_subdivisions == 1)
    {
        throw InvalidArgumentException(std::string(context) + "A subdivision count of 1 never refines.");
    }
    if (m_permutation.size() < 511)
    {
        throw InvalidArgumentException(std::string(context) +
                                       "The permutation table needs at least 511 entries.");
    }
    for (int value : m_permutation)
    {
        if (value < 0 || value > 255)
        {
            throw InvalidArgumentException(std::string(context) +
                                           "Permutation entries must lie in 0 to 255.");
        }
    }
    if (subTileIndices.size() != m_tiles.size())
    {
        throw InvalidArgumentException(std::string(context) + "Every tile needs its list of sub-tiles.");
    }
    // Sub-tiles form a square, so 4 subdivisions need 16 per tile. The cast widens the product
    // before it is taken.
    const std::size_t subTileCount = static_cast<std::size_t>(m_subdivisions) * m_subdivisions;
    for (std::size_t t = 0; t < m_tiles.size(); ++t)
    {
        if (subTileIndices[t].size() != subTileCount)
        {
            throw InvalidArgumentException(std::string(context) + "Tile " + std::to_string(t) + " has " +
                                           std::to_string(subTileIndices[t].size()) + " sub-tiles, not " +
                                           std::to_string(subTileCount) + ".");
        }
        // Pointers that came in with the tiles are dropped, as the lists are the only source of
        // links.
        m_tiles[t].subTiles.clear();
        for (std::size_t index : subTileIndices[t])
        {
            if (index >= m_tiles.size())
            {
                throw InvalidArgumentException(std::string(context) + "Sub-tile index " +
                                               std::to_string(index) + " is out of range.");
            }
            // The address must come from the member, which already has its final size, so a tile
            // can also point to itself or to a later one.
            m_tiles[t].subTiles.push_back(&m_tiles[index]);
        }
    }
}

const PointDistribution& PointDistribution::defaultInstance()
{
    // Built on the first call. The language makes other threads wait for it, and if the
    // constructor throws, the next call tries again.
    static const PointDistribution instance = []
    {
        const Detail::PointDistributionTables& tables = Detail::defaultPointDistributionTables();
        const std::size_t subTileCount = static_cast<std::size_t>(tables.subdivisions) * tables.subdivisions;
        std::vector<Tile> tiles(tables.tileCount);
        std::vector<std::vector<std::size_t>> subTiles(tables.tileCount);
        for (std::size_t t = 0; t < tables.tileCount; ++t)
        {
            Tile& tile = tiles[t];
            // Four colours per tile, in the order north, east, south, west, so tile 2 reads
            // entries 8 to 11.
            tile.north = tables.colours[4 * t];
            tile.east = tables.colours[4 * t + 1];
            tile.south = tables.colours[4 * t + 2];
            tile.west = tables.colours[4 * t + 3];
            // Points are x and y pairs, so with 10 points per tile, tile 3 starts at float 60.
            const float* points = tables.points + 2 * tables.pointsPerTile * t;
            for (std::size_t i = 0; i < tables.pointsPerTile; ++i)
            {
                tile.points.emplace_back(points[2 * i], points[2 * i + 1]);
            }
            const float* subPoints = tables.subPoints + 2 * tables.subPointsPerTile * t;
            for (std::size_t i = 0; i < tables.subPointsPerTile; ++i)
            {
                tile.subPoints.emplace_back(subPoints[2 * i], subPoints[2 * i + 1]);
            }
            // Sub-tile indices lie tile after tile: with 4 subdivisions, tile 2 takes entries 32
            // to 47.
            subTiles[t].assign(tables.subTiles + subTileCount * t, tables.subTiles + subTileCount * (t + 1));
        }
        return PointDistribution(std::move(tiles), tables.subdivisions, subTiles,
                                 std::vector<int>(tables.permutation, tables.permutation + 512));
    }();
    return instance;
}

} // namespace Zedra
