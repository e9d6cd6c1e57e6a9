#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Detail/TypedPrimVarResult.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/PrimitiveEvaluator.h"

#include "Zedra/BoundedKDTree.h"

#include <Imath/ImathBox.h>
#include <Imath/ImathLine.h>
#include <Imath/ImathVec.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace ZedraScene
{

class ZEDRASCENE_API MeshPrimitiveEvaluator;
ZEDRA_DECLARE_PTR(MeshPrimitiveEvaluator)

namespace Detail
{
class ZEDRASCENE_API WatertightRay;
class ZEDRASCENE_API MeshRayTree;
} // namespace Detail

/// Answers closest-point, point-at-uv, ray and signed-distance queries on a triangle mesh, and its
/// area, volume and centre of gravity. It keeps a deep copy of the mesh, a box tree over its
/// triangles and, when the mesh has "uv", a box tree over its triangles in uv space, all built at
/// construction. The measures, the averaged normals that signed distances need and a second box
/// tree shaped for nearest ray hits (four children a node, with copies of the triangles in its
/// leaves' order) are made on first use, once, whatever the number of threads asking.
class ZEDRASCENE_API MeshPrimitiveEvaluator : public PrimitiveEvaluator
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(MeshPrimitiveEvaluator, PrimitiveEvaluator)

    using BoundTree = Zedra::BoundedKDTree<std::vector<Imath::Box3f>::const_iterator>;
    using UVBoundTree = Zedra::BoundedKDTree<std::vector<Imath::Box2f>::const_iterator>;

    /// A position on one triangle: its index, its vertex ids and the barycentric coordinates (the
    /// weights of those ids), from which every look-up is interpolated.
    ///
    /// The typed accessors (`vectorPrimVar` and its kin) give the value of a variable at the
    /// position, through its indices when it has any: a Constant single value as it is; Constant
    /// vector data its first value, Uniform the triangle's, Vertex and Varying the barycentric
    /// blend of the triangle's vertices and FaceVarying that of its face-vertices; Invalid
    /// interpolation gives zero. Ints are blended as floats and truncated towards zero; halves are
    /// blended as floats, the sum rounding to the nearest half once. A string variable gives its
    /// single string, or the first of a vector of them, whatever the interpolation. Data of
    /// another type throws `Zedra::Exception`; a variable with no value at the position (too
    /// short, or an index outside its data) `Zedra::InvalidArgumentException`.
    class Result : public Detail::TypedPrimVarResult<Result>
    {
    public:
        Result();
        ~Result() override;

        Imath::V3f point() const override;
        /// The triangle's unit geometric normal.
        Imath::V3f normal() const override;
        /// The mesh's "uv" at the position; left as it was by queries on a mesh without "uv".
        Imath::V2f uv() const override;
        Imath::V3f uTangent() const override;
        Imath::V3f vTangent() const override;

        unsigned triangleIndex() const { return m_triangleIndex; }
        const Imath::V3f& barycentricCoordinates() const { return m_barycentric; }
        const Imath::V3i& vertexIds() const { return m_vertexIds; }

        template <typename T, typename Blend = T> T getPrimVar(const PrimitiveVariable& variable) const;

    private:
        friend class MeshPrimitiveEvaluator;
        friend class Detail::TypedPrimVarResult<Result>;

        template <typename T, typename Blend> T primVar(const PrimitiveVariable& variable) const
        {
            return getPrimVar<T, Blend>(variable);
        }
        const std::string& stringValue(const PrimitiveVariable& variable) const;

        Imath::V3i m_vertexIds;
        Imath::V3f m_barycentric;
        Imath::V3f m_point;
        Imath::V3f m_normal;
        Imath::V2f m_uv;
        unsigned m_triangleIndex;
    };
    ZEDRA_DECLARE_PTR(Result)

    /// Throws `Zedra::InvalidArgumentException` for a null mesh, one with invalid variables, one
    /// without V3f vector data as "P", one whose "P" is indexed or neither Vertex nor Varying, and
    /// one with a face that is not a triangle; `Zedra::Exception` when it has faces and its "uv"
    /// is not V2f data.
    explicit MeshPrimitiveEvaluator(ConstMeshPrimitivePtr mesh);
    ~MeshPrimitiveEvaluator() override;

    /// The creator registered for meshes; null for a primitive of another type.
    static PrimitiveEvaluatorPtr create(const ConstPrimitivePtr& primitive);

    PrimitiveEvaluator::ResultPtr createResult() const override;
    ConstPrimitivePtr primitive() const override;
    ConstMeshPrimitivePtr mesh() const;
    void validateResult(PrimitiveEvaluator::Result* result) const override;

    /// The nearest point of the mesh; of equally near triangles the first reached. Degenerate
    /// and very thin triangles count as their edges. False, with the result untouched, for a
    /// mesh without faces or a position that is not a number.
    bool closestPoint(const Imath::V3f& p, PrimitiveEvaluator::Result* result) const override;
    /// Places the result on triangle `triangleIndex` at the coordinates given, unchecked (they
    /// extrapolate outside the triangle). False for a triangle index out of range.
    bool barycentricPosition(unsigned triangleIndex, const Imath::V3f& barycentric,
                             PrimitiveEvaluator::Result* result) const;
    /// The point of the first triangle reached whose uv triangle holds `uv`, edges included;
    /// triangles of zero uv area never match. Throws `Zedra::Exception` when the mesh has no uv
    /// triangles.
    bool pointAtUV(const Imath::V2f& uv, PrimitiveEvaluator::Result* result) const override;

    /// The nearest hit in front of the origin (a hit at the origin counts), from either side of a
    /// triangle, at a distance along the normalised direction strictly below `maxDistance` (whose
    /// sign is ignored). The test is watertight: a ray through the edge or vertex that triangles
    /// share is taken by exactly one of them, so a ray from inside a closed mesh always hits it.
    /// Of equally near hits, the triangle of the lowest index wins. A zero direction never hits.
    /// The result's point is the hit's barycentric blend of the triangle's corners.
    bool intersectionPoint(const Imath::V3f& origin, const Imath::V3f& direction,
                           PrimitiveEvaluator::Result* result,
                           float maxDistance = std::numeric_limits<float>::max()) const override;
    /// Every such hit, after emptying `results`, in the order the tree is walked (not sorted). Each
    /// place where the ray passes through the mesh is one hit, so that a ray from outside a closed
    /// mesh (and not running within the plane of one of its triangles) crosses it an even number of
    /// times, and one from inside an odd number.
    int intersectionPoints(const Imath::V3f& origin, const Imath::V3f& direction, ResultVector& results,
                           float maxDistance = std::numeric_limits<float>::max()) const override;

    /// Negative inside the closed mesh: the side is judged against the normal of the triangle,
    /// edge or vertex the closest point lies on, edges and vertices taking averaged normals.
    /// Throws `Zedra::Exception` for a mesh that is not closed or not manifold.
    bool signedDistance(const Imath::V3f& p, float& distance,
                        PrimitiveEvaluator::Result* result) const override;
    float surfaceArea() const override;
    /// Positive for a closed mesh wound counter-clockwise seen from outside.
    float volume() const override;
    /// Not finite for a mesh of zero volume.
    Imath::V3f centerOfGravity() const override;
    /// The box of every uv triangle; empty without "uv".
    Imath::Box2f uvBound() const;

    /// Builds the averaged vertex and edge normals that `signedDistance` uses, once.
    void calculateAverageNormals() const;

    const std::vector<Imath::Box3f>& triangleBounds() const { return m_triangleBounds; }
    const BoundTree* triangleBoundTree() const { return m_tree.get(); }
    /// Null without "uv".
    const std::vector<Imath::Box2f>* uvBounds() const { return m_uvTree ? &m_uvBounds : nullptr; }
    const UVBoundTree* uvBoundTree() const { return m_uvTree.get(); }

private:
    struct Hit;
    struct EdgeNormals;

    Imath::V3i triangleVertexIds(std::size_t triangle) const;
    void fill(Result* result, std::size_t triangle, const Imath::V3f& barycentric,
              const Imath::V3f& point) const;
    void triangleUVs(std::size_t triangle, const Imath::V3i& vertexIds, Imath::V2f uvs[3]) const;
    bool pointAtUVWalk(UVBoundTree::NodeIndex node, const Imath::V2f& uv, Result* result) const;
    /// The tree for nearest ray hits, built on first use.
    const Detail::MeshRayTree& rayTree() const;
    void intersectionPointsWalk(BoundTree::NodeIndex node, const Detail::WatertightRay& ray, float limit,
                                ResultVector& results) const;
    void calculateMassProperties() const;

    ConstMeshPrimitivePtr m_mesh;
    Zedra::ConstV3fVectorDataPtr m_positionsData;
    const std::vector<Imath::V3f>* m_positions;
    const std::vector<int>* m_vertexIds;
    std::vector<Imath::Box3f> m_triangleBounds;
    std::unique_ptr<BoundTree> m_tree;
    std::vector<Imath::Box2f> m_uvBounds;
    std::unique_ptr<UVBoundTree> m_uvTree;
    PrimitiveVariable m_uv;

    mutable std::once_flag m_rayTreeOnce;
    mutable std::unique_ptr<const Detail::MeshRayTree> m_rayTree;

    mutable std::once_flag m_massPropertiesOnce;
    mutable float m_volume;
    mutable Imath::V3f m_centerOfGravity;
    mutable std::once_flag m_surfaceAreaOnce;
    mutable float m_surfaceArea;

    mutable std::mutex m_normalsMutex;
    mutable std::atomic<bool> m_haveAverageNormals;
    mutable std::unique_ptr<const EdgeNormals> m_edgeNormals;
    mutable Zedra::ConstV3fVectorDataPtr m_vertexNormals;

    static const Zedra::RunTimeTyped::TypeDescription<MeshPrimitiveEvaluator> g_typeDescription;
};

} // namespace ZedraScene
