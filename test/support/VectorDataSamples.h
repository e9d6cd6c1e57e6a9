#pragma once

// The 30 vector data types as one list of test types, with a sample element of each, for typed
// tests of code that runs over every vector type.

#include "Zedra/GeometricTypedData.h"
#include "Zedra/InternedString.h"
#include "Zedra/TypeTraits.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace ZedraSceneTest
{

using AllVectorDataTypes = ::testing::Types<
    Zedra::FloatVectorData, Zedra::DoubleVectorData, Zedra::IntVectorData, Zedra::UIntVectorData,
    Zedra::CharVectorData, Zedra::UCharVectorData, Zedra::V2fVectorData, Zedra::V2dVectorData,
    Zedra::V3fVectorData, Zedra::V3dVectorData, Zedra::Box3fVectorData, Zedra::Box3dVectorData,
    Zedra::M33fVectorData, Zedra::M33dVectorData, Zedra::M44fVectorData, Zedra::M44dVectorData,
    Zedra::QuatfVectorData, Zedra::QuatdVectorData, Zedra::StringVectorData, Zedra::Color3fVectorData,
    Zedra::Color4fVectorData, Zedra::HalfVectorData, Zedra::BoolVectorData, Zedra::V2iVectorData,
    Zedra::V3iVectorData, Zedra::ShortVectorData, Zedra::UShortVectorData, Zedra::Int64VectorData,
    Zedra::UInt64VectorData, Zedra::InternedStringVectorData>;

/// An element made from `seed`: different seeds give different elements, except for bool, which
/// has only the two (odd seeds are true).
template <typename E> E sampleElement(int seed)
{
    if constexpr (std::is_same_v<E, bool>)
    {
        return seed % 2 == 1;
    }
    else if constexpr (std::is_arithmetic_v<E>)
    {
        return E(seed + 1);
    }
    else if constexpr (std::is_same_v<E, Imath::half>)
    {
        return Imath::half(float(seed) + 0.5f);
    }
    else if constexpr (std::is_same_v<E, std::string>)
    {
        return "text" + std::to_string(seed);
    }
    else if constexpr (std::is_same_v<E, Zedra::InternedString>)
    {
        return Zedra::InternedString("interned" + std::to_string(seed));
    }
    else
    {
        using B = Zedra::Detail::BaseTypeOf<E>;
        E value;
        B* components = reinterpret_cast<B*>(&value);
        for (std::size_t i = 0; i < Zedra::Detail::ComponentTraits<E>::count; ++i)
        {
            components[i] = B(int(i) + seed + 1);
        }
        return value;
    }
}

/// Vector data of type `D` holding the sample elements of `seeds`, in order.
template <typename D> boost::intrusive_ptr<D> sampleData(const std::vector<int>& seeds)
{
    boost::intrusive_ptr<D> data = new D;
    auto& values = data->writable();
    for (int seed : seeds)
    {
        values.push_back(sampleElement<typename D::ValueType::value_type>(seed));
    }
    return data;
}

} // namespace ZedraSceneTest
