#pragma once

#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <boost/format.hpp>

#include <type_traits>
#include <utility>

namespace Zedra
{

namespace Detail
{
/// A pointer to `T`, const when `DataT` is.
template <typename DataT, typename T>
using DispatchPointer = std::conditional_t<std::is_const_v<DataT>, const T, T>*;
} // namespace Detail

/// Calls `functor` in place with `data` cast to its concrete data class, followed by `arguments`,
/// and returns the result. Every one of the 70 typed data types of TypedDataTypes.h is cast to its
/// own class (`GeometricTypedData` for the 2- and 3-vectors, `TypedData` for the others); which of
/// the functor's operators receives it is decided by ordinary overload resolution, so a functor
/// typically has a typed template for the types it handles and an `operator()(const Data*)` for
/// the rest. The result type is that of calling the functor with a `Data*` (const when `data` is).
///
/// Any other type throws `InvalidArgumentException` "Data has unknown type '<id>' / '<name>' ";
/// null data throws `InvalidArgumentException` too.
template <typename DataT, typename Functor, typename... Args>
auto dispatch(DataT* data, Functor&& functor, Args&&... arguments)
    -> std::invoke_result_t<Functor&, Detail::DispatchPointer<DataT, Data>, Args&&...>
{
    static_assert(std::is_base_of_v<Data, std::remove_const_t<DataT>>, "dispatch takes a pointer to Data");
    if (!data)
    {
        throw InvalidArgumentException("dispatch : Data is null.");
    }
    const Detail::DispatchPointer<DataT, Data> base = data;
    switch (base->typeId())
    {
#define ZEDRA_DISPATCH_CASE(NAME, VALUE, CLASS)                                                              \
    case NAME##TypeId:                                                                                       \
        return functor(static_cast<Detail::DispatchPointer<DataT, NAME>>(base),                              \
                       std::forward<Args>(arguments)...);
        ZEDRA_TYPED_DATA_TYPES(ZEDRA_DISPATCH_CASE)
#undef ZEDRA_DISPATCH_CASE
    default:
        break;
    }
    throw InvalidArgumentException(boost::str(boost::format("Data has unknown type '%1%' / '%2%' ") %
                                              static_cast<int>(base->typeId()) % base->typeName()));
}

} // namespace Zedra
