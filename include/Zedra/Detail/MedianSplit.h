#pragma once

#include <Imath/ImathBox.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Zedra
{
namespace Detail
{

/// What the k-d trees split on: the key (a point, or a box's centre) with the caller's iterator
/// it came from. A build reorders these in step with the tree's permutation, so the median
/// selections and extents read neighbouring memory rather than values scattered through the
/// caller's array; the comparisons, and so the order reached, are those of the trees' `AxisSort`
/// on the permutation itself.
template <typename Key, typename Iterator> struct MedianSplitEntry
{
    Key key;
    Iterator it;
};

template <typename Key, typename Iterator> struct MedianSplitEntryLess
{
    unsigned axis;
    bool operator()(const MedianSplitEntry<Key, Iterator>& a, const MedianSplitEntry<Key, Iterator>& b) const
    {
        const auto ca = a.key[axis];
        const auto cb = b.key[axis];
        // Numbers by value, then everything that is not a number, as `AxisSort`.
        return ca < cb || (cb != cb && ca == ca);
    }
};

/// The axis along which the keys spread most; the first of equal ones.
template <typename Key, typename Iterator>
unsigned char medianSplitMajorAxis(const MedianSplitEntry<Key, Iterator>* first,
                                   const MedianSplitEntry<Key, Iterator>* last)
{
    Imath::Box<Key> box;
    for (const MedianSplitEntry<Key, Iterator>* e = first; e != last; ++e)
    {
        box.extendBy(e->key);
    }
    const Key extent = box.max - box.min;
    unsigned char axis = 0;
    for (unsigned char i = 1; i < Key::dimensions(); ++i)
    {
        if (extent[i] > extent[axis])
        {
            axis = i;
        }
    }
    return axis;
}

/// Builds the subtree of node `index` over the permutation range [first, last), whose entries
/// are `entries[0, last - first)`. Nodes are numbered from 1, the children of n being 2n and
/// 2n + 1; a node of more than `maxLeafSize` entries splits at its median along its major axis,
/// the median going to the high child. `makeBranch(node, axis, median)` and
/// `makeLeaf(node, first, last)` fill in the node, whose reference is not held past the call.
template <typename Node, typename Key, typename Iterator, typename PermutationIterator, typename MakeBranch,
          typename MakeLeaf>
void medianSplitBuild(std::vector<Node>& nodes, std::size_t index, PermutationIterator first,
                      PermutationIterator last, MedianSplitEntry<Key, Iterator>* entries, int maxLeafSize,
                      const MakeBranch& makeBranch, const MakeLeaf& makeLeaf)
{
    if (index >= nodes.size())
    {
        nodes.resize(index + 1);
    }
    // The node vector grows in the recursion below: no reference to a node is held across it.
    const std::ptrdiff_t count = last - first;
    if (count > maxLeafSize)
    {
        const unsigned char axis = medianSplitMajorAxis(entries, entries + count);
        const std::ptrdiff_t half = count / 2;
        std::nth_element(entries, entries + half, entries + count, MedianSplitEntryLess<Key, Iterator>{axis});
        makeBranch(nodes[index], axis, entries[half]);
        medianSplitBuild(nodes, 2 * index, first, first + half, entries, maxLeafSize, makeBranch, makeLeaf);
        medianSplitBuild(nodes, 2 * index + 1, first + half, last, entries + half, maxLeafSize, makeBranch,
                         makeLeaf);
    }
    else
    {
        for (std::ptrdiff_t i = 0; i < count; ++i)
        {
            first[i] = entries[i].it;
        }
        makeLeaf(nodes[index], first, last);
    }
}

} // namespace Detail
} // namespace Zedra
