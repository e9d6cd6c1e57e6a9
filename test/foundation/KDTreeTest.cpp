#include "Zedra/KDTree.h"

#include <gtest/gtest.h>

#include <Imath/ImathVec.h>

#include <limits>
#include <random>
#include <vector>

using namespace Zedra;
using Imath::V3f;

namespace
{

using Points = std::vector<V3f>;
using Tree = KDTree<Points::const_iterator>;

Points::const_iterator nearest(const Tree& tree, const V3f& p,
                               float maxDistSquared = std::numeric_limits<float>::max())
{
    Points::const_iterator closest = tree.lastPoint();
    tree.nearestNeighbourWalk(Tree::rootIndex(), p, closest, maxDistSquared);
    return closest;
}

TEST(KDTreeTest, SmallShapes)
{
    const Points none;
    const Tree empty(none.begin(), none.end());
    ASSERT_EQ(empty.numNodes(), 2u);
    EXPECT_TRUE(empty.node(1).isLeaf());
    EXPECT_EQ(nearest(empty, V3f(0)), none.end());
    const Tree unbuilt;
    EXPECT_EQ(nearest(unbuilt, V3f(0)), Points::const_iterator{});

    const Points four = {V3f(0), V3f(1, 0, 0), V3f(2, 0, 0), V3f(3, 0, 0)};
    const Tree leaf(four.begin(), four.end(), 4);
    ASSERT_EQ(leaf.numNodes(), 2u);
    EXPECT_TRUE(leaf.node(1).isLeaf());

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
    EXPECT_EQ(nearest(tree, V3f(0), 1.0001f), points.begin());

    float best = 5.0f;
    Points::const_iterator closest = tree.lastPoint();
    tree.nearestNeighbourWalk(Tree::rootIndex(), V3f(std::numeric_limits<float>::quiet_NaN(), 0, 0), closest,
                              best);
    EXPECT_EQ(closest, points.end());
    EXPECT_EQ(best, 5.0f);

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
                const V3f p(coordinate(random) * 1.5f, coordinate(random), coordinate(random) * 3.0f);
                float best = std::numeric_limits<float>::max();
                for (const V3f& point : points)
                {
                    const float d =
                        (((0.0f + (p.x - point.x) * (p.x - point.x)) + (p.y - point.y) * (p.y - point.y)) +
                         (p.z - point.z) * (p.z - point.z));
                    best = d < best ? d : best;
                }
                const auto found = nearest(tree, p);
                ASSERT_NE(found, points.end());
                EXPECT_EQ((*found - p).length2(), best) << size << " " << leafSize;
            }
        }
    }
}

} // namespace
