/*
 * Finds the nearest triangle that a ray hits, with a tree whose nodes hold up to four child boxes.
 * The constructor reduces each triangle to a box reference, and Builder reorders these references
 * in place while splitting them by surface-area cost, with large subtrees as parallel tasks. The
 * nodes are then renumbered from the root and the triangles copied in the final order of the
 * references, so that a leaf is just a first position and a count. The search walks from near to
 * far with a stack of its own. Vector and scalar paths stand side by side, and a change to one
 * must be made in the other.
 */
#include "MeshRayTree.h"

#include "../../primitives/Detail/Sse2.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/concurrent_vector.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

using namespace Imath;

namespace ZedraScene
{
namespace Detail
{

namespace
{

// A child reference is an inner node's index, or a leaf: bit 63 set, the number of its triangles
// in bits 48 to 62 and the first of them (in leaf order) below.
constexpr std::uint64_t leafFlag = std::uint64_t(1) << 63;
constexpr int countShift = 48;
constexpr std::uint64_t firstMask = (std::uint64_t(1) << countShift) - 1;

// For example, 3 triangles from position 10 on give bit 63, 3 << 48 and 10 combined. The count
// must fit in 15 bits and the position in 48, or they would spill into each other.
std::uint64_t leafReference(std::size_t first, std::size_t count)
{
    return leafFlag | (std::uint64_t(count) << countShift) | std::uint64_t(first);
}

bool isLeaf(std::uint64_t reference)
{
    return reference & leafFlag;
}

constexpr int binCount = 16;
// Sets of up to this size may become leaves, larger ones must split.
constexpr std::size_t maxLeafSize = 4;
// Surface-area costs of testing a node's four boxes and of testing one triangle.
constexpr float traversalCost = 1.0f;
constexpr float intersectionCost = 1.0f;
// Subtrees and binning passes from these sizes on run as tasks of their own.
constexpr std::size_t parallelBuildSize = 4096;
constexpr std::size_t parallelBinSize = 65536;
// From this depth on nodes split at the median, halving their triangles at each level, so that a
// walk never needs more than `stackSize` entries: at most 3 per level of at most
// about medianDepth + 32 levels (a tree holds fewer than 2^32 triangles).
constexpr int medianDepth = 40;
constexpr int stackSize = 3 * (medianDepth + 34);

/// A box as two vectors of four lanes, x, y and z and one more that is carried along unused.
/// Extending ignores coordinates that are not a number, as `Imath::Box::extendBy` does. Left
/// undefined until assigned, so that unused bins cost nothing.
struct Bounds
{
    // The identity for extendBy: the first real box or point replaces both infinities. Converted
    // to a Box3f it counts as empty.
    static Bounds empty()
    {
        Bounds b;
#if ZEDRA_HAS_SSE2
        b.lower = _mm_set1_ps(std::numeric_limits<float>::infinity());
        b.upper = _mm_set1_ps(-std::numeric_limits<float>::infinity());
#else
        b.lower.fill(std::numeric_limits<float>::infinity());
        b.upper.fill(-std::numeric_limits<float>::infinity());
#endif
        return b;
    }

#if ZEDRA_HAS_SSE2
    __m128 lower;
    __m128 upper;

    // _mm_min_ps and _mm_max_ps return their second operand when the first is not a number.
    void extendBy(const Bounds& b)
    {
        // The operand order matters. The new box comes first, so that a coordinate that is not a
        // number yields the current bound; swapped, it would overwrite the bound.
        lower = _mm_min_ps(b.lower, lower);
        upper = _mm_max_ps(b.upper, upper);
    }
    void extendBy(__m128 p)
    {
        lower = _mm_min_ps(p, lower);
        upper = _mm_max_ps(p, upper);
    }
    /// Twice the centre.
    __m128 centre() const
    {
        // The halving is left out, which is harmless as long as centres are compared only with
        // other doubled centres. All code here that handles centres keeps to that.
        return _mm_add_ps(lower, upper);
    }
    Box3f box() const
    {
        alignas(16) float l[4], u[4];
        _mm_store_ps(l, lower);
        _mm_store_ps(u, upper);
        // The fourth lane holds a stray coordinate and is dropped here.
        return Box3f(V3f(l[0], l[1], l[2]), V3f(u[0], u[1], u[2]));
    }
#else
    std::array<float, 4> lower;
    std::array<float, 4> upper;

    void extendBy(const Bounds& b)
    {
        for (int i = 0; i < 4; ++i)
        {
            lower[i] = b.lower[i] < lower[i] ? b.lower[i] : lower[i];
            upper[i] = b.upper[i] > upper[i] ? b.upper[i] : upper[i];
        }
    }
    void extendBy(const std::array<float, 4>& p)
    {
        for (int i = 0; i < 4; ++i)
        {
            lower[i] = p[i] < lower[i] ? p[i] : lower[i];
            upper[i] = p[i] > upper[i] ? p[i] : upper[i];
        }
    }
    /// Twice the centre.
    std::array<float, 4> centre() const
    {
        return {lower[0] + upper[0], lower[1] + upper[1], lower[2] + upper[2], lower[3] + upper[3]};
    }
    Box3f box() const
    {
        return Box3f(V3f(lower[0], lower[1], lower[2]), V3f(upper[0], upper[1], upper[2]));
    }
#endif
};

// Half the surface of a box: 1 by 2 by 3 gives 2 + 6 + 3 = 11. The missing factor of 2 cancels,
// since areas are used only in ratios or compared with each other.
float halfArea(const Box3f& box)
{
    // An empty box has infinite negative extents, whose products would be infinite instead of 0.
    if (box.isEmpty())
    {
        return 0.0f;
    }
    const V3f d = box.max - box.min;
    return d.x * d.y + d.y * d.z + d.z * d.x;
}

/// A triangle's box, laid out to load as `Bounds`: its corners' minimum x, y and z, then their
/// maximum x, y and z, then its index.
struct PrimitiveReference
{
    // The order of these six is relied on by the unaligned loads in bounds(), which read elements
    // 0 to 3 and 2 to 5 and so stay inside the array.
    float coordinates[6];
    std::uint32_t triangle;

    Bounds bounds() const
    {
        Bounds b;
#if ZEDRA_HAS_SSE2
        b.lower = _mm_loadu_ps(coordinates);
        // Lanes minimum z, maximum x, y, z, turned to maximum x, y, z, minimum z.
        b.upper = _mm_shuffle_ps(_mm_loadu_ps(coordinates + 2), _mm_loadu_ps(coordinates + 2),
                                 _MM_SHUFFLE(0, 3, 2, 1));
#else
        // The fourth lanes repeat what the vector loads put there, maximum x and minimum z, so
        // that both paths hold the same values.
        b.lower = {coordinates[0], coordinates[1], coordinates[2], coordinates[3]};
        b.upper = {coordinates[3], coordinates[4], coordinates[5], coordinates[2]};
#endif
        return b;
    }
    /// Twice the centre, which bins as well as the centre.
    float centre(int axis) const
    {
        return coordinates[axis] + coordinates[3 + axis];
    }
};

/// Bins the centres of a set along each axis, `count` bins over its centres' bounds.
class Binning
{
public:
    // Maps doubled centres to bins. Only the longest side of the centres' bounds keeps its scale,
    // so triangles are really binned along one axis. The same centres and count give the same bins
    // each time, which Builder::split depends on.
    Binning(const Box3f& centres, int count) : m_count(count)
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            const float extent = centres.max[axis] - centres.min[axis];
            // Centres from 0 to 8 with 4 bins give a scale of 0.5, so 6 lands in bin 3. The upper
            // end, 8, comes out as 4 and is clamped to bin 3 later.
            float scale = extent > 0.0f ? float(count) / extent : 0.0f;
            // A tiny extent can make the quotient overflow to infinity. Such an axis is treated as
            // if it had no spread at all.
            m_scale[axis] = std::isfinite(scale) ? scale : 0.0f;
            m_minimum[axis] = centres.min[axis];
        }
        m_minimum[3] = 0.0f;
        m_scale[3] = 0.0f;
        const V3f size = centres.size();
        // On equal sides x goes before y and y before z.
        const int longest = size.x >= size.y ? (size.x >= size.z ? 0 : 2) : (size.y >= size.z ? 1 : 2);
        for (int axis = 0; axis < 3; ++axis)
        {
            if (axis != longest)
            {
                m_scale[axis] = 0.0f;
            }
        }
        m_axis = longest;
    }
    int axis() const { return m_axis; }

    int count() const { return m_count; }
    /// Whether the centres spread along `axis`.
    bool spreads(int axis) const { return m_scale[axis] != 0.0f; }

    /// The bins of a triangle's centre along the three axes. Centres that are not a number go to
    /// the first bin.
    void bins(const PrimitiveReference& r, int result[4]) const
    {
#if ZEDRA_HAS_SSE2
        const Bounds b = r.bounds();
        __m128 x = _mm_mul_ps(_mm_sub_ps(_mm_add_ps(b.lower, b.upper), _mm_loadu_ps(m_minimum)),
                              _mm_loadu_ps(m_scale));
        // The maximum with 0 comes first and has x as its first operand, so a value that is not a
        // number becomes 0 before the conversion to int. The upper clamp keeps the largest centre
        // out of a bin past the end.
        x = _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(float(m_count - 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(result), _mm_cvttps_epi32(x));
#else
        for (int axis = 0; axis < 3; ++axis)
        {
            const float x = (r.centre(axis) - m_minimum[axis]) * m_scale[axis];
            // The negated comparison also sends values that are not numbers to bin 0, as the
            // vector path does.
            result[axis] = !(x > 0.0f) ? 0 : (x < float(m_count - 1) ? int(x) : m_count - 1);
        }
#endif
    }

private:
    int m_count;
    int m_axis;
    // Four lanes for the vector load; the fourth has a scale of 0 because it holds no coordinate
    // of the centre.
    alignas(16) float m_minimum[4];
    alignas(16) float m_scale[4];
};

/// Per axis and bin, the number of triangles whose centres fall in it and the bounds of their
/// boxes.
struct Bins
{
    // Clears the first `used` bins of each axis; the rest stay undefined, so loops must stop at
    // `used`.
    explicit Bins(int used) : used(used)
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            for (int i = 0; i < used; ++i)
            {
                count[axis][i] = 0;
                bounds[axis][i] = Bounds::empty();
            }
        }
    }

    void add(const PrimitiveReference& r, const Binning& binning)
    {
        // Four entries although there are three axes, because the vector path stores four at once.
        int b[4];
        binning.bins(r, b);
        const Bounds box = r.bounds();
        const int axis = binning.axis();
        ++count[axis][b[axis]];
        bounds[axis][b[axis]].extendBy(box);
    }
    // Adds bins gathered from another part of the same set. Both must have been filled with the
    // same Binning, or equal bin numbers would mean different places.
    void join(const Bins& other)
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            for (int i = 0; i < used; ++i)
            {
                count[axis][i] += other.count[axis][i];
                bounds[axis][i].extendBy(other.bounds[axis][i]);
            }
        }
    }

    int used;
    std::array<std::array<std::size_t, binCount>, 3> count;
    std::array<std::array<Bounds, binCount>, 3> bounds;
};

/// A set of triangles, a range of the references, with where it would split, or whether it is
/// better left a leaf.
struct Candidate
{
    std::size_t begin = 0;
    std::size_t end = 0;
    Box3f bounds;
    Box3f centres;
    bool leaf = false;
    /// The axis and the last bin of the lower side; -1 to split at the median.
    int axis = -1;
    int bin = 0;

    std::size_t size() const { return end - begin; }
};

// A node as built: `count` children, each a leaf reference or the index of another node in the
// builder's vector. The indices are replaced when the tree is copied out.
struct BuildNode
{
    std::array<Box3f, 4> bounds;
    std::array<std::uint64_t, 4> child{};
    int count = 0;
};

// Splits the references from the top down. Each candidate owns a range of m_references, and its
// two sides divide that range, so parallel tasks reorder separate parts and need no lock. After
// build() the order of the references is the leaf order.
class Builder
{
public:
    explicit Builder(std::vector<PrimitiveReference>& references) : m_references(references) {}

    /// The reference of the root.
    std::uint64_t build()
    {
        // The order matters: evaluate needs the bounds from summarise, and buildNode expects a
        // candidate already judged not to be a leaf.
        Candidate root;
        root.end = m_references.size();
        summarise(root);
        evaluate(root, 0);
        return root.leaf ? leafReference(root.begin, root.size()) : buildNode(root, 0);
    }

    tbb::concurrent_vector<BuildNode>& nodes() { return m_nodes; }

private:
    /// The bounds of the boxes and of the centres of `c`.
    void summarise(Candidate& c) const
    {
        using Summary = std::pair<Bounds, Bounds>;
        const auto add = [this](const tbb::blocked_range<std::size_t>& range, Summary summary)
        {
            for (std::size_t i = range.begin(); i != range.end(); ++i)
            {
                const Bounds b = m_references[i].bounds();
                summary.first.extendBy(b);
                summary.second.extendBy(b.centre());
            }
            return summary;
        };
        const tbb::blocked_range<std::size_t> range(c.begin, c.end, parallelBinSize / 4);
        // Doubles as the start of each partial result in the parallel case, where extending by it
        // changes nothing.
        const Summary empty(Bounds::empty(), Bounds::empty());
        const Summary summary = c.size() < parallelBinSize
                                    ? add(range, empty)
                                    : tbb::parallel_reduce(range, empty, add,
                                                           [](Summary a, const Summary& b)
                                                           {
                                                               a.first.extendBy(b.first);
                                                               a.second.extendBy(b.second);
                                                               return a;
                                                           });
        c.bounds = summary.first.box();
        c.centres = summary.second.box();
    }

    // The result must come in empty. The parallel case starts every partial sum from a copy of it,
    // so counts already present would be added several times.
    void bin(const Candidate& c, const Binning& binning, Bins& result) const
    {
        if (c.size() < parallelBinSize)
        {
            for (std::size_t i = c.begin; i != c.end; ++i)
            {
                result.add(m_references[i], binning);
            }
            return;
        }
        result = tbb::parallel_reduce(
            tbb::blocked_range<std::size_t>(c.begin, c.end, parallelBinSize / 4), result,
            [&](const tbb::blocked_range<std::size_t>& range, Bins bins)
            {
                for (std::size_t i = range.begin(); i != range.end(); ++i)
                {
                    bins.add(m_references[i], binning);
                }
                return bins;
            },
            [](Bins a, const Bins& b)
            {
                a.join(b);
                return a;
            });
    }

    /// Chooses how `c` splits, or that it stays a leaf.
    void evaluate(Candidate& c, int depth) const
    {
        const std::size_t n = c.size();
        c.axis = -1;
        // A single triangle cannot be split, and at great depth the cost no longer matters.
        // Leaving the axis at -1 makes split use the median, which is what bounds the depth.
        if (n <= 1 || depth >= medianDepth)
        {
            c.leaf = n <= maxLeafSize;
            return;
        }
        // Small sets get no more bins than they have triangles, so 5 triangles use 5 bins and 100
        // use 16.
        const Binning binning(c.centres, int(std::min<std::size_t>(n, binCount)));
        const int used = binning.count();
        Bins bins(used);
        bin(c, binning, bins);

        float bestCost = std::numeric_limits<float>::infinity();
        for (int axis = 0; axis < 3; ++axis)
        {
            // Skips the axes that Binning gave no scale. If none is left, the axis stays -1.
            if (!binning.spreads(axis))
            {
                continue;
            }
            const auto& count = bins.count[axis];
            // The cost of the upper side of each split, swept from the top.
            std::array<float, binCount> upperCost{};
            Bounds upper = Bounds::empty();
            std::size_t upperCount = 0;
            for (int i = used - 1; i > 0; --i)
            {
                upper.extendBy(bins.bounds[axis][i]);
                upperCount += count[i];
                // upperCost[i] is the cost of a side made of bins i and up, so a split after bin i
                // adds upperCost[i + 1].
                upperCost[i] = upperCount ? halfArea(upper.box()) * float(upperCount) : 0.0f;
            }
            Bounds lower = Bounds::empty();
            std::size_t lowerCount = 0;
            for (int i = 0; i + 1 < used; ++i)
            {
                lower.extendBy(bins.bounds[axis][i]);
                lowerCount += count[i];
                // Splits with an empty side would make no progress, so they are not considered.
                if (lowerCount == 0 || lowerCount == n)
                {
                    continue;
                }
                const float cost = halfArea(lower.box()) * float(lowerCount) + upperCost[i + 1];
                // Strictly cheaper, so the first of equal splits stays. With counts 2, 0, 0, 2 the
                // splits after bins 0, 1 and 2 cost the same and bin 0 is kept.
                if (cost < bestCost)
                {
                    bestCost = cost;
                    c.axis = axis;
                    c.bin = i;
                }
            }
        }
        if (c.axis < 0)
        {
            // Every centre in one place: any split is as good as another.
            c.leaf = n <= maxLeafSize;
            return;
        }
        // The areas relative to the parent stand for the chance that a ray enters a side. Four
        // triangles in two halves of a quarter of the area each cost 1 + 0.25 * 2 + 0.25 * 2 = 2,
        // less than 4, so they split; halves of 0.9 cost 4.6 and a leaf is better.
        const float splitCost = traversalCost + intersectionCost * bestCost / halfArea(c.bounds);
        // Written as a negation so that a cost that is not a number, as from boxes without area,
        // leaves a small set a leaf.
        c.leaf = n <= maxLeafSize && !(splitCost < intersectionCost * float(n));
    }

    // Reorders the range of `c` into a lower and an upper side and returns both with their bounds
    // and their own next split. `c` must hold at least 2 triangles, which holds for any candidate
    // that is not a leaf; then neither side is empty.
    std::pair<Candidate, Candidate> split(const Candidate& c, int depth)
    {
        PrimitiveReference* const first = m_references.data() + c.begin;
        PrimitiveReference* const last = m_references.data() + c.end;
        PrimitiveReference* middle = first;
        // The sides' bounds, when the partition gathers them.
        bool summarised = false;
        Bounds lowerBounds = Bounds::empty(), lowerCentres = Bounds::empty();
        Bounds upperBounds = Bounds::empty(), upperCentres = Bounds::empty();
        if (c.axis >= 0)
        {
            // Must repeat the centres and the count used in evaluate. Otherwise the stored bin
            // would refer to a different division and the sides would not be those whose cost was
            // compared.
            const Binning binning(c.centres, int(std::min<std::size_t>(c.size(), binCount)));
            const int axis = c.axis;
            const int splitBin = c.bin;
            const auto isLower = [&](const PrimitiveReference& r)
            {
                int b[4];
                binning.bins(r, b);
                return b[axis] <= splitBin;
            };
            if (c.size() < parallelBinSize)
            {
                // Partitions and measures the two sides in one pass.
                const auto extend = [](const PrimitiveReference& r, Bounds& bounds, Bounds& centres)
                {
                    const Bounds b = r.bounds();
                    bounds.extendBy(b);
                    centres.extendBy(b.centre());
                };
                PrimitiveReference* i = first;
                PrimitiveReference* j = last;
                while (true)
                {
                    // Each reference is measured once, at the moment it is found to be on its
                    // proper side.
                    while (i < j && isLower(*i))
                    {
                        extend(*i++, lowerBounds, lowerCentres);
                    }
                    while (i < j && !isLower(*(j - 1)))
                    {
                        extend(*--j, upperBounds, upperCentres);
                    }
                    if (i >= j)
                    {
                        break;
                    }
                    // Here *i belongs above and *(j - 1) below, so the swap lets both scans
                    // advance and the loop must end.
                    std::swap(*i, *(j - 1));
                }
                middle = i;
                summarised = true;
            }
            else
            {
                middle = std::partition(first, last, isLower);
            }
        }
        // Reached without a chosen axis, since middle is then still at first, and also when the
        // partition put everything on one side.
        if (middle == first || middle == last)
        {
            // At the median of the centres along their longest side, ties broken by triangle.
            const V3f size = c.centres.size();
            const int axis = size.x >= size.y ? (size.x >= size.z ? 0 : 2) : (size.y >= size.z ? 1 : 2);
            const auto key = [axis](const PrimitiveReference& r)
            {
                const float centre = r.centre(axis);
                // Comparing values that are not numbers would break the strict order nth_element
                // requires, so they sort last as infinity.
                return std::isnan(centre) ? std::numeric_limits<float>::infinity() : centre;
            };
            // Bounds gathered by a partition that failed describe other sides than the ones made
            // now, so they are thrown away.
            summarised = false;
            middle = first + c.size() / 2;
            std::nth_element(first, middle, last,
                             [&](const PrimitiveReference& a, const PrimitiveReference& b)
                             {
                                 const float ka = key(a), kb = key(b);
                                 // With the triangle index as tie-break no two references are
                                 // equal, so which ones go to each side does not depend on the
                                 // order they arrive in.
                                 return ka < kb || (ka == kb && a.triangle < b.triangle);
                             });
        }
        Candidate lower, upper;
        lower.begin = c.begin;
        lower.end = middle - m_references.data();
        upper.begin = lower.end;
        upper.end = c.end;
        if (summarised)
        {
            lower.bounds = lowerBounds.box();
            lower.centres = lowerCentres.box();
            upper.bounds = upperBounds.box();
            upper.centres = upperCentres.box();
        }
        for (Candidate* side : {&lower, &upper})
        {
            if (!summarised)
            {
                summarise(*side);
            }
            evaluate(*side, depth);
        }
        return {lower, upper};
    }

    // Makes one node from a candidate that is not a leaf, splitting up to three times to reach
    // four children, and returns its index. All these splits count as one level, so depth measures
    // nodes on the way down and not single splits.
    std::uint64_t buildNode(const Candidate& c, int depth)
    {
        std::array<Candidate, 4> children;
        children[0] = c;
        int count = 1;
        while (count < 4)
        {
            // Split the largest child that is not to be a leaf.
            int pick = -1;
            float pickArea = 0.0f;
            for (int i = 0; i < count; ++i)
            {
                const float area = halfArea(children[i].bounds);
                // The child with the largest box is the one a ray most likely enters, so opening
                // it saves the most. The test on pick admits a first child whose area is 0.
                if (!children[i].leaf && (pick < 0 || area > pickArea))
                {
                    pick = i;
                    pickArea = area;
                }
            }
            if (pick < 0)
            {
                break;
            }
            auto halves = split(children[pick], depth + 1);
            // The lower half takes the place of its parent and the upper half goes to the end, so
            // count grows by one per split.
            children[pick] = halves.first;
            children[count++] = halves.second;
        }

        // Takes a place before the children are built. Other tasks may add nodes at the same time,
        // which concurrent_vector allows, so the index must come from the returned iterator and
        // not from the size.
        const std::size_t index = m_nodes.grow_by(1) - m_nodes.begin();
        BuildNode node;
        node.count = count;
        tbb::task_group tasks;
        for (int i = 0; i < count; ++i)
        {
            node.bounds[i] = children[i].bounds;
            if (children[i].leaf)
            {
                node.child[i] = leafReference(children[i].begin, children[i].size());
            }
            else if (children[i].size() >= parallelBuildSize)
            {
                // Each task writes its own child slot. The node and children are captured by
                // reference from this frame, so the function must not leave it before the wait
                // below.
                tasks.run([this, &node, &children, i, depth]
                          { node.child[i] = buildNode(children[i], depth + 1); });
            }
            else
            {
                node.child[i] = buildNode(children[i], depth + 1);
            }
        }
        tasks.wait();
        // Stored only now, when all the child references are known.
        m_nodes[index] = node;
        return index;
    }

    std::vector<PrimitiveReference>& m_references;
    tbb::concurrent_vector<BuildNode> m_nodes;
};

constexpr std::size_t hugePageSize = std::size_t(2) << 20;

// Rounds up to whole blocks of 2 MiB: 3 MiB becomes 4 MiB, and exactly 2 MiB stays. aligned_alloc
// wants a size that is a multiple of the alignment.
std::size_t hugePageBytes(std::size_t bytes)
{
    return (bytes + hugePageSize - 1) / hugePageSize * hugePageSize;
}

// A child still to be visited, with the padded distance at which the ray enters its box.
struct StackEntry
{
    std::uint64_t reference;
    float entry;
};

} // namespace

template <typename T> T* HugePageAllocator<T>::allocate(std::size_t n)
{
    // Leaves room for the rounding as well, so that neither the product nor hugePageBytes can wrap
    // around to a small size.
    if (n > (std::numeric_limits<std::size_t>::max() - hugePageSize) / sizeof(T))
    {
        throw std::bad_alloc();
    }
    const std::size_t bytes = n * sizeof(T);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= hugePageSize)
    {
        void* p = std::aligned_alloc(hugePageSize, hugePageBytes(bytes));
        if (!p)
        {
            throw std::bad_alloc();
        }
        // Only advice: without huge pages the memory serves as well, just slower to walk.
        madvise(p, hugePageBytes(bytes), MADV_HUGEPAGE);
        return static_cast<T*>(p);
    }
#endif
    return static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
}

// Must repeat the size test of allocate with the same n, because memory from aligned_alloc goes
// back through free and the rest through the aligned operator delete.
template <typename T> void HugePageAllocator<T>::deallocate(T* p, std::size_t n)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (n * sizeof(T) >= hugePageSize)
    {
        std::free(p);
        return;
    }
#endif
    ::operator delete(p, std::align_val_t(alignof(T)));
}

// The allocator's members are defined in this file, so the types used elsewhere have to be
// instantiated here.
template class HugePageAllocator<MeshRayTree::Node>;
template class HugePageAllocator<MeshRayTree::Triangle>;

// Expects one box per triangle and three vertex ids per triangle, each a valid index into the
// positions. Without triangles the root stays a leaf of none, so nearest needs no special case and
// finds nothing.
MeshRayTree::MeshRayTree(const std::vector<V3f>& positions, const std::vector<int>& vertexIds,
                         const std::vector<Box3f>& bounds)
    : m_root(leafReference(0, 0))
{
    const std::size_t numTriangles = bounds.size();
    if (!numTriangles)
    {
        return;
    }
    std::vector<PrimitiveReference> references(numTriangles);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, numTriangles, 16384),
                      [&](const tbb::blocked_range<std::size_t>& range)
                      {
                          for (std::size_t t = range.begin(); t != range.end(); ++t)
                          {
                              PrimitiveReference& r = references[t];
                              for (int axis = 0; axis < 3; ++axis)
                              {
                                  r.coordinates[axis] = bounds[t].min[axis];
                                  r.coordinates[3 + axis] = bounds[t].max[axis];
                              }
                              // Remembers the original number, since the builder is about to
                              // reorder the references.
                              r.triangle = static_cast<std::uint32_t>(t);
                          }
                      });

    Builder builder(references);
    const std::uint64_t root = builder.build();

    // The nodes numbered from the root down, whatever order the tasks made them in.
    const tbb::concurrent_vector<BuildNode>& built = builder.nodes();
    m_nodes.resize(built.size());
    if (isLeaf(root))
    {
        m_root = root;
    }
    else
    {
        std::size_t next = 0;
        // Pairs of the index in the builder and the new index. The root gets 0, and its inner
        // children get 1, 2 and so on. A new index is given out when the parent is copied, so the
        // order of the stack does not affect correctness.
        std::vector<std::pair<std::size_t, std::size_t>> pending = {{std::size_t(root), next++}};
        while (!pending.empty())
        {
            const auto [from, to] = pending.back();
            pending.pop_back();
            const BuildNode& source = built[from];
            Node& node = m_nodes[to];
            for (int i = 0; i < 4; ++i)
            {
                const bool used = i < source.count;
                // Slots from source.count on hold nothing built; they get inverted infinite bounds
                // and a leaf without triangles.
                const Box3f box = used ? source.bounds[i] : Box3f();
                for (int axis = 0; axis < 3; ++axis)
                {
                    // Unused slots are boxes that no ray enters.
                    node.bounds[2 * axis][i] = used ? box.min[axis] : std::numeric_limits<float>::infinity();
                    node.bounds[2 * axis + 1][i] =
                        used ? box.max[axis] : -std::numeric_limits<float>::infinity();
                }
                node.child[i] = leafReference(0, 0);
            }
            // Siblings are numbered side by side.
            for (int i = 0; i < source.count; ++i)
            {
                if (isLeaf(source.child[i]))
                {
                    node.child[i] = source.child[i];
                }
                else
                {
                    // The builder's index is no longer valid in the new numbering, so the new one
                    // is stored and the old one kept only for finding the source.
                    node.child[i] = next;
                    pending.emplace_back(std::size_t(source.child[i]), next++);
                }
            }
        }
        m_root = 0;
    }

    m_triangles.resize(numTriangles);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, numTriangles, 16384),
                      [&](const tbb::blocked_range<std::size_t>& range)
                      {
                          for (std::size_t i = range.begin(); i != range.end(); ++i)
                          {
                              // Position i here must match position i in the references, because
                              // leaf references count in that order. Corners are copied so that
                              // testing a leaf reads adjacent memory instead of following vertex
                              // ids.
                              Triangle& triangle = m_triangles[i];
                              triangle.index = references[i].triangle;
                              const int* ids = vertexIds.data() + 3 * std::size_t(triangle.index);
                              triangle.vertexIds = V3i(ids[0], ids[1], ids[2]);
                              for (int k = 0; k < 3; ++k)
                              {
                                  triangle.corners[k] = positions[ids[k]];
                              }
                          }
                      });
}

MeshRayTree::~MeshRayTree() = default;

// Walks the tree for the hit with the smallest distance below `limit`. The `best` distance shrinks
// with each hit and cuts off boxes that begin behind it. On a miss it returns false and leaves
// `hit` alone.
bool MeshRayTree::nearest(const WatertightRay& ray, float limit, Hit& hit) const
{
    float best = limit;
    const Triangle* nearest = nullptr;
    V3f nearestBarycentric(0.0f);

    const auto testLeaf = [&](std::uint64_t reference)
    {
        const Triangle* first = m_triangles.data() + (reference & firstMask);
        // Undoes leafReference: masking gives the first position, and shifting without the flag
        // gives the count.
        const Triangle* last = first + ((reference & ~leafFlag) >> countShift);
        for (const Triangle* triangle = first; triangle != last; ++triangle)
        {
            float t;
            V3f barycentric;
            // At equal distance the lower triangle index wins, so the answer does not depend on
            // the order of the walk. A hit exactly at `limit` does not count, because the tie rule
            // needs an earlier hit.
            if (ray.intersect(triangle->corners[0], triangle->corners[1], triangle->corners[2], t,
                              barycentric) &&
                (t < best || (nearest && t == best && triangle->index < nearest->index)))
            {
                best = t;
                nearest = triangle;
                nearestBarycentric = barycentric;
            }
        }
    };

    const V3f& origin = ray.origin();
    const V3f& inverse = ray.inverseDirection();
    // The rows of a node's bounds that each axis enters by and leaves by.
    int nearRow[3], farRow[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        // Rows 2 * axis hold minima and the rows after them maxima. A ray going towards negative x
        // enters at maximum x, row 1, and leaves at minimum x, row 0. Choosing once per ray avoids
        // a swap at every box.
        nearRow[axis] = 2 * axis + (inverse[axis] < 0.0f ? 1 : 0);
        farRow[axis] = 2 * axis + (inverse[axis] < 0.0f ? 0 : 1);
    }
    const float lowerPadding = 1.0f - WatertightRay::slabPadding;
    const float upperPadding = 1.0f + WatertightRay::slabPadding;
#if ZEDRA_HAS_SSE2
    const __m128 originX = _mm_set1_ps(origin.x);
    const __m128 originY = _mm_set1_ps(origin.y);
    const __m128 originZ = _mm_set1_ps(origin.z);
    const __m128 inverseX = _mm_set1_ps(inverse.x);
    const __m128 inverseY = _mm_set1_ps(inverse.y);
    const __m128 inverseZ = _mm_set1_ps(inverse.z);
    const __m128 lower = _mm_set1_ps(lowerPadding);
    const __m128 upper = _mm_set1_ps(upperPadding);
#endif

    StackEntry stack[stackSize];
    int top = 0;
    std::uint64_t reference = m_root;
    while (true)
    {
        if (isLeaf(reference))
        {
            testLeaf(reference);
        }
        else
        {
            const Node& node = m_nodes[reference];
            alignas(16) float entries[4];
            int mask;
#if ZEDRA_HAS_SSE2
            // As `WatertightRay::enters`, four boxes at once: _mm_max_ps and _mm_min_ps return
            // their second operand when the first is not a number, leaving the bound as it was.
            const __m128 nearX =
                _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.bounds[nearRow[0]]), originX), inverseX);
            const __m128 nearY =
                _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.bounds[nearRow[1]]), originY), inverseY);
            const __m128 nearZ =
                _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.bounds[nearRow[2]]), originZ), inverseZ);
            const __m128 farX =
                _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.bounds[farRow[0]]), originX), inverseX);
            const __m128 farY =
                _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.bounds[farRow[1]]), originY), inverseY);
            const __m128 farZ =
                _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.bounds[farRow[2]]), originZ), inverseZ);
            // The ray is inside all three slabs only after the latest entry, so the maximum is
            // taken. Starting from 0 ignores what lies behind the origin.
            __m128 tNear = _mm_max_ps(nearZ, _mm_max_ps(nearY, _mm_max_ps(nearX, _mm_setzero_ps())));
            // Starting from `best` makes boxes that begin behind the nearest hit fail the
            // comparison below.
            __m128 tFar = _mm_min_ps(farZ, _mm_min_ps(farY, _mm_min_ps(farX, _mm_set1_ps(best))));
            tNear = _mm_mul_ps(tNear, lower);
            tFar = _mm_mul_ps(tFar, upper);
            // The comparison admits equality, so a box that begins just where the best hit lies is
            // still entered and a tie in it can be settled.
            mask = _mm_movemask_ps(_mm_cmple_ps(tNear, tFar));
            _mm_store_ps(entries, tNear);
#else
            mask = 0;
            for (int i = 0; i < 4; ++i)
            {
                float tNear = 0.0f;
                float tFar = best;
                for (int axis = 0; axis < 3; ++axis)
                {
                    const float slabNear = (node.bounds[nearRow[axis]][i] - origin[axis]) * inverse[axis];
                    const float slabFar = (node.bounds[farRow[axis]][i] - origin[axis]) * inverse[axis];
                    if (slabNear > tNear)
                    {
                        tNear = slabNear;
                    }
                    if (slabFar < tFar)
                    {
                        tFar = slabFar;
                    }
                }
                tNear *= lowerPadding;
                entries[i] = tNear;
                if (tNear <= tFar * upperPadding)
                {
                    mask |= 1 << i;
                }
            }
#endif
            if (mask)
            {
                // The children entered, nearest first.
                StackEntry entered[4];
                int count = 0;
                for (int i = 0; i < 4; ++i)
                {
                    if (mask & (1 << i))
                    {
                        StackEntry e{node.child[i], entries[i]};
#if ZEDRA_HAS_SSE2
                        if (!isLeaf(e.reference))
                        {
                            // Fetches ahead what the walk will soon read: the node in two steps of
                            // 64 bytes, or the first triangle of a leaf.
                            const char* address = reinterpret_cast<const char*>(&m_nodes[e.reference]);
                            _mm_prefetch(address, _MM_HINT_T0);
                            _mm_prefetch(address + 64, _MM_HINT_T0);
                        }
                        else
                        {
                            _mm_prefetch(reinterpret_cast<const char*>(&m_triangles[e.reference & firstMask]),
                                         _MM_HINT_T0);
                        }
#endif
                        int j = count++;
                        // Insertion sort, which suits at most four entries. The strict comparison
                        // keeps children at equal distance in slot order.
                        for (; j > 0 && entered[j - 1].entry > e.entry; --j)
                        {
                            entered[j] = entered[j - 1];
                        }
                        entered[j] = e;
                    }
                }
                // The farthest goes on first, so the nearest of the rest comes off first. The
                // nearest of all is followed directly, which limits a node to three pushes, as
                // stackSize assumes.
                for (int i = count - 1; i > 0; --i)
                {
                    stack[top++] = entered[i];
                }
                reference = entered[0].reference;
                continue;
            }
        }

        // The next box that may still hold a hit as near as the nearest found.
        while (top > 0 && !WatertightRay::within(stack[top - 1].entry, best))
        {
            // `best` may have shrunk since the entry was pushed, so entries are tested again
            // before they are visited.
            --top;
        }
        if (top == 0)
        {
            break;
        }
        reference = stack[--top].reference;
    }

    if (!nearest)
    {
        return false;
    }
    // Points into the tree's own triangles, so the hit must not be used after the tree is gone.
    hit.triangle = nearest;
    hit.distance = best;
    hit.barycentric = nearestBarycentric;
    return true;
}

} // namespace Detail
} // namespace ZedraScene
