/*
 * Lists, for each vertex, the distinct vertices it shares a face edge with, packed into one flat
 * array plus one array of offsets. Two passes run over the faces in the same order: the first
 * counts the entries of each vertex, the second writes them. Each bucket is then sorted, stripped
 * of repeats and copied to the output. The topology check has to come first, because both passes
 * use the vertex ids directly as array indexes.
 */
#include "ZedraScene/MeshAlgo.h"

#include "Detail/MeshTopologyChecks.h"

#include "Zedra/Exception.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

/// Most buckets hold a handful of ids, where an insertion sort beats the general one.
void sortSmall(int* begin, int* end)
{
    if (end - begin > 16)
    {
        std::sort(begin, end);
        return;
    }
    // Starts at the second element, since one value is already sorted. An empty range adds 0, so
    // the loop ends at once and no pointer passes the end.
    for (int* i = begin + (begin != end); i < end; ++i)
    {
        const int value = *i;
        int* j = i;
        for (; j != begin && *(j - 1) > value; --j)
        {
            *j = *(j - 1);
        }
        *j = value;
    }
}

} // namespace

std::pair<IntVectorDataPtr, IntVectorDataPtr> MeshAlgo::connectedVertices(const MeshPrimitive* mesh,
                                                                          const Canceller* canceller)
{
    static const char* const function = "MeshAlgo::connectedVertices";
    if (!mesh)
    {
        throw InvalidArgumentException("MeshAlgo::connectedVertices : Mesh is null.");
    }
    const V3fVectorData* p = mesh->variableData<V3fVectorData>("P", PrimitiveVariable::Vertex);
    if (!p)
    {
        throw InvalidArgumentException(
            "MeshAlgo::connectedVertices : Mesh has no Vertex \"P\" of type V3fVectorData.");
    }
    const size_t numVertices = p->readable().size();
    Detail::checkTopology(mesh, numVertices, function);

    const std::vector<int>& sizes = mesh->verticesPerFace()->readable();
    const std::vector<int>& ids = mesh->vertexIds()->readable();

    // Every edge is recorded from both ends, bucketed by vertex with a counting sort; sorting and
    // de-duplicating each bucket then gives the ascending neighbour sets without a tree per vertex.
    std::vector<size_t> bucketStart(numVertices + 1, 0);
    size_t offset = 0;
    for (int size : sizes)
    {
        Canceller::check(canceller);
        for (int i = 0; i < size; ++i)
        {
            // Each edge adds one to both of its ends, so a triangle 0, 1, 2 adds two to each
            // corner.
            ++bucketStart[ids[offset + i]];
            ++bucketStart[ids[offset + (i + 1 < size ? i + 1 : 0)]];
        }
        offset += size;
    }
    // Turns counts into start positions: counts 2, 4, 2 become 0, 2, 6, and the extra last element
    // becomes 8.
    size_t running = 0;
    for (size_t v = 0; v < numVertices; ++v)
    {
        const size_t count = bucketStart[v];
        bucketStart[v] = running;
        running += count;
    }
    bucketStart[numVertices] = running;

    std::vector<int> entries(running);
    // Separate write cursors, because the starts are needed unchanged to find the buckets again.
    std::vector<size_t> fill(bucketStart.begin(), bucketStart.end() - 1);
    offset = 0;
    for (int size : sizes)
    {
        for (int i = 0; i < size; ++i)
        {
            const int a = ids[offset + i];
            const int b = ids[offset + (i + 1 < size ? i + 1 : 0)];
            entries[fill[a]++] = b;
            entries[fill[b]++] = a;
        }
        offset += size;
    }

    // Each bucket is compacted in place; `uniqueEnd` records where its unique run stops.
    std::vector<size_t> uniqueEnd(numVertices);
    size_t total = 0;
    for (size_t v = 0; v < numVertices; ++v)
    {
        if (v % 1000 == 0)
        {
            Canceller::check(canceller);
        }
        int* begin = entries.data() + bucketStart[v];
        int* end = entries.data() + bucketStart[v + 1];
        sortSmall(begin, end);
        // An edge shared by two faces was entered once for each. What lies between the new end and
        // the next bucket is leftover and must not be read.
        end = std::unique(begin, end);
        uniqueEnd[v] = static_cast<size_t>(end - entries.data());
        total += static_cast<size_t>(end - begin);
    }

    // Tested before anything is narrowed to int below.
    if (total > static_cast<size_t>(std::numeric_limits<int>::max()))
    {
        throw InvalidArgumentException(
            "MeshAlgo::connectedVertices : Too many neighbours for 32-bit offsets.");
    }

    IntVectorDataPtr neighbours = new IntVectorData();
    IntVectorDataPtr offsets = new IntVectorData();
    std::vector<int>& neighbourValues = neighbours->writable();
    std::vector<int>& offsetValues = offsets->writable();
    neighbourValues.resize(total);
    offsetValues.resize(numVertices);
    size_t out = 0;
    for (size_t v = 0; v < numVertices; ++v)
    {
        if (v % 1000 == 0)
        {
            Canceller::check(canceller);
        }
        out = std::copy(entries.begin() + bucketStart[v], entries.begin() + uniqueEnd[v],
                        neighbourValues.begin() + out) -
              neighbourValues.begin();
        // The offset is where the list ends: vertex v owns the values from offsets[v - 1], or 0
        // for the first, up to offsets[v]. List lengths 2, 0, 3 give 2, 2, 5.
        offsetValues[v] = static_cast<int>(out);
    }
    return {neighbours, offsets};
}
