#pragma once

#include "Zedra/Export.h"

#include "Zedra/Exception.h"

#include <Imath/ImathBox.h>
#include <Imath/ImathVec.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Zedra
{

/// A recursive set of tiles of blue-noise points, for scattering points at any density.
///
/// The plane is covered by unit cells, each taking the tile whose edge colours match its
/// neighbours', so that points stay well spaced across cell edges. Each tile holds `points`
/// and then `subPoints`, both in progressive order (every prefix is well spread), and s x s
/// sub-tiles that carry the refinement on to finer levels: at each level the density grows by
/// s squared. `recurseTile` emits the candidates a given density needs, with the threshold at
/// which each one enters, so that a density mask can thin them progressively.
class ZEDRA_API PointDistribution
{
public:
    /// One tile. Coordinates are tile-local, in [0, 1); y grows towards north and row 0 of the
    /// sub-tiles is the southern one.
    struct Tile
    {
        int north = 0;
        int east = 0;
        int south = 0;
        int west = 0;
        /// s x s tiles of the same set, row-major: index row * s + column.
        std::vector<const Tile*> subTiles;
        std::vector<Imath::V2f> points;
        std::vector<Imath::V2f> subPoints;
    };

    /// The tile set compiled into the library, made on first use (thread-safe). It is recursively
    /// consistent: since the recursion emits a tile's points and sub-points in place of its
    /// sub-tiles' own points, they are exactly those, scaled into the sub-cells, and every level
    /// repeats the spacing of the one above.
    static const PointDistribution& defaultInstance();

    /// Makes a set from tiles whose sub-tiles are given by index into `tiles` (one list of
    /// s x s indices per tile, row-major) and a permutation table of at least 511 entries.
    /// Inconsistent sizes or indices throw `InvalidArgumentException`, as does a subdivision
    /// count of 1, with which the recursion would never reach a finer level.
    PointDistribution(std::vector<Tile> tiles, unsigned subdivisions,
                      const std::vector<std::vector<std::size_t>>& subTileIndices,
                      std::vector<int> permutation);

    PointDistribution(const PointDistribution&) = delete;
    PointDistribution& operator=(const PointDistribution&) = delete;

    const std::vector<Tile>& tiles() const { return m_tiles; }
    /// The number of sub-tiles along each side of a tile, s.
    unsigned subdivisions() const { return m_subdivisions; }
    /// Addressed as perm[perm[x & 255] + (y & 255)].
    const std::vector<int>& permutation() const { return m_permutation; }

    /// Emits the sub-points of `tile` placed at `origin` with side 1 / s^level that a density
    /// of `density` points per unit area needs inside `bound`, then recurses into the sub-tiles
    /// while the level needs more points than its sub-points hold. The tile's own points are the
    /// caller's to emit, at the top level. Each candidate is passed as `emitter(point,
    /// threshold)`. A non-finite density throws `InvalidArgumentException`, since an infinite
    /// one would never stop recursing. Allocates nothing.
    template <typename Emitter>
    void recurseTile(const Tile& tile, const Imath::V2f& origin, unsigned level, const Imath::Box2f& bound,
                     Emitter& emitter, float density) const;

private:
    /// The side of a tile at `level`, 1 / s^level, from a table for the levels in common use:
    /// the recursion needs it at every tile it enters.
    float levelSize(unsigned level) const
    {
        return level < m_levelSizes.size() ? m_levelSizes[level] : computeLevelSize(level);
    }
    float computeLevelSize(unsigned level) const
    {
        return 1.0f / static_cast<float>(std::pow(static_cast<double>(m_subdivisions), level));
    }

    std::vector<Tile> m_tiles;
    unsigned m_subdivisions;
    std::vector<int> m_permutation;
    std::vector<float> m_levelSizes;
};

template <typename Emitter>
void PointDistribution::recurseTile(const Tile& tile, const Imath::V2f& origin, unsigned level,
                                    const Imath::Box2f& bound, Emitter& emitter, float density) const
{
    if (!std::isfinite(density))
    {
        throw InvalidArgumentException("PointDistribution::recurseTile : The density must be finite.");
    }

    const float size = levelSize(level);
    if (origin.x > bound.max.x || bound.min.x > origin.x + size || origin.y > bound.max.y ||
        bound.min.y > origin.y + size)
    {
        return;
    }

    const float e = size * size * density;
    const std::int64_t pointCount = static_cast<std::int64_t>(tile.points.size());
    const std::int64_t subPointCount = static_cast<std::int64_t>(tile.subPoints.size());

    // e is clamped before the conversion, so a huge density is not undefined behaviour, and the
    // count is signed, so that a level needing fewer points than the tile's own emits nothing.
    const float clamped = std::min(std::max(e, -2147483648.0f), 2147483520.0f);
    const std::int64_t count =
        std::min(static_cast<std::int64_t>(static_cast<std::int32_t>(clamped)) - pointCount, subPointCount);
    const float step = 1.0f / e;
    for (std::int64_t i = 0; i < count; ++i)
    {
        emitter(origin + tile.subPoints[i] * size, static_cast<float>(pointCount + i) * step);
    }

    if (e - static_cast<float>(pointCount) > static_cast<float>(subPointCount) && m_subdivisions > 0)
    {
        const float s = static_cast<float>(m_subdivisions);
        for (unsigned a = 0; a < m_subdivisions; ++a)
        {
            for (unsigned b = 0; b < m_subdivisions; ++b)
            {
                const Imath::V2f subOrigin(origin.x + static_cast<float>(b) * size / s,
                                           origin.y + static_cast<float>(a) * size / s);
                recurseTile(*tile.subTiles[a * m_subdivisions + b], subOrigin, level + 1, bound, emitter,
                            density);
            }
        }
    }
}

} // namespace Zedra
