#pragma once

// Checks and small builders shared by the mesh algorithms. A mesh whose topology was stored
// unchecked may disagree with itself or with its variables; the algorithms index tables by vertex
// id and face-vertex, so they refuse such meshes before any work.

#include "ZedraScene/MeshPrimitive.h"

#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ZedraScene
{
namespace Detail
{

/// Throws `Zedra::InvalidArgumentException` "<function> : <message>".
[[noreturn]] inline void refuse(const char* function, const boost::format& message)
{
    throw Zedra::InvalidArgumentException(
        boost::str(boost::format("%1% : %2%") % function % boost::str(message)));
}

/// Throws `Zedra::InvalidArgumentException` unless every face size is at least 0 and the sizes
/// add up to the number of vertex ids.
inline void checkFaceSizes(const MeshPrimitive* mesh, const char* function)
{
    const std::vector<int>& sizes = mesh->verticesPerFace()->readable();
    // A branch-free pass first, which vectorises; the failing face is looked for only on failure.
    int smallest = 0;
    std::int64_t total = 0;
    for (int size : sizes)
    {
        smallest = std::min(smallest, size);
        total += size;
    }
    if (smallest < 0)
    {
        const size_t f = static_cast<size_t>(
            std::find_if(sizes.begin(), sizes.end(), [](int n) { return n < 0; }) - sizes.begin());
        throw Zedra::InvalidArgumentException(
            boost::str(boost::format("%1% : Face %2% has a negative vertex count.") % function % f));
    }
    if (static_cast<size_t>(total) != mesh->vertexIds()->readable().size())
    {
        throw Zedra::InvalidArgumentException(
            boost::str(boost::format("%1% : The face sizes add up to %2% but there are %3% vertex ids.") %
                       function % total % mesh->vertexIds()->readable().size()));
    }
}

/// The smallest (at most 0) and largest (at least -1) of `values`, in a branch-free pass over
/// four independent pairs of running bounds, so that the comparisons overlap.
inline std::pair<int, int> valueRange(const std::vector<int>& values)
{
    const int* v = values.data();
    const size_t n = values.size();
    int min0 = 0, min1 = 0, min2 = 0, min3 = 0;
    int max0 = -1, max1 = -1, max2 = -1, max3 = -1;
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        min0 = std::min(min0, v[i]);
        max0 = std::max(max0, v[i]);
        min1 = std::min(min1, v[i + 1]);
        max1 = std::max(max1, v[i + 1]);
        min2 = std::min(min2, v[i + 2]);
        max2 = std::max(max2, v[i + 2]);
        min3 = std::min(min3, v[i + 3]);
        max3 = std::max(max3, v[i + 3]);
    }
    for (; i < n; ++i)
    {
        min0 = std::min(min0, v[i]);
        max0 = std::max(max0, v[i]);
    }
    return {std::min(std::min(min0, min1), std::min(min2, min3)),
            std::max(std::max(max0, max1), std::max(max2, max3))};
}

/// The smallest and largest vertex id, (0, -1) without ids.
inline std::pair<int, int> vertexIdRange(const MeshPrimitive* mesh)
{
    return valueRange(mesh->vertexIds()->readable());
}

/// Throws `Zedra::InvalidArgumentException` unless every vertex id lies in [0, `numVertices`).
inline void checkVertexIds(const MeshPrimitive* mesh, size_t numVertices, const char* function)
{
    const auto [smallest, largest] = vertexIdRange(mesh);
    if (smallest < 0 || (largest >= 0 && static_cast<size_t>(largest) >= numVertices))
    {
        const int id = smallest < 0 ? smallest : largest;
        throw Zedra::InvalidArgumentException(
            boost::str(boost::format("%1% : Vertex id %2% is outside the range of %3% vertices.") % function %
                       id % numVertices));
    }
}

/// One more than the largest vertex id, 0 without ids: the length an array read by vertex id
/// must reach. Throws `Zedra::InvalidArgumentException` for a negative id.
inline size_t vertexIdBound(const MeshPrimitive* mesh, const char* function)
{
    const auto [smallest, largest] = vertexIdRange(mesh);
    if (smallest < 0)
    {
        throw Zedra::InvalidArgumentException(
            boost::str(boost::format("%1% : Vertex id %2% is negative.") % function % smallest));
    }
    return static_cast<size_t>(static_cast<std::int64_t>(largest) + 1);
}

/// Whether every index lies in [0, `size`).
inline bool indicesWithin(const std::vector<int>& indices, size_t size)
{
    const auto [smallest, largest] = valueRange(indices);
    return smallest >= 0 && (largest < 0 || static_cast<size_t>(largest) < size);
}

/// Both checks: the face sizes against the ids, then the ids against `numVertices`.
inline void checkTopology(const MeshPrimitive* mesh, size_t numVertices, const char* function)
{
    checkFaceSizes(mesh, function);
    checkVertexIds(mesh, numVertices, function);
}

/// A new, empty container of `source`'s type carrying its geometric interpretation.
template <typename T> boost::intrusive_ptr<T> newDataLike(const T* source)
{
    boost::intrusive_ptr<T> result = new T();
    if constexpr (Zedra::TypeTraits::IsGeometricTypedData<T>::value)
    {
        result->setInterpretation(source->getInterpretation());
    }
    return result;
}

} // namespace Detail
} // namespace ZedraScene
