#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/Primitive.h"
#include "ZedraScene/PrimitiveVariable.h"

#include "Zedra/Exception.h"
#include "Zedra/GeometricTypedData.h"
#include "Zedra/TypeTraits.h"
#include "Zedra/TypedData.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ZedraScene
{

/// The pieces that deletions of primitives by flags share: the gathering of kept elements with
/// re-indexing, and one functor per element layout. A deletion builds one functor of each kind it
/// needs, then for every variable calls `setIndices` with the variable's index array (or null) and
/// `Zedra::dispatch`es the functor on the variable's data; the `IndexedData` it gets back becomes a
/// new `PrimitiveVariable` of the same interpolation.
namespace PrimitiveVariableAlgos
{

/// Kept values and, when the source was indexed and something was kept, their new indices.
struct ZEDRASCENE_API IndexedData
{
    Zedra::DataPtr data;
    Zedra::IntVectorDataPtr indices;
};

/// Throws the builder's error for a source index outside its `numValues` values.
[[noreturn]] ZEDRASCENE_API void throwIndexOutside(int index, size_t numValues);

/// Gathers elements of a variable one at a time into new data of the source's type. An indexed
/// source keeps each referenced value once, in order of first reference, with indices renumbered
/// to match; values that no gathered element references are dropped. Deduplication is by source
/// index, not by value. `Container` is `Zedra::TypedData`, or `Zedra::GeometricTypedData` for the
/// 2- and 3-vectors, whose interpretation the output takes from the source.
template <typename T, template <typename> class Container>
class ZEDRASCENE_API IndexedPrimitiveVariableBuilder
{
public:
    using DataType = Container<std::vector<T>>;

    IndexedPrimitiveVariableBuilder(int valueReserve, int indexReserve, const DataType* source)
        : m_data(new DataType), m_values(&m_data->writable()), m_indices(new Zedra::IntVectorData),
          m_indexValues(&m_indices->writable())
    {
        if constexpr (Zedra::TypeTraits::IsGeometricTypedData<DataType>::value)
        {
            if (source)
            {
                m_data->setInterpretation(source->getInterpretation());
            }
        }
        if (valueReserve > 0)
        {
            m_values->reserve(size_t(valueReserve));
        }
        if (indexReserve > 0)
        {
            m_indexValues->reserve(size_t(indexReserve));
        }
    }

    /// Appends element i of `view`. Throws `Zedra::Exception` for an index outside the values,
    /// which would otherwise be read unchecked.
    void addIndexedValue(const PrimitiveVariable::IndexedView<T>& view, int i)
    {
        if (!view.indices())
        {
            m_values->push_back(view.data()[size_t(i)]);
            return;
        }
        addIndexed(view, size_t(i));
    }

    /// Appends elements `begin` to `end` - 1 of `view`, as many `addIndexedValue` calls would, with
    /// one block copy when the source is not indexed.
    void addIndexedValues(const PrimitiveVariable::IndexedView<T>& view, size_t begin, size_t end)
    {
        if (!view.indices())
        {
            const std::vector<T>& values = view.data();
            m_values->insert(m_values->end(), values.begin() + std::ptrdiff_t(begin),
                             values.begin() + std::ptrdiff_t(end));
            return;
        }
        for (size_t i = begin; i < end; ++i)
        {
            addIndexed(view, i);
        }
    }

    /// The gathered data, with indices only when at least one index was gathered. Shares the
    /// builder's objects: add nothing afterwards.
    IndexedData indexedData()
    {
        return IndexedData{m_data, m_indexValues->empty() ? Zedra::IntVectorDataPtr() : m_indices};
    }

private:
    void addIndexed(const PrimitiveVariable::IndexedView<T>& view, size_t i)
    {
        const std::vector<T>& values = view.data();
        const int oldIndex = (*view.indices())[i];
        if (oldIndex < 0 || size_t(oldIndex) >= values.size())
        {
            throwIndexOutside(oldIndex, values.size());
        }
        // A dense table rather than a hash map: the same numbering, one array access per element.
        if (m_indexMap.empty())
        {
            m_indexMap.assign(values.size(), -1);
        }
        int& newIndex = m_indexMap[size_t(oldIndex)];
        if (newIndex < 0)
        {
            newIndex = int(m_values->size());
            m_values->push_back(values[size_t(oldIndex)]);
        }
        m_indexValues->push_back(newIndex);
    }

    boost::intrusive_ptr<DataType> m_data;
    std::vector<T>* m_values;
    Zedra::IntVectorDataPtr m_indices;
    std::vector<int>* m_indexValues;
    /// New index by old index, -1 where not yet seen; sized on first use.
    std::vector<int> m_indexMap;
};

/// Throws the "Unexpected Data: <type>" error of the deletion functors.
[[noreturn]] ZEDRASCENE_API void throwUnexpectedData(const Zedra::Data* data);

/// The flag test shared by the deletion functors; `F` is int, bool or float. A flag is set when it
/// is not zero (a float NaN is set, -0 is not). Without `invert` a set flag deletes its
/// primitive; with it, only primitives with a set flag survive.
template <typename F> class ZEDRASCENE_API DeleteFlagged
{
public:
    static_assert(std::is_same_v<F, int> || std::is_same_v<F, bool> || std::is_same_v<F, float>,
                  "flags are int, bool or float");

    /// Throws `Zedra::InvalidArgumentException` when a flag index lies outside the flag data, so
    /// that the flag test never reads out of range.
    DeleteFlagged(const PrimitiveVariable::IndexedView<F>& flagView, bool invert)
        : m_flagView(flagView), m_indices(nullptr), m_invert(invert)
    {
        if (const std::vector<int>* flagIndices = m_flagView.indices())
        {
            const size_t numFlags = m_flagView.data().size();
            for (int index : *flagIndices)
            {
                if (index < 0 || size_t(index) >= numFlags)
                {
                    throw Zedra::InvalidArgumentException(
                        "DeleteFlagged : Flag index outside the flag data.");
                }
            }
        }
        // The test is made once per primitive here rather than once per primitive and variable.
        m_keep.resize(m_flagView.size());
        for (size_t i = 0; i < m_keep.size(); ++i)
        {
            m_keep[i] = (m_flagView[i] != F(0)) == m_invert;
        }
    }

    /// The index array of the variable dispatched next, or null for an unindexed one.
    void setIndices(const std::vector<int>* indices) { m_indices = indices; }

    bool shouldKeepPrimitive(size_t i) const { return m_keep[i]; }

    /// How many of the first `numPrimitives` primitives survive.
    size_t numKept(size_t numPrimitives) const
    {
        checkFlagCount(numPrimitives);
        return size_t(std::count(m_keep.begin(), m_keep.begin() + std::ptrdiff_t(numPrimitives), 1));
    }

protected:
    /// Throws `Zedra::InvalidArgumentException` unless there is a flag for each of `numPrimitives`
    /// primitives.
    void checkFlagCount(size_t numPrimitives) const
    {
        if (m_flagView.size() < numPrimitives)
        {
            throw Zedra::InvalidArgumentException(
                boost::str(boost::format("DeleteFlagged : %1% flags given for %2% primitives.") %
                           m_flagView.size() % numPrimitives));
        }
    }

    /// A builder reserved for the whole of `data` as seen through the current indices.
    template <typename T, template <typename> class Container>
    IndexedPrimitiveVariableBuilder<T, Container> makeBuilder(const Container<std::vector<T>>* data) const
    {
        return IndexedPrimitiveVariableBuilder<T, Container>(int(data->readable().size()),
                                                             m_indices ? int(m_indices->size()) : 0, data);
    }

    const PrimitiveVariable::IndexedView<F>& m_flagView;
    const std::vector<int>* m_indices;
    bool m_invert;
    /// Whether each primitive survives.
    std::vector<unsigned char> m_keep;
};

/// Reduces a variable holding one element per primitive (and a per-primitive count array) to the
/// elements of the surviving primitives.
template <typename F> class ZEDRASCENE_API DeleteFlaggedUniformFunctor : public DeleteFlagged<F>
{
public:
    DeleteFlaggedUniformFunctor(const PrimitiveVariable::IndexedView<F>& flagView, bool invert)
        : DeleteFlagged<F>(flagView, invert)
    {
    }

    template <typename T, template <typename> class Container>
    IndexedData operator()(const Container<std::vector<T>>* data)
    {
        const PrimitiveVariable::IndexedView<T> view(data->readable(), this->m_indices);
        const size_t n = view.size();
        this->checkFlagCount(n);
        auto builder = this->makeBuilder(data);
        // Runs of surviving primitives go in one block each.
        size_t i = 0;
        while (i < n)
        {
            if (!this->shouldKeepPrimitive(i))
            {
                ++i;
                continue;
            }
            const size_t begin = i;
            while (i < n && this->shouldKeepPrimitive(i))
            {
                ++i;
            }
            builder.addIndexedValues(view, begin, i);
        }
        return builder.indexedData();
    }

    [[noreturn]] IndexedData operator()(const Zedra::Data* data) { throwUnexpectedData(data); }
};

/// Reduces vertex-rate variables to the vertices that surviving primitives use, and holds the
/// old-to-new vertex table for renumbering vertex ids. A vertex that no primitive uses is dropped
/// too.
template <typename F> class ZEDRASCENE_API DeleteFlaggedVertexFunctor : public DeleteFlagged<F>
{
public:
    /// `vertexIds` null means that each primitive owns the next run of vertices (curves). Throws
    /// `Zedra::Exception` for a vertex id outside [0, numVertices) or counts that run past the
    /// ids or the vertices, or too few flags.
    DeleteFlaggedVertexFunctor(size_t numVertices, Zedra::ConstIntVectorDataPtr vertexIds,
                               Zedra::ConstIntVectorDataPtr verticesPerPrimitive,
                               const PrimitiveVariable::IndexedView<F>& flagView, bool invert)
        : DeleteFlagged<F>(flagView, invert), m_numVertices(numVertices),
          m_verticesPerPrimitive(std::move(verticesPerPrimitive)), m_vertexIds(std::move(vertexIds))
    {
        const std::vector<int>& counts = m_verticesPerPrimitive->readable();
        this->checkFlagCount(counts.size());
        const std::vector<int>* ids = m_vertexIds ? &m_vertexIds->readable() : nullptr;
        const size_t limit = ids ? ids->size() : numVertices;

        // Consecutive vertices (no ids) are kept as ascending runs, so that values are copied a
        // run at a time; vertices reached through ids are marked one by one.
        std::vector<bool> used;
        if (ids)
        {
            used.assign(numVertices, false);
        }
        size_t offset = 0;
        for (size_t i = 0; i < counts.size(); ++i)
        {
            const int n = counts[i];
            if (n > 0 && offset + size_t(n) > limit)
            {
                throw Zedra::Exception("DeleteFlaggedVertexFunctor : Vertex counts run past the vertices.");
            }
            if (n > 0 && this->shouldKeepPrimitive(i))
            {
                if (!ids)
                {
                    if (!m_keptRuns.empty() && m_keptRuns.back().second == offset)
                    {
                        m_keptRuns.back().second = offset + size_t(n);
                    }
                    else
                    {
                        m_keptRuns.emplace_back(offset, offset + size_t(n));
                    }
                }
                else
                {
                    for (size_t j = offset; j < offset + size_t(n); ++j)
                    {
                        const size_t v = size_t((*ids)[j]);
                        if (v >= numVertices) // a negative id wraps above too
                        {
                            throw Zedra::Exception(
                                "DeleteFlaggedVertexFunctor : Vertex id outside the vertices.");
                        }
                        used[v] = true;
                    }
                }
            }
            offset += size_t(std::int64_t(n));
        }

        if (ids)
        {
            // The marks as ascending runs as well.
            for (size_t v = 0; v < numVertices;)
            {
                if (!used[v])
                {
                    ++v;
                    continue;
                }
                const size_t begin = v;
                while (v < numVertices && used[v])
                {
                    ++v;
                }
                m_keptRuns.emplace_back(begin, v);
            }
        }
    }

    /// The new number of each old vertex, -1 for a dropped one. Built on first use.
    Zedra::IntVectorDataPtr remapping() const
    {
        if (!m_remapping)
        {
            m_remapping = new Zedra::IntVectorData;
            std::vector<int>& remapping = m_remapping->writable();
            remapping.assign(m_numVertices, -1);
            int next = 0;
            for (const auto& [begin, end] : m_keptRuns)
            {
                for (size_t v = begin; v < end; ++v)
                {
                    remapping[v] = next++;
                }
            }
        }
        return m_remapping;
    }

    template <typename T, template <typename> class Container>
    IndexedData operator()(const Container<std::vector<T>>* data)
    {
        const PrimitiveVariable::IndexedView<T> view(data->readable(), this->m_indices);
        const size_t n = view.size();
        if (n > m_numVertices)
        {
            throw Zedra::Exception(
                boost::str(boost::format("DeleteFlaggedVertexFunctor : %1% values given for %2% vertices.") %
                           n % m_numVertices));
        }
        auto builder = this->makeBuilder(data);
        for (const auto& [begin, end] : m_keptRuns)
        {
            if (begin >= n)
            {
                break;
            }
            builder.addIndexedValues(view, begin, std::min(end, n));
        }
        return builder.indexedData();
    }

    [[noreturn]] IndexedData operator()(const Zedra::Data* data) { throwUnexpectedData(data); }

private:
    size_t m_numVertices;
    Zedra::ConstIntVectorDataPtr m_verticesPerPrimitive;
    Zedra::ConstIntVectorDataPtr m_vertexIds;
    /// The used vertices as ascending [begin, end) runs.
    std::vector<std::pair<size_t, size_t>> m_keptRuns;
    mutable Zedra::IntVectorDataPtr m_remapping;
};

/// Reduces a Varying or FaceVarying variable of curves to the values of the surviving curves;
/// each curve holds `variableSize(Varying, curve)` of them.
template <typename F> class ZEDRASCENE_API DeleteFlaggedVaryingFunctor : public DeleteFlagged<F>
{
public:
    DeleteFlaggedVaryingFunctor(const CurvesPrimitive* curves,
                                const PrimitiveVariable::IndexedView<F>& flagView, bool invert)
        : DeleteFlagged<F>(flagView, invert), m_curves(curves)
    {
        this->checkFlagCount(m_curves->numCurves());
    }

    template <typename T, template <typename> class Container>
    IndexedData operator()(const Container<std::vector<T>>* data)
    {
        const PrimitiveVariable::IndexedView<T> view(data->readable(), this->m_indices);
        const size_t numCurves = m_curves->numCurves();
        if (m_curves->variableSize(PrimitiveVariable::Varying) > view.size())
        {
            throw Zedra::Exception("DeleteFlaggedVaryingFunctor : Too few values for the curves.");
        }
        // The lengths of the curves' runs are the same for every variable: taken once.
        if (m_lengths.size() != numCurves)
        {
            m_lengths.clear();
            m_lengths.reserve(numCurves);
            for (size_t c = 0; c < numCurves; ++c)
            {
                m_lengths.push_back(m_curves->variableSize(PrimitiveVariable::Varying, unsigned(c)));
            }
        }
        auto builder = this->makeBuilder(data);
        size_t offset = 0;
        for (size_t c = 0; c < numCurves; ++c)
        {
            const size_t n = m_lengths[c];
            if (this->shouldKeepPrimitive(c))
            {
                builder.addIndexedValues(view, offset, offset + n);
            }
            offset += n;
        }
        return builder.indexedData();
    }

    [[noreturn]] IndexedData operator()(const Zedra::Data* data) { throwUnexpectedData(data); }

private:
    const CurvesPrimitive* m_curves;
    std::vector<size_t> m_lengths;
};

/// Reduces a per-face-vertex array of a mesh (a FaceVarying variable, or the vertex ids) to the
/// runs of the surviving faces.
template <typename F> class ZEDRASCENE_API DeleteFlaggedFaceVaryingFunctor : public DeleteFlagged<F>
{
public:
    DeleteFlaggedFaceVaryingFunctor(Zedra::ConstIntVectorDataPtr verticesPerFace,
                                    const PrimitiveVariable::IndexedView<F>& flagView, bool invert)
        : DeleteFlagged<F>(flagView, invert), m_verticesPerFace(std::move(verticesPerFace))
    {
        this->checkFlagCount(m_verticesPerFace->readable().size());
    }

    template <typename T, template <typename> class Container>
    IndexedData operator()(const Container<std::vector<T>>* data)
    {
        const std::vector<int>& counts = m_verticesPerFace->readable();
        const PrimitiveVariable::IndexedView<T> view(data->readable(), this->m_indices);
        std::uint64_t total = 0;
        for (int n : counts)
        {
            total += n > 0 ? std::uint64_t(n) : 0;
        }
        if (total > view.size())
        {
            throw Zedra::Exception(boost::str(
                boost::format("DeleteFlaggedFaceVaryingFunctor : %1% values given for %2% face-vertices.") %
                view.size() % total));
        }

        auto builder = this->makeBuilder(data);
        std::int64_t offset = 0;
        for (size_t f = 0; f < counts.size(); ++f)
        {
            const int n = counts[f];
            if (n > 0 && this->shouldKeepPrimitive(f))
            {
                builder.addIndexedValues(view, size_t(offset), size_t(offset + n));
            }
            offset += n > 0 ? n : 0;
        }
        return builder.indexedData();
    }

    [[noreturn]] IndexedData operator()(const Zedra::Data* data) { throwUnexpectedData(data); }

private:
    Zedra::ConstIntVectorDataPtr m_verticesPerFace;
};

} // namespace PrimitiveVariableAlgos

} // namespace ZedraScene
