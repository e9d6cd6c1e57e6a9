#pragma once

namespace Zedra
{
namespace Detail
{

/// The raw tables of the default point distribution, as the generator writes them: flat arrays
/// that `PointDistribution::defaultInstance` turns into tiles.
struct PointDistributionTables
{
    unsigned subdivisions;
    unsigned tileCount;
    unsigned pointsPerTile;
    unsigned subPointsPerTile;
    /// 512 entries: a permutation of 0..255 written twice.
    const int* permutation;
    /// Per tile: north, east, south, west.
    const int* colours;
    /// Per tile: subdivisions squared tile indices, row-major.
    const unsigned char* subTiles;
    /// Per tile: pointsPerTile (x, y) pairs.
    const float* points;
    /// Per tile: subPointsPerTile (x, y) pairs.
    const float* subPoints;
};

/// Defined in the generated source file.
const PointDistributionTables& defaultPointDistributionTables();

} // namespace Detail
} // namespace Zedra
