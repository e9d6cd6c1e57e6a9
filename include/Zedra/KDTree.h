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
/// position belongs to the high child.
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
    /// both are unchanged. Of equally near points the first visited wins.
    void nearestNeighbourWalk(NodeIndex index, const Point& p, PointIterator& closest,
                              BaseType& maxDistSquared) const
    {
        // A default-constructed tree has no nodes to walk.
        if (index >= m_nodes.size())
        {
            return;
        }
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
                    if (maxDistSquared > dist)
                    {
                        maxDistSquared = dist;
                        closest = *it;
                    }
                }
                return;
            }
            const BaseType d = p[n.m_cutAxisAndLeaf] - n.m_cutValue;
            const NodeIndex first = d > BaseType(0) ? highChildIndex(index) : lowChildIndex(index);
            const NodeIndex second = d > BaseType(0) ? lowChildIndex(index) : highChildIndex(index);
            nearestNeighbourWalk(first, p, closest, maxDistSquared);
            if (!(maxDistSquared > d * d))
            {
                return;
            }
            // The far side is the last thing this node does: continue there without recursing.
            index = second;
        }
    }

private:
    using Entry = Detail::MedianSplitEntry<Point, PointIterator>;

    Permutation m_perm;
    std::vector<Node> m_nodes;
    int m_maxLeafSize = 4;
    PointIterator m_lastPoint{};
};

} // namespace Zedra
