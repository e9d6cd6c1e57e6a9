// Generates the default tile set of Zedra::PointDistribution as a C++ source file, and prints a
// report of its spacing. Runs offline: its output is committed, so that the library's results do
// not depend on the floating point of the compiler that builds it.
//
//   zedra-point-distribution-tiles <output.cpp>
//
// The set is recursively consistent: below the top level the recursion lets a tile's points and
// sub-points stand in for its sub-tiles' own points, so they are exactly those, scaled into the
// sub-cells. Each of a tile's own points is therefore one own point of one of its sub-tiles,
// scaled, and the whole set is the fixed point of that choice: the generator searches the choices
// (by simulated annealing, several chains on threads) for own points that are well spaced within
// tiles and across every pair of neighbouring tiles that the lattice and the sub-tile layouts
// produce at any level. Every level of the recursion then repeats the same pattern at a finer
// scale, and the sub-points are ranked for progressive prefixes.
//
// Every random number comes from the raw output of std::mt19937_64 with a fixed seed and our own
// range reduction, because the standard distributions differ between library implementations.
// Each chain has its own seed and the best chain wins, so the output does not depend on the
// number of threads.

#include "PointDistributionQuality.h"

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

constexpr std::uint64_t seed = 0x7a656472612d7064ull;
constexpr int subdivisions = 4;
constexpr int subCells = subdivisions * subdivisions;
constexpr int tileCount = 16;
// Points per tile; the sub-points make up the rest of the s^2 * P points of a tile's level.
constexpr int pointsPerTile = 8;
constexpr int levelPoints = subCells * pointsPerTile;
constexpr int subPointsPerTile = levelPoints - pointsPerTile;

// The search: independent annealing chains, each with a seed of its own.
constexpr int chainCount = 16;
constexpr int sweepsPerChain = 3000;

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

    std::uint64_t raw() { return m_engine(); }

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

// Keeps generated points clear of the cell lines, so that a point near an edge never rounds onto
// the line, or past it, when it is converted to single precision.
constexpr double lineClearance = 1e-4;

using SubTiles = std::array<std::array<int, subCells>, tileCount>;

/// The choice behind one own point of a tile: the sub-cell (row * s + column) and the own point of
/// the sub-tile there that it is, scaled.
struct Choice
{
    int cell;
    int index;

    bool operator==(const Choice& other) const { return cell == other.cell && index == other.index; }
};

using Choices = std::array<std::array<Choice, pointsPerTile>, tileCount>;
using OwnPoints = std::array<std::array<Point, pointsPerTile>, tileCount>;

Point intoCell(int cell, const Point& p)
{
    return {(cell % subdivisions + p.x) / subdivisions, (cell / subdivisions + p.y) / subdivisions};
}

/// Moves the own points towards the fixed point of the choices: each pass shrinks the error by s.
void settle(const SubTiles& subTiles, const Choices& choices, OwnPoints& points, int passes)
{
    OwnPoints next;
    for (int pass = 0; pass < passes; ++pass)
    {
        for (int t = 0; t < tileCount; ++t)
        {
            for (int i = 0; i < pointsPerTile; ++i)
            {
                const Choice& c = choices[t][i];
                next[t][i] = intoCell(c.cell, points[subTiles[t][c.cell]][c.index]);
            }
        }
        points = next;
    }
}

/// A point whose coordinates are fractions of small odd denominators, or that lies on a diagonal of
/// its tile, sits on the lines of ordinary meshes (a grid of 80 columns over a cell has lines at
/// multiples of 1 / 80, a quad's triangles meet on its diagonal), where both faces would take it.
/// The choices make every own point an eventually periodic base-s fraction, whose odd denominator
/// comes from the cycle of choices it leads into: those cycles must have large denominators.
constexpr std::uint64_t smallestOddDenominator = 1000;
constexpr double diagonalClearance = 1e-3;

std::uint64_t greatestCommonDivisor(std::uint64_t a, std::uint64_t b)
{
    while (b)
    {
        a %= b;
        std::swap(a, b);
    }
    return a;
}

/// The odd part of the denominator of the base-s fraction whose digits repeat `digits` forever,
/// or 0 when the repetend is too long to count in 64 bits (and its denominator is then large).
std::uint64_t oddDenominator(const std::vector<int>& digits)
{
    std::size_t period = digits.size();
    for (std::size_t d = 1; d < digits.size(); ++d)
    {
        if (digits.size() % d == 0)
        {
            bool repeats = true;
            for (std::size_t i = 0; i < digits.size() && repeats; ++i)
            {
                repeats = digits[i] == digits[(i + d) % digits.size()];
            }
            if (repeats)
            {
                period = d;
                break;
            }
        }
    }
    // s^period - 1 must fit: 4^31 < 2^63.
    if (period > 31)
    {
        return 0;
    }
    std::uint64_t numerator = 0, denominator = 1;
    for (std::size_t i = 0; i < period; ++i)
    {
        numerator = numerator * subdivisions + static_cast<std::uint64_t>(digits[i]);
        denominator *= subdivisions;
    }
    denominator -= 1;
    return denominator / greatestCommonDivisor(numerator, denominator);
}

/// How many cycles of the choices give coordinates of small odd denominators.
int roundCycles(const SubTiles& subTiles, const Choices& choices)
{
    constexpr int nodes = tileCount * pointsPerTile;
    const auto next = [&](int node)
    {
        const Choice& c = choices[node / pointsPerTile][node % pointsPerTile];
        return subTiles[node / pointsPerTile][c.cell] * pointsPerTile + c.index;
    };
    std::array<int, nodes> state{}; // 0 unseen, 1 on the current path, 2 done
    int count = 0;
    for (int start = 0; start < nodes; ++start)
    {
        int node = start;
        while (state[node] == 0)
        {
            state[node] = 1;
            node = next(node);
        }
        if (state[node] == 1)
        {
            std::vector<int> columns, rows;
            int n = node;
            do
            {
                const Choice& c = choices[n / pointsPerTile][n % pointsPerTile];
                columns.push_back(c.cell % subdivisions);
                rows.push_back(c.cell / subdivisions);
                n = next(n);
            } while (n != node);
            for (const std::vector<int>* digits : {&columns, &rows})
            {
                const std::uint64_t q = oddDenominator(*digits);
                count += q != 0 && q < smallestOddDenominator;
            }
        }
        for (node = start; state[node] == 1; node = next(node))
        {
            state[node] = 2;
        }
    }
    return count;
}

/// How many own points lie too close to the tile's edges or diagonals.
int pointsOnLines(const OwnPoints& points)
{
    int count = 0;
    for (const auto& tile : points)
    {
        for (const Point& p : tile)
        {
            count += p.x < lineClearance || p.x > 1 - lineClearance || p.y < lineClearance ||
                     p.y > 1 - lineClearance || std::abs(p.x - p.y) < diagonalClearance ||
                     std::abs(p.x + p.y - 1) < diagonalClearance;
        }
    }
    return count;
}

/// The constraints the spacing must not trade away.
int violations(const SubTiles& subTiles, const Choices& choices, const OwnPoints& points)
{
    return pointsOnLines(points) + roundCycles(subTiles, choices);
}

struct TileSet
{
    std::array<int, 512> permutation;
    SubTiles subTiles;
    Choices choices;
    OwnPoints own;
    // Per tile: the own points in rank order, then the sub-points in rank order.
    std::array<std::vector<Point>, tileCount> ranked;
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

/// Tile `b` placed at `offset` from tile `a`, as neighbours somewhere in the plane.
struct Neighbours
{
    int a;
    int b;
    Point offset;

    bool operator<(const Neighbours& other) const
    {
        return std::tie(a, b, offset.x, offset.y) <
               std::tie(other.a, other.b, other.offset.x, other.offset.y);
    }
};

/// Every pair of tiles that meets, at an edge or a corner, at some level: the lattice makes every
/// colour-consistent 2 x 2 block of the tiles it uses (those of even parity, the first 8), and
/// subdividing a block makes the blocks of its sub-tiles, up to closure.
std::vector<Neighbours> neighbourPairs(const SubTiles& subTiles)
{
    using Block = std::array<int, 4>; // south-west, south-east, north-west, north-east
    std::set<Block> seen;
    std::vector<Block> pending;
    const auto add = [&](const Block& block)
    {
        if (seen.insert(block).second)
        {
            pending.push_back(block);
        }
    };
    for (int sw = 0; sw < 8; ++sw)
    {
        for (int se = 0; se < 8; ++se)
        {
            for (int nw = 0; nw < 8; ++nw)
            {
                for (int ne = 0; ne < 8; ++ne)
                {
                    const Colours a = tileColours(sw), b = tileColours(se), c = tileColours(nw),
                                  d = tileColours(ne);
                    if (a.east == b.west && c.east == d.west && a.north == c.south && b.north == d.south)
                    {
                        add({sw, se, nw, ne});
                    }
                }
            }
        }
    }
    while (!pending.empty())
    {
        const Block block = pending.back();
        pending.pop_back();
        constexpr int side = 2 * subdivisions;
        int grid[side][side];
        for (int y = 0; y < side; ++y)
        {
            for (int x = 0; x < side; ++x)
            {
                const int parent = block[(y / subdivisions) * 2 + x / subdivisions];
                grid[y][x] = subTiles[parent][(y % subdivisions) * subdivisions + x % subdivisions];
            }
        }
        for (int y = 0; y + 1 < side; ++y)
        {
            for (int x = 0; x + 1 < side; ++x)
            {
                add({grid[y][x], grid[y][x + 1], grid[y + 1][x], grid[y + 1][x + 1]});
            }
        }
    }
    std::set<Neighbours> pairs;
    for (const Block& b : seen)
    {
        pairs.insert({b[0], b[1], {1, 0}});
        pairs.insert({b[2], b[3], {1, 0}});
        pairs.insert({b[0], b[2], {0, 1}});
        pairs.insert({b[1], b[3], {0, 1}});
        pairs.insert({b[0], b[3], {1, 1}});
        pairs.insert({b[1], b[2], {-1, 1}});
    }
    return std::vector<Neighbours>(pairs.begin(), pairs.end());
}

/// The repulsion the search minimises: zero beyond the radius, steep as points close in.
class Energy
{
public:
    Energy(std::vector<Neighbours> pairs, double radius)
        : m_pairs(std::move(pairs)), m_radiusSquared(radius * radius),
          // Each cell of the plane has its own points and four of the pairs (east, north and the
          // two diagonals): weigh the tiles' own pairs to match.
          m_ownWeight(static_cast<double>(m_pairs.size()) / (4.0 * tileCount))
    {
    }

    double operator()(const OwnPoints& points) const
    {
        double own = 0;
        for (const auto& tile : points)
        {
            for (int i = 0; i < pointsPerTile; ++i)
            {
                for (int j = i + 1; j < pointsPerTile; ++j)
                {
                    own += repulsion(distanceSquared(tile[i], tile[j]));
                }
            }
        }
        double across = 0;
        for (const Neighbours& n : m_pairs)
        {
            for (const Point& p : points[n.a])
            {
                const Point q{p.x - n.offset.x, p.y - n.offset.y};
                for (const Point& r : points[n.b])
                {
                    across += repulsion(distanceSquared(q, r));
                }
            }
        }
        return m_ownWeight * own + across;
    }

    const std::vector<Neighbours>& pairs() const { return m_pairs; }

private:
    double repulsion(double d2) const
    {
        if (d2 >= m_radiusSquared)
        {
            return 0;
        }
        const double t = m_radiusSquared / std::max(d2, 1e-12) - 1;
        return t * t;
    }

    std::vector<Neighbours> m_pairs;
    double m_radiusSquared;
    double m_ownWeight;
};

struct Chain
{
    Choices choices;
    OwnPoints own;
    double energy = std::numeric_limits<double>::infinity();
};

/// Simulated annealing over the choices, the own points always at (close to) their fixed point.
/// A broken constraint costs more than any spacing, so that the search leaves it behind.
Chain anneal(const SubTiles& subTiles, const Energy& spacingEnergy, std::uint64_t chainSeed)
{
    const auto energy = [&](const Chain& c)
    { return 1e7 * violations(subTiles, c.choices, c.own) + spacingEnergy(c.own); };
    Random random(chainSeed);
    Chain chain;
    // Start with the own points of each tile in distinct sub-cells.
    for (int t = 0; t < tileCount; ++t)
    {
        std::array<int, subCells> cells;
        for (int i = 0; i < subCells; ++i)
        {
            cells[i] = i;
        }
        for (int i = subCells - 1; i > 0; --i)
        {
            std::swap(cells[i], cells[random.below(static_cast<std::uint64_t>(i) + 1)]);
        }
        for (int i = 0; i < pointsPerTile; ++i)
        {
            chain.choices[t][i] = {cells[i], static_cast<int>(random.below(pointsPerTile))};
        }
    }
    for (auto& tile : chain.own)
    {
        tile.fill({0.5, 0.5});
    }
    settle(subTiles, chain.choices, chain.own, 40);
    chain.energy = energy(chain);

    Chain best = chain;
    const long moves = static_cast<long>(sweepsPerChain) * tileCount * pointsPerTile;
    const double hot = 2.0, cold = 1e-4;
    for (long move = 0; move < moves; ++move)
    {
        const double temperature = hot * std::pow(cold / hot, static_cast<double>(move) / moves);
        const int t = static_cast<int>(random.below(tileCount));
        const int i = static_cast<int>(random.below(pointsPerTile));
        Choice proposal = chain.choices[t][i];
        if (random.below(2))
        {
            proposal.index = static_cast<int>(random.below(pointsPerTile));
        }
        else
        {
            const int column = proposal.cell % subdivisions + static_cast<int>(random.below(3)) - 1;
            const int row = proposal.cell / subdivisions + static_cast<int>(random.below(3)) - 1;
            if (column < 0 || column >= subdivisions || row < 0 || row >= subdivisions)
            {
                continue;
            }
            proposal = {row * subdivisions + column, static_cast<int>(random.below(pointsPerTile))};
        }
        if (std::find(chain.choices[t].begin(), chain.choices[t].end(), proposal) != chain.choices[t].end())
        {
            continue;
        }
        Chain candidate = chain;
        candidate.choices[t][i] = proposal;
        settle(subTiles, candidate.choices, candidate.own, 10);
        candidate.energy = energy(candidate);
        if (candidate.energy <= chain.energy ||
            random.unit() < std::exp((chain.energy - candidate.energy) / temperature))
        {
            chain = candidate;
            if (chain.energy < best.energy)
            {
                best = chain;
            }
        }
    }
    settle(subTiles, best.choices, best.own, 60);
    best.energy = energy(best);
    return best;
}

/// A tile's points at the level below its own: the own points of its sub-tiles, scaled into their
/// sub-cells, as entry cell * P + index.
std::vector<Point> levelPointsOf(const TileSet& set, int t)
{
    std::vector<Point> result;
    for (int cell = 0; cell < subCells; ++cell)
    {
        for (const Point& p : set.own[set.subTiles[t][cell]])
        {
            result.push_back(intoCell(cell, p));
        }
    }
    return result;
}

/// Greedy farthest-point order of every tile at once, a point per tile in turn, so that every
/// prefix is well spread within each tile and against the same prefix of every tile that can
/// neighbour it. `candidates[t]` are tile t's points; `first[t]` of them (already ranked, at the
/// front) stay where they are.
std::array<std::vector<Point>, tileCount> rankTogether(std::array<std::vector<Point>, tileCount> candidates,
                                                       const std::array<std::size_t, tileCount>& first,
                                                       const std::vector<Neighbours>& pairs)
{
    std::array<std::vector<double>, tileCount> nearest;
    std::array<std::vector<bool>, tileCount> taken;
    for (int t = 0; t < tileCount; ++t)
    {
        nearest[t].resize(candidates[t].size());
        taken[t].assign(candidates[t].size(), false);
        // With nothing chosen near it, a point is better the nearer it is to the centre, so that
        // the first points of neighbouring cells are far apart.
        for (std::size_t i = 0; i < candidates[t].size(); ++i)
        {
            nearest[t][i] = 100 - distanceSquared(candidates[t][i], {0.5, 0.5});
        }
    }
    const auto take = [&](int t, std::size_t i)
    {
        taken[t][i] = true;
        const Point p = candidates[t][i];
        const auto update = [&](int other, const Point& q)
        {
            for (std::size_t j = 0; j < candidates[other].size(); ++j)
            {
                nearest[other][j] = std::min(nearest[other][j], distanceSquared(candidates[other][j], q));
            }
        };
        update(t, p);
        for (const Neighbours& n : pairs)
        {
            if (n.a == t)
            {
                update(n.b, {p.x - n.offset.x, p.y - n.offset.y});
            }
            if (n.b == t)
            {
                update(n.a, {p.x + n.offset.x, p.y + n.offset.y});
            }
        }
    };
    std::array<std::vector<Point>, tileCount> ranked;
    for (int t = 0; t < tileCount; ++t)
    {
        for (std::size_t i = 0; i < first[t]; ++i)
        {
            take(t, i);
            ranked[t].push_back(candidates[t][i]);
        }
    }
    for (bool more = true; more;)
    {
        more = false;
        for (int t = 0; t < tileCount; ++t)
        {
            std::size_t best = candidates[t].size();
            for (std::size_t i = 0; i < candidates[t].size(); ++i)
            {
                if (!taken[t][i] && (best == candidates[t].size() || nearest[t][i] > nearest[t][best]))
                {
                    best = i;
                }
            }
            if (best < candidates[t].size())
            {
                take(t, best);
                ranked[t].push_back(candidates[t][best]);
                more = true;
            }
        }
    }
    return ranked;
}

/// Ranks the own points, then the sub-points after them.
void rankTiles(TileSet& set, const std::vector<Neighbours>& pairs)
{
    std::array<std::vector<Point>, tileCount> own;
    for (int t = 0; t < tileCount; ++t)
    {
        own[t].assign(set.own[t].begin(), set.own[t].end());
    }
    std::array<std::size_t, tileCount> none{};
    const std::array<std::vector<Point>, tileCount> rankedOwn = rankTogether(own, none, pairs);

    std::array<std::vector<Point>, tileCount> level;
    std::array<std::size_t, tileCount> first;
    for (int t = 0; t < tileCount; ++t)
    {
        // The own points are entries of the level below: put them first, in their rank order.
        const std::vector<Point> all = levelPointsOf(set, t);
        std::vector<bool> isOwn(all.size(), false);
        for (const Point& p : rankedOwn[t])
        {
            const auto match = std::find_if(all.begin(), all.end(),
                                            [&](const Point& q) { return distanceSquared(p, q) < 1e-20; });
            if (match == all.end() || isOwn[match - all.begin()])
            {
                throw std::logic_error("an own point is not a sub-tile's own point");
            }
            isOwn[match - all.begin()] = true;
            level[t].push_back(*match);
        }
        for (std::size_t i = 0; i < all.size(); ++i)
        {
            if (!isOwn[i])
            {
                level[t].push_back(all[i]);
            }
        }
        first[t] = pointsPerTile;
    }
    set.ranked = rankTogether(level, first, pairs);
}

std::string hexFloat(float value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%a", static_cast<double>(value));
    return std::string(text) + "f";
}

void writeSource(const TileSet& set, const std::string& command, const std::string& fileName)
{
    std::ofstream out(fileName);
    out << "// Generated by tools/generators/PointDistributionTiles.cpp with the seed 0x" << std::hex << seed
        << std::dec << "\n"
        << "// (" << command << "). Do not edit: run the generator again.\n"
        << "// Recursively consistent: each tile's points and sub-points are its sub-tiles' own points.\n\n"
        << "#include \"../Detail/PointDistributionTables.h\"\n\n"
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
    out << "};\n\nconst unsigned char subTiles[" << tileCount * subCells << "] = {\n";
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
                const Point& p = set.ranked[t][i];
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
            const Imath::V2f p(static_cast<float>(set.ranked[t][i].x),
                               static_cast<float>(set.ranked[t][i].y));
            (i < pointsPerTile ? tiles[t].points : tiles[t].subPoints).push_back(p);
        }
        subTiles[t].assign(set.subTiles[t].begin(), set.subTiles[t].end());
    }
    return Zedra::PointDistribution(std::move(tiles), subdivisions, subTiles,
                                    std::vector<int>(set.permutation.begin(), set.permutation.end()));
}

void printReport(const Zedra::PointDistribution& distribution)
{
    namespace Quality = Zedra::PointDistributionQuality;
    const auto measure = [&](double k)
    {
        // Patches sized to hold some tens of thousands of points.
        const int cells = std::clamp(static_cast<int>(std::sqrt(60000 / k)), 1, 16);
        const float extent = cells == 1 ? static_cast<float>(std::min(1.0, std::sqrt(60000 / k))) : cells;
        const Imath::Box2f bound(Imath::V2f(0), Imath::V2f(extent));
        const std::vector<Imath::V2f> points =
            Quality::emitPatch(distribution, cells, static_cast<float>(k), bound);
        return std::pair{points.size(), Quality::spacing(points, bound, static_cast<float>(k))};
    };
    std::printf(
        "Nearest-neighbour distances in units of 1 / sqrt(density): of all points, and of those near\n"
        "the cell edges and near the sub-tile edges of the levels the density reaches.\n");
    std::printf("%9s %5s %8s | %6s %6s %6s | %6s %6s | %6s %6s\n", "density", "level", "points", "min", "p1",
                "mean", "edge", "p1", "sub", "p1");
    for (int level = 0; level <= 3; ++level)
    {
        const double full = levelPoints * std::pow(double(subCells), level);
        for (double k = level == 0 ? pointsPerTile : 2 * full / subCells; k <= full; k *= 2)
        {
            const auto [count, s] = measure(k);
            std::printf("%9.0f %5d %8zu | %6.3f %6.3f %6.3f | %6.3f %6.3f | %6.3f %6.3f\n", k, level, count,
                        s.all.minimum, s.all.percentile1, s.all.mean, s.nearCellEdges.minimum,
                        s.nearCellEdges.percentile1, s.nearSubTileEdges.minimum,
                        s.nearSubTileEdges.percentile1);
        }
    }
    // Every prefix of a tile's points, at the top level and one level down.
    for (int level = 0; level <= 1; ++level)
    {
        double worstMinimum = std::numeric_limits<double>::infinity(), worstPercentile = worstMinimum;
        int atMinimum = 0, atPercentile = 0;
        const int scale = level ? subCells : 1;
        for (int n = level ? pointsPerTile + 1 : 1; n <= levelPoints; ++n)
        {
            const auto [count, s] = measure(n * scale);
            if (s.all.minimum < worstMinimum)
            {
                worstMinimum = s.all.minimum;
                atMinimum = n * scale;
            }
            if (s.all.percentile1 < worstPercentile)
            {
                worstPercentile = s.all.percentile1;
                atPercentile = n * scale;
            }
        }
        std::printf("level %d, every density %d to %d: smallest min %.3f (at %d), smallest p1 %.3f (at %d)\n",
                    level, level ? (pointsPerTile + 1) * scale : 1, levelPoints * scale, worstMinimum,
                    atMinimum, worstPercentile, atPercentile);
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
        const std::vector<Neighbours> pairs = neighbourPairs(set.subTiles);
        std::printf("%zu pairs of neighbouring tiles occur\n", pairs.size());

        // Repel within the spacing of a hexagonal lattice of the own points' density.
        const Energy energy(pairs, Zedra::PointDistributionQuality::hexagonalSpacing(pointsPerTile));
        std::array<std::uint64_t, chainCount> seeds;
        for (std::uint64_t& s : seeds)
        {
            s = random.raw();
        }
        std::array<Chain, chainCount> chains;
        tbb::parallel_for(0, chainCount, [&](int c) { chains[c] = anneal(set.subTiles, energy, seeds[c]); });
        int best = 0;
        for (int c = 0; c < chainCount; ++c)
        {
            std::printf("chain %d: energy %.4f\n", c, chains[c].energy);
            if (chains[c].energy < chains[best].energy)
            {
                best = c;
            }
        }
        if (violations(set.subTiles, chains[best].choices, chains[best].own))
        {
            throw std::runtime_error("every chain left points on lines of the cells");
        }
        set.choices = chains[best].choices;
        set.own = chains[best].own;
        rankTiles(set, pairs);
        writeSource(set, "scripts/generate-point-distribution.sh", argv[1]);
        printReport(makeDistribution(set));
    }
    catch (const std::exception& e)
    {
        std::cerr << argv[0] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
