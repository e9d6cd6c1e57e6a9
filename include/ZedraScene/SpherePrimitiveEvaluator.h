#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Detail/TypedPrimVarResult.h"
#include "ZedraScene/PrimitiveEvaluator.h"
#include "ZedraScene/SpherePrimitive.h"

namespace ZedraScene
{

class ZEDRASCENE_API SpherePrimitiveEvaluator;
ZEDRA_DECLARE_PTR(SpherePrimitiveEvaluator)

/// Answers the queries analytically on the whole sphere of the primitive's radius about the
/// origin; its cut heights and sweep are not consulted. A point at (u, v) lies at azimuth 2 pi u
/// from +x towards +y and at latitude pi v - pi / 2, so v = 0 is the south pole.
class ZEDRASCENE_API SpherePrimitiveEvaluator : public PrimitiveEvaluator
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(SpherePrimitiveEvaluator, PrimitiveEvaluator)

    /// One position; its normal and uv derive from it.
    ///
    /// The typed accessors (`vectorPrimVar` and its kin) give one value for Constant and Uniform
    /// variables; Vertex, Varying and FaceVarying ones blend four corner values (at uv (0, 0),
    /// (1, 0), (0, 1) and (1, 1)) bilinearly over the result's uv, through the variable's indices
    /// when it has any. Ints are blended as floats and truncated towards zero; halves are blended
    /// as floats, the sum rounding to the nearest half once. A string variable gives its single
    /// string, or the first of a vector of them, whatever the interpolation. Invalid interpolation
    /// gives zero. Data of another type, or too few values, throws
    /// `Zedra::InvalidArgumentException`.
    class Result : public Detail::TypedPrimVarResult<Result>
    {
    public:
        Result();
        ~Result() override;

        Imath::V3f point() const override;
        /// The point normalised.
        Imath::V3f normal() const override;
        Imath::V2f uv() const override;
        Imath::V3f uTangent() const override;
        Imath::V3f vTangent() const override;

    private:
        friend class SpherePrimitiveEvaluator;
        friend class Detail::TypedPrimVarResult<Result>;
        template <typename T, typename Blend = T> T primVar(const PrimitiveVariable& variable) const;
        const std::string& stringValue(const PrimitiveVariable& variable) const;

        Imath::V3f m_point;
    };
    ZEDRA_DECLARE_PTR(Result)

    /// Throws `Zedra::InvalidArgumentException` for a null sphere.
    explicit SpherePrimitiveEvaluator(ConstSpherePrimitivePtr sphere);
    ~SpherePrimitiveEvaluator() override;

    /// The creator registered for spheres; null for a primitive of another type.
    static PrimitiveEvaluatorPtr create(const ConstPrimitivePtr& primitive);

    PrimitiveEvaluator::ResultPtr createResult() const override;
    ConstPrimitivePtr primitive() const override;
    void validateResult(PrimitiveEvaluator::Result* result) const override;

    /// The point on the sphere towards `p`; the centre for `p` at the centre. False, with the
    /// result untouched, for a position that is not a number.
    bool closestPoint(const Imath::V3f& p, PrimitiveEvaluator::Result* result) const override;
    /// Always true: any uv names a point on the sphere.
    bool pointAtUV(const Imath::V2f& uv, PrimitiveEvaluator::Result* result) const override;
    /// The nearest hit in front of the origin. A hit at or beyond `maxDistance` is stored in the
    /// result although false is returned. A zero direction never hits.
    bool intersectionPoint(const Imath::V3f& origin, const Imath::V3f& direction,
                           PrimitiveEvaluator::Result* result,
                           float maxDistance = std::numeric_limits<float>::max()) const override;
    /// Up to two hits, nearest first, after emptying `results`.
    int intersectionPoints(const Imath::V3f& origin, const Imath::V3f& direction, ResultVector& results,
                           float maxDistance = std::numeric_limits<float>::max()) const override;

    float surfaceArea() const override;
    float volume() const override;
    Imath::V3f centerOfGravity() const override;

private:
    struct Roots;
    /// The ray's roots along the normalised direction `d`.
    Roots roots(const Imath::V3f& origin, const Imath::V3f& d) const;

    ConstSpherePrimitivePtr m_sphere;

    static const Zedra::RunTimeTyped::TypeDescription<SpherePrimitiveEvaluator> g_typeDescription;
};

} // namespace ZedraScene
