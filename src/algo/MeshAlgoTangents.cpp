/*
 * Computes a tangent and a bitangent for a mesh's surface and returns them as a pair of primitive
 * variables. One path works from texture coordinates: it sums a contribution from every face
 * corner into the stored coordinate that corner uses, then squares up and orients the sums. The
 * other path works from geometry: it takes one raw direction per vertex, from a face centroid or
 * from connected vertices, and builds a frame around the mesh's own normals. Both run their checks
 * before their loops, since the loops index positions, ids and normals without testing ranges.
 */
#include "ZedraScene/MeshAlgo.h"

#include "Detail/MeshTopologyChecks.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <vector>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

using ZedraScene::Detail::refuse;

/// Refuses positions that miss a vertex id, which would be read out of range; a variable that is
/// there but too short is told as such, not as missing.
void checkPositionsCoverIds(const char* function, const MeshPrimitive* mesh, const std::string& position,
                            size_t numPositions)
{
    // The bound is a count, not the largest id, so equality passes and surplus positions are
    // accepted. With a bound of 4, three positions are refused while four or five pass.
    const size_t needed = ZedraScene::Detail::vertexIdBound(mesh, function);
    if (numPositions < needed)
    {
        refuse(function, boost::format("The Vertex primitive variable \"%s\" is too short: it has %d values "
                                       "where the vertex ids need %d.") %
                             position % numPositions % needed);
    }
}

/// Polls the canceller on items 0, 1000, 2000 and so on.
void pollEvery1000(size_t i, const Canceller* canceller)
{
    // Item 0 counts, so a loop with at least one item polls before doing its first work.
    if (i % 1000 == 0)
    {
        Canceller::check(canceller);
    }
}

} // namespace

// The results are laid out like the texture coordinates, not like the vertices: one value per
// stored coordinate. A vertex on a seam with two coordinates therefore gets two frames, while
// corners that share a coordinate are averaged into one. Normals come from the positions, so the
// mesh needs no normal variable.
std::pair<PrimitiveVariable, PrimitiveVariable>
MeshAlgo::calculateTangentsFromUV(const MeshPrimitive* mesh, const std::string& uvSet,
                                  const std::string& position, bool orthoTangents, bool leftHanded,
                                  const Canceller* canceller)
{
    static const char* const function = "MeshAlgo::calculateTangentsFromUV";
    if (!mesh)
    {
        refuse(function, boost::format("Mesh is null."));
    }
    const V3fVectorData* positionData =
        mesh->variableData<V3fVectorData>(position, PrimitiveVariable::Vertex);
    if (!positionData)
    {
        refuse(function, boost::format("MeshPrimitive has no Vertex \"%s\" primitive variable.") % position);
    }
    // Must come before the corner loop, which reads p[ids[k]] directly.
    checkPositionsCoverIds(function, mesh, position, positionData->readable().size());
    const auto uvIt = mesh->variables.find(uvSet);
    // The null test has to precede the typeId call, and the exact type match is what makes the
    // later static_cast to V2fVectorData valid.
    if (uvIt == mesh->variables.end() || !uvIt->second.data ||
        uvIt->second.data->typeId() != V2fVectorData::staticTypeId())
    {
        refuse(function,
               boost::format("MeshPrimitive has no V2fVectorData primitive variable named \"%s\".") % uvSet);
    }
    const PrimitiveVariable& uvVariable = uvIt->second;
    const PrimitiveVariable::Interpolation interpolation = uvVariable.interpolation;
    // Varying is let through and takes the same route as Vertex below: its values are looked up by
    // vertex id.
    if (interpolation != PrimitiveVariable::FaceVarying && interpolation != PrimitiveVariable::Vertex &&
        interpolation != PrimitiveVariable::Varying)
    {
        refuse(function,
               boost::format("MeshPrimitive primitive variable named \"%s\"  has incorrect interpolation, "
                             "must be either Vertex or FaceVarying") %
                   uvSet);
    }
    // The corner loop converts each size to size_t and steps through the ids by it without a test
    // of its own.
    ZedraScene::Detail::checkFaceSizes(mesh, function);
    if (!mesh->isPrimitiveVariableValid(uvVariable))
    {
        refuse(function, boost::format("Primitive variable \"%s\" does not fit the mesh.") % uvSet);
    }

    const std::vector<Imath::V3f>& p = positionData->readable();
    const std::vector<Imath::V2f>& uvs = static_cast<const V2fVectorData*>(uvVariable.data.get())->readable();
    const std::vector<int>& sizes = mesh->verticesPerFace()->readable();
    const std::vector<int>& ids = mesh->vertexIds()->readable();
    const std::vector<int>* uvIndices = uvVariable.indices ? &uvVariable.indices->readable() : nullptr;
    const bool faceVarying = interpolation == PrimitiveVariable::FaceVarying;

    // The slot of each corner: its stored texture coordinate.
    std::vector<int> cornerTable;
    // Null means that corner k uses coordinate k itself, which is the case for FaceVarying
    // coordinates without indices.
    const std::vector<int>* cornerSlots = nullptr;
    if (faceVarying)
    {
        // FaceVarying indices already hold one entry per corner, so they serve as the table
        // directly.
        cornerSlots = uvIndices;
    }
    else if (uvIndices)
    {
        Canceller::check(canceller);
        cornerTable.resize(ids.size());
        Canceller::check(canceller);
        for (size_t k = 0; k < ids.size(); ++k)
        {
            // Chains two look-ups, corner to vertex and vertex to stored coordinate. If ids[5] is
            // 2 and index 2 holds 7, corner 5 uses coordinate 7.
            cornerTable[k] = (*uvIndices)[ids[k]];
        }
        cornerSlots = &cornerTable;
    }
    else
    {
        // Without indices, a vertex's coordinate sits at its own id, so the ids are the table.
        cornerSlots = &ids;
    }
    const auto slot = [&](size_t k) { return cornerSlots ? size_t((*cornerSlots)[k]) : k; };

    // Counts stored coordinates, so the three accumulators below are indexed by slot and not by
    // vertex or corner.
    const size_t n = uvs.size();
    Canceller::check(canceller);
    std::vector<Imath::V3f> tangents(n, Imath::V3f(0.0f));
    Canceller::check(canceller);
    std::vector<Imath::V3f> bitangents(n, Imath::V3f(0.0f));
    Canceller::check(canceller);
    std::vector<Imath::V3f> normals(n, Imath::V3f(0.0f));

    size_t offset = 0;
    for (size_t f = 0; f < sizes.size(); ++f)
    {
        pollEvery1000(f, canceller);
        const size_t h = static_cast<size_t>(sizes[f]);
        // Each corner is taken with the two that follow it, wrapping inside the face. In a quad, l
        // = 3 uses corners 3, 0 and 1. A triangle is thus visited three times, once from each
        // corner.
        for (size_t l = 0; l < h; ++l)
        {
            const size_t k = offset + l;
            const size_t k1 = offset + (l + 1) % h;
            const size_t k2 = offset + (l + 2) % h;
            const Imath::V3f& p0 = p[ids[k]];
            const Imath::V3f& p1 = p[ids[k1]];
            const Imath::V3f& p2 = p[ids[k2]];
            const Imath::V2f& q0 = uvs[slot(k)];
            const Imath::V2f& q1 = uvs[slot(k1)];
            const Imath::V2f& q2 = uvs[slot(k2)];
            const Imath::V3f e1 = p1 - p0;
            const Imath::V3f e2 = p2 - p0;
            const float du1 = q1.x - q0.x, du2 = q2.x - q0.x;
            const float dv1 = q1.y - q0.y, dv2 = q2.y - q0.y;
            const size_t c = slot(k);
            // Each contribution is normalized before it is added, so large and small faces weigh
            // the same, and a zero-length one adds nothing. With positions (0,0,0), (1,0,0),
            // (0,1,0) and coordinates equal to their x and y, dv1 = 0 and dv2 = 1 give the tangent
            // (-1,0,0), du1 = 1 and du2 = 0 give the bitangent (0,1,0), and the normal is (0,0,1).
            // The tangent's sign is settled in the second loop.
            tangents[c] += (dv1 * e2 - dv2 * e1).normalized();
            bitangents[c] += (du1 * e2 - du2 * e1).normalized();
            normals[c] += ((p2 - p1) % (p0 - p1)).normalized();
        }
        offset += h;
    }

    for (size_t i = 0; i < n; ++i)
    {
        pollEvery1000(i, canceller);
        Imath::V3f& t = tangents[i];
        Imath::V3f& b = bitangents[i];
        Imath::V3f& normal = normals[i];
        // The normal must have unit length before the projections below, because normal * (t ^
        // normal) is the part of t along the normal only then.
        normal.normalize();
        t.normalize();
        b.normalize();
        // Removes the part along the normal, leaving both vectors in the tangent plane. They need
        // not be at right angles to each other yet. A slot that no corner uses stays zero
        // throughout.
        t = (t - normal * (t ^ normal)).normalized();
        b = (b - normal * (b ^ normal)).normalized();
        if (orthoTangents)
        {
            // The tangent keeps its direction and the bitangent gives way.
            b = (b - t * (b ^ t)).normalized();
        }
        // Positive when tangent, bitangent and normal form a right-handed frame. In the example
        // above s is -1, so the right-handed call turns the tangent to (1,0,0) and the left-handed
        // call leaves it at (-1,0,0). When s is zero nothing is flipped.
        const float s = (t % b) ^ normal;
        if (leftHanded ? s > 0.0f : s < 0.0f)
        {
            t = -t;
        }
    }

    // There is one result per stored coordinate, so the coordinates' interpolation and indices, if
    // any, fit the new values unchanged.
    return {PrimitiveVariable(interpolation, new V3fVectorData(std::move(tangents)), uvVariable.indices),
            PrimitiveVariable(interpolation, new V3fVectorData(std::move(bitangents)), uvVariable.indices)};
}

// Right-handed form without a canceller. The last two parameters come in the opposite order to
// those of calculateTangentsFromUV.
std::pair<PrimitiveVariable, PrimitiveVariable> MeshAlgo::calculateTangents(const MeshPrimitive* mesh,
                                                                            const std::string& uvSet,
                                                                            bool orthoTangents,
                                                                            const std::string& position)
{
    return calculateTangentsFromUV(mesh, uvSet, position, orthoTangents, false, nullptr);
}

namespace
{

enum class TangentSource
{
    // From the vertex to the mean position of the last face that uses it.
    Centroid,
    // From the vertex to the first of its connected vertices.
    FirstEdge,
    // From the vertex to the midpoint of its first two connected vertices.
    TwoEdges,
};

/// The frame of every vertex from its raw tangent, `rawTangent(i)`.
template <typename RawTangent>
std::pair<PrimitiveVariable, PrimitiveVariable>
vertexFrames(const std::vector<Imath::V3f>& normals, size_t count, bool orthoTangents, bool leftHanded,
             const Canceller* canceller, RawTangent&& rawTangent)
{
    // The loop below reads normals[i] for each i under count, so the caller must supply at least
    // that many. rawTangent is called once per vertex, in ascending order.
    Canceller::check(canceller);
    std::vector<Imath::V3f> tangents(count, Imath::V3f(0.0f));
    std::vector<Imath::V3f> bitangents(count, Imath::V3f(0.0f));
    for (size_t i = 0; i < count; ++i)
    {
        pollEvery1000(i, canceller);
        const Imath::V3f& normal = normals[i];
        Imath::V3f t = rawTangent(i).normalized();
        // Perpendicular to both the normal and the tangent whichever flags are set. A zero raw
        // tangent, or one along the normal, has no such direction and gives a zero bitangent.
        const Imath::V3f b = (normal % t).normalized();
        if (orthoTangents)
        {
            // Rebuilds the tangent at right angles to the normal. For normal (0,0,1) and raw
            // tangent (1,0,1), b is (0,1,0), so t becomes (1,0,0), or (-1,0,0) when left-handed.
            // Without orthoTangents the tangent keeps its lean towards the normal.
            t = leftHanded ? (normal % b).normalized() : (b % normal).normalized();
        }
        else if (leftHanded)
        {
            // As with the orthogonal frame: the tangent turns round and the bitangent stays.
            t = -t;
        }
        tangents[i] = t;
        bitangents[i] = b;
    }
    Canceller::check(canceller);
    V3fVectorDataPtr tangentData = new V3fVectorData(std::move(tangents));
    Canceller::check(canceller);
    V3fVectorDataPtr bitangentData = new V3fVectorData(std::move(bitangents));
    Canceller::check(canceller);
    PrimitiveVariable tangentVariable(PrimitiveVariable::Vertex, tangentData);
    Canceller::check(canceller);
    return {tangentVariable, PrimitiveVariable(PrimitiveVariable::Vertex, bitangentData)};
}

// Shared body of the three geometry forms: it checks the inputs, then hands vertexFrames a
// function that gives the raw tangent for the chosen source. The function name passed in appears
// only in the refusals.
std::pair<PrimitiveVariable, PrimitiveVariable>
tangentsFromGeometry(TangentSource source, const char* function, const MeshPrimitive* mesh,
                     const std::string& position, const std::string& normal, bool orthoTangents,
                     bool leftHanded, const Canceller* canceller)
{
    if (!mesh)
    {
        refuse(function, boost::format("Mesh is null."));
    }
    // The code after these calls dereferences the looked-up data, so it relies on refuse not
    // returning.
    const auto missing = [function](const std::string& name)
    { refuse(function, boost::format("MeshPrimitive has no Vertex \"%s\" primitive variable.") % name); };
    const V3fVectorData* positionData = nullptr;
    const V3fVectorData* normalData = nullptr;
    // The centroid form looks both up before testing either; the edge forms test the positions
    // first. Only the exception of an indexed variable's look-up can tell them apart.
    if (source == TangentSource::Centroid)
    {
        positionData = mesh->variableData<V3fVectorData>(position, PrimitiveVariable::Vertex);
        normalData = mesh->variableData<V3fVectorData>(normal);
        if (!positionData)
        {
            missing(position);
        }
    }
    else
    {
        positionData = mesh->variableData<V3fVectorData>(position, PrimitiveVariable::Vertex);
        if (!positionData)
        {
            missing(position);
        }
        normalData = mesh->variableData<V3fVectorData>(normal);
    }
    if (!normalData)
    {
        missing(normal);
    }
    // The look-ups of the normals name no interpolation, so it is tested here and gets its own
    // message instead of being reported as missing.
    if (mesh->variables.at(normal).interpolation != PrimitiveVariable::Vertex)
    {
        refuse(function,
               boost::format("The normal primitive variable \"%s\" needs to be Vertex interpolated.") %
                   normal);
    }

    const std::vector<Imath::V3f>& p = positionData->readable();
    const std::vector<Imath::V3f>& normals = normalData->readable();
    // Refused up front: what the loops below would read out of range.
    checkPositionsCoverIds(function, mesh, position, p.size());
    // The frames run over every position and read the normal at the same index, so the two must
    // match in length, even for vertices that no face uses.
    if (normals.size() != p.size())
    {
        refuse(function,
               boost::format("The normal primitive variable \"%s\" has %d values but \"%s\" has %d.") %
                   normal % normals.size() % position % p.size());
    }
    ZedraScene::Detail::checkFaceSizes(mesh, function);

    if (source == TangentSource::Centroid)
    {
        Canceller::check(canceller);
        const std::vector<int>& sizes = mesh->verticesPerFace()->readable();
        const std::vector<int>& ids = mesh->vertexIds()->readable();
        Canceller::check(canceller);
        std::vector<Imath::V3f> centroids(sizes.size());
        Canceller::check(canceller);
        // The last face, in face order, that uses each vertex; -1 for none.
        std::vector<int> vertexFace(p.size(), -1);
        size_t offset = 0;
        for (size_t f = 0; f < sizes.size(); ++f)
        {
            pollEvery1000(f, canceller);
            Imath::V3f sum(0.0f);
            for (int i = 0; i < sizes[f]; ++i)
            {
                const int v = ids[offset + i];
                sum += p[v];
                // Later faces overwrite earlier ones, so a vertex shared by faces 2 and 5 ends
                // with 5. Reordering the faces can therefore change the result.
                vertexFace[v] = static_cast<int>(f);
            }
            // The plain mean of the corners. For (0,0,0), (3,0,0), (0,3,0) it is (1,1,0), so the
            // first vertex gets the raw tangent (1,1,0).
            centroids[f] = sum / float(sizes[f]);
            offset += sizes[f];
        }
        // A vertex in no face gets a zero raw tangent, and so a zero tangent and bitangent.
        return vertexFrames(
            normals, p.size(), orthoTangents, leftHanded, canceller,
            [&](size_t i) { return vertexFace[i] < 0 ? Imath::V3f(0.0f) : centroids[vertexFace[i]] - p[i]; });
    }

    // The neighbours are counted by "P", so it must be the same length as the positions.
    const V3fVectorData* pData = mesh->variableData<V3fVectorData>("P", PrimitiveVariable::Vertex);
    // The caller may name another variable as the position, yet the neighbour lists below are
    // indexed by that variable's vertex numbers. Equal length keeps the two in step.
    if (!pData || pData->readable().size() != p.size())
    {
        refuse(function,
               boost::format("The edge neighbours need a Vertex V3fVectorData \"P\" with as many values as "
                             "\"%s\".") %
                   position);
    }
    // Held in locals until the return, because the two references below point into this data while
    // vertexFrames runs.
    const auto [neighbourData, offsetData] = MeshAlgo::connectedVertices(mesh, canceller);
    const std::vector<int>& neighbours = neighbourData->readable();
    const std::vector<int>& ends = offsetData->readable();
    const bool twoEdges = source == TangentSource::TwoEdges;
    return vertexFrames(normals, p.size(), orthoTangents, leftHanded, canceller,
                        [&](size_t i)
                        {
                            // Each entry of ends is where that vertex's neighbours stop, and the
                            // previous entry is where they start. With ends 2, 5, 5, vertex 0 has
                            // neighbours 0 and 1, vertex 1 has 2 to 4, and vertex 2 has none and
                            // gets a zero tangent.
                            const int begin = i == 0 ? 0 : ends[i - 1];
                            const int end = ends[i];
                            if (begin == end)
                            {
                                return Imath::V3f(0.0f);
                            }
                            const Imath::V3f& q1 = p[neighbours[begin]];
                            if (!twoEdges)
                            {
                                return q1 - p[i];
                            }
                            // With a single neighbour q2 falls back to q1, so the midpoint is q1
                            // itself and the result equals the first-edge form.
                            const Imath::V3f& q2 = end - begin > 1 ? p[neighbours[begin + 1]] : q1;
                            // For a vertex at the origin with neighbours (2,0,0) and (0,2,0), the
                            // raw tangent is (1,1,0).
                            return (q1 + (q2 - q1) * 0.5f) - p[i];
                        });
}

} // namespace

// Unlike the two edge forms, this one does not need a "P" variable when the position has another
// name.
std::pair<PrimitiveVariable, PrimitiveVariable>
MeshAlgo::calculateTangentsFromPrimitiveCentroid(const MeshPrimitive* mesh, const std::string& position,
                                                 const std::string& normal, bool orthoTangents,
                                                 bool leftHanded, const Canceller* canceller)
{
    return tangentsFromGeometry(TangentSource::Centroid, "MeshAlgo::calculateTangentsFromPrimitiveCentroid",
                                mesh, position, normal, orthoTangents, leftHanded, canceller);
}

// The direction depends on which neighbour connectedVertices lists first for the vertex.
std::pair<PrimitiveVariable, PrimitiveVariable>
MeshAlgo::calculateTangentsFromFirstEdge(const MeshPrimitive* mesh, const std::string& position,
                                         const std::string& normal, bool orthoTangents, bool leftHanded,
                                         const Canceller* canceller)
{
    return tangentsFromGeometry(TangentSource::FirstEdge, "MeshAlgo::calculateTangentsFromFirstEdge", mesh,
                                position, normal, orthoTangents, leftHanded, canceller);
}

// Swapping a vertex's first two neighbours leaves its midpoint where it was, but neighbours past
// the second have no influence.
std::pair<PrimitiveVariable, PrimitiveVariable>
MeshAlgo::calculateTangentsFromTwoEdges(const MeshPrimitive* mesh, const std::string& position,
                                        const std::string& normal, bool orthoTangents, bool leftHanded,
                                        const Canceller* canceller)
{
    return tangentsFromGeometry(TangentSource::TwoEdges, "MeshAlgo::calculateTangentsFromTwoEdges", mesh,
                                position, normal, orthoTangents, leftHanded, canceller);
}
