#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Detail/TypedPrimVarResult.h"
#include "ZedraScene/PointsPrimitive.h"
#include "ZedraScene/PrimitiveEvaluator.h"

#include "Zedra/KDTree.h"

#include <mutex>

#include <atomic>
#include <cstddef>
#include <vector>

namespace ZedraScene
{

class ZEDRASCENE_API PointsPrimitiveEvaluator;
ZEDRA_DECLARE_PTR(PointsPrimitiveEvaluator)

/// Finds the point of a point cloud nearest to a position, with a k-d tree built over "P" on the
/// first query. The result names the point found and reads any variable's value for it; nothing
/// is interpolated. Area, volume, centre, point at uv and ray queries are not supported.
class ZEDRASCENE_API PointsPrimitiveEvaluator : public PrimitiveEvaluator
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(PointsPrimitiveEvaluator, PrimitiveEvaluator)

    using Tree = Zedra::KDTree<std::vector<Imath::V3f>::const_iterator>;

    /// The point found. The typed accessors (`vectorPrimVar` and its kin) give Constant variables
    /// their value (or their first element), Uniform ones their first element, Vertex, Varying and
    /// FaceVarying ones the element of the point found, through the variable's indices when it has
    /// any; nothing is blended. A variable of another element type, or too short for the point,
    /// throws `Zedra::InvalidArgumentException`.
    class Result : public Detail::TypedPrimVarResult<Result>
    {
    public:
        explicit Result(ConstPointsPrimitiveEvaluatorPtr evaluator);
        ~Result() override;

        /// The index of the point found, in the values of "P".
        std::size_t pointIndex() const { return m_pointIndex; }

        Imath::V3f point() const override;
        Imath::V3f normal() const override;
        Imath::V2f uv() const override;
        Imath::V3f uTangent() const override;
        Imath::V3f vTangent() const override;

    private:
        friend class PointsPrimitiveEvaluator;
        friend class Detail::TypedPrimVarResult<Result>;
        /// The element for the point; `Blend` is unused, since nothing is blended.
        template <typename T, typename Blend = T> const T& primVar(const PrimitiveVariable& variable) const;
        const std::string& stringValue(const PrimitiveVariable& variable) const
        {
            return primVar<std::string>(variable);
        }

        std::size_t m_pointIndex = 0;
        ConstPointsPrimitiveEvaluatorPtr m_evaluator;
    };
    ZEDRA_DECLARE_PTR(Result)

    /// Throws `Zedra::InvalidArgumentException` for a null primitive, one without "P", one whose
    /// "P" is not V3f vector data, one whose "P" is indexed (the tree answers positions in the
    /// data, which would then not be point indices) and one whose number of points differs from
    /// the number of values of "P".
    explicit PointsPrimitiveEvaluator(ConstPointsPrimitivePtr points);
    ~PointsPrimitiveEvaluator() override;

    /// The creator registered for points; null for a primitive of another type.
    static PrimitiveEvaluatorPtr create(const ConstPrimitivePtr& primitive);

    PrimitiveEvaluator::ResultPtr createResult() const override;
    ConstPrimitivePtr primitive() const override;
    void validateResult(PrimitiveEvaluator::Result* result) const override;

    /// False, leaving the result as it was, when no point is nearer than the largest float
    /// (no points, or a position that is not a number).
    bool closestPoint(const Imath::V3f& p, PrimitiveEvaluator::Result* result) const override;

    float surfaceArea() const override;
    float volume() const override;
    Imath::V3f centerOfGravity() const override;
    bool pointAtUV(const Imath::V2f& uv, PrimitiveEvaluator::Result* result) const override;
    bool intersectionPoint(const Imath::V3f& origin, const Imath::V3f& direction,
                           PrimitiveEvaluator::Result* result,
                           float maxDistance = std::numeric_limits<float>::max()) const override;
    int intersectionPoints(const Imath::V3f& origin, const Imath::V3f& direction, ResultVector& results,
                           float maxDistance = std::numeric_limits<float>::max()) const override;

private:
    /// Builds the tree once, under the lock, however many threads ask at once.
    void buildTree() const;

    ConstPointsPrimitivePtr m_points;
    PrimitiveVariable m_p;
    const std::vector<Imath::V3f>* m_pValues;
    mutable std::atomic<bool> m_treeBuilt;
    mutable std::mutex m_treeMutex;
    mutable Tree m_tree;

    static const Zedra::RunTimeTyped::TypeDescription<PointsPrimitiveEvaluator> g_typeDescription;
};

} // namespace ZedraScene
