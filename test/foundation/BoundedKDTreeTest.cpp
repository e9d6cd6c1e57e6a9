/*
 * Checks a tree of nested bounding boxes by exact node counts and bounds for small inputs, by
 * structural rules for larger ones, and by searches compared with a plain scan. Nodes are
 * addressed by index with the root at 1. A leaf holds a range of iterators into the caller's
 * vector, so the vector must outlive the tree, and an iterator minus begin() gives the box's
 * index. checkStructure() and containing() walk the nodes with a stack of their own, while the
 * last tests use nearestFirstWalk(), which shares a shrinking best distance with the leaf
 * callback.
 */
#include "Zedra/BoundedKDTree.h"

#include <gtest/gtest.h>

#include <Imath/ImathBox.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

using namespace Zedra;
using Imath::Box2f;
using Imath::Box3f;
using Imath::V2f;
using Imath::V3f;

namespace
{

using Tree = BoundedKDTree<std::vector<Box3f>::const_iterator>;

// Each box reaches 0.5 to both sides of its centre, so V3f(3, 0, 0) gives x from 2.5 to 3.5, and y
// and z from -0.5 to 0.5.
std::vector<Box3f> unitBoxesAt(const std::vector<V3f>& centres)
{
    std::vector<Box3f> boxes;
    for (const V3f& c : centres)
    {
        boxes.emplace_back(c - V3f(0.5f), c + V3f(0.5f));
    }
    return boxes;
}

// Every box sits in exactly one leaf, no leaf exceeds the leaf size, and every node's bound is the
// union of the boxes below it.
template <typename TreeType, typename Boxes>
void checkStructure(const TreeType& tree, const Boxes& boxes, int maxLeafSize)
{
    std::multiset<std::ptrdiff_t> seen;
    std::vector<typename TreeType::NodeIndex> stack = {TreeType::rootIndex()};
    while (!stack.empty())
    {
        const auto index = stack.back();
        stack.pop_back();
        const auto& node = tree.node(index);
        // A default bound is empty, so extending it by the boxes or the child bounds gives their
        // exact union; a leaf without boxes keeps the empty bound.
        typename TreeType::Bound expected;
        if (node.isLeaf())
        {
            EXPECT_LE(node.permLast() - node.permFirst(), maxLeafSize);
            for (auto it = node.permFirst(); it != node.permLast(); ++it)
            {
                seen.insert(*it - boxes.begin());
                expected.extendBy(**it);
            }
        }
        else
        {
            stack.push_back(TreeType::lowChildIndex(index));
            stack.push_back(TreeType::highChildIndex(index));
            expected.extendBy(tree.node(TreeType::lowChildIndex(index)).bound());
            expected.extendBy(tree.node(TreeType::highChildIndex(index)).bound());
        }
        EXPECT_EQ(node.bound().min, expected.min);
        EXPECT_EQ(node.bound().max, expected.max);
    }
    // The multiset keeps duplicates in sorted order, so the indices must read 0, 1, 2 and so on.
    // With the sizes equal, a box found twice means another is missing, which breaks the run.
    ASSERT_EQ(seen.size(), boxes.size());
    std::ptrdiff_t i = 0;
    for (std::ptrdiff_t s : seen)
    {
        EXPECT_EQ(s, i++);
    }
}

TEST(BoundedKDTreeTest, SmallShapes)
{
    {
        const std::vector<Box3f> none;
        const Tree tree(none.begin(), none.end());
        // The root is at index 1, so a lone root makes numNodes() 2.
        ASSERT_EQ(tree.numNodes(), 2u);
        EXPECT_TRUE(tree.node(1).isLeaf());
        EXPECT_EQ(tree.node(1).permFirst(), tree.node(1).permLast());
        EXPECT_TRUE(tree.node(1).bound().isEmpty());
    }
    {
        const std::vector<Box3f> four = unitBoxesAt({V3f(0), V3f(1, 0, 0), V3f(2, 0, 0), V3f(3, 0, 0)});
        const Tree tree(four.begin(), four.end(), 4);
        ASSERT_EQ(tree.numNodes(), 2u);
        EXPECT_TRUE(tree.node(1).isLeaf());
        EXPECT_EQ(tree.node(1).permLast() - tree.node(1).permFirst(), 4);
        EXPECT_EQ(tree.node(1).bound(), Box3f(V3f(-0.5f), V3f(3.5f, 0.5f, 0.5f)));
    }
    {
        const std::vector<Box3f> five =
            unitBoxesAt({V3f(4, 0, 0), V3f(0), V3f(3, 0, 0), V3f(1, 0, 0), V3f(2, 0, 0)});
        const Tree tree(five.begin(), five.end(), 4);
        // Five boxes exceed the leaf size of 4, so the root splits at 5 / 2 = 2: node 2 gets
        // centres 0 and 1, node 3 gets centres 2, 3 and 4.
        ASSERT_EQ(tree.numNodes(), 4u);
        EXPECT_EQ(tree.node(1).cutAxis(), 0);
        EXPECT_EQ(tree.node(2).permLast() - tree.node(2).permFirst(), 2);
        EXPECT_EQ(tree.node(3).permLast() - tree.node(3).permFirst(), 3);
        // The low child holds the boxes with the smaller centres.
        EXPECT_EQ(tree.node(2).bound(), Box3f(V3f(-0.5f), V3f(1.5f, 0.5f, 0.5f)));
        EXPECT_EQ(tree.node(3).bound(), Box3f(V3f(1.5f, -0.5f, -0.5f), V3f(4.5f, 0.5f, 0.5f)));
        checkStructure(tree, five, 4);
    }
}

TEST(BoundedKDTreeTest, SplitAxis)
{
    std::vector<V3f> alongY, coincident;
    for (int i = 0; i < 40; ++i)
    {
        alongY.emplace_back(0, float(i), 0);
        coincident.emplace_back(1, 2, 3);
    }
    // Centres spread only along y must cut on axis 1; coincident centres have no spread on any
    // axis and give axis 0, yet are still divided by count.
    for (const auto& [centres, axis] : {std::make_pair(alongY, 1), std::make_pair(coincident, 0)})
    {
        const std::vector<Box3f> boxes = unitBoxesAt(centres);
        const Tree tree(boxes.begin(), boxes.end());
        // Levels of 1, 2, 4, 8 and 16 nodes fill indices 1 to 31, which with index 0 makes 32;
        // nodes 1 to 15 are the branches.
        ASSERT_EQ(tree.numNodes(), 32u);
        for (std::size_t i = 1; i < 16; ++i)
        {
            ASSERT_TRUE(tree.node(i).isBranch());
            EXPECT_EQ(tree.node(i).cutAxis(), axis);
        }
        // 40 boxes: 20 and 20, then 10, then 5, then leaves of 2 and 3.
        EXPECT_EQ(tree.node(16).permLast() - tree.node(16).permFirst(), 2);
        EXPECT_EQ(tree.node(17).permLast() - tree.node(17).permFirst(), 3);
        checkStructure(tree, boxes, 4);
    }
}

TEST(BoundedKDTreeTest, RefusesLeavesBelowOne)
{
    const std::vector<Box3f> boxes = unitBoxesAt({V3f(0), V3f(1)});
    // A leaf limit of 0 could not be met by a leaf with a box in it, so the constructor must
    // refuse it; 1 is the smallest that works.
    for (int size : {0, -1})
    {
        EXPECT_THROW(Tree(boxes.begin(), boxes.end(), size), InvalidArgumentException);
    }
    const Tree single(boxes.begin(), boxes.end(), 1);
    checkStructure(single, boxes, 1);
}

TEST(BoundedKDTreeTest, BoxesThatAreNotANumberKeepEveryBoxInOneLeaf)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<V3f> centres;
    for (int i = 0; i < 64; ++i)
    {
        // x is NaN where i is a multiple of 3 and z where it is a multiple of 7, so i = 21 has
        // both; y stays a number. Less-than comparisons with NaN are false, so such centres have
        // no usable order for a split.
        centres.emplace_back(i % 3 ? float(i) : nan, float(i % 5), i % 7 ? 0.0f : nan);
    }
    const std::vector<Box3f> boxes = unitBoxesAt(centres);
    const Tree tree(boxes.begin(), boxes.end());
    std::size_t count = 0;
    for (std::size_t i = 1; i < tree.numNodes(); ++i)
    {
        if (tree.node(i).isLeaf())
        {
            count += tree.node(i).permLast() - tree.node(i).permFirst();
        }
    }
    EXPECT_EQ(count, boxes.size());
}

// A walk that prunes by node bounds finds exactly the boxes a brute-force scan finds.
template <typename TreeType, typename Bound, typename Point>
std::set<std::ptrdiff_t> containing(const TreeType& tree, const std::vector<Bound>& boxes, const Point& p)
{
    std::set<std::ptrdiff_t> found;
    std::vector<typename TreeType::NodeIndex> stack = {TreeType::rootIndex()};
    while (!stack.empty())
    {
        const auto& node = tree.node(stack.back());
        const auto index = stack.back();
        stack.pop_back();
        // A node's bound encloses the boxes below it, so a point outside the bound can't be in one
        // of them and the subtree is skipped.
        if (!node.bound().intersects(p))
        {
            continue;
        }
        if (node.isLeaf())
        {
            for (auto it = node.permFirst(); it != node.permLast(); ++it)
            {
                if ((*it)->intersects(p))
                {
                    found.insert(*it - boxes.begin());
                }
            }
        }
        else
        {
            stack.push_back(TreeType::lowChildIndex(index));
            stack.push_back(TreeType::highChildIndex(index));
        }
    }
    return found;
}

TEST(BoundedKDTreeTest, WalksMatchBruteForceOnRandomBoxes)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(0.0f, 10.0f), size(0.0f, 1.0f);

    std::vector<Box3f> boxes3;
    std::vector<Box2f> boxes2;
    for (int i = 0; i < 2000; ++i)
    {
        const V3f lo(coordinate(random), coordinate(random), coordinate(random));
        boxes3.emplace_back(lo, lo + V3f(size(random), size(random), size(random)));
        boxes2.emplace_back(V2f(lo.x, lo.y), V2f(lo.x, lo.y) + V2f(size(random), size(random)));
    }
    const BoundedKDTree<std::vector<Box3f>::iterator> tree3(boxes3.begin(), boxes3.end());
    const BoundedKDTree<std::vector<Box2f>::iterator> tree2(boxes2.begin(), boxes2.end());
    checkStructure(tree3, boxes3, 4);
    checkStructure(tree2, boxes2, 4);
    for (std::size_t i = 1; i < tree2.numNodes(); ++i)
    {
        EXPECT_TRUE(tree2.node(i).isLeaf() || tree2.node(i).cutAxis() < 2);
    }

    for (int q = 0; q < 200; ++q)
    {
        const V3f p(coordinate(random), coordinate(random), coordinate(random));
        std::set<std::ptrdiff_t> expected3, expected2;
        for (std::size_t i = 0; i < boxes3.size(); ++i)
        {
            if (boxes3[i].intersects(p))
            {
                expected3.insert(std::ptrdiff_t(i));
            }
            if (boxes2[i].intersects(V2f(p.x, p.y)))
            {
                expected2.insert(std::ptrdiff_t(i));
            }
        }
        EXPECT_EQ(containing(tree3, boxes3, p), expected3);
        EXPECT_EQ(containing(tree2, boxes2, V2f(p.x, p.y)), expected2);
    }
}

double boxDistanceSquared(const Box3f& box, const V3f& p)
{
    double result = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        // At most one of the two differences is positive, and within the box's range the 0 wins.
        // For a range of 1 to 2 and a coordinate of 4 the values are -3, 2 and 0, which adds 4 to
        // the result.
        const double d = std::max({double(box.min[i]) - p[i], double(p[i]) - box.max[i], 0.0});
        result += d * d;
    }
    return result;
}

// The nearest-first walk finds the box a brute-force search finds, for points inside the cloud of
// boxes and far outside it, whatever the leaf size.
TEST(BoundedKDTreeTest, NearestFirstWalkFindsTheNearestBox)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    std::uniform_real_distribution<float> size(0.0f, 0.5f);
    std::vector<Box3f> boxes;
    for (int i = 0; i < 500; ++i)
    {
        const V3f c(coordinate(random), coordinate(random), coordinate(random));
        const V3f h(size(random), size(random), size(random));
        boxes.emplace_back(c - h, c + h);
    }
    for (const int leafSize : {1, 4, 16})
    {
        const Tree tree(boxes.begin(), boxes.end(), leafSize);
        for (int q = 0; q < 200; ++q)
        {
            // Every fourth point is scaled out to as much as 1000 on an axis, while the boxes stay
            // within about 10.5 of the origin.
            const float scale = q % 4 == 0 ? 100.0f : 1.0f;
            const V3f p(coordinate(random) * scale, coordinate(random) * scale, coordinate(random) * scale);
            double best = std::numeric_limits<double>::infinity();
            std::ptrdiff_t found = -1;
            // The first callback rates a box by distance. A bound is never farther away than the
            // boxes inside it, so a subtree whose bound is no nearer than best can be passed over
            // without losing the answer.
            tree.nearestFirstWalk(
                best, [&p](const Box3f& box) { return boxDistanceSquared(box, p); },
                [&](const Tree::Node& leaf, double& closest)
                {
                    for (auto it = leaf.permFirst(); it != leaf.permLast(); ++it)
                    {
                        const double d = boxDistanceSquared(**it, p);
                        // closest stands for the caller's best, so lowering it here both narrows
                        // the rest of the walk and leaves the result in best.
                        if (d < closest)
                        {
                            closest = d;
                            found = *it - boxes.cbegin();
                        }
                    }
                });
            double expected = std::numeric_limits<double>::infinity();
            for (const Box3f& box : boxes)
            {
                expected = std::min(expected, boxDistanceSquared(box, p));
            }
            ASSERT_GE(found, 0);
            EXPECT_EQ(best, expected);
            // Distances are compared, not indices, because two boxes can be equally near: a point
            // inside several overlapping boxes is at 0 from each.
            EXPECT_EQ(boxDistanceSquared(boxes[found], p), expected);
        }
    }
}

// Of two equally near children the walk enters the one its tie rule names, and skips the other
// once nothing nearer can be found there; an empty tree walks nothing.
TEST(BoundedKDTreeTest, NearestFirstWalkTies)
{
    const std::vector<Box3f> boxes = unitBoxesAt({V3f(0.0f), V3f(0.0f)});
    // Two coincident boxes and a leaf size of 1 force a branch whose children have the same bound,
    // with one box in each.
    const Tree tree(boxes.begin(), boxes.end(), 1);
    ASSERT_TRUE(tree.node(Tree::rootIndex()).isBranch());
    const auto entryOf = [&](Tree::NodeIndex index)
    { return *tree.node(index).permFirst() - boxes.cbegin(); };
    const auto visits = [&](auto walk)
    {
        std::vector<std::ptrdiff_t> visited;
        // Every box rates 0 and the first leaf lowers best to 0, so the second child is no nearer
        // and must not be visited. The result then holds one entry, which shows the child that
        // went first.
        float best = std::numeric_limits<float>::max();
        walk(
            best, [](const Box3f&) { return 0.0f; },
            [&](const Tree::Node& leaf, float& closest)
            {
                visited.push_back(*leaf.permFirst() - boxes.cbegin());
                closest = 0.0f;
            });
        return visited;
    };
    const std::vector<std::ptrdiff_t> low = {entryOf(Tree::lowChildIndex(Tree::rootIndex()))};
    const std::vector<std::ptrdiff_t> high = {entryOf(Tree::highChildIndex(Tree::rootIndex()))};
    // Without a template argument the low child goes first on a tie.
    EXPECT_EQ(visits([&](auto&&... args) { tree.nearestFirstWalk(args...); }), low);
    EXPECT_EQ(visits([&](auto&&... args) { tree.nearestFirstWalk<Tree::Ties::HighFirst>(args...); }), high);

    const Tree empty;
    int leaves = 0;
    float best = 1.0f;
    empty.nearestFirstWalk(
        best, [](const Box3f&) { return 0.0f; }, [&](const Tree::Node&, float&) { ++leaves; });
    EXPECT_EQ(leaves, 0);
}

} // namespace
