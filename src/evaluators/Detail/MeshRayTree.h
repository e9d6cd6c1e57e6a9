#pragma once

#include "WatertightRay.h"

#include <Imath/ImathBox.h>
#include <Imath/ImathVec.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ZedraScene
{
namespace Detail
{

/// Allocates large arrays on 2MB boundaries and, on Linux, asks for transparent huge pages for
/// them: a ray walk reads a few scattered bytes of each of many pages, and with small pages the
/// time goes to missing the translation buffer.
template <typename T> class HugePageAllocator
{
public:
    using value_type = T;

    HugePageAllocator() = default;
    template <typename U> HugePageAllocator(const HugePageAllocator<U>&) {}

    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t n);

    template <typename U> bool operator==(const HugePageAllocator<U>&) const { return true; }
    template <typename U> bool operator!=(const HugePageAllocator<U>&) const { return false; }
};

/// A box tree over a mesh's triangles for nearest-hit ray queries, kept by the mesh evaluator
/// beside its k-d tree. Each node holds up to four children, its boxes laid out to be tested
/// four at a time; the tree is built by surface-area cost in binned passes (along the longest side
/// of each set's centres), and the triangles' corners are copied in the order of the leaves that
/// hold them. The walk visits children nearest first and skips every box that the ray enters
/// beyond the nearest hit found so far.
///
/// Its answers are those of testing every triangle with `WatertightRay::intersect`: the hit of
/// smallest distance, of equally near hits the one of the lowest triangle index.
class MeshRayTree
{
public:
    /// Over the triangles of `vertexIds` (three ids each, all within `positions`), whose boxes are
    /// `bounds`. Built with oneTBB; the result does not depend on the number of threads.
    MeshRayTree(const std::vector<Imath::V3f>& positions, const std::vector<int>& vertexIds,
                const std::vector<Imath::Box3f>& bounds);
    ~MeshRayTree();

    MeshRayTree(const MeshRayTree&) = delete;
    MeshRayTree& operator=(const MeshRayTree&) = delete;

    /// A triangle as the leaves hold it: what a hit is tested and reported with, side by side.
    struct Triangle
    {
        Imath::V3f corners[3];
        std::uint32_t index;
        Imath::V3i vertexIds;
    };

    struct Hit
    {
        const Triangle* triangle = nullptr;
        float distance = 0.0f;
        Imath::V3f barycentric;
    };

    /// The nearest hit at a distance below `limit`; false, with `hit` untouched, for none.
    bool nearest(const WatertightRay& ray, float limit, Hit& hit) const;

    /// Four children: their boxes by axis (minimum x of each, maximum x of each, then y, then z)
    /// and their references (see `MeshRayTree.cpp`). Unused slots hold empty boxes.
    struct alignas(64) Node
    {
        float bounds[6][4];
        std::uint64_t child[4];
    };

private:
    std::vector<Node, HugePageAllocator<Node>> m_nodes;
    /// In leaf order.
    std::vector<Triangle, HugePageAllocator<Triangle>> m_triangles;
    std::uint64_t m_root;
};

} // namespace Detail
} // namespace ZedraScene
