// Generates the default tile set of Zedra::PointDistribution as a C++ source file, and prints a
// report of its spacing. Runs offline: its output is committed, so that the library's results do
// not depend on the floating point of the compiler that builds it.
//
//   zedra-point-distribution-tiles <output.cpp>
//
// Every random number comes from the raw output of std::mt19937_64 with a fixed seed and our own
// range reduction, because the standard distributions differ between library implementations.

#include "PointDistributionQuality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

constexpr std::uint64_t seed = 0x7a656472612d7064ull;
constexpr int subdivisions = 4;
constexpr int tileCount = 16;
// Points per tile; the sub-points make up the rest of the s^2 * P points of a tile's level.
constexpr int pointsPerTile = 8;
constexpr int levelPoints = subdivisions * subdivisions * pointsPerTile;
constexpr int subPointsPerTile = levelPoints - pointsPerTile;

class Random
{
public:
    explicit Random(std::uint64_t s) : m_engine(s) {}

    std::uint64_t below(std::uint64_t n)
    {
        const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        const std::uint64_t limit = max - max % n;
        std::uint64_t r;
        do
        {
            r = m_engine();
        } while (r >= limit);
        return r % n;
    }

    /// Uniform in [0, 1), from the top 53 bits.
    double unit() { return static_cast<double>(m_engine() >> 11) * 0x1p-53; }

    double range(double a, double b) { return a + (b - a) * unit(); }

private:
    std::mt19937_64 m_engine;
};

struct Point
{
    double x;
    double y;
};

double distanceSquared(const Point& a, const Point& b)
{
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return dx * dx + dy * dy;
}

struct Colours
{
    int north, east, south, west;
};

/// The tile order the lattice colouring relies on: the 8 tiles whose south colour is
/// north ^ east ^ west come first, since a cell's tile is the first match on north, east and west.
Colours tileColours(int index)
{
    const int n = (index >> 2) & 1;
    const int e = (index >> 1) & 1;
    const int w = index & 1;
    const int parity = n ^ e ^ w;
    return {n, e, index < 8 ? parity : 1 - parity, w};
}

int tileIndex(int n, int e, int s, int w)
{
    for (int i = 0; i < tileCount; ++i)
    {
        const Colours c = tileColours(i);
        if (c.north == n && c.east == e && c.south == s && c.west == w)
        {
            return i;
        }
    }
    throw std::logic_error("no tile with these colours");
}

/// Dart throwing against a fixed context and the points placed so far.
class DartThrower
{
public:
    DartThrower(double radius, Random& random) : m_radiusSquared(radius * radius), m_random(random) {}

    template <typename Region>
    bool fill(std::vector<Point>& placed, const std::vector<Point>& context, std::size_t count, double x0,
              double x1, double y0, double y1, Region inRegion)
    {
        const int maxMisses = 200000;
        int misses = 0;
        while (placed.size() < count)
        {
            const Point p{m_random.range(x0, x1), m_random.range(y0, y1)};
            if (!inRegion(p) || !farFrom(p, context) || !farFrom(p, placed))
            {
                if (++misses > maxMisses)
                {
                    return false;
                }
                continue;
            }
            misses = 0;
            placed.push_back(p);
        }
        return true;
    }

private:
    bool farFrom(const Point& p, const std::vector<Point>& others) const
    {
        for (const Point& q : others)
        {
            if (distanceSquared(p, q) < m_radiusSquared)
            {
                return false;
            }
        }
        return true;
    }

    double m_radiusSquared;
    Random& m_random;
};

// Keeps generated points clear of the cell lines, so that a point across an edge never rounds
// onto the line when it is converted to single precision.
constexpr double lineClearance = 1e-4;

bool clearOfLines(double offset)
{
    return std::abs(offset) >= lineClearance;
}

struct TileSet
{
    std::array<int, 512> permutation;
    std::array<std::array<int, subdivisions * subdivisions>, tileCount> subTiles;
    std::array<std::vector<Point>, tileCount> points; // ranked: points first, then sub-points
    double radius;
};

void drawPermutation(Random& random, TileSet& set)
{
    std::array<int, 256> p;
    for (int i = 0; i < 256; ++i)
    {
        p[i] = i;
    }
    for (int i = 255; i > 0; --i)
    {
        std::swap(p[i], p[random.below(static_cast<std::uint64_t>(i) + 1)]);
    }
    for (int i = 0; i < 512; ++i)
    {
        set.permutation[i] = p[i & 255];
    }
}

void assignSubTiles(Random& random, TileSet& set)
{
    // The sub-edge colours along a tile edge depend only on that edge's colour, so that the
    // sub-tiles of neighbouring tiles meet seamlessly.
    const int edgeSequence[2][subdivisions] = {{0, 1, 1, 0}, {1, 0, 0, 1}};
    for (int t = 0; t < tileCount; ++t)
    {
        const Colours c = tileColours(t);
        // horizontal[line][column]: line 0 is the south edge, line s the north edge.
        int horizontal[subdivisions + 1][subdivisions];
        // vertical[line][row]: line 0 is the west edge, line s the east edge.
        int vertical[subdivisions + 1][subdivisions];
        for (int i = 0; i < subdivisions; ++i)
        {
            horizontal[0][i] = edgeSequence[c.south][i];
            horizontal[subdivisions][i] = edgeSequence[c.north][i];
            vertical[0][i] = edgeSequence[c.west][i];
            vertical[subdivisions][i] = edgeSequence[c.east][i];
        }
        for (int line = 1; line < subdivisions; ++line)
        {
            for (int i = 0; i < subdivisions; ++i)
            {
                horizontal[line][i] = static_cast<int>(random.below(2));
            }
        }
        for (int line = 1; line < subdivisions; ++line)
        {
            for (int i = 0; i < subdivisions; ++i)
            {
                vertical[line][i] = static_cast<int>(random.below(2));
            }
        }
        for (int row = 0; row < subdivisions; ++row)
        {
            for (int column = 0; column < subdivisions; ++column)
            {
                set.subTiles[t][row * subdivisions + column] =
                    tileIndex(horizontal[row + 1][column], vertical[column + 1][row], horizontal[row][column],
                              vertical[column][row]);
            }
        }
    }
}

std::vector<Point> shifted(const std::vector<Point>& points, double dx, double dy)
{
    std::vector<Point> result;
    result.reserve(points.size());
    for (const Point& p : points)
    {
        result.push_back({p.x + dx, p.y + dy});
    }
    return result;
}

void append(std::vector<Point>& to, const std::vector<Point>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

/// The shared pieces of every tile: one corner set, and one band per edge colour and direction.
/// Corner points are offsets from a lattice point within (-a, a)^2; vertical bands hold offsets
/// dx within (-w, w) from a vertical edge at heights [a, 1 - a]; horizontal bands likewise.
struct EdgePieces
{
    std::vector<Point> corner;
    std::array<std::vector<Point>, 2> vertical;   // (dx, y)
    std::array<std::vector<Point>, 2> horizontal; // (x, dy)
    double bandHalfWidth;
    double cornerHalfWidth;
};

/// The points of the neighbouring cells that lie close to the edges of a tile with colours c, in
/// the tile's coordinates: they depend only on the edge colours.
std::vector<Point> acrossEdges(const EdgePieces& pieces, const Colours& c)
{
    std::vector<Point> result;
    for (const Point& p : pieces.vertical[c.west])
    {
        if (p.x < 0)
        {
            result.push_back(p);
        }
    }
    for (const Point& p : pieces.vertical[c.east])
    {
        if (p.x >= 0)
        {
            result.push_back({p.x + 1, p.y});
        }
    }
    for (const Point& p : pieces.horizontal[c.south])
    {
        if (p.y < 0)
        {
            result.push_back(p);
        }
    }
    for (const Point& p : pieces.horizontal[c.north])
    {
        if (p.y >= 0)
        {
            result.push_back({p.x, p.y + 1});
        }
    }
    for (int cx = 0; cx <= 1; ++cx)
    {
        for (int cy = 0; cy <= 1; ++cy)
        {
            for (const Point& p : pieces.corner)
            {
                const Point q{p.x + cx, p.y + cy};
                if (q.x < 0 || q.x >= 1 || q.y < 0 || q.y >= 1)
                {
                    result.push_back(q);
                }
            }
        }
    }
    return result;
}

/// The tile's own share of the edge pieces.
std::vector<Point> ownEdgePoints(const EdgePieces& pieces, const Colours& c)
{
    std::vector<Point> result;
    for (const Point& p : pieces.vertical[c.west])
    {
        if (p.x >= 0)
        {
            result.push_back(p);
        }
    }
    for (const Point& p : pieces.vertical[c.east])
    {
        if (p.x < 0)
        {
            result.push_back({p.x + 1, p.y});
        }
    }
    for (const Point& p : pieces.horizontal[c.south])
    {
        if (p.y >= 0)
        {
            result.push_back(p);
        }
    }
    for (const Point& p : pieces.horizontal[c.north])
    {
        if (p.y < 0)
        {
            result.push_back({p.x, p.y + 1});
        }
    }
    for (int cx = 0; cx <= 1; ++cx)
    {
        for (int cy = 0; cy <= 1; ++cy)
        {
            for (const Point& p : pieces.corner)
            {
                const Point q{p.x + cx, p.y + cy};
                if (q.x >= 0 && q.x < 1 && q.y >= 0 && q.y < 1)
                {
                    result.push_back(q);
                }
            }
        }
    }
    return result;
}

/// Fills every tile with levelPoints points at least `radius` apart, across edges too. Returns
/// false when the darts jam before a count is reached.
bool fillTiles(Random& random, double radius, TileSet& set, EdgePieces& pieces)
{
    DartThrower thrower(radius, random);
    const double w = radius;     // band half width: covers every point within reach across an edge
    const double a = w + radius; // corner half width: keeps perpendicular bands apart
    pieces.bandHalfWidth = w;
    pieces.cornerHalfWidth = a;
    const auto target = [](double area) { return static_cast<std::size_t>(std::lround(area * levelPoints)); };

    // The corner set, shared by every corner.
    pieces.corner.clear();
    const std::vector<Point> none;
    if (!thrower.fill(pieces.corner, none, target(4 * a * a), -a, a, -a, a,
                      [](const Point& p) { return clearOfLines(p.x) && clearOfLines(p.y); }))
    {
        return false;
    }
    const std::vector<Point> cornersBelowAndAbove = [&]
    {
        std::vector<Point> c = pieces.corner;
        append(c, shifted(pieces.corner, 0, 1));
        return c;
    }();
    const std::vector<Point> cornersLeftAndRight = [&]
    {
        std::vector<Point> c = pieces.corner;
        append(c, shifted(pieces.corner, 1, 0));
        return c;
    }();

    // One band per colour and direction, across the edge.
    const double bandArea = 2 * w * (1 - 2 * a);
    for (int colour = 0; colour < 2; ++colour)
    {
        pieces.vertical[colour].clear();
        if (!thrower.fill(pieces.vertical[colour], cornersBelowAndAbove, target(bandArea), -w, w, a, 1 - a,
                          [](const Point& p) { return clearOfLines(p.x); }))
        {
            return false;
        }
        pieces.horizontal[colour].clear();
        if (!thrower.fill(pieces.horizontal[colour], cornersLeftAndRight, target(bandArea), a, 1 - a, -w, w,
                          [](const Point& p) { return clearOfLines(p.y); }))
        {
            return false;
        }
    }

    // The interior of each tile, thrown against its four bands and the corners around it.
    for (int t = 0; t < tileCount; ++t)
    {
        const Colours c = tileColours(t);
        std::vector<Point> context = acrossEdges(pieces, c);
        const std::vector<Point> own = ownEdgePoints(pieces, c);
        append(context, own);
        if (own.size() >= levelPoints)
        {
            return false;
        }
        std::vector<Point> interior;
        const auto inInterior = [a](const Point& p)
        {
            const bool nearSide = p.x < a || p.x > 1 - a;
            const bool nearEnd = p.y < a || p.y > 1 - a;
            return !(nearSide && nearEnd);
        };
        if (!thrower.fill(interior, context, levelPoints - own.size(), w, 1 - w, w, 1 - w, inInterior))
        {
            return false;
        }
        set.points[t] = own;
        append(set.points[t], interior);
    }
    return true;
}

/// Greedy farthest-point order, so that every prefix is well spread. Distances also count the
/// points just across the tile's edges, so that prefixes stay spread across cells.
void rankTiles(TileSet& set, const EdgePieces& pieces)
{
    for (int t = 0; t < tileCount; ++t)
    {
        std::vector<Point>& points = set.points[t];
        const std::vector<Point> across = acrossEdges(pieces, tileColours(t));
        std::vector<double> nearest(points.size(), std::numeric_limits<double>::infinity());
        for (std::size_t i = 0; i < points.size(); ++i)
        {
            for (const Point& q : across)
            {
                nearest[i] = std::min(nearest[i], distanceSquared(points[i], q));
            }
        }
        std::vector<Point> ranked;
        std::vector<bool> taken(points.size(), false);
        while (ranked.size() < points.size())
        {
            std::size_t best = points.size();
            for (std::size_t i = 0; i < points.size(); ++i)
            {
                if (!taken[i] && (best == points.size() || nearest[i] > nearest[best]))
                {
                    best = i;
                }
            }
            taken[best] = true;
            ranked.push_back(points[best]);
            for (std::size_t i = 0; i < points.size(); ++i)
            {
                nearest[i] = std::min(nearest[i], distanceSquared(points[i], points[best]));
            }
        }
        points = ranked;
    }
}

std::string hexFloat(float value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%a", static_cast<double>(value));
    return std::string(text) + "f";
}

void writeSource(const TileSet& set, const std::string& fileName)
{
    std::ofstream out(fileName);
    out << "// Generated by tools/generators/PointDistributionTiles.cpp with the seed 0x" << std::hex << seed
        << std::dec << "\n"
        << "// (scripts/generate-point-distribution.sh). Do not edit: run the generator again.\n"
        << "// Dart-throwing radius " << set.radius << ".\n\n"
        << "#include \"Detail/PointDistributionTables.h\"\n\n"
        << "namespace Zedra\n{\nnamespace Detail\n{\nnamespace\n{\n\n";
    out << "const int permutation[512] = {";
    for (int i = 0; i < 512; ++i)
    {
        out << (i % 16 == 0 ? "\n    " : " ") << set.permutation[i] << ",";
    }
    out << "\n};\n\nconst int colours[" << tileCount * 4 << "] = {\n";
    for (int t = 0; t < tileCount; ++t)
    {
        const Colours c = tileColours(t);
        out << "    " << c.north << ", " << c.east << ", " << c.south << ", " << c.west << ",\n";
    }
    out << "};\n\nconst unsigned char subTiles[" << tileCount * subdivisions * subdivisions << "] = {\n";
    for (int t = 0; t < tileCount; ++t)
    {
        out << "   ";
        for (int index : set.subTiles[t])
        {
            out << " " << index << ",";
        }
        out << "\n";
    }
    const auto writePoints = [&](const char* name, int begin, int end)
    {
        out << "};\n\nconst float " << name << "[" << tileCount * (end - begin) * 2 << "] = {\n";
        for (int t = 0; t < tileCount; ++t)
        {
            out << "    // tile " << t << "\n";
            for (int i = begin; i < end; ++i)
            {
                const Point& p = set.points[t][i];
                out << "    " << hexFloat(static_cast<float>(p.x)) << ", "
                    << hexFloat(static_cast<float>(p.y)) << ",\n";
            }
        }
    };
    writePoints("points", 0, pointsPerTile);
    writePoints("subPoints", pointsPerTile, levelPoints);
    out << "};\n\n} // namespace\n\n"
        << "const PointDistributionTables& defaultPointDistributionTables()\n{\n"
        << "    static const PointDistributionTables tables = {" << subdivisions << ", " << tileCount << ", "
        << pointsPerTile << ", " << subPointsPerTile
        << ", permutation, colours, subTiles, points, subPoints};\n"
        << "    return tables;\n}\n\n} // namespace Detail\n} // namespace Zedra\n";
    if (!out)
    {
        throw std::runtime_error("cannot write " + fileName);
    }
}

Zedra::PointDistribution makeDistribution(const TileSet& set)
{
    std::vector<Zedra::PointDistribution::Tile> tiles(tileCount);
    std::vector<std::vector<std::size_t>> subTiles(tileCount);
    for (int t = 0; t < tileCount; ++t)
    {
        const Colours c = tileColours(t);
        tiles[t].north = c.north;
        tiles[t].east = c.east;
        tiles[t].south = c.south;
        tiles[t].west = c.west;
        for (int i = 0; i < levelPoints; ++i)
        {
            const Imath::V2f p(static_cast<float>(set.points[t][i].x),
                               static_cast<float>(set.points[t][i].y));
            (i < pointsPerTile ? tiles[t].points : tiles[t].subPoints).push_back(p);
        }
        subTiles[t].assign(set.subTiles[t].begin(), set.subTiles[t].end());
    }
    return Zedra::PointDistribution(std::move(tiles), subdivisions, subTiles,
                                    std::vector<int>(set.permutation.begin(), set.permutation.end()));
}

void printReport(const Zedra::PointDistribution& distribution)
{
    std::printf("density k   level  points   min/hex  mean/hex\n");
    for (int level = 0; level <= 3; ++level)
    {
        const double full = levelPoints * std::pow(double(subdivisions * subdivisions), level);
        for (double k = std::max(1.0, full / 16); k <= full; k *= 2)
        {
            // Patches sized to hold some tens of thousands of points.
            const int cells = std::clamp(static_cast<int>(std::sqrt(40000 / k)), 1, 16);
            const float extent = cells == 1 ? static_cast<float>(std::min(1.0, std::sqrt(40000 / k))) : cells;
            const Imath::Box2f bound(Imath::V2f(0), Imath::V2f(extent));
            const std::vector<Imath::V2f> points =
                Zedra::PointDistributionQuality::emitPatch(distribution, cells, static_cast<float>(k), bound);
            const double hex = Zedra::PointDistributionQuality::hexagonalSpacing(k);
            const auto [minimum, mean] =
                Zedra::PointDistributionQuality::nearestNeighbourDistances(points, hex);
            std::printf("%10.0f  %5d  %7zu  %7.3f  %8.3f\n", k, level, points.size(), minimum / hex,
                        mean / hex);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <output.cpp>\n";
        return 2;
    }
    try
    {
        Random random(seed);
        TileSet set;
        drawPermutation(random, set);
        assignSubTiles(random, set);

        const double hex = Zedra::PointDistributionQuality::hexagonalSpacing(levelPoints);
        EdgePieces pieces;
        double radius = 0.80 * hex;
        while (!fillTiles(random, radius, set, pieces))
        {
            radius *= 0.99;
            if (radius < 0.5 * hex)
            {
                throw std::runtime_error("the darts jam even at half the hexagonal spacing");
            }
        }
        set.radius = radius;
        std::printf("dart-throwing radius %.5f (%.3f of the hexagonal spacing %.5f)\n", radius, radius / hex,
                    hex);
        rankTiles(set, pieces);
        writeSource(set, argv[1]);
        printReport(makeDistribution(set));
    }
    catch (const std::exception& e)
    {
        std::cerr << argv[0] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
