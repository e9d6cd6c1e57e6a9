#pragma once

#include "ZedraScene/Export.h"

#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <map>
#include <string>
#include <vector>

namespace ZedraScene
{

/// One named set of values on a primitive: how many values it holds relative to the primitive
/// (its interpolation), the data, and optionally indices into the data so that repeated values are
/// stored once. Copies share the data and indices; only the deep-copying constructor makes new
/// containers.
struct ZEDRASCENE_API PrimitiveVariable
{
    /// Stored as an int: the numbers are part of the file format.
    enum Interpolation : int
    {
        Invalid = 0,
        Constant = 1,
        Uniform = 2,
        Vertex = 3,
        Varying = 4,
        FaceVarying = 5,
    };

    /// A read-only view of the values of element type `T`, through the indices when there are
    /// any. It owns nothing: it is valid while the variable's containers live and keep their size.
    template <typename T> class IndexedView
    {
    public:
        using ElementType = T;
        using DataType = Zedra::TypedData<std::vector<T>>;

        IndexedView() = default;
        explicit IndexedView(const PrimitiveVariable& variable)
            : m_data(&data(variable)), m_indices(variable.indices ? &variable.indices->readable() : nullptr)
        {
        }
        /// A view of `values` through `indices`, or of the values themselves when that is null.
        IndexedView(const std::vector<T>& values, const std::vector<int>* indices)
            : m_data(&values), m_indices(indices)
        {
        }

        /// The variable's vector of `T`; throws `Zedra::Exception` when the data is missing or is
        /// not typed data of `std::vector<T>` (geometric vector data passes).
        static const std::vector<T>& data(const PrimitiveVariable& variable)
        {
            const Zedra::Data* d = variable.data.get();
            if (!d || !d->isInstanceOf(DataType::staticTypeId()))
            {
                throw Zedra::Exception(std::string("PrimitiveVariable does not contain ") +
                                       DataType::staticTypeName());
            }
            return static_cast<const DataType*>(d)->readable();
        }

        /// Value i. Unchecked: callers validate the variable first. By the vector's own const
        /// reference type, which for bool elements is a value: a reference would dangle.
        typename std::vector<T>::const_reference operator[](size_t i) const
        {
            return m_indices ? (*m_data)[(*m_indices)[i]] : (*m_data)[i];
        }
        /// The number of values: the number of indices when indexed, else of data elements.
        size_t size() const { return m_indices ? m_indices->size() : m_data->size(); }

        const std::vector<T>& data() const { return *m_data; }
        /// Null when the variable is not indexed.
        const std::vector<int>* indices() const { return m_indices; }

    private:
        const std::vector<T>* m_data = nullptr;
        const std::vector<int>* m_indices = nullptr;
    };

    PrimitiveVariable() = default;
    PrimitiveVariable(Interpolation interpolation, Zedra::DataPtr data);
    PrimitiveVariable(Interpolation interpolation, Zedra::DataPtr data, Zedra::IntVectorDataPtr indices);
    /// With `deepCopy`, the data and indices (each when present) are copies, not shared.
    PrimitiveVariable(const PrimitiveVariable& other, bool deepCopy);
    PrimitiveVariable(const PrimitiveVariable& other) = default;
    PrimitiveVariable& operator=(const PrimitiveVariable& other) = default;
    PrimitiveVariable(PrimitiveVariable&& other) = default;
    PrimitiveVariable& operator=(PrimitiveVariable&& other) = default;
    ~PrimitiveVariable();

    /// Equal interpolations, and data and indices each both absent or equal in value.
    bool operator==(const PrimitiveVariable& other) const;
    bool operator!=(const PrimitiveVariable& other) const { return !(*this == other); }

    /// New data holding the values in index order (a copy of the data when not indexed). Vector
    /// data only; 2- and 3-vectors keep their geometric interpretation. Throws
    /// `Zedra::InvalidArgumentException` for single values, unknown types and missing data, and
    /// `Zedra::Exception` for an index outside the data.
    Zedra::DataPtr expandedData() const;

    Interpolation interpolation = Invalid;
    Zedra::DataPtr data;
    Zedra::IntVectorDataPtr indices;
};

/// A primitive's variables by name, ordered by text.
using PrimitiveVariableMap = std::map<std::string, PrimitiveVariable>;

} // namespace ZedraScene
