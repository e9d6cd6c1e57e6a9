/*
 * Computes one normal per face or one per vertex from a mesh's positions. The arguments and the
 * topology are tested first, because the loops index without bounds checks of their own. A single
 * pass over the faces then forms unit face normals, which are either appended in face order or
 * summed at each corner's vertex and normalised at the end. The mesh is only read; the result is a
 * new variable.
 */
#include "ZedraScene/MeshAlgo.h"

#include "Detail/MeshTopologyChecks.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <vector>

using namespace Zedra;
using namespace ZedraScene;

PrimitiveVariable MeshAlgo::calculateNormals(const MeshPrimitive* mesh,
                                             PrimitiveVariable::Interpolation interpolation,
                                             const std::string& position, const Canceller* canceller)
{
    static const char* const function = "MeshAlgo::calculateNormals";
    if (!mesh)
    {
        throw InvalidArgumentException("MeshAlgo::calculateNormals : Mesh is null.");
    }
    const V3fVectorData* positionData =
        mesh->variableData<V3fVectorData>(position, PrimitiveVariable::Vertex);
    // A position array that misses a vertex id is as unusable as a missing one.
    if (!positionData || positionData->readable().size() < Detail::vertexIdBound(mesh, function))
    {
        throw InvalidArgumentException(boost::str(
            boost::format("MeshAlgo::calculateNormals : MeshPrimitive has no \"%s\" primitive variable.") %
            position));
    }
    if (interpolation != PrimitiveVariable::Uniform && interpolation != PrimitiveVariable::Vertex)
    {
        throw InvalidArgumentException(
            "MeshAlgo::calculateNormals : \"interpolation\" must be Vertex or Uniform");
    }
    Detail::checkFaceSizes(mesh, function);

    const std::vector<Imath::V3f>& p = positionData->readable();
    const std::vector<int>& sizes = mesh->verticesPerFace()->readable();
    const std::vector<int>& ids = mesh->vertexIds()->readable();
    const bool perFace = interpolation == PrimitiveVariable::Uniform;

    V3fVectorDataPtr normalsData = new V3fVectorData(std::vector<Imath::V3f>(), GeometricData::Normal);
    std::vector<Imath::V3f>& normals = normalsData->writable();
    if (perFace)
    {
        normals.reserve(sizes.size());
    }
    else
    {
        // One slot per position, so a vertex that no face uses keeps a zero normal.
        normals.assign(p.size(), Imath::V3f(0.0f));
    }

    size_t offset = 0;
    for (int size : sizes)
    {
        Canceller::check(canceller);
        Imath::V3f n(0.0f);
        // A face of fewer than three corners has no plane; it counts as degenerate.
        if (size >= 3)
        {
            const Imath::V3f& a = p[ids[offset]];
            const Imath::V3f& b = p[ids[offset + 1]];
            const Imath::V3f& c = p[ids[offset + 2]];
            // The cross product at corner b points to the side from which the corners run
            // counter-clockwise: a = (0,0,0), b = (1,0,0), c = (1,1,0) gives (0,1,0) x (-1,0,0) =
            // (0,0,1). Collinear corners give a zero vector, which Imath's normalize leaves at
            // zero.
            n = ((c - b) % (a - b)).normalize();
        }
        if (perFace)
        {
            normals.push_back(n);
        }
        else
        {
            for (int i = 0; i < size; ++i)
            {
                // Unit normals are summed, so a face weighs the same whatever its area.
                normals[ids[offset + i]] += n;
            }
        }
        offset += size;
    }

    if (!perFace)
    {
        for (size_t v = 0; v < normals.size(); ++v)
        {
            normals[v].normalize();
            // Polls after 1000, 2000 and so on, but not after the last vertex, when the work is
            // done.
            if ((v + 1) % 1000 == 0 && v + 1 < normals.size())
            {
                Canceller::check(canceller);
            }
        }
    }
    return PrimitiveVariable(interpolation, normalsData);
}
