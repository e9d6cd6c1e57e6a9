/*
 * Defines the typed accessors of a result class, each handing its variable to the derived class,
 * which does the look-up. The accessors that blend name two types: the one stored and returned,
 * and the one the blend is worked in. Derived must offer primVar and stringValue.
 */
#pragma once

#include "ZedraScene/Detail/TypedPrimVarResult.h"

namespace ZedraScene
{
namespace Detail
{

// Included only by the evaluators, each of which makes the accessors for its own result once.

template <typename Derived>
Imath::V3f TypedPrimVarResult<Derived>::vectorPrimVar(const PrimitiveVariable& variable) const
{
    return derived().template primVar<Imath::V3f, Imath::V3f>(variable);
}

template <typename Derived>
Imath::V2f TypedPrimVarResult<Derived>::vec2PrimVar(const PrimitiveVariable& variable) const
{
    return derived().template primVar<Imath::V2f, Imath::V2f>(variable);
}

template <typename Derived>
float TypedPrimVarResult<Derived>::floatPrimVar(const PrimitiveVariable& variable) const
{
    return derived().template primVar<float, float>(variable);
}

template <typename Derived>
int TypedPrimVarResult<Derived>::intPrimVar(const PrimitiveVariable& variable) const
{
    // Blended in float, since the weights are fractions: 1 and 2 at half weight each give 1.5
    // before the conversion to int.
    return derived().template primVar<int, float>(variable);
}

template <typename Derived>
const std::string& TypedPrimVarResult<Derived>::stringPrimVar(const PrimitiveVariable& variable) const
{
    // Strings have no blend, hence the separate call.
    return derived().stringValue(variable);
}

template <typename Derived>
Imath::Color3f TypedPrimVarResult<Derived>::colorPrimVar(const PrimitiveVariable& variable) const
{
    return derived().template primVar<Imath::Color3f, Imath::Color3f>(variable);
}

template <typename Derived>
Imath::half TypedPrimVarResult<Derived>::halfPrimVar(const PrimitiveVariable& variable) const
{
    return derived().template primVar<Imath::half, float>(variable);
}

} // namespace Detail
} // namespace ZedraScene
