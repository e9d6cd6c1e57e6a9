/*
 * Chooses an evaluator for a primitive from a table of creators keyed by type id, and derives a
 * signed distance from the closestPoint that a subclass supplies.
 */
#include "ZedraScene/PrimitiveEvaluator.h"

#include <limits>

using namespace Imath;

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<PrimitiveEvaluator> PrimitiveEvaluator::g_typeDescription;

PrimitiveEvaluator::Result::Result() = default;
PrimitiveEvaluator::Result::~Result() = default;

PrimitiveEvaluator::PrimitiveEvaluator() = default;
PrimitiveEvaluator::~PrimitiveEvaluator() = default;

// Made on the first call, so registrations from static objects in other files find a ready map in
// whatever order they run.
PrimitiveEvaluator::CreatorMap& PrimitiveEvaluator::getCreateFns()
{
    // Never destroyed, so that evaluators made while the process exits still find it.
    static CreatorMap* const g_createFns = new CreatorMap;
    return *g_createFns;
}

void PrimitiveEvaluator::registerCreator(Zedra::TypeId typeId, CreatorFn creator)
{
    getCreateFns().emplace(typeId, creator);
}

PrimitiveEvaluatorPtr PrimitiveEvaluator::create(const ConstPrimitivePtr& primitive)
{
    if (!primitive)
    {
        return nullptr;
    }
    const CreatorMap& creators = getCreateFns();
    // Only the exact type id is looked up; base types are not tried.
    const auto it = creators.find(primitive->typeId());
    if (it == creators.end())
    {
        return nullptr;
    }
    return it->second(primitive);
}

bool PrimitiveEvaluator::signedDistance(const V3f& p, float& distance, Result* result) const
{
    distance = 0.0f;
    if (!closestPoint(p, result))
    {
        return false;
    }
    const V3f c = result->point();
    const V3f n = result->normal();
    // Height of p above the tangent plane at c. On a unit sphere, p = (0, 0, 0.5) has c = n = (0,
    // 0, 1), so s = -0.5 and the distance is -0.5.
    const float s = n.dot(p) - n.dot(c);
    const float d = (c - p).length();
    distance = s < std::numeric_limits<float>::epsilon() ? -d : d;
    return true;
}

} // namespace ZedraScene
