#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/Detail/TypedPrimVarResult.h"
#include "ZedraScene/PrimitiveEvaluator.h"

#include "Zedra/BoundedKDTree.h"

#include <Imath/ImathBox.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace ZedraScene
{

class ZEDRASCENE_API CurvesPrimitiveEvaluator;
ZEDRA_DECLARE_PTR(CurvesPrimitiveEvaluator)

/// Parametric questions about curves: the position, the tangent and any variable of curve c at a
/// parameter v in [0, 1] along it, arc lengths between parameters, and the point of all curves
/// nearest to a position. The closest-point search approximates the curves by straight pieces in a
/// box tree built on its first use, once, whatever the number of threads asking. Areas, volumes,
/// centres and ray queries are not supported.
class ZEDRASCENE_API CurvesPrimitiveEvaluator : public PrimitiveEvaluator
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(CurvesPrimitiveEvaluator, PrimitiveEvaluator)

    /// One straight piece of a curve, along which v is taken to vary linearly.
    struct Line
    {
        Imath::V3f start;
        Imath::V3f end;
        unsigned curveIndex;
        float startV;
        float endV;
    };

    using Tree = Zedra::BoundedKDTree<std::vector<Imath::Box3f>::const_iterator>;

    /// A place on one curve: its segment, the segment parameter t, the weights of the segment's
    /// control points and their derivatives, and the data indices the segment reads. Use a result
    /// only with the evaluator that made it.
    ///
    /// The typed accessors (`vectorPrimVar` and its kin) give Constant variables their value,
    /// Uniform ones the curve's, Vertex ones the basis blend of the segment's control points and
    /// Varying and FaceVarying ones the linear blend of the segment's two ends, through the
    /// variable's indices when it has any. Ints are blended as floats and truncated towards zero;
    /// halves are blended as floats, the sum rounding to the nearest half once. Strings are read
    /// from Constant and Uniform variables only. Invalid interpolation, data of another type, or a
    /// variable with no value at the place throw `Zedra::InvalidArgumentException`.
    class Result : public Detail::TypedPrimVarResult<Result>
    {
    public:
        Result(PrimitiveVariable p, bool linear, bool periodic);
        ~Result() override;

        unsigned curveIndex() const { return m_curveIndex; }

        Imath::V3f point() const override;
        /// The derivative of the position with respect to the segment parameter (not to v).
        Imath::V3f vTangent() const override;
        /// (0, v).
        Imath::V2f uv() const override;
        Imath::V3f normal() const override;
        Imath::V3f uTangent() const override;

    private:
        friend class CurvesPrimitiveEvaluator;
        friend class Detail::TypedPrimVarResult<Result>;

        template <bool linear, bool periodic>
        void init(unsigned curveIndex, float v, const CurvesPrimitiveEvaluator* evaluator);
        template <bool linear, bool periodic>
        static void initVariant(Result& result, unsigned curveIndex, float v,
                                const CurvesPrimitiveEvaluator* evaluator)
        {
            result.init<linear, periodic>(curveIndex, v, evaluator);
        }
        /// Runs the variant of `init` chosen when the result was made.
        void evaluate(unsigned curveIndex, float v, const CurvesPrimitiveEvaluator* evaluator)
        {
            m_init(*this, curveIndex, v, evaluator);
        }
        template <typename T, typename Blend = T>
        T primVar(const PrimitiveVariable& variable, const float* weights) const;
        template <typename T, typename Blend> T primVar(const PrimitiveVariable& variable) const
        {
            return primVar<T, Blend>(variable, m_coefficients);
        }
        const std::string& stringValue(const PrimitiveVariable& variable) const;

        using Init = void (*)(Result&, unsigned, float, const CurvesPrimitiveEvaluator*);

        unsigned m_curveIndex;
        float m_v;
        float m_segmentV;
        float m_coefficients[4];
        float m_derivativeCoefficients[4];
        unsigned m_vertexDataIndices[4];
        unsigned m_varyingDataIndices[2];
        PrimitiveVariable m_p;
        bool m_linear;
        Init m_init;
    };
    ZEDRA_DECLARE_PTR(Result)

    /// Throws `Zedra::InvalidArgumentException` for null curves, a basis step below 1, curves
    /// without "P", and a "P" that is not unindexed Vertex or Varying V3f data with one value per
    /// vertex; `Zedra::Exception` for a curve whose vertex count does not fit the basis.
    explicit CurvesPrimitiveEvaluator(ConstCurvesPrimitivePtr curves);
    ~CurvesPrimitiveEvaluator() override;

    /// The creator registered for curves; null for a primitive of another type.
    static PrimitiveEvaluatorPtr create(const ConstPrimitivePtr& primitive);

    PrimitiveEvaluator::ResultPtr createResult() const override;
    ConstPrimitivePtr primitive() const override;
    void validateResult(PrimitiveEvaluator::Result* result) const override;

    /// False, leaving the result as it was, for a curve index out of range or v outside [0, 1].
    bool pointAtV(unsigned curveIndex, float v, PrimitiveEvaluator::Result* result) const;
    /// `pointAtV` on curve 0 at v = uv[1].
    bool pointAtUV(const Imath::V2f& uv, PrimitiveEvaluator::Result* result) const override;
    /// The point of the curves nearest to `p`, evaluated exactly at the parameter of the nearest
    /// piece. False, leaving the result as it was, when nothing is found (no curves, or a position
    /// that is not a number).
    bool closestPoint(const Imath::V3f& p, PrimitiveEvaluator::Result* result) const override;

    /// The arc length of curve `curveIndex` between two parameters: exact for linear curves, ten
    /// chords per segment or part of one for cubic curves. 0 unless 0 <= vStart < vEnd <= 1.
    float curveLength(unsigned curveIndex, float vStart, float vEnd) const;
    /// The sum of `samples` chords between vStart and vEnd, evaluated with `result` (which must
    /// come from this evaluator). 0 for fewer than one sample or a curve index out of range.
    float integrateCurve(unsigned curveIndex, float vStart, float vEnd, int samples, Result& result) const;

    const std::vector<int>& verticesPerCurve() const { return *m_verticesPerCurve; }
    const std::vector<int>& vertexDataOffsets() const { return m_vertexDataOffsets; }
    const std::vector<int>& varyingDataOffsets() const { return m_varyingDataOffsets; }

    float surfaceArea() const override;
    float volume() const override;
    Imath::V3f centerOfGravity() const override;
    bool intersectionPoint(const Imath::V3f& origin, const Imath::V3f& direction,
                           PrimitiveEvaluator::Result* result,
                           float maxDistance = std::numeric_limits<float>::max()) const override;
    int intersectionPoints(const Imath::V3f& origin, const Imath::V3f& direction, ResultVector& results,
                           float maxDistance = std::numeric_limits<float>::max()) const override;

private:
    void buildTree() const;
    void addPiece(const Imath::V3f& start, const Imath::V3f& end, unsigned curve, float startV,
                  float endV) const;
    bool linear() const;

    ConstCurvesPrimitivePtr m_curves;
    const std::vector<int>* m_verticesPerCurve;
    std::vector<int> m_vertexDataOffsets;
    std::vector<int> m_varyingDataOffsets;
    PrimitiveVariable m_p;
    const std::vector<Imath::V3f>* m_pValues;

    mutable std::atomic<bool> m_treeBuilt;
    mutable std::mutex m_treeMutex;
    mutable Tree m_tree;
    mutable std::vector<Imath::Box3f> m_treeBoxes;
    mutable std::vector<Line> m_treeLines;

    static const Zedra::RunTimeTyped::TypeDescription<CurvesPrimitiveEvaluator> g_typeDescription;
};

} // namespace ZedraScene
