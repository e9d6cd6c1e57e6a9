#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Primitive.h"
#include "ZedraScene/PrimitiveVariable.h"
#include "ZedraScene/TypeIds.h"

#include "Zedra/RunTimeTyped.h"

#include <Imath/ImathColor.h>
#include <Imath/ImathVec.h>
#include <Imath/half.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

namespace ZedraScene
{

class ZEDRASCENE_API PrimitiveEvaluator;
ZEDRA_DECLARE_PTR(PrimitiveEvaluator)

/// Geometric questions about one primitive: closest point, point at a surface parameter, ray
/// intersections, signed distance and whole-primitive measures. Each evaluator works on its own
/// deep copy of the primitive, so later changes to the caller's primitive never reach it. Queries
/// are const and may run on many threads at once, each thread filling its own results.
///
/// Evaluators are made for a primitive by its exact type id through `create`; each concrete
/// evaluator registers its creator when the library loads. Queries that an evaluator cannot answer
/// throw `Zedra::NotImplementedException`.
class ZEDRASCENE_API PrimitiveEvaluator : public Zedra::RunTimeTyped
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(PrimitiveEvaluator, Zedra::RunTimeTyped)

    /// One position on the primitive, filled by the queries, which also reads the primitive's
    /// variables there. Read it only after a query on it has returned true.
    class Result : public Zedra::RefCounted
    {
    public:
        Result();
        ~Result() override;

        virtual Imath::V3f point() const = 0;
        virtual Imath::V3f normal() const = 0;
        virtual Imath::V2f uv() const = 0;
        virtual Imath::V3f uTangent() const = 0;
        virtual Imath::V3f vTangent() const = 0;

        /// The value of `variable` at the result's position, by its interpolation. `variable`
        /// must belong to the evaluator's primitive or be laid out like one of its variables.
        virtual Imath::V3f vectorPrimVar(const PrimitiveVariable& variable) const = 0;
        virtual Imath::V2f vec2PrimVar(const PrimitiveVariable& variable) const = 0;
        virtual float floatPrimVar(const PrimitiveVariable& variable) const = 0;
        virtual int intPrimVar(const PrimitiveVariable& variable) const = 0;
        virtual const std::string& stringPrimVar(const PrimitiveVariable& variable) const = 0;
        virtual Imath::Color3f colorPrimVar(const PrimitiveVariable& variable) const = 0;
        virtual Imath::half halfPrimVar(const PrimitiveVariable& variable) const = 0;
    };
    ZEDRA_DECLARE_PTR(Result)
    using ResultVector = std::vector<ResultPtr>;

    using CreatorFn = PrimitiveEvaluatorPtr (*)(const ConstPrimitivePtr& primitive);
    using CreatorMap = std::map<Zedra::TypeId, CreatorFn>;

    PrimitiveEvaluator();
    ~PrimitiveEvaluator() override;

    /// The process-wide map from primitive type id to creator, made on first use.
    static CreatorMap& getCreateFns();
    /// Adds a creator unless `typeId` already has one: the first registration wins. Meant for
    /// library loading only; it takes no lock.
    static void registerCreator(Zedra::TypeId typeId, CreatorFn creator);
    /// An evaluator for `primitive` from the creator registered for exactly its type id, or null
    /// when there is none (also for a null primitive). Derived primitive types get no evaluator of
    /// their base's kind.
    static PrimitiveEvaluatorPtr create(const ConstPrimitivePtr& primitive);

    /// A fresh result of this evaluator's own kind. The queries take only such results.
    virtual ResultPtr createResult() const = 0;
    /// The evaluator's own copy of its primitive.
    virtual ConstPrimitivePtr primitive() const = 0;

    /// The distance from `p` to the surface, negative on the inside, with the closest point in
    /// `result`. By default: from `closestPoint` and the result's normal, a point on the tangent
    /// plane counting as inside. False, with `distance` 0, when there is no closest point.
    virtual bool signedDistance(const Imath::V3f& p, float& distance, Result* result) const;
    virtual float surfaceArea() const = 0;
    virtual float volume() const = 0;
    virtual Imath::V3f centerOfGravity() const = 0;
    /// The point of the primitive nearest to `p`; false when there is none.
    virtual bool closestPoint(const Imath::V3f& p, Result* result) const = 0;
    /// The point at surface parameter `uv`; false when no point has it.
    virtual bool pointAtUV(const Imath::V2f& uv, Result* result) const = 0;
    /// The nearest intersection of the ray with the primitive within `maxDistance`.
    virtual bool intersectionPoint(const Imath::V3f& origin, const Imath::V3f& direction, Result* result,
                                   float maxDistance = std::numeric_limits<float>::max()) const = 0;
    /// Every intersection within `maxDistance`, each as a new result appended to `results`;
    /// returns their number.
    virtual int intersectionPoints(const Imath::V3f& origin, const Imath::V3f& direction,
                                   ResultVector& results,
                                   float maxDistance = std::numeric_limits<float>::max()) const = 0;
    /// Throws `Zedra::InvalidArgumentException` when `result` is null or not of this evaluator's
    /// own result kind.
    virtual void validateResult(Result* result) const = 0;

private:
    static const Zedra::RunTimeTyped::TypeDescription<PrimitiveEvaluator> g_typeDescription;
};

} // namespace ZedraScene
