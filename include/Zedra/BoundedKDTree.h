#pragma once

#include "Zedra/Export.h"

#include "Zedra/Detail/MedianSplit.h"
#include "Zedra/Exception.h"

#include <Imath/ImathBox.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace Zedra
{

/// A tree over a sequence of axis-aligned boxes: each inner node splits its boxes at the median of
/// their centres along the axis in which the centres spread most, and every node carries the union
/// of the boxes beneath it. The tree holds iterators to the caller's boxes, never the boxes, so the
/// boxes must outlive the tree and stay in place. It answers no queries itself: callers walk the
/// nodes with their own pruning rules, or through `nearestFirstWalk` for closest-element searches.
///
/// Nodes are numbered from 1: the children of node n are 2n (the boxes with the smaller centres)
/// and 2n + 1. Node 0 and any index that no build reaches hold default nodes.
template <typename BoundIterator> class ZEDRA_API BoundedKDTree
{
public:
    using Bound = typename std::iterator_traits<BoundIterator>::value_type;
    using Vec = decltype(Bound().min);
    using BaseType = typename Vec::BaseType;
    using Permutation = std::vector<BoundIterator>;
    using PermutationIterator = typename Permutation::const_iterator;
    using NodeIndex = std::size_t;

    static constexpr unsigned char leafMarker = 255;

    class Node
    {
    public:
        bool isLeaf() const { return m_cutAxisAndLeaf == leafMarker; }
        bool isBranch() const { return !isLeaf(); }
        /// The split axis of an inner node, or `leafMarker`.
        unsigned char cutAxis() const { return m_cutAxisAndLeaf; }
        /// The union of all boxes of the subtree; empty for a leaf without boxes.
        const Bound& bound() const { return m_bound; }
        /// The leaf's entries; each dereferences to an iterator to one of the caller's boxes.
        PermutationIterator permFirst() const { return m_permFirst; }
        PermutationIterator permLast() const { return m_permLast; }

    private:
        friend class BoundedKDTree;
        unsigned char m_cutAxisAndLeaf = 0;
        Bound m_bound;
        PermutationIterator m_permFirst{};
        PermutationIterator m_permLast{};
    };

    /// Orders permutation entries by the centres of their boxes on one axis. Centres that are not
    /// a number come after all others, so the order stays strict and weak whatever the boxes hold.
    class AxisSort
    {
    public:
        explicit AxisSort(unsigned axis) : m_axis(axis) {}
        bool operator()(const BoundIterator& a, const BoundIterator& b) const
        {
            const BaseType ca = centre(*a, m_axis);
            const BaseType cb = centre(*b, m_axis);
            if (std::isnan(ca))
            {
                return false;
            }
            return std::isnan(cb) || ca < cb;
        }

    private:
        unsigned m_axis;
    };

    /// An empty tree: no permutation and no nodes.
    BoundedKDTree() = default;

    /// Builds the whole tree. Throws `InvalidArgumentException` when `maxLeafSize` is below 1,
    /// since a node of one box could then never become a leaf.
    BoundedKDTree(BoundIterator first, BoundIterator last, int maxLeafSize = 4) : m_maxLeafSize(maxLeafSize)
    {
        if (maxLeafSize < 1)
        {
            throw InvalidArgumentException("BoundedKDTree : maxLeafSize must be at least 1");
        }
        const std::size_t count = static_cast<std::size_t>(std::distance(first, last));
        m_perm.resize(count);
        std::vector<Entry> entries;
        entries.reserve(count);
        for (BoundIterator it = first; it != last; ++it)
        {
            entries.push_back(Entry{(it->min + it->max) / BaseType(2), it});
        }
        Detail::medianSplitBuild(
            m_nodes, rootIndex(), m_perm.begin(), m_perm.end(), entries.data(), m_maxLeafSize,
            [](Node& n, unsigned char axis, const Entry&) { n.m_cutAxisAndLeaf = axis; },
            [](Node& n, PermutationIterator permFirst, PermutationIterator permLast)
            {
                n.m_cutAxisAndLeaf = leafMarker;
                n.m_permFirst = permFirst;
                n.m_permLast = permLast;
            });
        bound(rootIndex());
    }

    // Nodes hold iterators into the permutation: moving keeps them valid, copying would not.
    BoundedKDTree(const BoundedKDTree&) = delete;
    BoundedKDTree& operator=(const BoundedKDTree&) = delete;
    BoundedKDTree(BoundedKDTree&&) noexcept = default;
    BoundedKDTree& operator=(BoundedKDTree&&) noexcept = default;

    static constexpr NodeIndex rootIndex() { return 1; }
    static constexpr NodeIndex lowChildIndex(NodeIndex index) { return 2 * index; }
    static constexpr NodeIndex highChildIndex(NodeIndex index) { return 2 * index + 1; }

    const Node& node(NodeIndex index) const { return m_nodes[index]; }
    /// One more than the largest node index built; 0 for a default-constructed tree.
    std::size_t numNodes() const { return m_nodes.size(); }
    int maxLeafSize() const { return m_maxLeafSize; }
    const Permutation& permutation() const { return m_perm; }

    static BaseType centre(const Bound& box, unsigned axis)
    {
        return (box.min[axis] + box.max[axis]) / BaseType(2);
    }

    /// The child a nearest-first walk enters first when both boxes are equally near, or when
    /// their distances do not compare (one is not a number). Among equally near elements the
    /// first one found usually wins, so the choice can decide a result.
    enum class Ties
    {
        LowFirst,
        HighFirst
    };

    /// Walks the tree nearest first, for closest-element searches. At each inner node it enters
    /// the child whose box `boxDistance(bound)` puts nearer, then the other only while `best` is
    /// still greater than that box's distance. `visitLeaf(leaf, best)` tests the leaf's entries and
    /// lowers `best` to the distance of any nearer one it keeps. `best` holds the bound to beat on
    /// entry; the root's own box is never measured. `boxDistance` returns the type of `best`, in
    /// the units of the caller's element distances (squared distances, say). Walks nothing in a
    /// default-constructed tree.
    template <Ties ties = Ties::LowFirst, typename Distance, typename BoxDistance, typename LeafVisitor>
    void nearestFirstWalk(Distance& best, const BoxDistance& boxDistance, const LeafVisitor& visitLeaf) const
    {
        if (m_nodes.size() > rootIndex())
        {
            nearestFirstWalkFrom<ties>(rootIndex(), best, boxDistance, visitLeaf);
        }
    }

private:
    template <Ties ties, typename Distance, typename BoxDistance, typename LeafVisitor>
    void nearestFirstWalkFrom(NodeIndex index, Distance& best, const BoxDistance& boxDistance,
                              const LeafVisitor& visitLeaf) const
    {
        const Node& n = m_nodes[index];
        if (n.isLeaf())
        {
            visitLeaf(n, best);
            return;
        }
        const NodeIndex low = lowChildIndex(index);
        const NodeIndex high = highChildIndex(index);
        const Distance lowDistance = boxDistance(m_nodes[low].m_bound);
        const Distance highDistance = boxDistance(m_nodes[high].m_bound);
        const bool lowFirst =
            ties == Ties::LowFirst ? !(lowDistance > highDistance) : highDistance > lowDistance;
        const Distance farDistance = lowFirst ? highDistance : lowDistance;
        nearestFirstWalkFrom<ties>(lowFirst ? low : high, best, boxDistance, visitLeaf);
        if (best > farDistance)
        {
            nearestFirstWalkFrom<ties>(lowFirst ? high : low, best, boxDistance, visitLeaf);
        }
    }

    using Entry = Detail::MedianSplitEntry<Vec, BoundIterator>;

    void bound(NodeIndex index)
    {
        Node& n = m_nodes[index];
        if (n.isLeaf())
        {
            for (PermutationIterator it = n.m_permFirst; it != n.m_permLast; ++it)
            {
                n.m_bound.extendBy(**it);
            }
        }
        else
        {
            bound(lowChildIndex(index));
            bound(highChildIndex(index));
            n.m_bound.extendBy(m_nodes[lowChildIndex(index)].m_bound);
            n.m_bound.extendBy(m_nodes[highChildIndex(index)].m_bound);
        }
    }

    Permutation m_perm;
    std::vector<Node> m_nodes;
    int m_maxLeafSize = 4;
};

} // namespace Zedra
