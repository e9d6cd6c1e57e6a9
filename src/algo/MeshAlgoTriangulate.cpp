/*
 * Cuts a mesh's faces into triangles and carries its primitive variables along, working on a copy
 * of the input. TriangulateFn rebuilds the topology and fills two tables, faces and corners, that
 * lead from each new triangle and triangle corner back to the input. TriangleDataRemap then reads
 * the Uniform and FaceVarying variables through those tables, so the topology has to be cut before
 * a variable is remapped.
 */
#include "ZedraScene/MeshAlgo.h"

#include "Zedra/DespatchTypedData.h"
#include "Zedra/Exception.h"
#include "Zedra/RunTimeTyped.h"
#include "Zedra/TypeTraits.h"

#include <boost/format.hpp>

using namespace ZedraScene;

namespace
{

/// Cuts every face of the mesh into a fan and records where each triangle and each triangle corner
/// came from. Only the type of "P" matters here; its values are never read.
struct TriangulateFn
{
    using ReturnType = void;

    /// Refuses "P" of any other type.
    struct ErrorHandler
    {
        template <typename T> void operator()(const T* data, const TriangulateFn&) const
        {
            throw Zedra::InvalidArgumentException(boost::str(
                boost::format("MeshAlgo::triangulate: Invalid data type \"%s\" for primitive variable "
                              "\"P\".") %
                Zedra::RunTimeTyped::typeNameFromTypeId(data->typeId())));
        }
    };

    TriangulateFn(MeshPrimitive* mesh, size_t numVertices, const Zedra::Canceller* canceller)
        : m_mesh(mesh), m_numVertices(numVertices), m_canceller(canceller)
    {
    }

    template <typename T> void operator()(const T*) { triangulate(); }

    void triangulate()
    {
        // The smart pointers keep the input arrays alive while the references below are in use.
        const Zedra::ConstIntVectorDataPtr verticesPerFaceData = m_mesh->verticesPerFace();
        const Zedra::ConstIntVectorDataPtr vertexIdsData = m_mesh->vertexIds();
        const std::vector<int>& verticesPerFace = verticesPerFaceData->readable();
        const std::vector<int>& vertexIds = vertexIdsData->readable();

        size_t numTriangles = 0;
        for (int n : verticesPerFace)
        {
            // A face of n vertices gives n - 2 triangles, so sizes 4, 3 and 5 give 2 + 1 + 3 = 6.
            // Without the test, a negative difference would turn into a huge size_t.
            numTriangles += n > 2 ? size_t(n - 2) : 0;
        }
        Zedra::IntVectorDataPtr newVerticesPerFaceData = new Zedra::IntVectorData;
        Zedra::IntVectorDataPtr newVertexIdsData = new Zedra::IntVectorData;
        std::vector<int>& newVerticesPerFace = newVerticesPerFaceData->writable();
        std::vector<int>& newVertexIds = newVertexIdsData->writable();
        newVerticesPerFace.reserve(numTriangles);
        newVertexIds.reserve(3 * numTriangles);
        faces.reserve(numTriangles);
        corners.reserve(3 * numTriangles);

        int offset = 0;
        for (size_t i = 0; i < verticesPerFace.size(); ++i)
        {
            if (i % 100 == 0)
            {
                Zedra::Canceller::check(m_canceller);
            }
            const int n = verticesPerFace[i];
            // The fan turns about the face's first vertex. A quad with ids 7, 8, 9, 6 at offset 0
            // yields (7, 8, 9) and (7, 9, 6), with corners 0, 1, 2 and 0, 2, 3. The winding is
            // kept, and a face of fewer than three vertices does not enter the loop.
            for (int j = 1; j < n - 1; ++j)
            {
                newVerticesPerFace.push_back(3);
                newVertexIds.push_back(vertexIds[size_t(offset)]);
                newVertexIds.push_back(vertexIds[size_t(offset + j)]);
                newVertexIds.push_back(vertexIds[size_t(offset + j + 1)]);
                // Corners are positions in the input's vertex id list, not vertex ids, because
                // FaceVarying values are stored per face-vertex.
                corners.push_back(offset);
                corners.push_back(offset + j);
                corners.push_back(offset + j + 1);
                faces.push_back(int(i));
            }
            // Moves on even when the face gave no triangle, so that offset stays at the next
            // face's first id.
            offset += n;
        }
        m_mesh->setTopologyUnchecked(newVerticesPerFaceData, newVertexIdsData, m_numVertices,
                                     m_mesh->interpolation());
    }

    MeshPrimitive* m_mesh;
    size_t m_numVertices;
    const Zedra::Canceller* m_canceller;
    /// The input face of each triangle, and the input face-vertex of each triangle corner.
    std::vector<int> faces;
    std::vector<int> corners;
};

/// New vector data of the source's type and interpretation whose element k is source element
/// table[k].
struct TriangleDataRemap
{
    using ReturnType = Zedra::DataPtr;

    TriangleDataRemap(const std::vector<int>& table, const Zedra::Canceller* canceller)
        : m_table(table), m_canceller(canceller)
    {
    }

    template <typename T> ReturnType operator()(const T* source) const
    {
        Zedra::Canceller::check(m_canceller);
        boost::intrusive_ptr<T> result = new T;
        // A new object starts with its own default interpretation, so the source's has to be
        // carried over.
        if constexpr (Zedra::TypeTraits::IsGeometricTypedData<T>::value)
        {
            result->setInterpretation(source->getInterpretation());
        }
        const auto& values = source->readable();
        auto& remapped = result->writable();
        remapped.reserve(m_table.size());
        for (int k : m_table)
        {
            // There is no bounds test here: the lookup relies on triangulate having refused
            // invalid variables beforehand.
            remapped.push_back(values[size_t(k)]);
        }
        return result;
    }

    // Held by reference, so the table must outlive the functor.
    const std::vector<int>& m_table;
    const Zedra::Canceller* m_canceller;
};

} // namespace

MeshPrimitivePtr MeshAlgo::triangulate(const MeshPrimitive* mesh, const Zedra::Canceller* canceller)
{
    MeshPrimitivePtr result = mesh->copy();
    // Tested before the shortcut for triangle meshes, so that such a mesh with invalid variables
    // is refused too.
    if (!mesh->arePrimitiveVariablesValid())
    {
        throw Zedra::InvalidArgumentException(
            "MeshAlgo::triangulate : Mesh with invalid primitive variables");
    }
    // No face has more than three vertices, so there is nothing to cut. An all-triangle mesh
    // returns here before "P" is looked up and may therefore lack it.
    if (mesh->maxVerticesPerFace() == 3)
    {
        return result;
    }
    auto p = result->variables.find("P");
    if (p == result->variables.end())
    {
        throw Zedra::InvalidArgumentException("MeshAlgo::triangulate : MeshPrimitive has no \"P\" data");
    }

    // The vertex count stays the input's: an indexed or Constant "P" has another element count,
    // which would make every Vertex variable of the result invalid.
    TriangulateFn fn(result.get(), mesh->variableSize(PrimitiveVariable::Vertex), canceller);
    TriangulateFn::ErrorHandler errorHandler;
    Zedra::despatchTypedData<TriangulateFn, Zedra::TypeTraits::IsFloatVec3VectorTypedData,
                             TriangulateFn::ErrorHandler>(
        static_cast<const Zedra::Data*>(p->second.data.get()), fn, errorHandler);

    for (auto& [name, variable] : result->variables)
    {
        // Other interpolations keep their data, because cutting neither adds nor reorders
        // vertices.
        const std::vector<int>* table = variable.interpolation == PrimitiveVariable::FaceVarying ? &fn.corners
                                        : variable.interpolation == PrimitiveVariable::Uniform   ? &fn.faces
                                                                                                 : nullptr;
        if (!table)
        {
            continue;
        }
        TriangleDataRemap remap(*table, canceller);
        // With indices, only these are remapped and the values stay stored once. For a quad
        // followed by a triangle, faces is 0, 0, 1, so Uniform indices 5, 2 become 5, 5, 2.
        if (variable.indices)
        {
            variable.indices = boost::static_pointer_cast<Zedra::IntVectorData>(
                Zedra::despatchTypedData<TriangleDataRemap, Zedra::TypeTraits::IsVectorTypedData>(
                    static_cast<const Zedra::Data*>(variable.indices.get()), remap));
        }
        else
        {
            variable.data = Zedra::despatchTypedData<TriangleDataRemap, Zedra::TypeTraits::IsVectorTypedData>(
                static_cast<const Zedra::Data*>(variable.data.get()), remap);
        }
    }
    return result;
}
