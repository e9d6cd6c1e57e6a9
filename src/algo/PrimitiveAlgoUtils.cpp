/*
 * Helps algorithms that work on a primitive's variables: it spreads a constant over all elements,
 * checks that values and indices cover a given number of elements, and looks up a variable equal
 * to a given one. isVectorData decides what counts as array data, and hasOneValuePerElement relies
 * on it before it asks for a size. None of these functions keeps state or changes the primitive.
 * The lookups answer with null, false or an empty name, while the throwing helpers end in an
 * exception.
 */
#include "ZedraScene/PrimitiveAlgoUtils.h"

#include "Detail/PrimitiveAlgoUtils.h"

#include "Zedra/DataAlgo.h"

namespace ZedraScene
{

namespace PrimitiveVariableAlgos
{

void throwUnexpectedData(const Zedra::Data* data)
{
    throw Zedra::Exception(boost::str(boost::format("Unexpected Data: %1%") %
                                      (data ? data->typeName() : std::string("nullptr"))));
}

void throwIndexOutside(int index, size_t numValues)
{
    throw Zedra::Exception(
        boost::str(boost::format("IndexedPrimitiveVariableBuilder : Index %1% is outside the %2% values.") %
                   index % numValues));
}

} // namespace PrimitiveVariableAlgos

namespace Detail
{

// Throws for whatever reaches it, null included, so no value is ever returned from here.
Zedra::DataPtr AverageValueFromVector::operator()(const Zedra::Data* data) const
{
    throw Zedra::InvalidArgumentException(
        boost::str(boost::format("PrimitiveAlgoUtils::AverageValueFromVector : Variable has unsupported data "
                                 "type \"%s\".") %
                   (data ? data->typeName() : std::string("nullptr"))));
}

namespace
{

// Repeats one value numElements times: 0.5 with 3 elements gives 0.5, 0.5, 0.5, and 0 elements
// give empty array data. The value is dereferenced, so it must not be null.
template <typename VectorData, typename ValueData>
Zedra::DataPtr broadcast(const ValueData* value, size_t numElements)
{
    boost::intrusive_ptr<VectorData> result = new VectorData;
    result->writable().assign(numElements, value->readable());
    // Decided at compile time, because types such as float arrays have no interpretation to set.
    // Without the copy, the array data would lose what its constant said about the meaning of its
    // vectors.
    if constexpr (Zedra::TypeTraits::IsGeometricTypedData<VectorData>::value)
    {
        result->setInterpretation(value->getInterpretation());
    }
    return result;
}

} // namespace

// Returns null when the variable is not Constant, has no data, or holds a type absent from the
// switch, so callers have to test the result. The variable itself stays as it was.
Zedra::DataPtr createArrayData(PrimitiveVariable& variable, const Primitive* primitive,
                               PrimitiveVariable::Interpolation interpolation)
{
    if (variable.interpolation != PrimitiveVariable::Constant || !variable.data)
    {
        return nullptr;
    }
    const size_t n = primitive->variableSize(interpolation);
    const Zedra::Data* data = variable.data.get();
    switch (data->typeId())
    {
    // The type id is what justifies each static_cast, so a new case must pair an id with exactly
    // its own data class.
    case Zedra::FloatDataTypeId:
        return broadcast<Zedra::FloatVectorData>(static_cast<const Zedra::FloatData*>(data), n);
    case Zedra::IntDataTypeId:
        return broadcast<Zedra::IntVectorData>(static_cast<const Zedra::IntData*>(data), n);
    case Zedra::StringDataTypeId:
        return broadcast<Zedra::StringVectorData>(static_cast<const Zedra::StringData*>(data), n);
    case Zedra::V2fDataTypeId:
        return broadcast<Zedra::V2fVectorData>(static_cast<const Zedra::V2fData*>(data), n);
    case Zedra::V3fDataTypeId:
        return broadcast<Zedra::V3fVectorData>(static_cast<const Zedra::V3fData*>(data), n);
    case Zedra::Color3fDataTypeId:
        return broadcast<Zedra::Color3fVectorData>(static_cast<const Zedra::Color3fData*>(data), n);
    default:
        return nullptr;
    }
}

bool isVectorData(const Zedra::Data* data)
{
    if (!data)
    {
        return false;
    }
    switch (data->typeId())
    {
#define ZEDRA_VECTOR_CASE(NAME, VALUE, CLASS) case Zedra::NAME##TypeId:
        ZEDRA_VECTOR_DATA_TYPES(ZEDRA_VECTOR_CASE)
#undef ZEDRA_VECTOR_CASE
        return true;
    default:
        return false;
    }
}

bool hasOneValuePerElement(const PrimitiveVariable& variable, size_t numElements)
{
    if (!isVectorData(variable.data.get()))
    {
        return false;
    }
    const size_t numValues = Zedra::size(variable.data.get());
    if (!variable.indices)
    {
        return numValues == numElements;
    }
    // With indices it is their number that must match, not the number of values: two values with
    // indices 0, 1, 1 fit three elements, while an index of 2 or -1 among them fails.
    const std::vector<int>& indices = variable.indices->readable();
    if (indices.size() != numElements)
    {
        return false;
    }
    for (int index : indices)
    {
        if (index < 0 || size_t(index) >= numValues)
        {
            return false;
        }
    }
    return true;
}

// When several variables are equal, the last one in the order of the map wins, since the loop does
// not stop at a match. The name stays empty without a match.
std::string nameOfEqualVariable(const Primitive* primitive, const PrimitiveVariable& variable)
{
    // The first comparison also accepts two null pointers, so two variables without indices agree
    // on them. Contents are compared only when both sides exist.
    const auto sameObjectOrEqual = [](const auto& a, const auto& b)
    { return a == b || (a && b && a->isEqualTo(b.get())); };
    std::string name;
    for (const auto& [candidateName, candidate] : primitive->variables)
    {
        if (candidate.interpolation == variable.interpolation &&
            sameObjectOrEqual(candidate.data, variable.data) &&
            sameObjectOrEqual(candidate.indices, variable.indices))
        {
            name = candidateName;
        }
    }
    return name;
}

} // namespace Detail

} // namespace ZedraScene
