#include "ZedraScene/MeshAlgo.h"

#include "Zedra/DataDispatch.h"
#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <unordered_set>

using namespace ZedraScene;

namespace
{

/// Reverses each face's run of elements of `values`, using the face sizes of `verticesPerFace`.
template <typename Container>
void reverseWinding(const std::vector<int>& verticesPerFace, Container& values,
                    const Zedra::Canceller* canceller)
{
    if constexpr (std::is_same_v<Container, std::vector<bool>>)
    {
        // Packed bits have no contiguous elements to walk with a pointer.
        size_t offset = 0;
        for (int n : verticesPerFace)
        {
            Zedra::Canceller::check(canceller);
            std::reverse(values.begin() + std::ptrdiff_t(offset),
                         values.begin() + std::ptrdiff_t(offset + size_t(n)));
            offset += size_t(n);
        }
    }
    else
    {
        auto* face = values.data();
        for (int n : verticesPerFace)
        {
            Zedra::Canceller::check(canceller);
            std::reverse(face, face + n);
            face += n;
        }
    }
}

[[noreturn]] void throwExpectedVector()
{
    throw Zedra::Exception("Expected VectorTypedData");
}

/// The number of elements of FaceVarying data, for checking before anything changes.
struct FaceVaryingSize
{
    template <typename T> size_t operator()(const Zedra::TypedData<std::vector<T>>* data) const
    {
        return data->readable().size();
    }
    [[noreturn]] size_t operator()(const Zedra::Data*) const { throwExpectedVector(); }
};

/// Reverses the faces of one FaceVarying data object in place.
struct ReverseWindingFunctor
{
    template <typename T> void operator()(Zedra::TypedData<std::vector<T>>* data) const
    {
        // The mesh was checked first and nothing here can fail, so no polls: a cancellation half way
        // would leave the mesh half reversed.
        reverseWinding(m_mesh->verticesPerFace()->readable(), data->writable(), nullptr);
    }
    [[noreturn]] void operator()(Zedra::Data*) const { throwExpectedVector(); }

    MeshPrimitive* m_mesh;
    const Zedra::Canceller* m_canceller;
};

} // namespace

void MeshAlgo::reverseWinding(MeshPrimitive* mesh, const Zedra::Canceller* canceller)
{
    const std::vector<int>& verticesPerFace = mesh->verticesPerFace()->readable();
    std::uint64_t numFaceVertices = 0;
    for (int n : verticesPerFace)
    {
        numFaceVertices += std::uint64_t(std::max(n, 0));
    }
    if (numFaceVertices != mesh->vertexIds()->readable().size())
    {
        throw Zedra::InvalidArgumentException(
            "MeshAlgo::reverseWinding : The number of vertex ids does not match the face sizes.");
    }
    for (const auto& [name, variable] : mesh->variables)
    {
        if (variable.interpolation != PrimitiveVariable::FaceVarying)
        {
            continue;
        }
        const size_t size =
            Zedra::dispatch(static_cast<const Zedra::Data*>(variable.data.get()), FaceVaryingSize());
        const size_t positions = variable.indices ? variable.indices->readable().size() : size;
        if (positions < numFaceVertices)
        {
            throw Zedra::InvalidArgumentException(boost::str(
                boost::format("MeshAlgo::reverseWinding : FaceVarying variable \"%s\" has %d elements for %d "
                              "face-vertices.") %
                name % positions % numFaceVertices));
        }
    }

    // The reversed ids are written straight into new storage: one pass rather than a copy and a
    // reversal.
    const std::vector<int>& ids = mesh->vertexIds()->readable();
    Zedra::IntVectorDataPtr vertexIds = new Zedra::IntVectorData;
    std::vector<int>& reversedIds = vertexIds->writable();
    reversedIds.resize(ids.size());
    const int* face = ids.data();
    int* reversedFace = reversedIds.data();
    for (int n : verticesPerFace)
    {
        Zedra::Canceller::check(canceller);
        std::reverse_copy(face, face + n, reversedFace);
        face += n;
        reversedFace += n;
    }

    // Nothing below can fail: the mesh changes only from here on.
    mesh->setTopologyUnchecked(mesh->verticesPerFace(), vertexIds,
                               mesh->variableSize(PrimitiveVariable::Vertex), mesh->interpolation());
    const std::vector<int>& counts = mesh->verticesPerFace()->readable();
    std::unordered_set<const Zedra::Data*> visited;
    for (auto& [name, variable] : mesh->variables)
    {
        if (variable.interpolation != PrimitiveVariable::FaceVarying)
        {
            continue;
        }
        if (variable.indices)
        {
            if (visited.insert(variable.indices.get()).second)
            {
                ::reverseWinding(counts, variable.indices->writable(), nullptr);
            }
        }
        else if (visited.insert(variable.data.get()).second)
        {
            Zedra::dispatch(variable.data.get(), ReverseWindingFunctor{mesh, canceller});
        }
    }
}
