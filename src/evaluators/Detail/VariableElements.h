#pragma once

#include "ZedraScene/PrimitiveVariable.h"

#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <vector>

namespace ZedraScene
{
namespace Detail
{

/// The values of `variable` when its data is a vector of `T` (geometric data included), else null.
template <typename T> const std::vector<T>* vectorValues(const PrimitiveVariable& variable)
{
    using DataType = Zedra::TypedData<std::vector<T>>;
    const Zedra::Data* data = variable.data.get();
    if (!data || !data->isInstanceOf(DataType::staticTypeId()))
    {
        return nullptr;
    }
    return &static_cast<const DataType*>(data)->readable();
}

/// The value of `variable` when its data is a single `T`, else null.
template <typename T> const T* singleValue(const PrimitiveVariable& variable)
{
    using DataType = Zedra::TypedData<T>;
    const Zedra::Data* data = variable.data.get();
    if (!data || !data->isInstanceOf(DataType::staticTypeId()))
    {
        return nullptr;
    }
    return &static_cast<const DataType*>(data)->readable();
}

/// Element `position` of the variable, through its indices when it has any, or null when the
/// position or its index falls outside the arrays: callers may pass variables that do not fit the
/// primitive, and those must never be read outside their data.
template <typename T>
const T* elementAt(const std::vector<T>& values, const PrimitiveVariable& variable, std::size_t position)
{
    std::size_t index = position;
    if (variable.indices)
    {
        const std::vector<int>& indices = variable.indices->readable();
        if (position >= indices.size() || indices[position] < 0)
        {
            return nullptr;
        }
        index = static_cast<std::size_t>(indices[position]);
    }
    return index < values.size() ? &values[index] : nullptr;
}

/// As `elementAt`, throwing `Zedra::InvalidArgumentException` with `message` where that gives null.
template <typename T>
const T& elementOrThrow(const std::vector<T>& values, const PrimitiveVariable& variable, std::size_t position,
                        const char* message)
{
    const T* value = elementAt(values, variable, position);
    if (!value)
    {
        throw Zedra::InvalidArgumentException(message);
    }
    return *value;
}

/// A blend of values, formed in `Blend`, as the element type `T`. Ints truncate towards zero; a
/// blend outside their range (weights may extrapolate) saturates and one that is not a number
/// gives 0, where a plain conversion would be undefined.
template <typename T, typename Blend> T fromBlend(const Blend& value)
{
    if constexpr (std::is_same_v<T, int>)
    {
        if (std::isnan(value))
        {
            return 0;
        }
        if (value >= 2147483648.0f)
        {
            return std::numeric_limits<int>::max();
        }
        if (value < -2147483648.0f)
        {
            return std::numeric_limits<int>::min();
        }
        return static_cast<int>(value);
    }
    else
    {
        return T(value);
    }
}

} // namespace Detail
} // namespace ZedraScene
