/*
 * Measures how far each face edge is stretched or compressed against a reference position, and
 * averages the result per vertex and per uv value. All inputs are checked first, since the main
 * loop indexes positions and uvs without further tests. That loop walks the edges of each face and
 * adds to sums and counts, which two closing loops turn into means. The uv result splits the
 * distortion between u and v by the direction of the edge in uv space.
 */
#include "ZedraScene/MeshAlgo.h"

#include "Detail/MeshTopologyChecks.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <cmath>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

[[noreturn]] void throwUnsuitable(const std::string& name)
{
    throw InvalidArgumentException(boost::str(
        boost::format(
            "MeshAlgo::calculateDistortion : MeshPrimitive has no suitable \"%s\" primitive variable.") %
        name));
}

/// Positive for an edge stretched from length `reference` to `current`, negative for one
/// compressed, 0 for one unchanged: doubling gives 1, halving -1.
float edgeDistortion(float current, float reference)
{
    // Dividing the longer by the shorter keeps both directions symmetric: 3 against 2 gives 0.5,
    // and 2 against 3 gives -0.5.
    if (current >= reference)
    {
        return std::fabs(current / reference - 1.0f);
    }
    return -std::fabs(reference / current - 1.0f);
}

} // namespace

std::pair<PrimitiveVariable, PrimitiveVariable>
MeshAlgo::calculateDistortion(const MeshPrimitive* mesh, const std::string& uvSet,
                              const std::string& referencePosition, const std::string& position,
                              const Canceller* canceller)
{
    static const char* const function = "MeshAlgo::calculateDistortion";
    if (!mesh)
    {
        throw InvalidArgumentException("MeshAlgo::calculateDistortion : Mesh is null.");
    }
    const size_t idBound = Detail::vertexIdBound(mesh, function);
    const V3fVectorData* positionData =
        mesh->variableData<V3fVectorData>(position, PrimitiveVariable::Vertex);
    // An array longer than the bound is accepted; a shorter one could be read past its end through
    // the vertex ids.
    if (!positionData || positionData->readable().size() < idBound)
    {
        throwUnsuitable(position);
    }
    const V3fVectorData* referenceData =
        mesh->variableData<V3fVectorData>(referencePosition, PrimitiveVariable::Vertex);
    if (!referenceData || referenceData->readable().size() < idBound)
    {
        throwUnsuitable(referencePosition);
    }
    const auto uvIt = mesh->variables.find(uvSet);
    // The exact type is required before the view below reads the data as V2f.
    if (uvIt == mesh->variables.end() || uvIt->second.interpolation != PrimitiveVariable::FaceVarying ||
        !uvIt->second.data || uvIt->second.data->typeId() != V2fVectorData::staticTypeId())
    {
        throwUnsuitable(uvSet);
    }
    const PrimitiveVariable& uvVariable = uvIt->second;
    const PrimitiveVariable::IndexedView<Imath::V2f> uvs(uvVariable);
    const size_t numFaceVertices = mesh->vertexIds()->readable().size();
    // Every corner needs a uv, and every index must point at a stored value, because the indices
    // also address the sums.
    if (uvs.size() < numFaceVertices ||
        (uvs.indices() && !Detail::indicesWithin(*uvs.indices(), uvs.data().size())))
    {
        throwUnsuitable(uvSet);
    }
    Detail::checkFaceSizes(mesh, function);

    Canceller::check(canceller);
    const std::vector<Imath::V3f>& p = positionData->readable();
    const std::vector<Imath::V3f>& pRef = referenceData->readable();
    const std::vector<int>& sizes = mesh->verticesPerFace()->readable();
    const std::vector<int>& ids = mesh->vertexIds()->readable();
    const std::vector<int>* uvIndices = uvs.indices();
    const size_t numUvValues = uvs.data().size();

    std::vector<float> vertexSums(p.size(), 0.0f);
    std::vector<int> vertexCounts(p.size(), 0);
    // Sized by stored uv values, not by corners, so corners that share an index are averaged
    // together, while a seam with separate values stays split.
    std::vector<Imath::V2f> uvSums(numUvValues, Imath::V2f(0.0f));
    std::vector<int> uvCounts(numUvValues, 0);
    Canceller::check(canceller);

    size_t offset = 0;
    for (int n : sizes)
    {
        Canceller::check(canceller);
        // An edge between two faces is visited once from each, so it weighs twice as much in the
        // means as a border edge.
        for (int i = 0; i < n; ++i)
        {
            const size_t fi = offset + i;
            const size_t fj = offset + (i + 1 < n ? i + 1 : 0);
            const int a = ids[fi];
            const int b = ids[fj];
            const float d = (p[b] - p[a]).length();
            const float e = (pRef[b] - pRef[a]).length();
            const float s = edgeDistortion(d, e);
            vertexSums[a] += s;
            vertexSums[b] += s;
            ++vertexCounts[a];
            ++vertexCounts[b];

            const Imath::V2f delta = uvs[fj] - uvs[fi];
            const float length = delta.length();
            // The share of each axis in the edge's direction, without sign: a delta of (3, 4)
            // gives (0.6, 0.8), so a distortion of 0.5 adds (0.3, 0.4). An edge with no uv length
            // adds nothing but is still counted, which pulls the mean towards 0.
            const Imath::V2f weights =
                length != 0.0f ? Imath::V2f(std::fabs(delta.x) / length, std::fabs(delta.y) / length)
                               : Imath::V2f(0.0f);
            const Imath::V2f contribution(s * weights.x, s * weights.y);
            // Without indices each corner has a value of its own, so the corner number is the
            // slot.
            const size_t ui = uvIndices ? static_cast<size_t>((*uvIndices)[fi]) : fi;
            const size_t uj = uvIndices ? static_cast<size_t>((*uvIndices)[fj]) : fj;
            uvSums[ui] += contribution;
            uvSums[uj] += contribution;
            ++uvCounts[ui];
            ++uvCounts[uj];
        }
        offset += n;
    }

    int step = 0;
    // The counter is shared by both loops below, and the canceller is asked on every 1001st call.
    const auto poll = [&]
    {
        if (step == 1000)
        {
            Canceller::check(canceller);
            step = 0;
        }
        else
        {
            ++step;
        }
    };

    FloatVectorDataPtr vertexDistortion = new FloatVectorData();
    std::vector<float>& vertexValues = vertexDistortion->writable();
    vertexValues.reserve(p.size());
    for (size_t v = 0; v < p.size(); ++v)
    {
        poll();
        // A vertex that no face uses gets 0 instead of a division by zero.
        vertexValues.push_back(vertexCounts[v] ? vertexSums[v] * (1.0f / float(vertexCounts[v])) : 0.0f);
    }

    V2fVectorDataPtr uvDistortion = new V2fVectorData();
    std::vector<Imath::V2f>& uvValues = uvDistortion->writable();
    uvValues.reserve(numUvValues);
    for (size_t k = 0; k < numUvValues; ++k)
    {
        poll();
        // A uv value that no corner uses has a zero sum, so dividing by 1 gives 0.
        const float m = float(uvCounts[k] < 1 ? 1 : uvCounts[k]);
        uvValues.emplace_back(uvSums[k].x / m, uvSums[k].y / m);
    }

    // The distortion values are in the order of the uv values, so the same indices fit them. They
    // are copied so that the result does not share the mesh's index object.
    IntVectorDataPtr indicesCopy =
        uvVariable.indices ? IntVectorDataPtr(new IntVectorData(uvVariable.indices->readable())) : nullptr;
    return {PrimitiveVariable(PrimitiveVariable::Vertex, vertexDistortion),
            PrimitiveVariable(PrimitiveVariable::FaceVarying, uvDistortion, indicesCopy)};
}
