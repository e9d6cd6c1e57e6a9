/*
 * Renumbers a mesh's vertices, faces and face-vertices in the order of a depth-first walk that
 * starts at a face chosen by three vertex ids. An edge table first pairs the faces that share an
 * edge; the walker follows those pairs and records tables between old and new numbers. Those
 * tables then drive the reordering of topology, primitive variables, corners and creases. The walk
 * crosses edges only, so faces that meet just at a vertex do not count as connected. The new
 * arrays are built aside, and the mesh is written to only after the last check and the last poll
 * for cancellation.
 */
#include "ZedraScene/MeshAlgo.h"

#include "Detail/MeshTopologyChecks.h"

#include "Zedra/DataDispatch.h"
#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

const char* const g_function = "MeshAlgo::reorderVertices";

/// +1 when `second` cyclically follows the first occurrence of `first` among the face's `n`
/// vertex ids, otherwise -1 (also when they are not adjacent).
int faceDirection(const int* face, int n, int first, int second)
{
    // The modulo closes the loop from the last corner to the first: in the face 4, 7, 9 the pair
    // (9, 4) gives +1, while (4, 9) gives -1.
    for (int k = 0; k < n; ++k)
    {
        if (face[k] == first)
        {
            return face[(k + 1) % n] == second ? 1 : -1;
        }
    }
    return -1;
}

int wrap(int i, int n)
{
    // C++ keeps the sign of the dividend in %, so the second step lifts negative results into
    // range: wrap(-1, 4) is (-1 + 4) % 4 = 3.
    return ((i % n) + n) % n;
}

/// The mesh's faces with, for each face-vertex p, the face across the edge from p to the next
/// corner of its face (-1 on a boundary).
struct EdgeTable
{
    // The index of each face's first face-vertex: the running total of the sizes before it.
    std::vector<int> faceOffsets;
    // The face that owns each face-vertex.
    std::vector<int> faceOf;
    std::vector<int> neighbourAcross;
    // Once set, neighbourAcross has no entries for the offending edge, so the caller must refuse
    // the mesh before walking it.
    bool nonManifold = false;
};

/// Groups the face edges by their unordered vertex pair, keeping the order in which the faces use
/// them: bucketed by the lower id with a counting sort, then sorted by the higher id within a
/// bucket. Each use lists its face once, except that an edge from a vertex to itself lists it
/// twice, as both of its directions are the same pair; a pair listed three or more times is
/// non-manifold.
EdgeTable buildEdgeTable(const std::vector<int>& sizes, const std::vector<int>& ids, size_t numVertices,
                         const Canceller* canceller)
{
    EdgeTable table;
    const size_t numFaces = sizes.size();
    const size_t numFaceVertices = ids.size();
    table.faceOffsets.resize(numFaces);
    table.faceOf.resize(numFaceVertices);
    std::vector<int> nextId(numFaceVertices);
    // The extra slot at the end becomes the end position of the last vertex's bucket.
    std::vector<size_t> bucketStart(numVertices + 1, 0);
    int offset = 0;
    for (size_t f = 0; f < numFaces; ++f)
    {
        if (f % 1000 == 0)
        {
            Canceller::check(canceller);
        }
        table.faceOffsets[f] = offset;
        const int n = sizes[f];
        for (int k = 0; k < n; ++k)
        {
            const int p = offset + k;
            table.faceOf[p] = static_cast<int>(f);
            nextId[p] = ids[offset + (k + 1) % n];
            // Counts only at this stage. Both faces on an edge land in the same bucket whichever
            // way they run along it.
            ++bucketStart[std::min(ids[p], nextId[p])];
        }
        offset += n;
    }
    size_t running = 0;
    // Turns the counts into start positions. A lone triangle 0, 1, 2 has lower ids 0, 1, 0, so the
    // counts 2, 1, 0, 0 become the starts 0, 2, 3, 3.
    for (size_t v = 0; v <= numVertices; ++v)
    {
        const size_t count = bucketStart[v];
        bucketStart[v] = running;
        running += count;
    }
    std::vector<int> byLowerId(numFaceVertices);
    {
        // The fill positions advance as edges are placed, so they are a copy; bucketStart must
        // stay intact to bound the buckets below.
        std::vector<size_t> fill(bucketStart);
        for (size_t p = 0; p < numFaceVertices; ++p)
        {
            byLowerId[fill[std::min(ids[p], nextId[p])]++] = static_cast<int>(p);
        }
    }

    table.neighbourAcross.assign(numFaceVertices, -1);
    auto higherId = [&](int p) { return std::max(ids[p], nextId[p]); };
    for (size_t v = 0; v < numVertices; ++v)
    {
        int* begin = byLowerId.data() + bucketStart[v];
        int* end = byLowerId.data() + bucketStart[v + 1];
        // Ties keep the order of use, which is the order of the face-vertices.
        std::sort(begin, end,
                  [&](int a, int b)
                  {
                      const int ha = higherId(a), hb = higherId(b);
                      return ha < hb || (ha == hb && a < b);
                  });
        for (int* group = begin; group != end;)
        {
            int* groupEnd = group + 1;
            while (groupEnd != end && higherId(*groupEnd) == higherId(*group))
            {
                ++groupEnd;
            }
            // Only the first three listings matter: two name the faces, a third is non-manifold.
            int uses[4];
            // An edge from a vertex to itself adds two listings at once, possibly when two are
            // already held, which is why uses has four slots although counting stops at three.
            int numUses = 0;
            for (int* use = group; use != groupEnd && numUses < 3; ++use)
            {
                uses[numUses++] = table.faceOf[*use];
                if (ids[*use] == nextId[*use])
                {
                    uses[numUses++] = table.faceOf[*use];
                }
            }
            if (numUses >= 3)
            {
                table.nonManifold = true;
            }
            else if (numUses == 2)
            {
                for (int* use = group; use != groupEnd; ++use)
                {
                    const int face = table.faceOf[*use];
                    // Each of the two faces gets the other one. If one face holds both listings it
                    // becomes its own neighbour, which is harmless to the walk because that face
                    // is already numbered when its edges are tried.
                    table.neighbourAcross[*use] = uses[0] != face ? uses[0] : uses[1];
                }
            }
            group = groupEnd;
        }
    }
    return table;
}

/// The new order, as tables from new elements to old ones.
struct Walk
{
    // -1 marks a vertex the walk has not reached, which also lets the caller detect disconnected
    // parts. The other -1 tables work the same way.
    std::vector<int> oldToNewVertex;
    std::vector<int> newToOldVertex;
    std::vector<int> oldToNewFace;
    std::vector<int> newToOldFace;
    // For each new face-vertex, its index in the old face-vertex arrays; this is what carries
    // FaceVarying values across.
    std::vector<int> newToOldFaceVertex;
    std::vector<int> newSizes;
    std::vector<int> newIds;
};

/// The depth-first walk over the faces, with an explicit stack so that long strips cannot exhaust
/// the call stack. A face is numbered when it is first reached; its frame then tries its walk edges
/// in order, descending into each unvisited neighbour before trying the next edge, which is the
/// order of a recursive walk that tests for a visit as it takes each edge.
class Walker
{
public:
    // The inputs are held by reference, so they must outlive the walker.
    Walker(const std::vector<int>& sizes, const std::vector<int>& ids, const EdgeTable& edges,
           size_t numVertices, const Canceller* canceller)
        : m_sizes(sizes), m_ids(ids), m_edges(edges), m_canceller(canceller)
    {
        m_walk.oldToNewVertex.assign(numVertices, -1);
        m_walk.newToOldVertex.assign(numVertices, -1);
        m_walk.oldToNewFace.assign(sizes.size(), -1);
        m_walk.newToOldFace.reserve(sizes.size());
        m_walk.newSizes.reserve(sizes.size());
        m_walk.newIds.reserve(ids.size());
        m_walk.newToOldFaceVertex.reserve(ids.size());
    }

    // Good for one call: the tables are moved out at the end, and the vertex counter is not reset.
    // The caller must pass a start face that contains `first`.
    Walk run(int startFace, int first, int second)
    {
        enter(startFace, first, second);
        while (!m_stack.empty())
        {
            Frame& frame = m_stack.back();
            if (frame.nextEdge == frame.n)
            {
                m_stack.pop_back();
                continue;
            }
            // The edge counter advances before any descent, so the frame resumes at its next edge
            // when it is on top again.
            const int i = frame.nextEdge++;
            const int n = frame.n;
            const int offset = m_edges.faceOffsets[frame.face];
            // Finds the stored position where the i-th walk edge begins. Walking a quad backwards
            // from d = 1 visits corners 1, 0, 3, 2, and its edges are stored at positions 0, 3, 2,
            // 1, hence the d - 1 - i.
            const int position = frame.dir > 0 ? (frame.d + i) % n : wrap(frame.d - 1 - i, n);
            const int a = m_ids[offset + position];
            const int b = m_ids[offset + (position + 1) % n];
            const int neighbour = m_edges.neighbourAcross[offset + position];
            // This also skips the edge the face was entered by, whose far side is already
            // numbered.
            if (neighbour < 0 || m_walk.oldToNewFace[neighbour] != -1)
            {
                continue;
            }
            // A copy is taken because enter() pushes onto the stack, which may reallocate it and
            // leave `frame` dangling. Nothing may read `frame` after that call.
            const int dir = frame.dir;
            const int* neighbourIds = m_ids.data() + m_edges.faceOffsets[neighbour];
            // Picks the order of the shared edge's ends that makes the neighbour run in the same
            // direction as this face. For faces of three or more distinct vertices the whole walk
            // therefore keeps the stored windings or reverses all of them, as the start face
            // decides.
            if (faceDirection(neighbourIds, m_sizes[neighbour], a, b) == dir)
            {
                enter(neighbour, a, b);
            }
            else
            {
                enter(neighbour, b, a);
            }
        }
        return std::move(m_walk);
    }

private:
    struct Frame
    {
        int face;
        int n;
        // The position within the face of the corner the walk started from.
        int d;
        // +1 to follow the stored corner order, -1 to go against it.
        int dir;
        int nextEdge;
    };

    // Numbers a face and its new vertices, emits its corners in walk order and pushes its frame.
    // For stored ids 5, 2, 8 entered with first = 2 and second = 5, d is 1 and dir is -1, so the
    // corners are taken at positions 1, 0, 2 and the vertices are met as 2, 5, 8.
    void enter(int face, int first, int second)
    {
        Canceller::check(m_canceller);
        const int n = m_sizes[face];
        const int offset = m_edges.faceOffsets[face];
        const int* faceIds = m_ids.data() + offset;
        int d = 0;
        while (d < n && faceIds[d] != first)
        {
            ++d;
        }
        const int dir = faceDirection(faceIds, n, first, second);

        for (int i = 0; i < n; ++i)
        {
            const int v = faceIds[wrap(d + i * dir, n)];
            // A vertex keeps the number from the first face that reached it, so numbers are handed
            // out once and without gaps.
            if (m_walk.oldToNewVertex[v] == -1)
            {
                m_walk.oldToNewVertex[v] = m_nextVertex;
                m_walk.newToOldVertex[m_nextVertex] = v;
                ++m_nextVertex;
            }
        }
        m_walk.oldToNewFace[face] = static_cast<int>(m_walk.newToOldFace.size());
        m_walk.newToOldFace.push_back(face);
        m_walk.newSizes.push_back(n);
        for (int i = 0; i < n; ++i)
        {
            const int position = wrap(d + i * dir, n);
            // Needs the loop above to have finished, as it reads the new number of each corner.
            m_walk.newIds.push_back(m_walk.oldToNewVertex[faceIds[position]]);
            m_walk.newToOldFaceVertex.push_back(offset + position);
        }
        m_stack.push_back(Frame{face, n, d, dir, 0});
    }

    const std::vector<int>& m_sizes;
    const std::vector<int>& m_ids;
    const EdgeTable& m_edges;
    const Canceller* m_canceller;
    Walk m_walk;
    std::vector<Frame> m_stack;
    int m_nextVertex = 0;
};

/// The reordered copy of vector data: element k of the result is element table[k] of the input.
struct ReorderFn
{
    const std::vector<int>& table;

    // Chosen for vector types, where it is a better match than the conversion to the base class
    // below; other types fall through to the null result.
    template <typename T, std::enable_if_t<TypeTraits::IsVectorTypedData<T>::value, int> = 0>
    DataPtr operator()(const T* data) const
    {
        boost::intrusive_ptr<T> result = ZedraScene::Detail::newDataLike(data);
        const auto& in = data->readable();
        auto& out = result->writable();
        out.resize(table.size());
        for (size_t k = 0; k < table.size(); ++k)
        {
            out[k] = in[table[k]];
        }
        return result;
    }

    DataPtr operator()(const Data*) const { return nullptr; }
};

/// Whether data is one of the vector types; data of a type the dispatch does not know throws.
struct IsVectorData
{
    template <typename T, std::enable_if_t<TypeTraits::IsVectorTypedData<T>::value, int> = 0>
    bool operator()(const T*) const
    {
        return true;
    }
    bool operator()(const Data*) const { return false; }
};

/// The ids mapped through the old-to-new vertex table, polling the canceller every 1000 or so.
IntVectorDataPtr reorderIds(const std::vector<int>& ids, const std::vector<int>& oldToNew, const char* what,
                            const Canceller* canceller)
{
    IntVectorDataPtr result = new IntVectorData();
    std::vector<int>& out = result->writable();
    out.reserve(ids.size());
    // Starting at 1 puts the first poll at the 1000th id; after the reset to 0 the polls are 1001
    // ids apart. No poll follows the last id.
    int step = 1;
    for (size_t i = 0; i < ids.size(); ++i)
    {
        const int id = ids[i];
        if (id < 0 || static_cast<size_t>(id) >= oldToNew.size())
        {
            throw InvalidArgumentException(
                boost::str(boost::format("%1% : %2% id %3% is outside the range of %4% vertices.") %
                           g_function % what % id % oldToNew.size()));
        }
        out.push_back(oldToNew[id]);
        if (i + 1 < ids.size())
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
        }
    }
    return result;
}

[[noreturn]] void throwError(const boost::format& message)
{
    throw InvalidArgumentException(boost::str(message));
}

} // namespace

// Makes id0 vertex 0 and, when id1 is next to id0 in the start face, id1 vertex 1; their order
// sets the direction of the walk. id2 only helps to single out the start face.
void MeshAlgo::reorderVertices(MeshPrimitive* mesh, int id0, int id1, int id2, const Canceller* canceller)
{
    if (!mesh)
    {
        throw InvalidArgumentException("MeshAlgo::reorderVertices : Mesh is null.");
    }
    const std::vector<int>& sizes = mesh->verticesPerFace()->readable();
    const std::vector<int>& ids = mesh->vertexIds()->readable();
    const size_t numFaces = sizes.size();
    const size_t numVertices = mesh->variableSize(PrimitiveVariable::Vertex);

    if (numFaces == 0 || numVertices <= 2)
    {
        throw InvalidArgumentException("MeshAlgo::reorderVertices : Cannot reorder empty mesh.");
    }
    // Has to come before the edge table and the `used` flags, which index by vertex id without
    // bounds checks.
    Detail::checkTopology(mesh, numVertices, g_function);

    const EdgeTable edges = buildEdgeTable(sizes, ids, numVertices, canceller);
    if (edges.nonManifold)
    {
        throw InvalidArgumentException("MeshAlgo::reorderVertices : Cannot reorder non-manifold mesh.");
    }

    std::vector<bool> used(numVertices, false);
    for (int id : ids)
    {
        used[id] = true;
    }
    for (int id : {id0, id1, id2})
    {
        // An id within range that no face refers to is refused too, since no face could start from
        // it.
        if (id < 0 || static_cast<size_t>(id) >= numVertices || !used[id])
        {
            throwError(boost::format("MeshAlgo::reorderVertices : Cannot find vertex %d") % id);
        }
    }

    int startFace = -1;
    int facesHoldingAll = 0;
    for (size_t f = 0; f < numFaces; ++f)
    {
        const int* begin = ids.data() + edges.faceOffsets[f];
        const int* end = begin + sizes[f];
        if (std::find(begin, end, id0) != end && std::find(begin, end, id1) != end &&
            std::find(begin, end, id2) != end)
        {
            startFace = static_cast<int>(f);
            ++facesHoldingAll;
        }
    }
    // Repeated ids can match more than one face: a, b, b on an interior edge finds the faces on
    // both sides and is refused.
    if (facesHoldingAll != 1)
    {
        throwError(boost::format("MeshAlgo::reorderVertices : Vertices %d, %d, and %d do not uniquely define "
                                 "a single polygon") %
                   id0 % id1 % id2);
    }

    Walk walk = Walker(sizes, ids, edges, numVertices, canceller).run(startFace, id0, id1);

    for (size_t j = 0; j < numVertices; ++j)
    {
        if (j % 10000 == 0)
        {
            Canceller::check(canceller);
        }
        // Catches vertices that no face uses as well as those in a part the walk could not reach.
        if (walk.oldToNewVertex[j] == -1 || walk.newToOldVertex[j] == -1)
        {
            throw InvalidArgumentException("MeshAlgo::reorderVertices : Found unvisited vertices during mesh "
                                           "traversal - ensure mesh is fully connected.");
        }
    }
    for (size_t f = 0; f < numFaces; ++f)
    {
        if (f % 10000 == 0)
        {
            Canceller::check(canceller);
        }
        // Needed besides the vertex test: a face can have all its corners numbered through other
        // faces and yet share no edge with them.
        if (walk.oldToNewFace[f] == -1)
        {
            throw InvalidArgumentException("MeshAlgo::reorderVertices : Found unvisited faces during mesh "
                                           "traversal - ensure mesh is fully connected.");
        }
    }

    // Everything is checked and built before the mesh changes, so that a refusal or a
    // cancellation leaves it whole.
    auto tableFor = [&](PrimitiveVariable::Interpolation interpolation) -> const std::vector<int>*
    {
        // The returned addresses serve as map keys below, so `walk` must stay in place until the
        // variables have been reordered.
        switch (interpolation)
        {
        case PrimitiveVariable::Uniform:
            return &walk.newToOldFace;
        case PrimitiveVariable::Vertex:
        case PrimitiveVariable::Varying:
            return &walk.newToOldVertex;
        case PrimitiveVariable::FaceVarying:
            return &walk.newToOldFaceVertex;
        default:
            return nullptr;
        }
    };
    for (const auto& [name, variable] : mesh->variables)
    {
        if (!tableFor(variable.interpolation))
        {
            continue;
        }
        if (!variable.data)
        {
            throwError(boost::format("MeshAlgo::reorderVertices : Primitive variable \"%s\" has no data.") %
                       name);
        }
        // The type is tested here because ReorderFn returns null for anything but a vector.
        if (!dispatch(variable.data.get(), IsVectorData()))
        {
            throwError(boost::format("MeshAlgo::reorderVertices : \"%s\" has unsupported data type \"%s\".") %
                       name % variable.data->typeName());
        }
        if (!mesh->isPrimitiveVariableValid(variable))
        {
            throwError(boost::format("MeshAlgo::reorderVertices : Primitive variable \"%s\" is not valid.") %
                       name);
        }
    }

    // Keyed by the source object and the table, so that objects shared by several variables are
    // reordered once and stay shared.
    std::map<std::pair<const Data*, const std::vector<int>*>, DataPtr> reordered;
    std::map<std::string, PrimitiveVariable> replacements;
    size_t count = 0;
    for (const auto& [name, variable] : mesh->variables)
    {
        if (count++ % 1000 == 0)
        {
            Canceller::check(canceller);
        }
        const std::vector<int>* table = tableFor(variable.interpolation);
        if (!table)
        {
            continue;
        }
        // Starting from a copy keeps the part that is not reordered: an indexed variable gets new
        // indices and goes on sharing its old data.
        PrimitiveVariable replacement = variable;
        const Data* source =
            variable.indices ? static_cast<const Data*>(variable.indices.get()) : variable.data.get();
        // A missing key is inserted as a null pointer, which marks the pair as not yet reordered.
        // One object used as both Vertex and FaceVarying gets two results, since the tables
        // differ.
        DataPtr& result = reordered[{source, table}];
        if (!result)
        {
            result = dispatch(source, ReorderFn{*table});
        }
        if (variable.indices)
        {
            replacement.indices = boost::static_pointer_cast<IntVectorData>(result);
        }
        else
        {
            replacement.data = result;
        }
        replacements.emplace(name, std::move(replacement));
    }

    const bool hasCorners = !mesh->cornerIds()->readable().empty();
    const bool hasCreases = !mesh->creaseIds()->readable().empty();
    IntVectorDataPtr newCornerIds =
        hasCorners ? reorderIds(mesh->cornerIds()->readable(), walk.oldToNewVertex, "Corner", canceller)
                   : nullptr;
    IntVectorDataPtr newCreaseIds =
        hasCreases ? reorderIds(mesh->creaseIds()->readable(), walk.oldToNewVertex, "Crease", canceller)
                   : nullptr;
    // The last point at which a cancellation is honoured; polling after this could leave the mesh
    // half changed.
    Canceller::check(canceller);

    IntVectorDataPtr newSizes = new IntVectorData(std::move(walk.newSizes));
    IntVectorDataPtr newIds = new IntVectorData(std::move(walk.newIds));
    // `sizes` and `ids` refer to the arrays replaced here, so nothing below may read them.
    mesh->setTopologyUnchecked(newSizes, newIds, numVertices, mesh->interpolation());
    if (hasCorners)
    {
        // Only the ids are renumbered. Their sequence is unchanged, so the sharpnesses, and the
        // crease lengths below, still line up.
        mesh->setCorners(newCornerIds.get(), mesh->cornerSharpnesses());
    }
    if (hasCreases)
    {
        mesh->setCreases(mesh->creaseLengths(), newCreaseIds.get(), mesh->creaseSharpnesses());
    }
    for (auto& [name, replacement] : replacements)
    {
        mesh->variables[name] = std::move(replacement);
    }
}
