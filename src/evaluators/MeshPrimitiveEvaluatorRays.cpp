// The mesh evaluator's ray queries.

#include "ZedraScene/MeshPrimitiveEvaluator.h"

#include "Detail/MeshRayTree.h"
#include "Detail/WatertightRay.h"

#include "Zedra/GeometryAlgo.h"

#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

using namespace Imath;

namespace ZedraScene
{

namespace
{

/// The point at barycentric coordinates `b` of a triangle, from its first corner along its edges: a
/// hit on a face level with an axis keeps that coordinate exactly.
V3f hitPoint(const V3f& p0, const V3f& p1, const V3f& p2, const V3f& b)
{
    const V3f e1 = p1 - p0;
    const V3f e2 = p2 - p0;
    V3f result;
    for (int i = 0; i < 3; ++i)
    {
        result[i] = p0[i] + (e1[i] * b.y + e2[i] * b.z);
    }
    return result;
}

/// The hit of `ray` on triangle `triangle`, when there is one nearer than `limit`.
bool hitTriangle(const std::vector<V3f>& p, const int* vertexIds, std::size_t triangle,
                 const Detail::WatertightRay& ray, float limit, float& t, V3f& barycentric)
{
    const int* ids = vertexIds + 3 * triangle;
    return ray.intersect(p[ids[0]], p[ids[1]], p[ids[2]], t, barycentric) && t < limit;
}

} // namespace

const Detail::MeshRayTree& MeshPrimitiveEvaluator::rayTree() const
{
    std::call_once(m_rayTreeOnce,
                   [this]
                   {
                       // Isolated, so that a thread waiting in the build for its tasks never takes up
                       // a caller's task that asks for the tree again.
                       tbb::this_task_arena::isolate(
                           [this] {
                               m_rayTree = std::make_unique<Detail::MeshRayTree>(*m_positions, *m_vertexIds,
                                                                                 m_triangleBounds);
                           });
                   });
    return *m_rayTree;
}

bool MeshPrimitiveEvaluator::intersectionPoint(const V3f& origin, const V3f& direction,
                                               PrimitiveEvaluator::Result* result, float maxDistance) const
{
    const Detail::WatertightRay ray(origin, direction.normalized());
    if (m_triangleBounds.empty() || !ray.valid())
    {
        return false;
    }
    Detail::MeshRayTree::Hit hit;
    if (!rayTree().nearest(ray, std::abs(maxDistance), hit))
    {
        return false;
    }
    // As `fill`, from the copies of the ids and corners that the tree holds beside each other.
    const Detail::MeshRayTree::Triangle& triangle = *hit.triangle;
    const V3f* corners = triangle.corners;
    Result* meshResult = static_cast<Result*>(result);
    meshResult->m_triangleIndex = triangle.index;
    meshResult->m_vertexIds = triangle.vertexIds;
    meshResult->m_barycentric = hit.barycentric;
    if (m_uv.interpolation != PrimitiveVariable::Invalid)
    {
        meshResult->m_uv = meshResult->vec2PrimVar(m_uv);
    }
    meshResult->m_point = hitPoint(corners[0], corners[1], corners[2], hit.barycentric);
    meshResult->m_normal = Zedra::triangleNormal(corners[0], corners[1], corners[2]);
    return true;
}

int MeshPrimitiveEvaluator::intersectionPoints(const V3f& origin, const V3f& direction, ResultVector& results,
                                               float maxDistance) const
{
    results.clear();
    const Detail::WatertightRay ray(origin, direction.normalized());
    if (m_triangleBounds.empty() || !ray.valid())
    {
        return 0;
    }
    intersectionPointsWalk(BoundTree::rootIndex(), ray, std::abs(maxDistance), results);
    return static_cast<int>(results.size());
}

void MeshPrimitiveEvaluator::intersectionPointsWalk(BoundTree::NodeIndex index,
                                                    const Detail::WatertightRay& ray, float limit,
                                                    ResultVector& results) const
{
    const BoundTree::Node& node = m_tree->node(index);
    if (node.isLeaf())
    {
        const std::vector<V3f>& p = *m_positions;
        for (auto it = node.permFirst(); it != node.permLast(); ++it)
        {
            const std::size_t triangle = *it - m_triangleBounds.begin();
            float t;
            V3f barycentric;
            if (hitTriangle(p, m_vertexIds->data(), triangle, ray, limit, t, barycentric))
            {
                const V3i ids = triangleVertexIds(triangle);
                ResultPtr result = new Result();
                fill(result.get(), triangle, barycentric,
                     hitPoint(p[ids[0]], p[ids[1]], p[ids[2]], barycentric));
                results.push_back(result);
            }
        }
        return;
    }
    for (const BoundTree::NodeIndex child :
         {BoundTree::highChildIndex(index), BoundTree::lowChildIndex(index)})
    {
        float entry;
        if (ray.enters(m_tree->node(child).bound(), limit, entry))
        {
            intersectionPointsWalk(child, ray, limit, results);
        }
    }
}

} // namespace ZedraScene
