#pragma once

// The segmentation shared by meshes, curves and points: one pass puts every element in the bucket
// of its key (a counting sort, so each bucket keeps its elements in their order); then every
// variable that holds one block of values per element is scattered to all the segments in one
// pass over the input, and the rest (the vertices a mesh segment's faces share) is gathered
// segment by segment, all in parallel. A segment is exactly what deleting every element of
// another key from the input gives: the same topology, the same variables, the same re-indexing
// of indexed data, the same refusals. Each primitive type supplies its rules: its elements, the
// checks its deletion makes, the topology of a segment and where each interpolation's values lie.

#include "TaskSegmenter.h"
#include "ZedraScene/PrimitiveAlgoUtils.h"

#include "Zedra/Canceller.h"
#include "Zedra/DataDispatch.h"
#include "Zedra/Exception.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ZedraScene
{
namespace Detail
{

/// Below this many values a copy is not worth splitting between threads.
constexpr size_t g_segmentParallelGrain = 1 << 15;

// --- Buckets ------------------------------------------------------------------------------------

/// The distinct keys of a key list under `SegmentKeyLess`, one bucket each, and the bucket of any
/// value (-1 for a value of no key). Repeated keys share a bucket.
template <typename T> class KeyBuckets
{
public:
    explicit KeyBuckets(const std::vector<T>& keys) : m_slotBucket(keys.size())
    {
        const SegmentKeyLess<T> less;
        std::vector<size_t> order(keys.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return less(keys[a], keys[b]); });
        for (size_t i = 0; i < order.size(); ++i)
        {
            if (m_sorted.empty() || less(m_sorted.back(), keys[order[i]]))
            {
                m_sorted.push_back(keys[order[i]]);
            }
            m_slotBucket[order[i]] = int(m_sorted.size() - 1);
        }
        if constexpr (std::is_integral_v<T>)
        {
            // Integer keys close together are looked up in a table rather than searched.
            if (!m_sorted.empty())
            {
                using U = std::make_unsigned_t<T>;
                const U range = U(U(m_sorted.back()) - U(m_sorted.front()));
                if (std::uint64_t(range) <
                    std::max<std::uint64_t>(1 << 16, 8 * std::uint64_t(m_sorted.size())))
                {
                    m_table.assign(size_t(range) + 1, -1);
                    for (size_t b = 0; b < m_sorted.size(); ++b)
                    {
                        m_table[size_t(U(U(m_sorted[b]) - U(m_sorted.front())))] = int(b);
                    }
                }
            }
        }
    }

    size_t numBuckets() const { return m_sorted.size(); }

    /// The bucket of the key in slot `slot` of the key list.
    int slotBucket(size_t slot) const { return m_slotBucket[slot]; }

    int bucketOf(const T& value) const
    {
        if constexpr (std::is_integral_v<T>)
        {
            if (!m_table.empty())
            {
                using U = std::make_unsigned_t<T>;
                const U offset = U(U(value) - U(m_sorted.front()));
                return size_t(offset) < m_table.size() ? m_table[size_t(offset)] : -1;
            }
        }
        const SegmentKeyLess<T> less;
        const auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), value, less);
        return it != m_sorted.end() && !less(value, *it) ? int(it - m_sorted.begin()) : -1;
    }

private:
    std::vector<T> m_sorted;
    std::vector<int> m_slotBucket;
    std::vector<int> m_table;
};

/// The elements of every bucket, bucket after bucket, each bucket in element order.
struct ElementsByBucket
{
    std::vector<size_t> elements;
    /// Bucket b holds elements[start[b]] to elements[start[b + 1] - 1]; listed only when asked for.
    std::vector<size_t> start;
    /// The bucket of each element, -1 for an element of no key.
    std::vector<int> bucketOfElement;
    /// The elements in consecutive chunks of `chunkSize`, and the place in each bucket of each
    /// chunk's first element of that bucket: chunkPlace[chunk * numBuckets + bucket].
    size_t numChunks = 0;
    size_t chunkSize = 0;
    std::vector<size_t> chunkPlace;

    size_t numBuckets() const { return start.size() - 1; }
    size_t count(size_t bucket) const { return start[bucket + 1] - start[bucket]; }
    size_t chunkBegin(size_t chunk) const { return chunk * chunkSize; }
    size_t chunkEnd(size_t chunk) const { return std::min(bucketOfElement.size(), (chunk + 1) * chunkSize); }
};

/// A two-pass counting sort of the elements by the bucket of their value, over chunks of elements
/// in parallel. The result does not depend on the number of threads.
template <typename T>
ElementsByBucket sortByBucket(const PrimitiveVariable::IndexedView<T>& values, const KeyBuckets<T>& buckets,
                              bool listElements, tbb::task_group_context& context,
                              const Zedra::Canceller* canceller)
{
    const size_t numElements = values.size();
    const size_t numBuckets = buckets.numBuckets();
    ElementsByBucket result;
    result.bucketOfElement.resize(numElements);

    // An indexed variable is looked up once per value when it has no more values than elements.
    std::vector<int> bucketOfValue;
    const std::vector<int>* indices = values.indices();
    if (indices && values.data().size() <= numElements)
    {
        const std::vector<T>& data = values.data();
        bucketOfValue.resize(data.size());
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, data.size(), 4096),
            [&](const tbb::blocked_range<size_t>& range)
            {
                for (size_t i = range.begin(); i != range.end(); ++i)
                {
                    bucketOfValue[i] = buckets.bucketOf(data[i]);
                }
            },
            context);
    }

    // Enough chunks to keep every thread busy, few enough that their counts stay small beside the
    // elements.
    const size_t concurrency = size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
    size_t numChunks = std::min(4 * concurrency, numElements / 16384 + 1);
    numChunks = std::max<size_t>(1, std::min(numChunks, (4 * numElements) / std::max<size_t>(numBuckets, 1)));
    const size_t chunkSize = (numElements + numChunks - 1) / std::max<size_t>(numChunks, 1);
    std::vector<size_t> counts(numChunks * numBuckets, 0);

    tbb::parallel_for(
        size_t(0), numChunks,
        [&](size_t chunk)
        {
            Zedra::Canceller::check(canceller);
            const size_t begin = chunk * chunkSize;
            const size_t end = std::min(numElements, begin + chunkSize);
            size_t* chunkCounts = counts.data() + chunk * numBuckets;
            for (size_t e = begin; e < end; ++e)
            {
                const int b = bucketOfValue.empty() ? buckets.bucketOf(values[e])
                                                    : bucketOfValue[size_t((*indices)[e])];
                result.bucketOfElement[e] = b;
                if (b >= 0)
                {
                    ++chunkCounts[size_t(b)];
                }
            }
        },
        context);

    // Each chunk's first place in each bucket.
    result.start.assign(numBuckets + 1, 0);
    size_t next = 0;
    for (size_t b = 0; b < numBuckets; ++b)
    {
        result.start[b] = next;
        for (size_t chunk = 0; chunk < numChunks; ++chunk)
        {
            const size_t n = counts[chunk * numBuckets + b];
            counts[chunk * numBuckets + b] = next;
            next += n;
        }
    }
    result.start[numBuckets] = next;
    result.numChunks = numChunks;
    result.chunkSize = chunkSize;
    result.chunkPlace = counts;
    for (size_t chunk = 0; chunk < numChunks; ++chunk)
    {
        for (size_t b = 0; b < numBuckets; ++b)
        {
            result.chunkPlace[chunk * numBuckets + b] -= result.start[b];
        }
    }
    if (!listElements)
    {
        return result;
    }

    result.elements.resize(next);
    tbb::parallel_for(
        size_t(0), numChunks,
        [&](size_t chunk)
        {
            Zedra::Canceller::check(canceller);
            const size_t begin = chunk * chunkSize;
            const size_t end = std::min(numElements, begin + chunkSize);
            size_t* place = counts.data() + chunk * numBuckets;
            for (size_t e = begin; e < end; ++e)
            {
                const int b = result.bucketOfElement[e];
                if (b >= 0)
                {
                    result.elements[place[size_t(b)]++] = e;
                }
            }
        },
        context);
    return result;
}

// --- Gathering values -----------------------------------------------------------------------------

/// A table from positions to ints that forgets everything at once: an entry counts only when it
/// was set since the last `reset`. One per thread, reused from segment to segment, so that a
/// segment pays for the positions it touches rather than for the whole input.
class StampedTable
{
public:
    /// Forgets every entry and makes room for positions below `size`.
    void reset(size_t size)
    {
        if (m_stamps.size() < size)
        {
            m_stamps.resize(size, 0);
            m_values.resize(size);
        }
        if (++m_stamp == 0)
        {
            std::fill(m_stamps.begin(), m_stamps.end(), 0u);
            m_stamp = 1;
        }
    }

    bool contains(size_t position) const { return m_stamps[position] == m_stamp; }
    int get(size_t position) const { return m_values[position]; }
    void set(size_t position, int value)
    {
        m_stamps[position] = m_stamp;
        m_values[position] = value;
    }

private:
    std::vector<unsigned> m_stamps;
    std::vector<int> m_values;
    unsigned m_stamp = 0;
};

using StampedTables = tbb::enumerable_thread_specific<StampedTable>;

/// The value positions that a segment gathers from a variable, in the order of its values: either
/// single positions, or ascending [begin, end) runs, each with its place in the output.
class ValueSelection
{
public:
    /// Selects single positions, which the caller keeps alive.
    void setPositions(const size_t* positions, size_t count)
    {
        m_positions = positions;
        m_total = count;
    }

    /// Selects single positions, which the selection keeps alive, with any selection sharing them.
    void setPositions(std::shared_ptr<const std::vector<size_t>> positions)
    {
        m_ownPositions = std::move(positions);
        setPositions(m_ownPositions->data(), m_ownPositions->size());
    }

    /// Appends a run, joined to the previous one when it follows on.
    void addRun(size_t begin, size_t end)
    {
        if (begin == end)
        {
            return;
        }
        if (!m_runs.empty() && m_runs.back().end == begin)
        {
            m_runs.back().end = end;
        }
        else
        {
            m_runs.push_back(Run{begin, end, m_total});
        }
        m_total += end - begin;
    }

    size_t total() const { return m_total; }

    /// Calls `f(outputPlace, sourcePosition, count)` for each block of the selection whose
    /// place in the output lies in [first, last) of the blocks; see `numBlocks`.
    template <typename F> void forBlocks(size_t first, size_t last, F&& f) const
    {
        if (m_positions)
        {
            for (size_t i = first; i < last; ++i)
            {
                f(i, m_positions[i], size_t(1));
            }
            return;
        }
        for (size_t r = first; r < last; ++r)
        {
            f(m_runs[r].out, m_runs[r].begin, m_runs[r].end - m_runs[r].begin);
        }
    }

    size_t numBlocks() const { return m_positions ? m_total : m_runs.size(); }

private:
    struct Run
    {
        size_t begin;
        size_t end;
        size_t out;
    };
    const size_t* m_positions = nullptr;
    std::shared_ptr<const std::vector<size_t>> m_ownPositions;
    std::vector<Run> m_runs;
    size_t m_total = 0;
};

/// Gathers the selected values of one variable into new data of the source's class, as the
/// deletion functors' builder does: an unindexed source gives the values in order; an indexed one
/// keeps each referenced value once, in order of first reference, with indices renumbered to
/// match, and gives no indices when nothing was gathered. Dispatched with `Zedra::dispatch`; other
/// data throws the deletion functors' "Unexpected Data" error.
class GatherSelection
{
public:
    GatherSelection(const ValueSelection& selection, const std::vector<int>* indices, StampedTables& tables,
                    const Zedra::Canceller* canceller)
        : m_selection(selection), m_indices(indices), m_tables(tables), m_canceller(canceller)
    {
    }

    template <typename T, template <typename> class Container>
    PrimitiveVariableAlgos::IndexedData operator()(const Container<std::vector<T>>* data) const
    {
        using DataType = Container<std::vector<T>>;
        boost::intrusive_ptr<DataType> result = new DataType;
        if constexpr (Zedra::TypeTraits::IsGeometricTypedData<DataType>::value)
        {
            result->setInterpretation(data->getInterpretation());
        }
        const std::vector<T>& source = data->readable();
        std::vector<T>& out = result->writable();
        if (!m_indices)
        {
            copyValues(source, out);
            return {result, nullptr};
        }

        // The renumbering follows the order of first reference, so it is made in one pass.
        const std::vector<int>& indices = *m_indices;
        Zedra::IntVectorDataPtr newIndexData = new Zedra::IntVectorData;
        std::vector<int>& newIndices = newIndexData->writable();
        newIndices.resize(m_selection.total());
        StampedTable& table = m_tables.local();
        table.reset(source.size());
        m_selection.forBlocks(0, m_selection.numBlocks(),
                              [&](size_t place, size_t position, size_t count)
                              {
                                  for (size_t i = 0; i < count; ++i)
                                  {
                                      const size_t old = size_t(indices[position + i]);
                                      if (!table.contains(old))
                                      {
                                          table.set(old, int(out.size()));
                                          out.push_back(source[old]);
                                      }
                                      newIndices[place + i] = table.get(old);
                                  }
                              });
        return {result, newIndices.empty() ? Zedra::IntVectorDataPtr() : newIndexData};
    }

    [[noreturn]] PrimitiveVariableAlgos::IndexedData operator()(const Zedra::Data* data) const
    {
        PrimitiveVariableAlgos::throwUnexpectedData(data);
    }

private:
    template <typename T> void copyValues(const std::vector<T>& source, std::vector<T>& out) const
    {
        const auto copyBlocks = [&](size_t first, size_t last)
        {
            m_selection.forBlocks(first, last,
                                  [&](size_t place, size_t position, size_t count)
                                  {
                                      std::copy(source.begin() + std::ptrdiff_t(position),
                                                source.begin() + std::ptrdiff_t(position + count),
                                                out.begin() + std::ptrdiff_t(place));
                                  });
        };
        const size_t numBlocks = m_selection.numBlocks();
        if constexpr (std::is_same_v<T, bool>)
        {
            // Bits of one word cannot be written from two threads.
            out.resize(m_selection.total());
            copyBlocks(0, numBlocks);
        }
        else
        {
            out.resize(m_selection.total());
            if (m_selection.total() < g_segmentParallelGrain)
            {
                copyBlocks(0, numBlocks);
                return;
            }
            const size_t grain =
                std::max<size_t>(1, numBlocks * g_segmentParallelGrain / m_selection.total());
            tbb::parallel_for(tbb::blocked_range<size_t>(0, numBlocks, grain),
                              [&](const tbb::blocked_range<size_t>& range)
                              {
                                  Zedra::Canceller::check(m_canceller);
                                  copyBlocks(range.begin(), range.end());
                              });
        }
    }

    const ValueSelection& m_selection;
    const std::vector<int>* m_indices;
    StampedTables& m_tables;
    const Zedra::Canceller* m_canceller;
};

/// Accepts exactly the data that the deletion functors accept, and refuses the rest with their
/// errors, without gathering anything.
struct GatherableData
{
    template <typename T, template <typename> class Container>
    void operator()(const Container<std::vector<T>>*) const
    {
    }

    [[noreturn]] void operator()(const Zedra::Data* data) const
    {
        PrimitiveVariableAlgos::throwUnexpectedData(data);
    }
};

// --- Scattering values ----------------------------------------------------------------------------

/// Where the values of an interpolation lie for each element: element e holds the block of values
/// [starts[e], starts[e + 1]), or, with no starts, the single value e.
struct BlockLayout
{
    bool available = false;
    const std::vector<size_t>* starts = nullptr;
};

/// The place of each chunk's first block of each bucket within the bucket's values, and the
/// number of values of each bucket, for one layout.
struct BlockPlaces
{
    std::vector<size_t> chunkPlace;
    std::vector<size_t> total;
};

inline BlockPlaces placeBlocks(const ElementsByBucket& sorted, const BlockLayout& layout,
                               tbb::task_group_context& context)
{
    const size_t numBuckets = sorted.numBuckets();
    BlockPlaces places;
    if (!layout.starts)
    {
        places.chunkPlace = sorted.chunkPlace;
        places.total.resize(numBuckets);
        for (size_t b = 0; b < numBuckets; ++b)
        {
            places.total[b] = sorted.count(b);
        }
        return places;
    }
    const std::vector<size_t>& starts = *layout.starts;
    std::vector<size_t> sizes(sorted.numChunks * numBuckets, 0);
    tbb::parallel_for(
        size_t(0), sorted.numChunks,
        [&](size_t chunk)
        {
            size_t* chunkSizes = sizes.data() + chunk * numBuckets;
            for (size_t e = sorted.chunkBegin(chunk); e < sorted.chunkEnd(chunk); ++e)
            {
                const int b = sorted.bucketOfElement[e];
                if (b >= 0)
                {
                    chunkSizes[size_t(b)] += starts[e + 1] - starts[e];
                }
            }
        },
        context);
    places.chunkPlace.resize(sizes.size());
    places.total.assign(numBuckets, 0);
    for (size_t b = 0; b < numBuckets; ++b)
    {
        size_t next = 0;
        for (size_t chunk = 0; chunk < sorted.numChunks; ++chunk)
        {
            places.chunkPlace[chunk * numBuckets + b] = next;
            next += sizes[chunk * numBuckets + b];
        }
        places.total[b] = next;
    }
    return places;
}

/// The values of one variable for every bucket at once, from one pass over the elements in their
/// order, each element's block going straight to its place in its bucket: what gathering each
/// bucket's elements gives (`GatherSelection`), without reading the input once per bucket. An
/// indexed variable has its indices placed so, and each bucket's values are then taken in order
/// of first reference.
class ScatterBlocks
{
public:
    ScatterBlocks(const ElementsByBucket& sorted, const BlockLayout& layout, const BlockPlaces& places,
                  const std::vector<int>* indices, tbb::task_group_context& context,
                  const Zedra::Canceller* canceller)
        : m_sorted(sorted), m_layout(layout), m_places(places), m_indices(indices), m_context(context),
          m_canceller(canceller)
    {
    }

    template <typename T, template <typename> class Container>
    std::vector<PrimitiveVariableAlgos::IndexedData> operator()(const Container<std::vector<T>>* data) const
    {
        using DataType = Container<std::vector<T>>;
        const size_t numBuckets = m_sorted.numBuckets();
        std::vector<PrimitiveVariableAlgos::IndexedData> result(numBuckets);
        std::vector<boost::intrusive_ptr<DataType>> outputs(numBuckets);
        for (size_t b = 0; b < numBuckets; ++b)
        {
            outputs[b] = new DataType;
            if constexpr (Zedra::TypeTraits::IsGeometricTypedData<DataType>::value)
            {
                outputs[b]->setInterpretation(data->getInterpretation());
            }
            result[b].data = outputs[b];
        }
        const std::vector<T>& source = data->readable();
        if (!m_indices)
        {
            std::vector<std::vector<T>*> values(numBuckets);
            for (size_t b = 0; b < numBuckets; ++b)
            {
                values[b] = &outputs[b]->writable();
                values[b]->resize(m_places.total[b]);
            }
            scatter(source, values);
            return result;
        }

        std::vector<std::vector<int>> oldIndices(numBuckets);
        std::vector<std::vector<int>*> indexValues(numBuckets);
        for (size_t b = 0; b < numBuckets; ++b)
        {
            oldIndices[b].resize(m_places.total[b]);
            indexValues[b] = &oldIndices[b];
        }
        scatter(*m_indices, indexValues);
        // The renumbering follows the order of first reference: one pass per bucket.
        StampedTables tables;
        tbb::parallel_for(
            size_t(0), numBuckets,
            [&](size_t b)
            {
                Zedra::Canceller::check(m_canceller);
                std::vector<int>& indices = oldIndices[b];
                if (indices.empty())
                {
                    return;
                }
                std::vector<T>& out = outputs[b]->writable();
                StampedTable& table = tables.local();
                table.reset(source.size());
                for (int& index : indices)
                {
                    const size_t old = size_t(index);
                    if (!table.contains(old))
                    {
                        table.set(old, int(out.size()));
                        out.push_back(source[old]);
                    }
                    index = table.get(old);
                }
                result[b].indices = new Zedra::IntVectorData(std::move(indices));
            },
            m_context);
        return result;
    }

    [[noreturn]] std::vector<PrimitiveVariableAlgos::IndexedData> operator()(const Zedra::Data* data) const
    {
        PrimitiveVariableAlgos::throwUnexpectedData(data);
    }

private:
    template <typename T>
    void scatter(const std::vector<T>& source, std::vector<std::vector<T>*>& outputs) const
    {
        const size_t numBuckets = m_sorted.numBuckets();
        const int* buckets = m_sorted.bucketOfElement.data();
        const auto scatterChunk = [&](size_t chunk, auto&& output)
        {
            Zedra::Canceller::check(m_canceller);
            std::vector<size_t> places(m_places.chunkPlace.begin() + std::ptrdiff_t(chunk * numBuckets),
                                       m_places.chunkPlace.begin() +
                                           std::ptrdiff_t((chunk + 1) * numBuckets));
            size_t* place = places.data();
            const size_t begin = m_sorted.chunkBegin(chunk);
            const size_t end = m_sorted.chunkEnd(chunk);
            if (!m_layout.starts)
            {
                for (size_t e = begin; e < end; ++e)
                {
                    const int b = buckets[e];
                    if (b >= 0)
                    {
                        output(size_t(b), place[b]++) = source[e];
                    }
                }
                return;
            }
            const size_t* starts = m_layout.starts->data();
            for (size_t e = begin; e < end; ++e)
            {
                const int b = buckets[e];
                if (b >= 0)
                {
                    const size_t n = starts[e + 1] - starts[e];
                    for (size_t i = 0; i < n; ++i)
                    {
                        output(size_t(b), place[b] + i) = source[starts[e] + i];
                    }
                    place[b] += n;
                }
            }
        };
        if constexpr (std::is_same_v<T, bool>)
        {
            // Bits of one word cannot be written from two threads.
            for (size_t chunk = 0; chunk < m_sorted.numChunks; ++chunk)
            {
                scatterChunk(chunk, [&](size_t b, size_t i) { return (*outputs[b])[i]; });
            }
        }
        else
        {
            std::vector<T*> data(numBuckets);
            for (size_t b = 0; b < numBuckets; ++b)
            {
                data[b] = outputs[b]->data();
            }
            T* const* out = data.data();
            tbb::parallel_for(
                size_t(0), m_sorted.numChunks,
                [&](size_t chunk)
                {
                    scatterChunk(chunk, [out](size_t b, size_t i) -> T& { return out[b][i]; });
                },
                m_context);
        }
    }

    const ElementsByBucket& m_sorted;
    const BlockLayout& m_layout;
    const BlockPlaces& m_places;
    const std::vector<int>* m_indices;
    tbb::task_group_context& m_context;
    const Zedra::Canceller* m_canceller;
};

// --- Segments -------------------------------------------------------------------------------------

/// What a deletion does with the variables of one interpolation.
enum class SegmentTreatment
{
    /// Kept as they are, sharing their data, unchecked.
    Keep,
    /// Checked, then kept as they are.
    CheckAndKeep,
    /// Checked, then gathered or scattered to the segment.
    Gather,
    /// Left out of the segment.
    Drop,
    /// Checked, then left out.
    CheckAndDrop,
};

/// One segment being built: its primitive, with its topology, and the value selection of each
/// interpolation that gathers.
template <typename P> struct SegmentPart
{
    boost::intrusive_ptr<P> primitive;
    ValueSelection selections[PrimitiveVariable::FaceVarying + 1];
};

/// Segments `primitive` by `variable`, its own segmenting variable, into one primitive per entry
/// of `keys`, through `rules`, the primitive type's rules:
///
/// - `Primitive`, the primitive type, and `numElements()`;
/// - `listsElements`, whether `makePart` reads the list of a segment's elements;
/// - `treatment(interpolation)`, a `SegmentTreatment`;
/// - `invalidVariable(name)`, the exception for a variable that fails
///   `isPrimitiveVariableValid`;
/// - `checkTopology()`, throwing what the deletion would throw before any variable;
/// - `prepare(interpolation)`, called once before the first gathered variable of each
///   interpolation is checked, which may throw what the deletion throws there;
/// - `blockLayout(interpolation)`, where the values of each element lie, when they lie in one
///   block per element; those variables are scattered to every segment at once;
/// - `makePart(elements, count, table)`, the segment of the `count` elements at `elements`
///   (ascending), with its topology and the selections of the interpolations without a block
///   layout, `table` a scratch table of this thread;
/// - `finish(part, count)`, called once the segment's variables are stored.
///
/// Slot i holds the elements whose value is the same key as keys[i]: what deleting the other
/// elements from the input gives, and a copy of the input itself when one key takes every
/// element. Every slot holds a primitive of its own. The checks of the deletion are made once,
/// before anything is gathered, and throw as the deletion throws; the canceller is polled
/// throughout. The result is the same for any number of threads.
template <typename Rules, typename T>
std::vector<boost::intrusive_ptr<typename Rules::Primitive>>
segmentByKeys(const typename Rules::Primitive* primitive, const PrimitiveVariable& variable,
              const std::vector<T>& keys, Rules& rules, const Zedra::Canceller* canceller)
{
    using P = typename Rules::Primitive;
    using PrimitivePtr = boost::intrusive_ptr<P>;
    Zedra::Canceller::check(canceller);
    const size_t numKeys = keys.size();
    const size_t numElements = rules.numElements();
    std::vector<PrimitivePtr> results(numKeys);
    if (numKeys == 0)
    {
        return results;
    }

    std::optional<ElementsByBucket> sorted;
    std::optional<KeyBuckets<T>> buckets;
    if (numElements)
    {
        const PrimitiveVariable::IndexedView<T> values(
            static_cast<const Zedra::TypedData<std::vector<T>>*>(variable.data.get())->readable(),
            variable.indices ? &variable.indices->readable() : nullptr);
        buckets.emplace(keys);
        // A context of its own, so that the cancellation of an enclosing task group cannot stop the
        // sort half way unnoticed; isolated, so that a thread waiting here runs only this work.
        tbb::task_group_context context(tbb::task_group_context::isolated);
        tbb::this_task_arena::isolate(
            [&] { sorted = sortByBucket(values, *buckets, Rules::listsElements, context, canceller); });
        if (numKeys == 1 && sorted->count(0) == numElements)
        {
            // The whole primitive is the one segment: handed back as a copy, so that changing the
            // result never changes the input.
            results[0] = primitive->copy();
            return results;
        }
    }

    // The checks of the deletion, in its order: the topology, then each variable by name.
    rules.checkTopology();
    std::vector<const std::pair<const std::string, PrimitiveVariable>*> gathered;
    bool prepared[PrimitiveVariable::FaceVarying + 1] = {};
    for (const auto& entry : primitive->variables)
    {
        Zedra::Canceller::check(canceller);
        const PrimitiveVariable& candidate = entry.second;
        const SegmentTreatment treatment = rules.treatment(candidate.interpolation);
        if (treatment == SegmentTreatment::Keep || treatment == SegmentTreatment::Drop)
        {
            continue;
        }
        // Only the deletion's own checks and data types may fail from here on.
        if (!primitive->isPrimitiveVariableValid(candidate))
        {
            rules.invalidVariable(entry.first);
        }
        if (treatment == SegmentTreatment::Gather)
        {
            if (!prepared[candidate.interpolation])
            {
                rules.prepare(candidate.interpolation);
                prepared[candidate.interpolation] = true;
            }
            Zedra::dispatch(candidate.data.get(), GatherableData());
            gathered.push_back(&entry);
        }
    }

    // Variables whose values lie in blocks per element are scattered to all the buckets in one
    // pass each; the others are gathered segment by segment.
    std::vector<std::vector<PrimitiveVariableAlgos::IndexedData>> scattered(gathered.size());
    std::vector<size_t> firstSlot;
    if (sorted)
    {
        firstSlot.assign(buckets->numBuckets(), numKeys);
        for (size_t slot = numKeys; slot-- > 0;)
        {
            firstSlot[size_t(buckets->slotBucket(slot))] = slot;
        }
        std::vector<std::pair<const std::vector<size_t>*, BlockPlaces>> places;
        tbb::task_group_context context(tbb::task_group_context::isolated);
        tbb::this_task_arena::isolate(
            [&]
            {
                for (size_t i = 0; i < gathered.size(); ++i)
                {
                    const PrimitiveVariable& source = gathered[i]->second;
                    const BlockLayout layout = rules.blockLayout(source.interpolation);
                    if (!layout.available)
                    {
                        continue;
                    }
                    auto found =
                        std::find_if(places.begin(), places.end(),
                                     [&](const auto& entry) { return entry.first == layout.starts; });
                    if (found == places.end())
                    {
                        places.emplace_back(layout.starts, placeBlocks(*sorted, layout, context));
                        found = places.end() - 1;
                    }
                    const ScatterBlocks scatter(*sorted, layout, found->second,
                                                source.indices ? &source.indices->readable() : nullptr,
                                                context, canceller);
                    scattered[i] = Zedra::dispatch(source.data.get(), scatter);
                }
            });
    }

    StampedTables tables;
    const auto makeSegment = [&](size_t slot)
    {
        Zedra::Canceller::check(canceller);
        const size_t* elements = nullptr;
        size_t count = 0;
        if (sorted)
        {
            const size_t bucket = size_t(buckets->slotBucket(slot));
            elements = Rules::listsElements ? sorted->elements.data() + sorted->start[bucket] : nullptr;
            count = sorted->count(bucket);
        }
        SegmentPart<P> part = rules.makePart(elements, count, tables.local());

        std::vector<PrimitiveVariableAlgos::IndexedData> values(gathered.size());
        const auto gather = [&](size_t i)
        {
            Zedra::Canceller::check(canceller);
            const PrimitiveVariable& source = gathered[i]->second;
            if (!scattered[i].empty())
            {
                // A repeated key gets copies of its first slot's values.
                const size_t bucket = size_t(buckets->slotBucket(slot));
                const PrimitiveVariableAlgos::IndexedData& bucketValues = scattered[i][bucket];
                if (firstSlot[bucket] == slot)
                {
                    values[i] = bucketValues;
                }
                else
                {
                    values[i].data = bucketValues.data->copy();
                    if (bucketValues.indices)
                    {
                        values[i].indices = bucketValues.indices->copy();
                    }
                }
                return;
            }
            const GatherSelection gatherer(part.selections[source.interpolation],
                                           source.indices ? &source.indices->readable() : nullptr, tables,
                                           canceller);
            values[i] = Zedra::dispatch(source.data.get(), gatherer);
        };
        if (count < g_segmentParallelGrain)
        {
            for (size_t i = 0; i < gathered.size(); ++i)
            {
                gather(i);
            }
        }
        else
        {
            tbb::parallel_for(size_t(0), gathered.size(), gather);
        }

        size_t next = 0;
        for (const auto& [name, source] : primitive->variables)
        {
            if (next < gathered.size() && gathered[next]->first == name)
            {
                part.primitive->variables[name] =
                    PrimitiveVariable(source.interpolation, values[next].data, values[next].indices);
                ++next;
                continue;
            }
            const SegmentTreatment treatment = rules.treatment(source.interpolation);
            if (treatment == SegmentTreatment::Keep || treatment == SegmentTreatment::CheckAndKeep)
            {
                part.primitive->variables[name] = source;
            }
        }
        rules.finish(part, count);
        results[slot] = part.primitive;
    };

    // As for the sort: a context of its own, isolated.
    tbb::task_group_context context(tbb::task_group_context::isolated);
    tbb::this_task_arena::isolate(
        [&]
        {
            tbb::parallel_for(
                tbb::blocked_range<size_t>(0, numKeys, 1),
                [&](const tbb::blocked_range<size_t>& range)
                {
                    for (size_t slot = range.begin(); slot != range.end(); ++slot)
                    {
                        makeSegment(slot);
                    }
                },
                context);
        });
    return results;
}

/// Dispatched with `Zedra::dispatch` on the segmenting variable's data: makes the checks of every
/// segmentation (`checkSegmentation`, with `context` starting its messages) and runs
/// `segmentByKeys` for the variable's element type. Data that cannot key a segmentation throws
/// `Zedra::Exception` "Unexpected Data: <type>".
template <typename Rules> class Segmenter
{
public:
    using Primitive = typename Rules::Primitive;
    using ReturnType = std::vector<boost::intrusive_ptr<Primitive>>;

    Segmenter(const Primitive* primitive, const Zedra::Data* keys, const std::string& variableName,
              Rules& rules, const Zedra::Canceller* canceller, const char* context)
        : m_primitive(primitive), m_keys(keys), m_variableName(variableName), m_rules(rules),
          m_canceller(canceller), m_context(context)
    {
    }

    template <typename T,
              std::enable_if_t<IsDeletablePrimVar<Zedra::TypedData<std::vector<T>>>::value, int> = 0>
    ReturnType operator()(const Zedra::TypedData<std::vector<T>>* data)
    {
        const std::vector<T>& keys =
            checkSegmentation<Primitive>(m_primitive, m_keys, m_variableName, data, m_context);
        return segmentByKeys(m_primitive, m_primitive->variables.find(m_variableName)->second, keys, m_rules,
                             m_canceller);
    }

    [[noreturn]] ReturnType operator()(const Zedra::Data* data)
    {
        PrimitiveVariableAlgos::throwUnexpectedData(data);
    }

private:
    const Primitive* m_primitive;
    const Zedra::Data* m_keys;
    const std::string& m_variableName;
    Rules& m_rules;
    const Zedra::Canceller* m_canceller;
    const char* m_context;
};

} // namespace Detail
} // namespace ZedraScene
