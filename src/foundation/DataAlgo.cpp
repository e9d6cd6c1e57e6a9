#include "Zedra/DataAlgo.h"

#include "Zedra/DespatchTypedData.h"
#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

namespace Zedra
{

std::size_t size(const Data* data)
{
    TypedDataSize functor;
    return despatchTypedData<TypedDataSize, TypeTraits::IsTypedData>(data, functor);
}

// Only the geometric entries of the one list of data types reach the interpretation.
#define ZEDRA_GEOMETRIC_CASE_TypedData(NAME, STATEMENT)
#define ZEDRA_GEOMETRIC_CASE_GeometricTypedData(NAME, STATEMENT)                                             \
    case NAME##TypeId:                                                                                       \
    {                                                                                                        \
        using GeometricType = NAME;                                                                          \
        STATEMENT;                                                                                           \
    }

GeometricData::Interpretation getGeometricInterpretation(const Data* data)
{
    if (!data)
    {
        throw InvalidArgumentException("getGeometricInterpretation : Data is null.");
    }
    switch (data->typeId())
    {
#define ZEDRA_GET_CASE(NAME, VALUE, CLASS)                                                                   \
    ZEDRA_GEOMETRIC_CASE_##CLASS(NAME, return static_cast<const GeometricType*>(data)->getInterpretation())
        ZEDRA_TYPED_DATA_TYPES(ZEDRA_GET_CASE)
#undef ZEDRA_GET_CASE
    default:
        return GeometricData::None;
    }
}

void setGeometricInterpretation(Data* data, GeometricData::Interpretation interpretation)
{
    if (!data)
    {
        throw InvalidArgumentException("setGeometricInterpretation : Data is null.");
    }
    switch (data->typeId())
    {
#define ZEDRA_SET_CASE(NAME, VALUE, CLASS)                                                                   \
    ZEDRA_GEOMETRIC_CASE_##CLASS(NAME, static_cast<GeometricType*>(data)->setInterpretation(interpretation); \
                                 return )
        ZEDRA_TYPED_DATA_TYPES(ZEDRA_SET_CASE)
#undef ZEDRA_SET_CASE
    default:
        return;
    }
}

#undef ZEDRA_GEOMETRIC_CASE_GeometricTypedData
#undef ZEDRA_GEOMETRIC_CASE_TypedData

} // namespace Zedra
