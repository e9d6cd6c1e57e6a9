/*
 * Stores a polygon mesh as a size per face and one flat list of vertex ids, with optional sharp
 * corners and creases. A topology enters through setTopology or load, which check it, or through
 * setTopologyUnchecked, which leaves that to the caller. Corners and creases name vertices by id,
 * so they can be set only after the topology they refer to. The smallest and largest face sizes
 * are cached in one atomic word that const queries fill on demand, and code that replaces the
 * faces must refresh or clear it.
 */
#include "ZedraScene/MeshPrimitive.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

using namespace Zedra;

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(MeshPrimitive)

namespace
{

const IndexedIO::EntryID g_verticesPerFaceEntry("verticesPerFace");
const IndexedIO::EntryID g_vertexIdsEntry("vertexIds");
const IndexedIO::EntryID g_numVerticesEntry("numVertices");
const IndexedIO::EntryID g_interpolationEntry("interpolation");
const IndexedIO::EntryID g_cornerIdsEntry("cornerIds");
const IndexedIO::EntryID g_cornerSharpnessesEntry("cornerSharpnesses");
const IndexedIO::EntryID g_creaseLengthsEntry("creaseLengths");
const IndexedIO::EntryID g_creaseIdsEntry("creaseIds");
const IndexedIO::EntryID g_creaseSharpnessesEntry("creaseSharpnesses");

// What the accessors give for a mesh without corners or creases. Such a mesh holds null instead,
// so that copying it touches no reference count these shared objects have.
const IntVectorData* emptyIntVectorData()
{
    // Created on first use and held by the static pointer for the rest of the program, so the raw
    // pointer returned stays valid without the caller owning it.
    static const ConstIntVectorDataPtr empty = new IntVectorData;
    return empty.get();
}

const FloatVectorData* emptyFloatVectorData()
{
    static const ConstFloatVectorDataPtr empty = new FloatVectorData;
    return empty.get();
}

// Puts the minimum in the high half and the maximum in the low half: sizes 3 and 5 become
// 0x0000000300000005. Keeping both in one word lets a single atomic store publish them as a pair,
// so no reader sees the minimum of one mesh with the maximum of another.
std::uint64_t packFaceSizes(int minimum, int maximum)
{
    // Each value passes through 32 unsigned bits first, so that a sign bit cannot spread into the
    // other half.
    return (std::uint64_t(std::uint32_t(minimum)) << 32) | std::uint64_t(std::uint32_t(maximum));
}

struct FaceSizes
{
    int minimum;
    int maximum;
};

/// The smallest and largest face sizes (0 and 0 without faces), after checking that every face
/// has at least 3 vertices and that the sizes add up to the number of ids.
FaceSizes checkFaces(const std::vector<int>& verticesPerFace, size_t numVertexIds)
{
    // Starts at the largest int so that a mesh without faces passes the size test below. The
    // return statement turns that start value into 0.
    int minimum = std::numeric_limits<int>::max();
    int maximum = 0;
    // 64 bits, so that no number of faces can wrap the sum round to the id count.
    std::uint64_t sum = 0;
    for (int n : verticesPerFace)
    {
        minimum = std::min(minimum, n);
        maximum = std::max(maximum, n);
        sum += std::uint64_t(std::int64_t(n));
    }
    // Tested before the sum, because a negative size could cancel out in it: 5 and -2 add up to 3
    // and would match a list of 3 ids.
    if (minimum <= 2)
    {
        throw Exception("Bad topology - number of vertices per face less than 3.");
    }
    if (sum != numVertexIds)
    {
        throw Exception("Bad topology - number of vertexIds not equal to sum of verticesPerFace");
    }
    // Sizes 4 and 3 with 7 ids give a minimum of 3 and a maximum of 4. A maximum of 0 comes only
    // from a mesh without faces, which is why 0 can also mark the cache as not filled.
    return {verticesPerFace.empty() ? 0 : minimum, maximum};
}

// The faces of a mesh made without any: shared, one per thread, since a mesh only ever replaces
// its topology and never writes it. Most meshes made so are loaded or copied into at once.
ConstIntVectorDataPtr noFaces()
{
    return sharedPerThread<const IntVectorData>([] { return new IntVectorData; });
}

// The first of `ids` that is negative or not below `numVertices`, or null. Every mesh loaded whole
// has its ids checked, so the check is first a pass without an early exit, which the compiler
// vectorises; the offending id is looked for only once there is one.
const int* firstIdOutOfRange(const std::vector<int>& ids, std::uint64_t numVertices)
{
    // As unsigned, a negative id is at least 2^31, which no valid id reaches.
    const std::uint64_t limit = std::min<std::uint64_t>(numVertices, std::uint64_t(1) << 31);
    // Finding the largest id as unsigned tests both ends of the range at once. Among 0, -1 and 2,
    // the -1 becomes 4294967295 and exceeds any limit.
    unsigned int largest = 0;
    for (int id : ids)
    {
        largest = std::max(largest, unsigned(id));
    }
    // An empty list is always in range. It needs its own test because with no vertices the limit
    // is 0, which the starting value of 0 is not below.
    if (ids.empty() || largest < limit)
    {
        return nullptr;
    }
    // The search cannot fail, since the largest id is known to reach the limit, so the iterator
    // may be dereferenced. The pointer returned leads into ids and lasts only as long as that
    // array is unchanged.
    return &*std::find_if(ids.begin(), ids.end(), [limit](int id) { return unsigned(id) >= limit; });
}

// The checks of `setCorners` and `setCreases`, shared with `load`, which prefixes its name.
void checkCorners(const std::vector<int>& ids, const std::vector<float>& sharpnesses, size_t numVertices,
                  const char* context)
{
    // Ids are checked before the number of sharpnesses, so a call with both mistakes reports the
    // id. The setters pass an empty context, while load passes its name to go in front of the
    // message.
    if (const int* id = firstIdOutOfRange(ids, numVertices))
    {
        throw Exception(
            boost::str(boost::format("%3%Bad corners : id (%1%) is out of expected range (0-%2%)") % *id %
                       std::uint64_t(numVertices - 1) % context));
    }
    if (sharpnesses.size() != ids.size())
    {
        throw Exception(boost::str(
            boost::format("%3%Bad corners : number of sharpnesses (%1%) does not match number of ids (%2%)") %
            sharpnesses.size() % ids.size() % context));
    }
}

void checkCreases(const std::vector<int>& lengths, const std::vector<int>& ids,
                  const std::vector<float>& sharpnesses, size_t numVertices, const char* context)
{
    // Lengths say how many consecutive ids belong to each crease. Lengths 3 and 2 need 5 ids, the
    // first three for one crease and the last two for the other, and 2 sharpnesses.
    std::int64_t expectedIds = 0;
    for (int length : lengths)
    {
        // A crease runs along edges, so it needs at least two vertices. The test also keeps the
        // running total from shrinking, which makes its later conversion to unsigned exact.
        if (length < 2)
        {
            throw Exception(
                boost::str(boost::format("%2%Bad creases : length (%1%) is less than 2") % length % context));
        }
        expectedIds += length;
    }
    if (std::uint64_t(expectedIds) != ids.size())
    {
        throw Exception(boost::str(boost::format("%3%Bad creases : expected %1% ids but given %2%") %
                                   expectedIds % ids.size() % context));
    }
    if (const int* id = firstIdOutOfRange(ids, numVertices))
    {
        throw Exception(
            boost::str(boost::format("%3%Bad creases : id (%1%) is out of expected range (0-%2%)") % *id %
                       std::uint64_t(numVertices - 1) % context));
    }
    // There is one sharpness per crease, not per id, unlike corners, where each id has its own.
    if (sharpnesses.size() != lengths.size())
    {
        throw Exception(boost::str(
            boost::format(
                "%3%Bad creases : number of sharpnesses (%1%) does not match number of lengths (%2%)") %
            sharpnesses.size() % lengths.size() % context));
    }
}

} // namespace

// Both face arrays point to the same shared empty one. That works because the topology methods
// replace these pointers and do not write through them. A cached word of 0 means that the face
// sizes are not known yet.
MeshPrimitive::MeshPrimitive()
    : m_verticesPerFace(noFaces()), m_vertexIds(noFaces()), m_numVertices(0), m_interpolation("linear"),
      m_faceSizes(0)
{
    removeCorners();
    removeCreases();
}

MeshPrimitive::MeshPrimitive(ConstIntVectorDataPtr verticesPerFace, ConstIntVectorDataPtr vertexIds,
                             const std::string& interpolation, ConstV3fVectorDataPtr p)
    : MeshPrimitive()
{
    // The vertex count comes from the largest id used, not from the length of p.
    setTopology(verticesPerFace, vertexIds, interpolation);
    if (p)
    {
        // A copy, so that marking the points as Point data does not alter the caller's array.
        V3fVectorDataPtr points = p->copy();
        points->setInterpretation(GeometricData::Point);
        variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points);
    }
}

MeshPrimitive::~MeshPrimitive() = default;

void MeshPrimitive::setTopology(ConstIntVectorDataPtr verticesPerFace, ConstIntVectorDataPtr vertexIds,
                                const std::string& interpolation)
{
    if (!verticesPerFace || !vertexIds)
    {
        throw InvalidArgumentException(
            "MeshPrimitive::setTopology : verticesPerFace and vertexIds must not be null");
    }

    // Everything is checked before anything is stored, so a rejected topology changes nothing.
    int maxId = -1;
    for (int id : vertexIds->readable())
    {
        if (id < 0)
        {
            throw Exception("Bad topology - vertexId less than 0.");
        }
        maxId = std::max(maxId, id);
    }
    // Throws when a face has fewer than 3 vertices or when the sizes do not add up to the number
    // of ids. It is the last step that can refuse the topology.
    const FaceSizes sizes = checkFaces(verticesPerFace->readable(), vertexIds->readable().size());

    m_verticesPerFace = verticesPerFace->copy();
    m_vertexIds = vertexIds->copy();
    // The sizes are known from the check, so they are cached here and the first query need not go
    // over the faces again.
    m_faceSizes.store(packFaceSizes(sizes.minimum, sizes.maximum), std::memory_order_relaxed);
    // Widened before adding 1, because the largest int is a legal id and would overflow. Ids 0, 1,
    // 2 and 5 give 6 vertices, with 3 and 4 counted although no face uses them.
    m_numVertices = size_t(std::int64_t(maxId) + 1);
    m_interpolation = interpolation;
    // Old corners and creases refer to vertices of the previous topology and may be out of range
    // in the new one. A caller that wants to keep them has to set them again afterwards.
    removeCorners();
    removeCreases();
}

void MeshPrimitive::setTopologyUnchecked(ConstIntVectorDataPtr verticesPerFace,
                                         ConstIntVectorDataPtr vertexIds, size_t numVertices,
                                         const std::string& interpolation)
{
    // Only null is refused. The caller vouches for the ids, the face sizes and the vertex count,
    // which may exceed the largest id plus one to keep unused vertices. Corners and creases are
    // left in place, unlike in setTopology, so they must still fit the new topology.
    if (!verticesPerFace || !vertexIds)
    {
        throw InvalidArgumentException(
            "MeshPrimitive::setTopologyUnchecked : verticesPerFace and vertexIds must not be null");
    }
    m_interpolation = interpolation;
    m_verticesPerFace = verticesPerFace->copy();
    m_vertexIds = vertexIds->copy();
    m_numVertices = numVertices;
    // Clears the cache, since the old sizes belong to the faces just replaced. The next minimum or
    // maximum query works them out, and throws then if the faces are malformed.
    m_faceSizes.store(0, std::memory_order_relaxed);
}

void MeshPrimitive::setInterpolation(const std::string& interpolation)
{
    m_interpolation = interpolation;
}

void MeshPrimitive::computeMinMaxVertsPerFace() const
{
    // Runs the full check rather than a plain scan, because faces from setTopologyUnchecked, load
    // or a copy arrive here with the cache cleared. It throws before storing, so a bad mesh throws
    // again on each query.
    const FaceSizes sizes = checkFaces(m_verticesPerFace->readable(), m_vertexIds->readable().size());
    // Racing first queries compute the same word, so whichever store lands last is right.
    m_faceSizes.store(packFaceSizes(sizes.minimum, sizes.maximum), std::memory_order_relaxed);
}

int MeshPrimitive::minVerticesPerFace() const
{
    std::uint64_t sizes = m_faceSizes.load(std::memory_order_relaxed);
    // The low half is the maximum, which is at least 3 for any mesh with faces that passed the
    // check. A mesh without faces keeps 0 and is checked again on every query, which costs little
    // as there is nothing to scan.
    if ((sizes & 0xffffffffu) == 0)
    {
        computeMinMaxVertsPerFace();
        sizes = m_faceSizes.load(std::memory_order_relaxed);
    }
    return int(std::uint32_t(sizes >> 32));
}

int MeshPrimitive::maxVerticesPerFace() const
{
    std::uint64_t sizes = m_faceSizes.load(std::memory_order_relaxed);
    // Tests the same half as minVerticesPerFace, so whichever of the two is called first fills the
    // cache for both.
    if ((sizes & 0xffffffffu) == 0)
    {
        computeMinMaxVertsPerFace();
        sizes = m_faceSizes.load(std::memory_order_relaxed);
    }
    return int(std::uint32_t(sizes & 0xffffffffu));
}

MeshPrimitive::FaceIterator MeshPrimitive::faceBegin() const
{
    // The iterator gets raw pointers into the mesh's own arrays, so replacing the topology during
    // a walk can leave it dangling.
    return FaceIterator(m_verticesPerFace->readable().data(), m_vertexIds->readable().data(), 0);
}

MeshPrimitive::FaceIterator MeshPrimitive::faceEnd() const
{
    const std::vector<int>& verticesPerFace = m_verticesPerFace->readable();
    const std::vector<int>& vertexIds = m_vertexIds->readable();
    // Both pointers stand one past the end of their arrays and the offset is the total number of
    // ids. Stepping face by face from faceBegin arrives at this same position only if the face
    // sizes add up to that total.
    return FaceIterator(verticesPerFace.data() + verticesPerFace.size(), vertexIds.data() + vertexIds.size(),
                        int(vertexIds.size()));
}

const IntVectorData* MeshPrimitive::cornerIds() const
{
    // Never null, so callers, comparison and hashing can use the array without a test. The mesh or
    // the shared empty object keeps ownership, and the pointer should not be held across a call
    // that replaces or removes the corners.
    return m_cornerIds ? m_cornerIds.get() : emptyIntVectorData();
}

const FloatVectorData* MeshPrimitive::cornerSharpnesses() const
{
    return m_cornerSharpnesses ? m_cornerSharpnesses.get() : emptyFloatVectorData();
}

const IntVectorData* MeshPrimitive::creaseLengths() const
{
    return m_creaseLengths ? m_creaseLengths.get() : emptyIntVectorData();
}

const IntVectorData* MeshPrimitive::creaseIds() const
{
    return m_creaseIds ? m_creaseIds.get() : emptyIntVectorData();
}

const FloatVectorData* MeshPrimitive::creaseSharpnesses() const
{
    return m_creaseSharpnesses ? m_creaseSharpnesses.get() : emptyFloatVectorData();
}

void MeshPrimitive::setCorners(const IntVectorData* ids, const FloatVectorData* sharpnesses)
{
    if (!ids || !sharpnesses)
    {
        throw InvalidArgumentException("MeshPrimitive::setCorners : ids and sharpnesses must not be null");
    }
    // Checked against the current vertex count, so the topology has to be set first. A refusal
    // leaves the previous corners in place.
    checkCorners(ids->readable(), sharpnesses->readable(), m_numVertices, "");
    m_cornerIds = ids->copy();
    m_cornerSharpnesses = sharpnesses->copy();
}

void MeshPrimitive::removeCorners()
{
    m_cornerIds = nullptr;
    m_cornerSharpnesses = nullptr;
}

void MeshPrimitive::setCreases(const IntVectorData* lengths, const IntVectorData* ids,
                               const FloatVectorData* sharpnesses)
{
    if (!lengths || !ids || !sharpnesses)
    {
        throw InvalidArgumentException(
            "MeshPrimitive::setCreases : lengths, ids and sharpnesses must not be null");
    }
    // Lengths 2 and 3 with 5 ids and 2 sharpnesses pass if every id is below the vertex count. All
    // three arrays are checked together before the first is stored, because each has meaning only
    // alongside the others.
    checkCreases(lengths->readable(), ids->readable(), sharpnesses->readable(), m_numVertices, "");
    m_creaseLengths = lengths->copy();
    m_creaseIds = ids->copy();
    m_creaseSharpnesses = sharpnesses->copy();
}

void MeshPrimitive::removeCreases()
{
    m_creaseLengths = nullptr;
    m_creaseIds = nullptr;
    m_creaseSharpnesses = nullptr;
}

size_t MeshPrimitive::variableSize(PrimitiveVariable::Interpolation interpolation) const
{
    // For a quad and a triangle that share an edge, the face sizes are 4 and 3 and there are 5
    // vertices. Uniform then gives 2, Vertex and Varying give 5, and FaceVarying gives 7, one
    // value per corner of each face.
    switch (interpolation)
    {
    case PrimitiveVariable::Constant:
        return 1;
    case PrimitiveVariable::Uniform:
        return numFaces();
    case PrimitiveVariable::Vertex:
    case PrimitiveVariable::Varying:
        return m_numVertices;
    case PrimitiveVariable::FaceVarying:
        return m_vertexIds->readable().size();
    default:
        return 0;
    }
}

void MeshPrimitive::topologyHash(MurmurHash& h) const
{
    // Covers the faces, the ids and the interpolation. Corners and creases are not part of this
    // hash and are added in hash().
    m_verticesPerFace->hash(h);
    m_vertexIds->hash(h);
    h.append(m_interpolation);
}

void MeshPrimitive::render(Renderer* renderer) const
{
    renderer->mesh(m_verticesPerFace, m_vertexIds, m_interpolation, variables);
}

bool MeshPrimitive::isEqualTo(const Object* other) const
{
    if (!Primitive::isEqualTo(other))
    {
        return false;
    }
    // Valid only for another mesh, so the base comparison has to come before it.
    const MeshPrimitive* mesh = static_cast<const MeshPrimitive*>(other);
    // The cheap members are compared first. Corners and creases go through the accessors, so a
    // mesh that holds null equals one that was given empty arrays.
    return m_numVertices == mesh->m_numVertices && m_interpolation == mesh->m_interpolation &&
           m_verticesPerFace->isEqualTo(mesh->m_verticesPerFace.get()) &&
           m_vertexIds->isEqualTo(mesh->m_vertexIds.get()) && cornerIds()->isEqualTo(mesh->cornerIds()) &&
           cornerSharpnesses()->isEqualTo(mesh->cornerSharpnesses()) &&
           creaseLengths()->isEqualTo(mesh->creaseLengths()) && creaseIds()->isEqualTo(mesh->creaseIds()) &&
           creaseSharpnesses()->isEqualTo(mesh->creaseSharpnesses());
}

void MeshPrimitive::hash(MurmurHash& h) const
{
    Primitive::hash(h);
    // Uses the accessors as isEqualTo does, so null and empty arrays add the same to the hash. All
    // five arrays are always appended, in a fixed order.
    cornerIds()->hash(h);
    cornerSharpnesses()->hash(h);
    creaseLengths()->hash(h);
    creaseIds()->hash(h);
    creaseSharpnesses()->hash(h);
}

void MeshPrimitive::copyFrom(const Object* other, CopyContext* context)
{
    Primitive::copyFrom(other, context);
    const MeshPrimitive* mesh = static_cast<const MeshPrimitive*>(other);
    m_verticesPerFace = context->copy(mesh->m_verticesPerFace.get());
    m_vertexIds = context->copy(mesh->m_vertexIds.get());
    m_numVertices = mesh->m_numVertices;
    m_interpolation = mesh->m_interpolation;
    // Stored arrays are never changed in place, so sharing them is safe.
    m_cornerIds = mesh->m_cornerIds;
    m_cornerSharpnesses = mesh->m_cornerSharpnesses;
    m_creaseLengths = mesh->m_creaseLengths;
    m_creaseIds = mesh->m_creaseIds;
    m_creaseSharpnesses = mesh->m_creaseSharpnesses;
    // The copy starts with an empty cache and works out its face sizes when first asked.
    m_faceSizes.store(0, std::memory_order_relaxed);
}

void MeshPrimitive::save(SaveContext* context) const
{
    Primitive::save(context);
    // The count is written as 32 bits below, and a larger one would be cut off silently and make
    // the file contradict its own ids.
    if (m_numVertices > std::numeric_limits<std::uint32_t>::max())
    {
        throw IOException(
            boost::str(boost::format("MeshPrimitive::save : numVertices (%1%) does not fit in 32 bits") %
                       m_numVertices));
    }
    IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    context->save(m_verticesPerFace.get(), container, g_verticesPerFaceEntry);
    context->save(m_vertexIds.get(), container, g_vertexIdsEntry);
    container->writeValue(g_numVerticesEntry, static_cast<unsigned int>(m_numVertices));
    container->writeValue(g_interpolationEntry, m_interpolation);
    // Empty corners and creases are left out of the file. Each group is written whole, because
    // load looks for its first entry alone and then reads the others as well.
    if (!cornerIds()->readable().empty())
    {
        context->save(cornerIds(), container, g_cornerIdsEntry);
        context->save(cornerSharpnesses(), container, g_cornerSharpnessesEntry);
    }
    if (!creaseLengths()->readable().empty())
    {
        context->save(creaseLengths(), container, g_creaseLengthsEntry);
        context->save(creaseIds(), container, g_creaseIdsEntry);
        context->save(creaseSharpnesses(), container, g_creaseSharpnessesEntry);
    }
}

void MeshPrimitive::load(LoadContextPtr context)
{
    Primitive::load(context);
    unsigned int ioVersion = m_ioVersion;
    ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);

    // The arrays are read into locals and checked, and the mesh's own members are assigned only at
    // the end. The base class has by then already loaded its part.
    ConstIntVectorDataPtr verticesPerFace =
        context->load<IntVectorData>(container.get(), g_verticesPerFaceEntry);
    ConstIntVectorDataPtr vertexIds = context->load<IntVectorData>(container.get(), g_vertexIdsEntry);
    if (!verticesPerFace || !vertexIds)
    {
        throw Exception("MeshPrimitive::load : \"verticesPerFace\" and \"vertexIds\" must be IntVectorData");
    }
    unsigned int numVertices = 0;
    container->readValue(g_numVerticesEntry, numVertices);
    std::string interpolation;
    container->readValue(g_interpolationEntry, interpolation);

    // The stored counts are what later code indexes by, so a file that contradicts itself is
    // refused here rather than read past later.
    // A pass without an early exit, which the compiler vectorises, as `firstIdOutOfRange` is.
    const std::vector<int>& counts = verticesPerFace->readable();
    // Starts at 0 because only negative sizes matter to this test. Sizes of 0, 1 or 2 pass here
    // and are refused by checkFaces when a face size is first queried.
    int smallestCount = 0;
    std::uint64_t sum = 0;
    for (int n : counts)
    {
        smallestCount = std::min(smallestCount, n);
        sum += std::uint64_t(std::int64_t(n));
    }
    // Has to be tested along with the sum, since a negative size can cancel against a larger one
    // and still leave the right total.
    if (smallestCount < 0)
    {
        throw Exception("MeshPrimitive::load : negative number of vertices per face");
    }
    const std::vector<int>& ids = vertexIds->readable();
    if (sum != ids.size())
    {
        throw Exception("MeshPrimitive::load : number of vertexIds not equal to sum of verticesPerFace");
    }
    // Checked against the stored vertex count, not one derived from the ids, so vertices that no
    // face uses survive saving and loading.
    if (const int* id = firstIdOutOfRange(ids, numVertices))
    {
        throw Exception(boost::str(
            boost::format("MeshPrimitive::load : vertex id (%1%) is out of range for %2% vertices") % *id %
            numVertices));
    }

    ConstIntVectorDataPtr cornerIds, creaseLengths, creaseIds;
    ConstFloatVectorDataPtr cornerSharpnesses, creaseSharpnesses;
    // Whether the group exists is decided by this entry alone. The flag is kept because a missing
    // group is normal, while one that is present with data of the wrong type is an error.
    const bool hasCorners = container->containsEntry(g_cornerIdsEntry);
    if (hasCorners)
    {
        cornerIds = context->load<IntVectorData>(container.get(), g_cornerIdsEntry);
        cornerSharpnesses = context->load<FloatVectorData>(container.get(), g_cornerSharpnessesEntry);
    }
    const bool hasCreases = container->containsEntry(g_creaseLengthsEntry);
    if (hasCreases)
    {
        creaseLengths = context->load<IntVectorData>(container.get(), g_creaseLengthsEntry);
        creaseIds = context->load<IntVectorData>(container.get(), g_creaseIdsEntry);
        creaseSharpnesses = context->load<FloatVectorData>(container.get(), g_creaseSharpnessesEntry);
    }
    // Face deletion and the renderers index by these, so they get the setters' checks.
    if (hasCorners)
    {
        if (!cornerIds || !cornerSharpnesses)
        {
            throw Exception("MeshPrimitive::load : \"cornerIds\" must be IntVectorData and "
                            "\"cornerSharpnesses\" FloatVectorData");
        }
        // Uses the count just read, not m_numVertices, which still belongs to the mesh's previous
        // contents.
        checkCorners(cornerIds->readable(), cornerSharpnesses->readable(), numVertices,
                     "MeshPrimitive::load : ");
    }
    if (hasCreases)
    {
        if (!creaseLengths || !creaseIds || !creaseSharpnesses)
        {
            throw Exception("MeshPrimitive::load : \"creaseLengths\" and \"creaseIds\" must be IntVectorData "
                            "and \"creaseSharpnesses\" FloatVectorData");
        }
        checkCreases(creaseLengths->readable(), creaseIds->readable(), creaseSharpnesses->readable(),
                     numVertices, "MeshPrimitive::load : ");
    }

    // Every check has passed. The loaded arrays are stored as they are, without the copy that the
    // setters make.
    m_verticesPerFace = verticesPerFace;
    m_vertexIds = vertexIds;
    m_numVertices = numVertices;
    m_interpolation = interpolation;
    // Any sizes cached for the earlier faces are now out of date.
    m_faceSizes.store(0, std::memory_order_relaxed);
    if (hasCorners)
    {
        m_cornerIds = cornerIds;
        m_cornerSharpnesses = cornerSharpnesses;
    }
    else
    {
        // The mesh may have held corners before loading, and they must not carry over to a
        // topology that was saved without any.
        removeCorners();
    }
    if (hasCreases)
    {
        m_creaseLengths = creaseLengths;
        m_creaseIds = creaseIds;
        m_creaseSharpnesses = creaseSharpnesses;
    }
    else
    {
        removeCreases();
    }
}

void MeshPrimitive::memoryUsage(MemoryAccumulator& accumulator) const
{
    Primitive::memoryUsage(accumulator);
    accumulator.accumulate(m_verticesPerFace.get());
    accumulator.accumulate(m_vertexIds.get());
    // The accessors stand in for null members, so the accumulator always gets a real object. A
    // mesh without corners or creases reports the shared empty arrays here.
    accumulator.accumulate(cornerIds());
    accumulator.accumulate(cornerSharpnesses());
    accumulator.accumulate(creaseLengths());
    accumulator.accumulate(creaseIds());
    accumulator.accumulate(creaseSharpnesses());
}

} // namespace ZedraScene
