/*
 * Checks the shape of KDTree and the answers of its nearest neighbour walk. Small hand-made point
 * sets pin down node counts, split axes, split values and tie rules. Larger random sets compare
 * the walk with a scan over all points and with a simpler recursive walk built on the public node
 * accessors. Distances are compared for exact equality, so the reference code must add the squared
 * terms in a fixed order. A query starts with the end iterator and a squared radius, and the walk
 * changes both only when it finds a strictly nearer point.
 */
#include "Zedra/KDTree.h"

#include <gtest/gtest.h>

#include <Imath/ImathVec.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

using namespace Zedra;
using Imath::V3f;

namespace
{

using Points = std::vector<V3f>;
using Tree = KDTree<Points::const_iterator>;

// Returns the end iterator when nothing lies strictly within the squared radius. The radius is a
// copy, so tests that need the final distance call the walk directly.
Points::const_iterator nearest(const Tree& tree, const V3f& p,
                               float maxDistSquared = std::numeric_limits<float>::max())
{
    Points::const_iterator closest = tree.lastPoint();
    tree.nearestNeighbourWalk(Tree::rootIndex(), p, closest, maxDistSquared);
    return closest;
}

/// The walk that prunes by the splitting planes alone, written from the public node accessors: the
/// tree's walk must give its answers exactly, ties included.
void plainWalk(const Tree& tree, Tree::NodeIndex index, const V3f& p, Points::const_iterator& closest,
               float& maxDistSquared)
{
    if (index >= tree.numNodes())
    {
        return;
    }
    // Leaves hold iterators into the caller's points, hence the double dereference below; the
    // points must outlive the tree.
    const Tree::Node& n = tree.node(index);
    if (n.isLeaf())
    {
        for (auto it = n.permFirst(); it != n.permLast(); ++it)
        {
            const V3f& q = **it;
            // Float addition is not associative, so the brackets matter: another order could
            // change the last bit and break the exact comparisons.
            const float d =
                ((0.0f + (p.x - q.x) * (p.x - q.x)) + (p.y - q.y) * (p.y - q.y)) + (p.z - q.z) * (p.z - q.z);
            if (maxDistSquared > d)
            {
                maxDistSquared = d;
                closest = *it;
            }
        }
        return;
    }
    // Signed distance to the splitting plane. With p.x = 5 and a cut at 3, d is 2, so the high
    // side goes first and the low side is visited only while the best squared distance is above 4.
    // A point on the plane goes low first.
    const float d = p[n.cutAxis()] - n.cutValue();
    const Tree::NodeIndex low = Tree::lowChildIndex(index), high = Tree::highChildIndex(index);
    plainWalk(tree, d > 0.0f ? high : low, p, closest, maxDistSquared);
    if (maxDistSquared > d * d)
    {
        plainWalk(tree, d > 0.0f ? low : high, p, closest, maxDistSquared);
    }
}

TEST(KDTreeTest, SmallShapes)
{
    const Points none;
    const Tree empty(none.begin(), none.end());
    // Nodes are numbered from 1, so numNodes is one more than the highest index: a lone root leaf
    // gives 2, and a root with two leaves gives 4.
    ASSERT_EQ(empty.numNodes(), 2u);
    EXPECT_TRUE(empty.node(1).isLeaf());
    EXPECT_EQ(nearest(empty, V3f(0)), none.end());
    const Tree unbuilt;
    EXPECT_EQ(nearest(unbuilt, V3f(0)), Points::const_iterator{});

    const Points four = {V3f(0), V3f(1, 0, 0), V3f(2, 0, 0), V3f(3, 0, 0)};
    // A leaf size of 4 still holds four points in one leaf; the fifth point below forces a split.
    const Tree leaf(four.begin(), four.end(), 4);
    ASSERT_EQ(leaf.numNodes(), 2u);
    EXPECT_TRUE(leaf.node(1).isLeaf());

    // Given out of order so that the build has to arrange them: 0 and 1 go low, 2, 3 and 4 go
    // high.
    const Points five = {V3f(4, 0, 0), V3f(0), V3f(3, 0, 0), V3f(1, 0, 0), V3f(2, 0, 0)};
    const Tree split(five.begin(), five.end(), 4);
    ASSERT_EQ(split.numNodes(), 4u);
    EXPECT_EQ(split.node(1).cutAxis(), 0);
    // The point at the split position, the third smallest, belongs to the high side.
    EXPECT_EQ(split.node(1).cutValue(), 2.0f);
    EXPECT_EQ(split.node(2).permLast() - split.node(2).permFirst(), 2);
    EXPECT_EQ(split.node(3).permLast() - split.node(3).permFirst(), 3);

    EXPECT_THROW(Tree(five.begin(), five.end(), 0), InvalidArgumentException);
}

TEST(KDTreeTest, SplitAxis)
{
    Points alongY, square;
    for (int i = 0; i < 16; ++i)
    {
        alongY.emplace_back(0, float(i), 0);
        // A 4 by 4 grid spans 0 to 3 in both x and y, and the tie must go to x.
        square.emplace_back(float(i % 4), float(i / 4), 0);
    }
    const Tree y(alongY.begin(), alongY.end());
    for (std::size_t i : {1, 2, 3})
    {
        EXPECT_EQ(y.node(i).cutAxis(), 1);
    }
    const Tree xy(square.begin(), square.end());
    EXPECT_EQ(xy.node(1).cutAxis(), 0);
}

TEST(KDTreeTest, TiesRadiusAndNotANumber)
{
    const Points points = {V3f(-1, 0, 0), V3f(1, 0, 0)};
    const Tree tree(points.begin(), points.end());
    // Equidistant: the leaf's first point wins, the later one must be strictly nearer.
    EXPECT_EQ(nearest(tree, V3f(0)), points.begin());
    // A point exactly at the search radius is not found.
    EXPECT_EQ(nearest(tree, V3f(0), 1.0f), points.end());
    // The limit is a squared distance; both points lie at 1, just inside 1.0001.
    EXPECT_EQ(nearest(tree, V3f(0), 1.0001f), points.begin());

    float best = 5.0f;
    Points::const_iterator closest = tree.lastPoint();
    // Comparisons with a NaN distance are false, so neither the closest point nor the radius may
    // change.
    tree.nearestNeighbourWalk(Tree::rootIndex(), V3f(std::numeric_limits<float>::quiet_NaN(), 0, 0), closest,
                              best);
    EXPECT_EQ(closest, points.end());
    EXPECT_EQ(best, 5.0f);

    // Nine equal points cannot be separated by any plane, yet the build must finish and the walk
    // must find one of them.
    const Points duplicates(9, V3f(1, 2, 3));
    const Tree dupTree(duplicates.begin(), duplicates.end());
    EXPECT_NE(nearest(dupTree, V3f(1, 2, 3)), duplicates.end());
}

TEST(KDTreeTest, NearestMatchesBruteForceOnRandomPoints)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    for (int size : {1, 7, 100, 5000})
    {
        Points points;
        for (int i = 0; i < size; ++i)
        {
            points.emplace_back(coordinate(random), coordinate(random) * 0.25f, coordinate(random) * 3.0f);
        }
        // Some duplicates and some points that are not a number must not break the order.
        if (size > 10)
        {
            points[5] = points[6];
            points[8].y = std::numeric_limits<float>::quiet_NaN();
        }
        for (int leafSize : {1, 4, 10})
        {
            const Tree tree(points.begin(), points.end(), leafSize);
            for (int q = 0; q < 300; ++q)
            {
                // x and y reach beyond the points' ranges, so some queries start outside the
                // cloud.
                const V3f p(coordinate(random) * 1.5f, coordinate(random), coordinate(random) * 3.0f);
                float best = std::numeric_limits<float>::max();
                for (const V3f& point : points)
                {
                    const float d =
                        (((0.0f + (p.x - point.x) * (p.x - point.x)) + (p.y - point.y) * (p.y - point.y)) +
                         (p.z - point.z) * (p.z - point.z));
                    // A NaN d compares false and leaves best alone, so such a point is never the
                    // expected answer.
                    best = d < best ? d : best;
                }
                const auto found = nearest(tree, p);
                ASSERT_NE(found, points.end());
                // Distances are compared rather than iterators, because points 5 and 6 coincide
                // and either is a right answer.
                EXPECT_EQ((*found - p).length2(), best) << size << " " << leafSize;
            }
        }
    }
}

TEST(KDTreeTest, FarAndClusteredQueriesMatchThePlainWalk)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> spread(0.0f, 0.01f);
    const auto randomPoint = [&] { return V3f(unit(random), unit(random), unit(random)); };

    Points uniform, clustered, lattice;
    for (int i = 0; i < 20000; ++i)
    {
        uniform.push_back(randomPoint());
    }
    Points centres;
    for (int i = 0; i < 8; ++i)
    {
        centres.push_back(randomPoint());
    }
    for (int i = 0; i < 20000; ++i)
    {
        // Each of the 8 centres gets 2500 points in a tight cloud, leaving wide empty gaps between
        // clouds.
        clustered.push_back(centres[i % centres.size()] +
                            V3f(spread(random), spread(random), spread(random)));
    }
    // Integer points, some repeated, queried at lattice and half-lattice positions: many exact ties.
    for (int i = 0; i < 4000; ++i)
    {
        // x runs fastest, then y, then z: i = 291 gives (3, 2, 1).
        lattice.emplace_back(float(i % 16), float(i / 16 % 16), float(i / 256));
    }

    for (const Points* points : {&uniform, &clustered, &lattice})
    {
        const Tree tree(points->begin(), points->end(), 4);
        for (int q = 0; q < 400; ++q)
        {
            V3f p;
            switch (q % 4)
            {
            case 0: // inside the cloud's box
                p = randomPoint() * (points == &lattice ? 16.0f : 1.0f);
                break;
            case 1: // far outside it
                // At 1e4 the squared distances are near 1e8, where neighbouring floats are 8
                // apart, so different points can round to the same distance and tie.
                p = (randomPoint() - V3f(0.5f)).normalized() * (q % 8 == 1 ? 50.0f : 1e4f);
                break;
            case 2: // a lattice or half-lattice position
                // Halving whole numbers gives steps of 0.5: 7 becomes 3.5, equally far from
                // lattice planes 3 and 4.
                p = V3f(float(int(unit(random) * 32)), float(int(unit(random) * 32)),
                        float(int(unit(random) * 32))) *
                    0.5f;
                break;
            default: // on one of the points
                // Scaling by size - 1 keeps the index in range even at the top end of unit.
                p = (*points)[std::size_t(unit(random) * float(points->size() - 1))];
                break;
            }
            SCOPED_TRACE(p);
            Points::const_iterator expected = tree.lastPoint(), found = tree.lastPoint();
            float expectedDistance = std::numeric_limits<float>::max(), foundDistance = expectedDistance;
            plainWalk(tree, Tree::rootIndex(), p, expected, expectedDistance);
            tree.nearestNeighbourWalk(Tree::rootIndex(), p, found, foundDistance);
            ASSERT_NE(found, points->end());
            // Equal positions, not just equal distances, show that both walks settle ties on the
            // same point.
            EXPECT_EQ(found - points->begin(), expected - points->begin());
            EXPECT_EQ(foundDistance, expectedDistance);
            // Both walks rely on the tree's own planes, so this scan, which does not use the tree,
            // would expose a wrongly built one.
            float brute = std::numeric_limits<float>::max();
            for (const V3f& q : *points)
            {
                brute = std::min(brute, ((0.0f + (p.x - q.x) * (p.x - q.x)) + (p.y - q.y) * (p.y - q.y)) +
                                            (p.z - q.z) * (p.z - q.z));
            }
            EXPECT_EQ(foundDistance, brute);

            // A radius exactly at the nearest distance finds nothing and leaves both as they were.
            Points::const_iterator none = tree.lastPoint();
            float radius = expectedDistance;
            tree.nearestNeighbourWalk(Tree::rootIndex(), p, none, radius);
            EXPECT_EQ(none, points->end());
            EXPECT_EQ(radius, expectedDistance);
        }
    }
}

} // namespace
