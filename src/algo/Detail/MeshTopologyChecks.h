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
#include <string>
#include <vector>

namespace ZedraScene
{
namespace Detail
{

/// Throws `Zedra::InvalidArgumentException` unless every face size is at least 0 and the sizes
/// add up to the number of vertex ids.
inline void checkFaceSizes(const MeshPrimitive* mesh, const char* function)
{
    const std::vector<int>& sizes = mesh->verticesPerFace()->readable();
    size_t total = 0;
    for (size_t f = 0; f < sizes.size(); ++f)
    {
        if (sizes[f] < 0)
        {
            throw Zedra::InvalidArgumentException(
                boost::str(boost::format("%1% : Face %2% has a negative vertex count.") % function % f));
        }
        total += static_cast<size_t>(sizes[f]);
    }
    if (total != mesh->vertexIds()->readable().size())
    {
        throw Zedra::InvalidArgumentException(
            boost::str(boost::format("%1% : The face sizes add up to %2% but there are %3% vertex ids.") %
                       function % total % mesh->vertexIds()->readable().size()));
    }
}

/// Throws `Zedra::InvalidArgumentException` unless every vertex id lies in [0, `numVertices`).
inline void checkVertexIds(const MeshPrimitive* mesh, size_t numVertices, const char* function)
{
    for (int id : mesh->vertexIds()->readable())
    {
        if (id < 0 || static_cast<size_t>(id) >= numVertices)
        {
            throw Zedra::InvalidArgumentException(
                boost::str(boost::format("%1% : Vertex id %2% is outside the range of %3% vertices.") %
                           function % id % numVertices));
        }
    }
}

/// One more than the largest vertex id, 0 without ids: the length an array read by vertex id
/// must reach. Throws `Zedra::InvalidArgumentException` for a negative id.
inline size_t vertexIdBound(const MeshPrimitive* mesh, const char* function)
{
    int largest = -1;
    for (int id : mesh->vertexIds()->readable())
    {
        if (id < 0)
        {
            throw Zedra::InvalidArgumentException(
                boost::str(boost::format("%1% : Vertex id %2% is negative.") % function % id));
        }
        largest = std::max(largest, id);
    }
    return static_cast<size_t>(largest + 1);
}

/// Whether every index lies in [0, `size`).
inline bool indicesWithin(const std::vector<int>& indices, size_t size)
{
    for (int index : indices)
    {
        if (index < 0 || static_cast<size_t>(index) >= size)
        {
            return false;
        }
    }
    return true;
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
