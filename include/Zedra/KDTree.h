#pragma once

#include "Zedra/Export.h"

#include "Zedra/Detail/MedianSplit.h"
#include "Zedra/Exception.h"

#include <Imath/ImathBox.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <vector>

namespace Zedra
{

/// A k-d tree over a fixed array of points, with small leaves, for nearest-neighbour searches by a
/// pruned depth-first walk. The tree holds iterators to the caller's points, which must outlive
/// it and must not change.
///
/// Nodes are numbered from 1: the children of node n are 2n and 2n + 1; the point at each split
/// position belongs to the high child. Beside the nodes the tree keeps, by node index, the box of
/// the points beneath each node, so that a walk skips subtrees that are far from the query in any
/// direction, not only across one splitting plane: a query away from the cloud, or in a gap of a
/// clustered one, visits a few leaves rather than all of them.
template <typename PointIterator> class ZEDRA_API KDTree
{
public:
    using Point = typename std::iterator_traits<PointIterator>::value_type;
    using BaseType = typename Point::BaseType;
    using Permutation = std::vector<PointIterator>;
    using PermutationIterator = typename Permutation::const_iterator;
    using NodeIndex = std::size_t;

    static constexpr unsigned char leafMarker = 255;

    class Node
    {
    public:
        bool isLeaf() const { return m_cutAxisAndLeaf == leafMarker; }
        bool isBranch() const { return !isLeaf(); }
        /// The split axis of a branch, or `leafMarker`.
        unsigned char cutAxis() const { return m_cutAxisAndLeaf; }
        /// A branch's split coordinate: that of the point at the split position.
        BaseType cutValue() const { return m_cutValue; }
        PermutationIterator permFirst() const { return m_permFirst; }
        PermutationIterator permLast() const { return m_permLast; }

    private:
        friend class KDTree;
        unsigned char m_cutAxisAndLeaf = 0;
        BaseType m_cutValue = BaseType(0);
        PermutationIterator m_permFirst{};
        PermutationIterator m_permLast{};
    };

    /// Orders points by one coordinate. Coordinates that are not a number come after all others,
    /// so the order stays strict and weak whatever the points hold.
    class AxisSort
    {
    public:
        explicit AxisSort(unsigned axis) : m_axis(axis) {}
        bool operator()(const PointIterator& a, const PointIterator& b) const
        {
            const BaseType ca = (*a)[m_axis];
            const BaseType cb = (*b)[m_axis];
            if (std::isnan(ca))
            {
                return false;
            }
            return std::isnan(cb) || ca < cb;
        }

    private:
        unsigned m_axis;
    };

    /// An empty tree over no points.
    KDTree() = default;

    /// Builds the tree over [first, last). Throws `InvalidArgumentException` when `maxLeafSize` is
    /// below 1, since a node of one point could then never become a leaf.
    KDTree(PointIterator first, PointIterator last, int maxLeafSize = 4)
        : m_maxLeafSize(maxLeafSize), m_lastPoint(last)
    {
        if (maxLeafSize < 1)
        {
            throw InvalidArgumentException("KDTree : maxLeafSize must be at least 1");
        }
        const std::size_t count = static_cast<std::size_t>(std::distance(first, last));
        m_perm.resize(count);
        std::vector<Entry> entries;
        entries.reserve(count);
        for (PointIterator it = first; it != last; ++it)
        {
            entries.push_back(Entry{*it, it});
        }
        Detail::medianSplitBuild(
            m_nodes, rootIndex(), m_perm.begin(), m_perm.end(), entries.data(), m_maxLeafSize,
            [](Node& n, unsigned char axis, const Entry& median)
            {
                n.m_cutValue = median.key[axis];
                n.m_cutAxisAndLeaf = axis;
            },
            [](Node& n, PermutationIterator permFirst, PermutationIterator permLast)
            {
                n.m_cutAxisAndLeaf = leafMarker;
                n.m_permFirst = permFirst;
                n.m_permLast = permLast;
            });
        computeBounds(entries);
    }

    // Nodes hold iterators into the permutation: moving keeps them valid, copying would not.
    KDTree(const KDTree&) = delete;
    KDTree& operator=(const KDTree&) = delete;
    KDTree(KDTree&&) noexcept = default;
    KDTree& operator=(KDTree&&) noexcept = default;

    static constexpr NodeIndex rootIndex() { return 1; }
    static constexpr NodeIndex lowChildIndex(NodeIndex index) { return 2 * index; }
    static constexpr NodeIndex highChildIndex(NodeIndex index) { return 2 * index + 1; }

    const Node& node(NodeIndex index) const { return m_nodes[index]; }
    std::size_t numNodes() const { return m_nodes.size(); }
    int maxLeafSize() const { return m_maxLeafSize; }
    /// The end of the points: what a search that finds nothing answers.
    PointIterator lastPoint() const { return m_lastPoint; }

    /// Searches the subtree of node `index`. On return `closest` and `maxDistSquared` describe the
    /// nearest point found when it is strictly nearer than the `maxDistSquared` given; otherwise
    /// both are unchanged. Of equally near points the first in the order of the plain walk wins:
    /// the depth-first walk that enters, at every branch, the child on the query's side of the
    /// splitting plane first (the low child when the query lies on the plane).
    ///
    /// The search itself enters the child whose box is nearer first and skips every subtree whose
    /// box is farther than the best point so far; ties are settled by the plain walk's order, so
    /// the answer is that walk's to the bit.
    void nearestNeighbourWalk(NodeIndex index, const Point& p, PointIterator& closest,
                              BaseType& maxDistSquared) const
    {
        // A default-constructed tree has no nodes to walk.
        if (index >= m_nodes.size())
        {
            return;
        }
        // A coordinate that is not a number makes every distance one, and no point is found.
        for (unsigned i = 0; i < Point::dimensions(); ++i)
        {
            if (std::isnan(p[i]))
            {
                return;
            }
        }
        if (!(boxDistanceSquared(m_bounds[index], p) < maxDistSquared))
        {
            return;
        }
        Search search{p, maxDistSquared};
        walk(search, index);
        if (search.found)
        {
            closest = *search.position;
            maxDistSquared = search.best;
        }
    }

private:
    using Entry = Detail::MedianSplitEntry<Point, PointIterator>;

    struct Search
    {
        const Point& p;
        BaseType best;
        bool found = false;
        NodeIndex leaf = 0;
        PermutationIterator position{};
    };

    /// The squared distance from `p` to the nearest point of `box`, summed as the distance to a
    /// point is. Rounding is monotonic, so it never exceeds the computed distance of a point in
    /// the box: skipping a box that is farther than the best point loses nothing.
    static BaseType boxDistanceSquared(const Imath::Box<Point>& box, const Point& p)
    {
        BaseType dist(0);
        for (unsigned i = 0; i < Point::dimensions(); ++i)
        {
            const BaseType below = box.min[i] - p[i];
            const BaseType above = p[i] - box.max[i];
            const BaseType d = std::max(std::max(below, above), BaseType(0));
            dist += d * d;
        }
        return dist;
    }

    /// The child of branch `index` that the plain walk enters first.
    NodeIndex plainFirstChild(NodeIndex index, const Point& p) const
    {
        const Node& n = m_nodes[index];
        return p[n.m_cutAxisAndLeaf] - n.m_cutValue > BaseType(0) ? highChildIndex(index)
                                                                  : lowChildIndex(index);
    }

    /// Whether the plain walk reaches entry `a` of leaf `leafA` before entry `b` of leaf `leafB`:
    /// within a leaf, by position; otherwise by the child it enters first below their common
    /// ancestor.
    bool plainOrderBefore(NodeIndex leafA, PermutationIterator a, NodeIndex leafB, PermutationIterator b,
                          const Point& p) const
    {
        if (leafA == leafB)
        {
            return a < b;
        }
        const auto depth = [](NodeIndex n)
        {
            int d = 0;
            while (n >>= 1)
            {
                ++d;
            }
            return d;
        };
        int depthA = depth(leafA), depthB = depth(leafB);
        for (; depthA > depthB; --depthA)
        {
            leafA >>= 1;
        }
        for (; depthB > depthA; --depthB)
        {
            leafB >>= 1;
        }
        // A leaf is never an ancestor of another node, so the paths part below some branch.
        while ((leafA >> 1) != (leafB >> 1))
        {
            leafA >>= 1;
            leafB >>= 1;
        }
        return plainFirstChild(leafA >> 1, p) == leafA;
    }

    /// Whether a subtree whose box is `distance` away may hold the answer: nearer than the best,
    /// or, once a point is found, as near (a tie the plain walk may reach first).
    bool worthVisiting(const Search& search, BaseType distance) const
    {
        return distance < search.best || (search.found && distance == search.best);
    }

    void walk(Search& search, NodeIndex index) const
    {
        const Point& p = search.p;
        for (;;)
        {
            const Node& n = m_nodes[index];
            if (n.isLeaf())
            {
                for (PermutationIterator it = n.m_permFirst; it != n.m_permLast; ++it)
                {
                    const Point& q = **it;
                    BaseType dist(0);
                    for (unsigned i = 0; i < Point::dimensions(); ++i)
                    {
                        const BaseType d = p[i] - q[i];
                        dist += d * d;
                    }
                    if (dist < search.best || (search.found && dist == search.best &&
                                               plainOrderBefore(index, it, search.leaf, search.position, p)))
                    {
                        search.best = dist;
                        search.found = true;
                        search.leaf = index;
                        search.position = it;
                    }
                }
                return;
            }
            const BaseType d = p[n.m_cutAxisAndLeaf] - n.m_cutValue;
            const NodeIndex plainFirst = d > BaseType(0) ? highChildIndex(index) : lowChildIndex(index);
            const NodeIndex plainSecond = d > BaseType(0) ? lowChildIndex(index) : highChildIndex(index);
#if defined(__GNUC__)
            // Each level of the tree lies in its own stretch of memory: ask for the next one on
            // the likely way down while this one is compared.
            if (2 * plainFirst + 1 < m_bounds.size())
            {
                __builtin_prefetch(m_bounds.data() + 2 * plainFirst);
                __builtin_prefetch(m_nodes.data() + 2 * plainFirst);
            }
#endif
            // The plain walk's first child is the nearer whenever the query lies in its box; only
            // when it does not are both boxes measured to choose.
            NodeIndex first = plainFirst, second = plainSecond;
            BaseType firstDistance = boxDistanceSquared(m_bounds[plainFirst], p);
            BaseType secondDistance(0);
            bool haveSecond = false;
            if (firstDistance > BaseType(0))
            {
                secondDistance = boxDistanceSquared(m_bounds[plainSecond], p);
                haveSecond = true;
                if (secondDistance < firstDistance)
                {
                    std::swap(first, second);
                    std::swap(firstDistance, secondDistance);
                }
            }
            if (!worthVisiting(search, firstDistance))
            {
                return;
            }
            walk(search, first);
            // Across the splitting plane the plane's distance bounds every point, and costs less
            // than the box.
            if (second == plainSecond && !worthVisiting(search, d * d))
            {
                return;
            }
            if (!haveSecond)
            {
                secondDistance = boxDistanceSquared(m_bounds[second], p);
            }
            if (!worthVisiting(search, secondDistance))
            {
                return;
            }
            // The far side is the last thing this node does: continue there without recursing.
            index = second;
        }
    }

    /// Fills the boxes from the build's entries, which lie in the permutation's order: a leaf's
    /// from its own run of them, a branch's as the union of its children's, children first.
    /// Slots that no build uses keep empty boxes.
    void computeBounds(const std::vector<Entry>& entries)
    {
        m_bounds.assign(m_nodes.size(), Imath::Box<Point>());
        for (NodeIndex index = m_nodes.size(); index-- > rootIndex();)
        {
            const Node& n = m_nodes[index];
            Imath::Box<Point>& box = m_bounds[index];
            if (n.isLeaf())
            {
                const std::size_t first = static_cast<std::size_t>(n.m_permFirst - m_perm.cbegin());
                const std::size_t last = static_cast<std::size_t>(n.m_permLast - m_perm.cbegin());
                for (std::size_t i = first; i < last; ++i)
                {
                    box.extendBy(entries[i].key);
                }
            }
            else if (highChildIndex(index) < m_nodes.size())
            {
                box.extendBy(m_bounds[lowChildIndex(index)]);
                box.extendBy(m_bounds[highChildIndex(index)]);
            }
        }
    }

    Permutation m_perm;
    std::vector<Node> m_nodes;
    /// By node index, the box of the points beneath each node (coordinates that are not a number
    /// left out); empty for a leaf without points and for slots no build uses.
    std::vector<Imath::Box<Point>> m_bounds;
    int m_maxLeafSize = 4;
    PointIterator m_lastPoint{};
};

} // namespace Zedra
