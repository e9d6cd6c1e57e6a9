#pragma once

#include "Zedra/Export.h"

#include "Zedra/TypedData.h"

#include <type_traits>

namespace Zedra
{

/// Compile-time classes of the typed data, for filtering functors and dispatches. Each is a class
/// template with a boolean `value`; a const-qualified type answers as its unqualified one.
namespace TypeTraits
{

/// Any of the 70 typed data types.
template <typename T> struct ZEDRA_API IsTypedData : std::false_type
{
};
template <typename T> struct IsTypedData<TypedData<T>> : std::true_type
{
};
template <typename T> struct IsTypedData<GeometricTypedData<T>> : std::true_type
{
};

/// The 30 vector types.
template <typename T> struct ZEDRA_API IsVectorTypedData : std::false_type
{
};

/// The 40 single-value types.
template <typename T> struct ZEDRA_API IsSimpleTypedData : std::false_type
{
};

#define ZEDRA_TYPE_TRAIT_TRUE(TRAIT, NAME)                                                                   \
    template <> struct TRAIT<NAME> : std::true_type                                                          \
    {                                                                                                        \
    };
#define ZEDRA_IS_VECTOR(NAME, VALUE, CLASS) ZEDRA_TYPE_TRAIT_TRUE(IsVectorTypedData, NAME)
#define ZEDRA_IS_SIMPLE(NAME, VALUE, CLASS) ZEDRA_TYPE_TRAIT_TRUE(IsSimpleTypedData, NAME)
ZEDRA_VECTOR_DATA_TYPES(ZEDRA_IS_VECTOR)
ZEDRA_SIMPLE_DATA_TYPES(ZEDRA_IS_SIMPLE)
#undef ZEDRA_IS_SIMPLE
#undef ZEDRA_IS_VECTOR

/// The 27 vectors of numeric elements: all vectors but those of bools, strings and interned
/// strings.
template <typename T>
struct ZEDRA_API IsNumericBasedVectorTypedData
    : std::bool_constant<IsVectorTypedData<T>::value &&
                         !std::is_same_v<std::remove_const_t<T>, BoolVectorData> &&
                         !std::is_same_v<std::remove_const_t<T>, StringVectorData> &&
                         !std::is_same_v<std::remove_const_t<T>, InternedStringVectorData>>
{
};

/// The 15 vectors whose elements blend linearly: float, double, half, V2f, V2d, V3f, V3d, Box3f,
/// Box3d, M44f, M44d, Quatf, Quatd, Color3f and Color4f.
template <typename T> struct ZEDRA_API IsStrictlyInterpolableVectorTypedData : std::false_type
{
};
ZEDRA_TYPE_TRAIT_TRUE(IsStrictlyInterpolableVectorTypedData, FloatVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsStrictlyInterpolableVectorTypedData, DoubleVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsStrictlyInterpolableVectorTypedData, HalfVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsStrictlyInterpolableVectorTypedData, V2fVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsStrictlyInterpolableVectorTypedData, V2dVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsStrictlyInterpolableVectorTypedData, V3fVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsStrictlyInterpolableVectorTypedData, V3dVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsStrictlyInterpolableVectorTypedData, Box3fVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsStrictlyInterpolableVectorTypedData, Box3dVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsStrictlyInterpolableVectorTypedData, M44fVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsStrictlyInterpolableVectorTypedData, M44dVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsStrictlyInterpolableVectorTypedData, QuatfVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsStrictlyInterpolableVectorTypedData, QuatdVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsStrictlyInterpolableVectorTypedData, Color3fVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsStrictlyInterpolableVectorTypedData, Color4fVectorData)

/// The vectors of V3f, V3d and V3i.
template <typename T> struct ZEDRA_API IsVec3VectorTypedData : std::false_type
{
};
ZEDRA_TYPE_TRAIT_TRUE(IsVec3VectorTypedData, V3fVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsVec3VectorTypedData, V3dVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsVec3VectorTypedData, V3iVectorData)

/// The vectors of V3f and V3d.
template <typename T> struct ZEDRA_API IsFloatVec3VectorTypedData : std::false_type
{
};
ZEDRA_TYPE_TRAIT_TRUE(IsFloatVec3VectorTypedData, V3fVectorData)
ZEDRA_TYPE_TRAIT_TRUE(IsFloatVec3VectorTypedData, V3dVectorData)

#undef ZEDRA_TYPE_TRAIT_TRUE

/// The 12 types that carry a geometric interpretation: single values and vectors of V2i, V2f,
/// V2d, V3i, V3f and V3d.
template <typename T> struct ZEDRA_API IsGeometricTypedData : std::false_type
{
};
template <typename T> struct IsGeometricTypedData<GeometricTypedData<T>> : std::true_type
{
};

#define ZEDRA_CONST_FORWARD(TRAIT)                                                                           \
    template <typename T> struct TRAIT<const T> : TRAIT<T>                                                   \
    {                                                                                                        \
    };
ZEDRA_CONST_FORWARD(IsTypedData)
ZEDRA_CONST_FORWARD(IsVectorTypedData)
ZEDRA_CONST_FORWARD(IsSimpleTypedData)
ZEDRA_CONST_FORWARD(IsStrictlyInterpolableVectorTypedData)
ZEDRA_CONST_FORWARD(IsVec3VectorTypedData)
ZEDRA_CONST_FORWARD(IsFloatVec3VectorTypedData)
ZEDRA_CONST_FORWARD(IsGeometricTypedData)
#undef ZEDRA_CONST_FORWARD

/// `ValueType<V>::type` is the single-value data type of the elements of the vector data type
/// `V`: `FloatVectorData` gives `FloatData`, `V3fVectorData` gives `V3fData`, `BoolVectorData`
/// gives `BoolData`.
template <typename VectorT> struct ZEDRA_API ValueType
{
};
template <typename T> struct ValueType<TypedData<std::vector<T>>>
{
    using type =
        std::conditional_t<Detail::TypedDataTraits<T>::isGeometric, GeometricTypedData<T>, TypedData<T>>;
};
template <typename T> struct ValueType<GeometricTypedData<std::vector<T>>>
{
    using type = GeometricTypedData<T>;
};
template <typename T> struct ValueType<const T> : ValueType<T>
{
};

} // namespace TypeTraits

} // namespace Zedra
