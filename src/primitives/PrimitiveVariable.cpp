/*
 * Pairs a data array with an interpolation and optional indices that select elements from it.
 * Copying shares both arrays unless a deep copy is asked for, and equality compares the stored
 * form rather than the expanded values. expandedData() resolves the indices by dispatching on the
 * concrete data type to ExpandIndexed, which builds a new array.
 */
#include "ZedraScene/PrimitiveVariable.h"

#include "Zedra/DataDispatch.h"
#include "Zedra/TypeTraits.h"

#include <boost/format.hpp>

namespace ZedraScene
{

namespace
{

struct ExpandIndexed
{
    // Held by reference, so the index vector must outlive the functor; expandedData() uses it
    // within a single expression while the variable keeps its indices.
    const std::vector<int>& indices;

    template <typename DataT, std::enable_if_t<Zedra::TypeTraits::IsVectorTypedData<DataT>::value, int> = 0>
    Zedra::DataPtr operator()(const DataT* data) const
    {
        const auto& source = data->readable();
        const size_t size = source.size();
        boost::intrusive_ptr<DataT> result = new DataT;
        // Geometric data carries an interpretation beside its values, which a newly made object
        // would not take from the source.
        if constexpr (Zedra::TypeTraits::IsGeometricTypedData<DataT>::value)
        {
            result->setInterpretation(data->getInterpretation());
        }
        auto& expanded = result->writable();
        expanded.reserve(indices.size());
        for (int index : indices)
        {
            // With three elements, valid indices are 0 to 2; -1 or 3 throws, and the partly filled
            // result is dropped.
            if (index < 0 || size_t(index) >= size)
            {
                throw Zedra::Exception(boost::str(
                    boost::format(
                        "PrimitiveVariable::expandedData : Index %1% is outside the data of size %2%.") %
                    index % size));
            }
            // Data {10, 20, 30} with indices {2, 0, 2} gives {30, 10, 30}: the result is as long
            // as the indices, not the data.
            expanded.push_back(source[index]);
        }
        return result;
    }

    template <typename DataT, std::enable_if_t<Zedra::TypeTraits::IsSimpleTypedData<DataT>::value, int> = 0>
    Zedra::DataPtr operator()(const DataT*) const
    {
        throw Zedra::InvalidArgumentException("Can only expand VectorTypedData");
    }

    // Unreachable: dispatch refuses every other type itself.
    Zedra::DataPtr operator()(const Zedra::Data*) const { return nullptr; }
};

} // namespace

PrimitiveVariable::PrimitiveVariable(Interpolation i, Zedra::DataPtr d) : interpolation(i), data(std::move(d))
{
}

PrimitiveVariable::PrimitiveVariable(Interpolation i, Zedra::DataPtr d, Zedra::IntVectorDataPtr idx)
    : interpolation(i), data(std::move(d)), indices(std::move(idx))
{
}

PrimitiveVariable::PrimitiveVariable(const PrimitiveVariable& other, bool deepCopy)
    : interpolation(other.interpolation), data(other.data), indices(other.indices)
{
    if (deepCopy)
    {
        // Null pointers stay null, so a deep copy keeps the absence of data or indices.
        data = data ? data->copy() : nullptr;
        indices = indices ? indices->copy() : nullptr;
    }
}

PrimitiveVariable::~PrimitiveVariable()
{
    indices.reset();
    data.reset();
}

bool PrimitiveVariable::operator==(const PrimitiveVariable& other) const
{
    if (interpolation != other.interpolation)
    {
        return false;
    }
    // Presence is compared first, so a missing array matches only another missing one and
    // isEqualTo() is not called through null.
    if (bool(data) != bool(other.data) || (data && !data->isEqualTo(other.data.get())))
    {
        return false;
    }
    return bool(indices) == bool(other.indices) && (!indices || indices->isEqualTo(other.indices.get()));
}

Zedra::DataPtr PrimitiveVariable::expandedData() const
{
    if (!data)
    {
        throw Zedra::InvalidArgumentException("PrimitiveVariable::expandedData : The variable has no data.");
    }
    if (!indices)
    {
        // A copy here too, so the caller can change the result without altering this variable.
        return data->copy();
    }
    return Zedra::dispatch(data.get(), ExpandIndexed{indices->readable()});
}

} // namespace ZedraScene
