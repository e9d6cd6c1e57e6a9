// The mesh evaluator's ray queries.

#include "ZedraScene/MeshPrimitiveEvaluator.h"

#include "Detail/WatertightRay.h"

#include <cmath>
#include <limits>

using namespace Imath;

namespace ZedraScene
{

/// The nearest hit of a walk so far. `limit` is its distance, or the maximum distance before the
/// first hit.
struct MeshPrimitiveEvaluator::RayHit
{
    bool found = false;
    std::size_t triangle = 0;
    V3f barycentric;
    float limit = 0.0f;
};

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

bool MeshPrimitiveEvaluator::intersectionPoint(const V3f& origin, const V3f& direction,
                                               PrimitiveEvaluator::Result* result, float maxDistance) const
{
    const Detail::WatertightRay ray(origin, direction.normalized());
    if (m_triangleBounds.empty() || !ray.valid())
    {
        return false;
    }
    RayHit hit;
    hit.limit = std::abs(maxDistance);
    intersectionPointWalk(BoundTree::rootIndex(), ray, hit);
    if (!hit.found)
    {
        return false;
    }
    const V3i ids = triangleVertexIds(hit.triangle);
    const std::vector<V3f>& p = *m_positions;
    fill(static_cast<Result*>(result), hit.triangle, hit.barycentric,
         hitPoint(p[ids[0]], p[ids[1]], p[ids[2]], hit.barycentric));
    return true;
}

void MeshPrimitiveEvaluator::intersectionPointWalk(BoundTree::NodeIndex index,
                                                   const Detail::WatertightRay& ray, RayHit& hit) const
{
    const BoundTree::Node& node = m_tree->node(index);
    if (node.isLeaf())
    {
        for (auto it = node.permFirst(); it != node.permLast(); ++it)
        {
            const std::size_t triangle = *it - m_triangleBounds.begin();
            float t;
            V3f barycentric;
            // An equally near hit replaces the one found only when its triangle comes first.
            const bool tie = hit.found && triangle < hit.triangle;
            if (hitTriangle(*m_positions, m_vertexIds->data(), triangle, ray,
                            tie ? std::nextafter(hit.limit, std::numeric_limits<float>::infinity())
                                : hit.limit,
                            t, barycentric))
            {
                hit.found = true;
                hit.triangle = triangle;
                hit.barycentric = barycentric;
                hit.limit = t;
            }
        }
        return;
    }

    const BoundTree::NodeIndex low = BoundTree::lowChildIndex(index);
    const BoundTree::NodeIndex high = BoundTree::highChildIndex(index);
    float lowEntry, highEntry;
    const bool entersLow = ray.enters(m_tree->node(low).bound(), hit.limit, lowEntry);
    const bool entersHigh = ray.enters(m_tree->node(high).bound(), hit.limit, highEntry);
    if (entersLow && entersHigh)
    {
        const bool lowFirst = !(lowEntry > highEntry);
        intersectionPointWalk(lowFirst ? low : high, ray, hit);
        // Boxes entered exactly at the hit found may still hold an equally near hit.
        if (Detail::WatertightRay::within(lowFirst ? highEntry : lowEntry, hit.limit))
        {
            intersectionPointWalk(lowFirst ? high : low, ray, hit);
        }
    }
    else if (entersLow)
    {
        intersectionPointWalk(low, ray, hit);
    }
    else if (entersHigh)
    {
        intersectionPointWalk(high, ray, hit);
    }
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
