#pragma once

#include "Zedra/Export.h"

#include "Zedra/DataDispatch.h"
#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

#include <boost/format.hpp>

#include <cstddef>
#include <type_traits>

namespace Zedra
{

namespace Detail
{

/// The error handler that refuses: throws `InvalidArgumentException` "Unhandled data of type
/// <name> encountered by DespatchTypedData".
struct DespatchTypedDataExceptionError
{
    template <typename T, typename F> typename F::ReturnType operator()(const T* data, const F&) const
    {
        throw InvalidArgumentException(boost::str(
            boost::format("Unhandled data of type %s encountered by DespatchTypedData") % data->typeName()));
    }
};

template <template <typename> class Trait, typename T, typename DataT, typename Functor,
          typename ErrorHandler>
typename Functor::ReturnType despatchAs(DataT* data, Functor& functor, ErrorHandler& errorHandler)
{
    const auto typed = static_cast<DispatchPointer<DataT, T>>(data);
    if constexpr (Trait<T>::value)
    {
        return functor(typed);
    }
    else
    {
        return errorHandler(typed, functor);
    }
}

} // namespace Detail

/// The error handler that skips: returns a value-initialised result (false, 0, null).
struct ZEDRA_API DespatchTypedDataIgnoreError
{
    template <typename T, typename F> typename F::ReturnType operator()(const T*, const F&) const
    {
        return typename F::ReturnType();
    }
};

/// Calls `functor` with `data` cast to its concrete typed data class `T` when `Trait<T>::value`
/// holds, and `errorHandler(castData, functor)` for the other typed data types; both return
/// `Functor::ReturnType`. Data that is none of the 70 typed data types of TypedDataTypes.h (null
/// included) throws `InvalidArgumentException` "Data supplied is not of a known TypedData type.".
template <class Functor, template <typename> class Trait,
          class ErrorHandler = Detail::DespatchTypedDataExceptionError, typename DataT>
typename Functor::ReturnType despatchTypedData(DataT* data, Functor& functor, ErrorHandler& errorHandler)
{
    static_assert(std::is_base_of_v<Data, std::remove_const_t<DataT>>,
                  "despatchTypedData takes a pointer to Data");
    if (data)
    {
        const Detail::DispatchPointer<DataT, Data> base = data;
        switch (base->typeId())
        {
#define ZEDRA_DESPATCH_CASE(NAME, VALUE, CLASS)                                                              \
    case NAME##TypeId:                                                                                       \
        return Detail::despatchAs<Trait, NAME>(base, functor, errorHandler);
            ZEDRA_TYPED_DATA_TYPES(ZEDRA_DESPATCH_CASE)
#undef ZEDRA_DESPATCH_CASE
        default:
            break;
        }
    }
    throw InvalidArgumentException("Data supplied is not of a known TypedData type.");
}

/// The same with a handler made for the call.
template <class Functor, template <typename> class Trait,
          class ErrorHandler = Detail::DespatchTypedDataExceptionError, typename DataT>
typename Functor::ReturnType despatchTypedData(DataT* data, Functor& functor)
{
    ErrorHandler errorHandler;
    return despatchTypedData<Functor, Trait, ErrorHandler>(data, functor, errorHandler);
}

/// The element count of typed data: the length of a vector (bits for `BoolVectorData`), 1 for a
/// single value.
struct ZEDRA_API TypedDataSize
{
    using ReturnType = std::size_t;

    template <typename T> ReturnType operator()(const T* data) const
    {
        if constexpr (TypeTraits::IsVectorTypedData<T>::value)
        {
            return data->readable().size();
        }
        else
        {
            return 1;
        }
    }
};

namespace Detail
{

/// Answers true for every type it is called with. Despatched with a trait and
/// `DespatchTypedDataIgnoreError`, it tells whether data belongs to the trait's types.
struct TypedDataTest
{
    using ReturnType = bool;

    template <typename T> ReturnType operator()(const T*) const { return true; }
};

} // namespace Detail

} // namespace Zedra
