/*
 * Answers closest-point, uv and ray queries analytically for a sphere centred on the origin, using
 * nothing but its radius. Each successful query writes a position into the Result, which derives
 * the normal, the uv and the variable values from that position alone. Both ray queries normalise
 * the direction, take the crossings from roots() and then drop those behind the origin of the ray
 * or too far away. The queries cast the result unchecked, so validateResult has to come first for
 * a result of unknown type.
 */
#include "ZedraScene/SpherePrimitiveEvaluator.h"

#include "Detail/TypedPrimVarResultImpl.h"
#include "Detail/VariableElements.h"

#include "Zedra/Exception.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Imath;

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<SpherePrimitiveEvaluator>
    SpherePrimitiveEvaluator::g_typeDescription;

namespace
{

struct Registration
{
    Registration()
    {
        PrimitiveEvaluator::registerCreator(Zedra::TypeId(SpherePrimitiveTypeId),
                                            SpherePrimitiveEvaluator::create);
    }
};
const Registration g_registration;

// pointAtUV and Result::uv use the same constants, which keeps the two mappings inverse to each
// other up to rounding.
constexpr float g_pi = 3.1415927f;
constexpr float g_halfPi = 1.5707964f;
constexpr float g_twoPi = 6.2831855f;

const char* const g_noPrimVarData = "Could not retrieve primvar data for SpherePrimitiveEvaluator";

// Being noreturn, it can end a function that returns a reference, as in stringValue.
[[noreturn]] void throwNoPrimVarData()
{
    throw Zedra::InvalidArgumentException(g_noPrimVarData);
}

} // namespace

// Crossings of a ray with the sphere, as distances along a unit direction. With a count of 2
// either root may be negative, meaning behind the origin of the ray, and the callers must filter
// them; a single tangent root is reported only when it is not behind.
struct SpherePrimitiveEvaluator::Roots
{
    /// 0 (a miss), 1 (a tangent ray, at t0) or 2 (t0 the near root, t1 the far one).
    int count = 0;
    float t0 = 0.0f;
    float t1 = 0.0f;
};

SpherePrimitiveEvaluator::SpherePrimitiveEvaluator(ConstSpherePrimitivePtr sphere)
{
    if (!sphere)
    {
        throw Zedra::InvalidArgumentException("No sphere given to SpherePrimitiveEvaluator");
    }
    m_sphere = sphere->copy();
}

SpherePrimitiveEvaluator::~SpherePrimitiveEvaluator() = default;

PrimitiveEvaluatorPtr SpherePrimitiveEvaluator::create(const ConstPrimitivePtr& primitive)
{
    ConstSpherePrimitivePtr sphere = Zedra::runTimeCast<const SpherePrimitive>(primitive);
    return sphere ? new SpherePrimitiveEvaluator(sphere) : nullptr;
}

PrimitiveEvaluator::ResultPtr SpherePrimitiveEvaluator::createResult() const
{
    return new Result();
}

ConstPrimitivePtr SpherePrimitiveEvaluator::primitive() const
{
    return m_sphere;
}

void SpherePrimitiveEvaluator::validateResult(PrimitiveEvaluator::Result* result) const
{
    if (!dynamic_cast<Result*>(result))
    {
        throw Zedra::InvalidArgumentException(
            "SpherePrimitiveEvaluator: Invalid PrimitiveEvaulator result type");
    }
}

// Scales p to the length of the radius. With radius 2 and p = (0, 3, 4) the length is 5 and the
// point is (0, 1.2, 1.6).
bool SpherePrimitiveEvaluator::closestPoint(const V3f& p, PrimitiveEvaluator::Result* result) const
{
    // A position that is not a number has no nearest point.
    if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z))
    {
        return false;
    }
    const float radius = m_sphere->radius();
    const float length = p.length();
    V3f& point = static_cast<Result*>(result)->m_point;
    // The centre has no direction to scale, and dividing by its zero length would give NaN; the
    // origin itself is stored.
    if (length == 0.0f)
    {
        point = V3f(0.0f * radius);
    }
    else if (std::isinf(length) && !(std::isinf(p.x) || std::isinf(p.y) || std::isinf(p.z)))
    {
        // The squared length overflows beyond 1.8e19: the direction is taken in double.
        const V3d q(p);
        // For p = (2e19, 0, 0) the square is 4e38, above the float limit of about 3.4e38 but well
        // within double. Infinite components are kept out of this branch, since double would not
        // help them.
        const double l = std::sqrt(q.length2());
        point = V3f(float(q.x / l * radius), float(q.y / l * radius), float(q.z / l * radius));
    }
    else
    {
        point = V3f(p.x / length * radius, p.y / length * radius, p.z / length * radius);
    }
    return true;
}

// Maps v in [0, 1] to a latitude from the -z pole to the +z pole, and u to a longitude that starts
// at +x and turns towards +y. With uv = (0.25, 0.5), phi is 0 and theta is a quarter turn, giving
// (0, radius, 0) up to rounding. Values outside [0, 1] are not clamped.
bool SpherePrimitiveEvaluator::pointAtUV(const V2f& uv, PrimitiveEvaluator::Result* result) const
{
    const float radius = m_sphere->radius();
    const float phi = g_pi * uv[1] - g_halfPi;
    const float theta = g_twoPi * uv[0];
    const float sinPhi = std::sin(phi);
    const float cosPhi = std::cos(phi);
    const float sinTheta = std::sin(theta);
    const float cosTheta = std::cos(theta);
    static_cast<Result*>(result)->m_point =
        V3f(cosPhi * cosTheta * radius, sinTheta * cosPhi * radius, radius * sinPhi);
    return true;
}

// Needs d to be of unit length, as the quadratic is solved with a leading coefficient of 1. For o
// = (0, 0, -5), d = (0, 0, 1) and radius 1: b = -5, offset is zero, disc = 1, so t0 = 4 and t1 =
// 6.
SpherePrimitiveEvaluator::Roots SpherePrimitiveEvaluator::roots(const V3f& o, const V3f& d) const
{
    Roots result;
    // -b is the distance along the ray to the point nearest the centre, so b is negative when the
    // centre lies ahead.
    const float b = (d.x * o.x + d.y * o.y) + d.z * o.z;
    const float radius = m_sphere->radius();
    const float r2 = radius * radius;
    // The discriminant b^2 - (|o|^2 - r^2) is formed as r^2 less the squared distance from the
    // centre to the ray's line: the difference of the two large squares cancels to nothing for a
    // sphere that is small against its distance from the origin of the ray.
    const V3f offset = o - d * b;
    const float disc = r2 - ((offset.y * offset.y + offset.x * offset.x) + offset.z * offset.z);
    // The line passes wide of the sphere: at distance 2 from a unit sphere, disc = 1 - 4 = -3.
    if (disc < 0.0f)
    {
        return result;
    }
    // The tangent tolerance scales with the sphere: a fixed one would make every ray through a
    // tiny sphere "tangent", reporting one point inside it.
    if (disc >= std::numeric_limits<float>::epsilon() * r2)
    {
        const float s = std::sqrt(disc);
        result.count = 2;
        result.t0 = -b - s;
        result.t1 = s - b;
    }
    else if (b <= 0.0f)
    {
        result.count = 1;
        // Reached only with b <= 0, so the touching point is not behind the ray; otherwise the
        // count stays 0.
        result.t0 = -b;
    }
    return result;
}

bool SpherePrimitiveEvaluator::intersectionPoint(const V3f& origin, const V3f& direction,
                                                 PrimitiveEvaluator::Result* result, float maxDistance) const
{
    const V3f d = direction.normalized();
    // Imath normalises a zero vector to zero, so this catches a ray without a direction.
    if (d == V3f(0.0f))
    {
        return false;
    }
    const Roots r = roots(origin, d);
    V3f hit;
    if (r.count == 2)
    {
        if (r.t0 < 0.0f)
        {
            // With t0 behind, the origin is inside the sphere or past it: the far root is the hit
            // in the first case, and there is none in the second.
            if (!(r.t1 >= 0.0f))
            {
                return false;
            }
            hit = origin + d * r.t1;
        }
        else if (r.t1 < 0.0f)
        {
            hit = origin + d * r.t0;
        }
        else
        {
            const V3f nearHit = origin + d * r.t0;
            const V3f farHit = origin + d * r.t1;
            // Compares the rounded positions, not the roots; on a tie the far one is taken.
            hit = (nearHit - origin).length2() < (farHit - origin).length2() ? nearHit : farHit;
        }
    }
    else if (r.count == 1)
    {
        hit = origin + d * r.t0;
    }
    else
    {
        return false;
    }
    static_cast<Result*>(result)->m_point = hit;
    // The limit is exclusive: a hit at distance 4 fails with maxDistance 4. The point has been
    // stored by then, so the result may change even when false is returned.
    return (hit - origin).length() < maxDistance;
}

int SpherePrimitiveEvaluator::intersectionPoints(const V3f& origin, const V3f& direction,
                                                 ResultVector& results, float maxDistance) const
{
    results.clear();
    const V3f d = direction.normalized();
    if (d == V3f(0.0f))
    {
        return 0;
    }
    const Roots r = roots(origin, d);
    const auto add = [&](float t)
    {
        // Drops crossings behind the ray, and also NaN, for which t < 0 would be false. From the
        // centre of a unit sphere the roots are -1 and 1, and only the second is kept.
        if (!(t >= 0.0f))
        {
            return;
        }
        const V3f hit = origin + d * t;
        if ((hit - origin).length() < maxDistance)
        {
            ResultPtr result = new Result();
            result->m_point = hit;
            results.push_back(result);
        }
    };
    // The near root is added first, so the results are ordered along the ray.
    if (r.count >= 1)
    {
        add(r.t0);
    }
    if (r.count == 2)
    {
        add(r.t1);
    }
    return static_cast<int>(results.size());
}

float SpherePrimitiveEvaluator::surfaceArea() const
{
    // Worked in double, so that squaring a large radius cannot overflow and rounding to float
    // happens once.
    const double r = m_sphere->radius();
    return static_cast<float>(12.566370614359172 * r * r);
}

float SpherePrimitiveEvaluator::volume() const
{
    const double r = m_sphere->radius();
    return static_cast<float>(4.1887902047863905 * r * r * r);
}

V3f SpherePrimitiveEvaluator::centerOfGravity() const
{
    return V3f(0.0f);
}

SpherePrimitiveEvaluator::Result::Result() : m_point(0.0f) {}

SpherePrimitiveEvaluator::Result::~Result() = default;

V3f SpherePrimitiveEvaluator::Result::point() const
{
    return m_point;
}

V3f SpherePrimitiveEvaluator::Result::normal() const
{
    // The sphere is centred on the origin, so the direction of the point is its outward normal.
    return point().normalized();
}

// Inverse of pointAtUV: phi comes back from z, and the cosine of theta from x divided by the
// cosine of phi.
V2f SpherePrimitiveEvaluator::Result::uv() const
{
    const V3f n = point().normalized();
    const float phi = std::asin(n.z);
    // Near the poles the cosine rounds towards zero and the ratio may leave [-1, 1] (or be 0 / 0
    // at the poles themselves), which would make u not a number.
    float ratio = n.x / std::cos(phi);
    // Must come before the clamp: std::max(-1.0f, NaN) returns -1, which would quietly turn NaN
    // into u = 0.5.
    if (std::isnan(ratio))
    {
        ratio = 1.0f;
    }
    ratio = std::min(1.0f, std::max(-1.0f, ratio));
    const float c = std::acos(ratio) / g_twoPi;
    // acos covers only half a turn, so the sign of y picks the half. For (0, -1, 0), c is 0.25 and
    // u becomes 0.75.
    const float u = n.y >= 0.0f ? c : 1.0f - c;
    const float v = (phi + g_halfPi) / g_pi;
    return V2f(u, v);
}

V3f SpherePrimitiveEvaluator::Result::uTangent() const
{
    throw Zedra::NotImplementedException(
        "virtual Imath_2_4::V3f ZedraScene::SpherePrimitiveEvaluator::Result::uTangent() const");
}

V3f SpherePrimitiveEvaluator::Result::vTangent() const
{
    throw Zedra::NotImplementedException(
        "virtual Imath_2_4::V3f ZedraScene::SpherePrimitiveEvaluator::Result::vTangent() const");
}

template <typename T, typename Blend>
T SpherePrimitiveEvaluator::Result::primVar(const PrimitiveVariable& variable) const
{
    if (variable.interpolation == PrimitiveVariable::Constant)
    {
        // A Constant variable without a single value goes on to the vector lookup and gives its
        // first element.
        if (const T* value = Detail::singleValue<T>(variable))
        {
            return *value;
        }
    }
    const std::vector<T>* values = Detail::vectorValues<T>(variable);
    if (!values)
    {
        throwNoPrimVarData();
    }
    const auto element = [&](std::size_t position) -> const T&
    { return Detail::elementOrThrow(*values, variable, position, g_noPrimVarData); };
    switch (variable.interpolation)
    {
    case PrimitiveVariable::Constant:
    case PrimitiveVariable::Uniform:
        return element(0);
    case PrimitiveVariable::Vertex:
    case PrimitiveVariable::Varying:
    case PrimitiveVariable::FaceVarying:
    {
        // The four elements sit at the uv corners (0, 0), (1, 0), (0, 1) and (1, 1), in that
        // order, and are blended bilinearly. Values 0, 10, 20, 30 at uv (0.25, 0.5) give 1.25 +
        // 7.5 + 3.75 = 12.5. Fewer than four elements throw.
        const Blend e0 = Blend(element(0));
        const Blend e1 = Blend(element(1));
        const Blend e2 = Blend(element(2));
        const Blend e3 = Blend(element(3));
        const V2f st = uv();
        const float u = st[0];
        const float v = st[1];
        const Blend sum =
            e0 * (1.0f - u) * (1.0f - v) + e1 * u * (1.0f - v) + e2 * (1.0f - u) * v + e3 * u * v;
        return Detail::fromBlend<T>(sum);
    }
    default:
        // An invalid interpolation yields zero, but only for a variable that holds a vector of T;
        // others have thrown above.
        return T(Blend(0));
    }
}

// Strings cannot be blended, so the single value or the first element is returned whatever the
// interpolation.
const std::string& SpherePrimitiveEvaluator::Result::stringValue(const PrimitiveVariable& variable) const
{
    if (const std::string* value = Detail::singleValue<std::string>(variable))
    {
        return *value;
    }
    if (const std::vector<std::string>* values = Detail::vectorValues<std::string>(variable))
    {
        // elementAt reports a missing element as null, which leads to the same exception as data
        // of the wrong type.
        if (const std::string* value = Detail::elementAt(*values, variable, 0))
        {
            return *value;
        }
    }
    throwNoPrimVarData();
}

template class Detail::TypedPrimVarResult<SpherePrimitiveEvaluator::Result>;

} // namespace ZedraScene
