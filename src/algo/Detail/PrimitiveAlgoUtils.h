#pragma once

#include "ZedraScene/Export.h"

// The averaging to Constant and broadcasting from Constant that the mesh, curves and points
// resamplers share, and the checks on variables that their deletions and segmentations share.

#include "ZedraScene/Primitive.h"
#include "ZedraScene/PrimitiveAlgoUtils.h"
#include "ZedraScene/PrimitiveVariable.h"

#include "Zedra/GeometricTypedData.h"
#include "Zedra/TypeTraits.h"
#include "Zedra/TypedData.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace ZedraScene
{

namespace Detail
{

/// True for the 23 vector types that average: the numbers (half included), the 2- and 3-vectors
/// of numbers, the colours and the matrices; false for bools, texts, boxes, quaternions and every
/// single value.
template <typename T> struct IsArithmeticVectorTypedData : std::false_type
{
};
#define ZEDRA_ARITHMETIC_VECTOR(NAME)                                                                        \
    template <> struct IsArithmeticVectorTypedData<Zedra::NAME> : std::true_type                             \
    {                                                                                                        \
    };
ZEDRA_ARITHMETIC_VECTOR(FloatVectorData)
ZEDRA_ARITHMETIC_VECTOR(DoubleVectorData)
ZEDRA_ARITHMETIC_VECTOR(HalfVectorData)
ZEDRA_ARITHMETIC_VECTOR(CharVectorData)
ZEDRA_ARITHMETIC_VECTOR(UCharVectorData)
ZEDRA_ARITHMETIC_VECTOR(ShortVectorData)
ZEDRA_ARITHMETIC_VECTOR(UShortVectorData)
ZEDRA_ARITHMETIC_VECTOR(IntVectorData)
ZEDRA_ARITHMETIC_VECTOR(UIntVectorData)
ZEDRA_ARITHMETIC_VECTOR(Int64VectorData)
ZEDRA_ARITHMETIC_VECTOR(UInt64VectorData)
ZEDRA_ARITHMETIC_VECTOR(V2fVectorData)
ZEDRA_ARITHMETIC_VECTOR(V2dVectorData)
ZEDRA_ARITHMETIC_VECTOR(V2iVectorData)
ZEDRA_ARITHMETIC_VECTOR(V3fVectorData)
ZEDRA_ARITHMETIC_VECTOR(V3dVectorData)
ZEDRA_ARITHMETIC_VECTOR(V3iVectorData)
ZEDRA_ARITHMETIC_VECTOR(Color3fVectorData)
ZEDRA_ARITHMETIC_VECTOR(Color4fVectorData)
ZEDRA_ARITHMETIC_VECTOR(M33fVectorData)
ZEDRA_ARITHMETIC_VECTOR(M33dVectorData)
ZEDRA_ARITHMETIC_VECTOR(M44fVectorData)
ZEDRA_ARITHMETIC_VECTOR(M44dVectorData)
#undef ZEDRA_ARITHMETIC_VECTOR
template <typename T> struct IsArithmeticVectorTypedData<const T> : IsArithmeticVectorTypedData<T>
{
};

/// Averages vector data to one value, as new single-value data of the element type; null for an
/// empty vector. Integers and half accumulate in a wider type and convert back once, so nothing
/// wraps or saturates; floating-point elements, colours and matrices sum per component in double,
/// in element order, and divide by the count once. 2- and 3-vectors keep their interpretation. Dispatched
/// with `Zedra::dispatch`; other data throws `Zedra::InvalidArgumentException`.
struct ZEDRASCENE_API AverageValueFromVector
{
    template <typename T>
    Zedra::DataPtr operator()(const Zedra::GeometricTypedData<std::vector<T>>* data) const
    {
        const std::vector<T>& values = data->readable();
        if (values.empty())
        {
            return nullptr;
        }
        return new Zedra::GeometricTypedData<T>(average(values), data->getInterpretation());
    }

    template <typename T,
              std::enable_if_t<IsArithmeticVectorTypedData<Zedra::TypedData<std::vector<T>>>::value &&
                                   !Zedra::Detail::TypedDataTraits<T>::isGeometric,
                               int> = 0>
    Zedra::DataPtr operator()(const Zedra::TypedData<std::vector<T>>* data) const
    {
        const std::vector<T>& values = data->readable();
        if (values.empty())
        {
            return nullptr;
        }
        return new Zedra::TypedData<T>(average(values));
    }

    [[noreturn]] Zedra::DataPtr operator()(const Zedra::Data* data) const;

    /// The mean of the `count` (at least 1) values from `values`, by the arithmetic above. Shared
    /// with the per-primitive averages of the resampling functions.
    template <typename T> static T average(const T* values, size_t count)
    {
        if constexpr (std::is_integral_v<T>)
        {
            return T(wideSum(values, count, [](const T& v) { return v; }) / wide<T>(count));
        }
        else if constexpr (std::is_same_v<T, Imath::half>)
        {
            double sum = 0.0;
            for (size_t i = 0; i < count; ++i)
            {
                sum += double(float(values[i]));
            }
            return Imath::half(float(sum / double(count)));
        }
        else if constexpr (std::is_same_v<typename Zedra::Detail::ComponentTraits<T>::BaseType, int>)
        {
            // Integer 2- and 3-vectors: per component, wide.
            T result;
            for (unsigned c = 0; c < T::dimensions(); ++c)
            {
                result[c] =
                    int(wideSum(values, count, [c](const T& v) { return v[c]; }) / std::int64_t(count));
            }
            return result;
        }
        else
        {
            // Per component in double: a float sum stops growing once it is 2^24 times its terms,
            // so the mean of millions of values would fall short. Components lie contiguously in
            // every floating element type, as the typed data's base view relies on.
            using Base = typename Zedra::Detail::ComponentTraits<T>::BaseType;
            constexpr size_t components = Zedra::Detail::ComponentTraits<T>::count;
            double sums[components] = {};
            for (size_t i = 0; i < count; ++i)
            {
                const Base* c = reinterpret_cast<const Base*>(&values[i]);
                for (size_t k = 0; k < components; ++k)
                {
                    sums[k] += double(c[k]);
                }
            }
            T result = values[0];
            Base* out = reinterpret_cast<Base*>(&result);
            for (size_t k = 0; k < components; ++k)
            {
                out[k] = Base(sums[k] / double(count));
            }
            return result;
        }
    }

private:
    template <typename T> static T average(const std::vector<T>& values)
    {
        return average(values.data(), values.size());
    }

    /// A type wide enough to sum up to 2^32 values of `T`.
    template <typename T>
    using wide =
        std::conditional_t<std::is_signed_v<T>, std::conditional_t<(sizeof(T) < 8), std::int64_t, __int128>,
                           std::conditional_t<(sizeof(T) < 8), std::uint64_t, unsigned __int128>>;

    template <typename T, typename Get> static auto wideSum(const T* values, size_t count, Get get)
    {
        using Element = std::decay_t<decltype(get(values[0]))>;
        wide<Element> sum = 0;
        for (size_t i = 0; i < count; ++i)
        {
            sum += wide<Element>(get(values[i]));
        }
        return sum;
    }
};

/// `numElements` copies of the value of a Constant variable, for a variable of `interpolation`
/// on `primitive`: float, int, string, V2f, V3f and Color3f values; 2- and 3-vectors keep their
/// interpretation. Null for a variable that is not Constant, has no data or holds another type.
ZEDRASCENE_API Zedra::DataPtr createArrayData(PrimitiveVariable& variable, const Primitive* primitive,
                                              PrimitiveVariable::Interpolation interpolation);

/// Whether `data` is one of the 30 vector data types; false for null and unknown data.
bool isVectorData(const Zedra::Data* data);

/// Whether `variable` holds one value for each of `numElements` elements: vector data with that
/// many values (or, when indexed, indices), every index inside the data.
ZEDRASCENE_API bool hasOneValuePerElement(const PrimitiveVariable& variable, size_t numElements);

/// The name of the last variable of `primitive` equal to `variable` by value (interpolation, data
/// and indices), or an empty name when there is none. Sharing the very same data and index objects
/// counts as equal, so that data holding a NaN, which is unequal to itself, is found too.
std::string nameOfEqualVariable(const Primitive* primitive, const PrimitiveVariable& variable);

} // namespace Detail

} // namespace ZedraScene
