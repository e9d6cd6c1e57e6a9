#include "ZedraScene/MeshAlgo.h"

#include "Detail/MeshTopologyChecks.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <optional>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

/// Half the length of the Newell vector of the polygon whose corner i is `corner(i)`: the exact
/// area of a planar polygon, convex or not, and the vector area of any other. The corners are
/// taken relative to the first one: the same sums, but far from the origin the sums of
/// coordinates no longer swamp the differences.
template <typename Corner> float newellArea(int n, Corner&& corner)
{
    Imath::V3f sum(0.0f);
    if (n <= 0)
    {
        return 0.0f;
    }
    const auto addEdge = [&sum](const Imath::V3f& pi, const Imath::V3f& pj)
    {
        sum.x += (pi.y - pj.y) * (pi.z + pj.z);
        sum.y += (pi.z - pj.z) * (pi.x + pj.x);
        sum.z += (pi.x - pj.x) * (pi.y + pj.y);
    };
    // Each corner is fetched once; the edges are summed in order, the closing one last.
    const Imath::V3f origin = corner(0);
    const Imath::V3f first(0.0f);
    Imath::V3f previous = first;
    for (int i = 1; i < n; ++i)
    {
        const Imath::V3f current = corner(i) - origin;
        addEdge(previous, current);
        previous = current;
    }
    addEdge(previous, first);
    return 0.5f * sum.length();
}

/// One area per face, `area(face)` called in face order, polling every 1000 faces.
template <typename Area>
PrimitiveVariable perFaceAreas(const MeshPrimitive* mesh, const Canceller* canceller, Area&& area)
{
    FloatVectorDataPtr areasData = new FloatVectorData();
    std::vector<float>& areas = areasData->writable();
    areas.reserve(mesh->variableSize(PrimitiveVariable::Uniform));
    size_t k = 0;
    for (MeshPrimitive::FaceIterator face = mesh->faceBegin(), end = mesh->faceEnd(); face != end;
         ++face, ++k)
    {
        if (k % 1000 == 0)
        {
            Canceller::check(canceller);
        }
        areas.push_back(area(face));
    }
    return PrimitiveVariable(PrimitiveVariable::Uniform, areasData);
}

} // namespace

PrimitiveVariable MeshAlgo::calculateFaceArea(const MeshPrimitive* mesh, const std::string& position,
                                              const Canceller* canceller)
{
    static const char* const function = "MeshAlgo::calculateFaceArea";
    if (!mesh)
    {
        throw InvalidArgumentException("MeshAlgo::calculateFaceArea : Mesh is null.");
    }
    const V3fVectorData* positionData =
        mesh->variableData<V3fVectorData>(position, PrimitiveVariable::Vertex);
    if (!positionData || positionData->readable().size() < Detail::vertexIdBound(mesh, function))
    {
        throw InvalidArgumentException(boost::str(
            boost::format("MeshAlgo::calculateFaceArea : MeshPrimitive has no \"%s\" primitive variable.") %
            position));
    }
    Detail::checkFaceSizes(mesh, function);

    const std::vector<Imath::V3f>& p = positionData->readable();
    return perFaceAreas(mesh, canceller,
                        [&p](const MeshPrimitive::FaceIterator& face)
                        {
                            const int* ids = face.vertexIds();
                            return newellArea(face.numVertices(), [&](int i) { return p[ids[i]]; });
                        });
}

PrimitiveVariable MeshAlgo::calculateFaceTextureArea(const MeshPrimitive* mesh, const std::string& uvSet,
                                                     const std::string& /* position */,
                                                     const Canceller* canceller)
{
    static const char* const function = "MeshAlgo::calculateFaceTextureArea";
    if (!mesh)
    {
        throw InvalidArgumentException("MeshAlgo::calculateFaceTextureArea : Mesh is null.");
    }
    bool perVertex = true;
    std::optional<PrimitiveVariable::IndexedView<Imath::V2f>> uvs =
        mesh->variableIndexedView<V2fVectorData>(uvSet, PrimitiveVariable::Vertex, false);
    if (!uvs)
    {
        perVertex = false;
        uvs = mesh->variableIndexedView<V2fVectorData>(uvSet, PrimitiveVariable::FaceVarying, false);
    }
    // The view is read unchecked, so it must reach every corner it is read at.
    const auto reachesEveryCorner = [&]
    {
        const size_t needed =
            perVertex ? Detail::vertexIdBound(mesh, function) : mesh->vertexIds()->readable().size();
        return uvs->size() >= needed &&
               (!uvs->indices() || Detail::indicesWithin(*uvs->indices(), uvs->data().size()));
    };
    if (!uvs || !reachesEveryCorner())
    {
        throw InvalidArgumentException(
            boost::str(boost::format("MeshAlgo::calculateFaceTextureArea : MeshPrimitive has no suitable "
                                     "\"%s\" primitive variable.") %
                       uvSet));
    }
    Detail::checkFaceSizes(mesh, function);

    // One loop per way of reaching the uvs, so that the inner loop does not branch on it.
    const std::vector<Imath::V2f>& data = uvs->data();
    const auto areas = [&](auto&& uvAt)
    {
        return perFaceAreas(mesh, canceller,
                            [&](const MeshPrimitive::FaceIterator& face)
                            {
                                return newellArea(face.numVertices(),
                                                  [&](int i)
                                                  {
                                                      const Imath::V2f& uv = uvAt(face, i);
                                                      return Imath::V3f(uv.x, uv.y, 0.0f);
                                                  });
                            });
    };
    if (const std::vector<int>* indices = uvs->indices())
    {
        if (perVertex)
        {
            return areas([&](const MeshPrimitive::FaceIterator& face, int i) -> const Imath::V2f&
                         { return data[(*indices)[face.vertexIds()[i]]]; });
        }
        return areas([&](const MeshPrimitive::FaceIterator& face, int i) -> const Imath::V2f&
                     { return data[(*indices)[face.faceVaryingOffset() + i]]; });
    }
    if (perVertex)
    {
        return areas([&](const MeshPrimitive::FaceIterator& face, int i) -> const Imath::V2f&
                     { return data[face.vertexIds()[i]]; });
    }
    return areas([&](const MeshPrimitive::FaceIterator& face, int i) -> const Imath::V2f&
                 { return data[face.faceVaryingOffset() + i]; });
}
