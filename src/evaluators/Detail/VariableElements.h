#pragma once

#include "ZedraScene/PrimitiveVariable.h"

#include "Zedra/TypedData.h"

#include <cstddef>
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

} // namespace Detail
} // namespace ZedraScene
