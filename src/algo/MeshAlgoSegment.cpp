#include "ZedraScene/MeshAlgo.h"

#include "ZedraScene/PrimitiveAlgoUtils.h"

#include "Detail/MeshCornersAndCreases.h"
#include "Detail/PrimitiveAlgoUtils.h"
#include "Detail/SegmentEntry.h"
#include "Detail/Segmentation.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/DataDispatch.h"
#include "Zedra/Exception.h"

#include <boost/format.hpp>

using namespace ZedraScene;

namespace
{

/// A segment of a mesh is what `MeshAlgo::deleteFaces` leaves of it: the kept faces in their
/// order, the vertices they use in ascending order, renumbered, and the corners and creases of
/// those vertices; Uniform values per face, Vertex and Varying values per kept vertex,
/// FaceVarying values per face-vertex.
class MeshSegmentRules
{
public:
    static constexpr bool listsElements = true;
    using Primitive = MeshPrimitive;

    MeshSegmentRules(const MeshPrimitive* mesh, const Zedra::Canceller* canceller)
        : m_mesh(mesh), m_counts(mesh->verticesPerFace()->readable()), m_ids(mesh->vertexIds()->readable()),
          m_numVertices(mesh->variableSize(PrimitiveVariable::Vertex)), m_canceller(canceller)
    {
    }

    size_t numElements() const { return m_counts.size(); }

    static Detail::SegmentTreatment treatment(PrimitiveVariable::Interpolation interpolation)
    {
        switch (interpolation)
        {
        case PrimitiveVariable::Constant:
            return Detail::SegmentTreatment::CheckAndKeep;
        case PrimitiveVariable::Uniform:
        case PrimitiveVariable::Vertex:
        case PrimitiveVariable::Varying:
        case PrimitiveVariable::FaceVarying:
            return Detail::SegmentTreatment::Gather;
        default:
            return Detail::SegmentTreatment::CheckAndDrop;
        }
    }

    [[noreturn]] static void invalidVariable(const std::string& name)
    {
        throw Zedra::InvalidArgumentException(boost::str(
            boost::format("MeshAlgo::deleteFaces cannot process invalid primitive variable \"%s\"") % name));
    }

    /// The refusals of `MeshAlgo::deleteFaces` before its variables, in its order.
    void checkTopology()
    {
        for (int id : m_ids)
        {
            // Only a topology stored unchecked can hold such ids.
            if (id < 0 || size_t(id) >= m_numVertices)
            {
                throw Zedra::InvalidArgumentException(boost::str(
                    boost::format("MeshAlgo::deleteFaces : Vertex id %1% is outside the %2% vertices.") % id %
                    m_numVertices));
            }
        }
        std::uint64_t total = 0;
        size_t offset = 0;
        for (int n : m_counts)
        {
            if (n > 0 && offset + size_t(n) > m_ids.size())
            {
                throw Zedra::Exception("DeleteFlaggedVertexFunctor : Vertex counts run past the vertices.");
            }
            offset += size_t(std::int64_t(n));
            total += n > 0 ? std::uint64_t(n) : 0;
        }
        if (total > m_ids.size())
        {
            throw Zedra::Exception(boost::str(
                boost::format("DeleteFlaggedFaceVaryingFunctor : %1% values given for %2% face-vertices.") %
                m_ids.size() % total));
        }
        // The run of each face's face-vertices, for the gathers.
        m_faceOffsets.resize(m_counts.size() + 1);
        size_t next = 0;
        for (size_t f = 0; f < m_counts.size(); ++f)
        {
            m_faceOffsets[f] = next;
            next += m_counts[f] > 0 ? size_t(m_counts[f]) : 0;
        }
        m_faceOffsets[m_counts.size()] = next;
    }

    /// Uniform values one per face, FaceVarying values in a run per face; the vertices that the
    /// faces of a segment share are found segment by segment.
    Detail::BlockLayout blockLayout(PrimitiveVariable::Interpolation interpolation) const
    {
        switch (interpolation)
        {
        case PrimitiveVariable::Uniform:
            return Detail::BlockLayout{true, nullptr};
        case PrimitiveVariable::FaceVarying:
            return Detail::BlockLayout{true, &m_faceOffsets};
        default:
            return Detail::BlockLayout{};
        }
    }

    void prepare(PrimitiveVariable::Interpolation) const {}

    Detail::SegmentPart<MeshPrimitive> makePart(const size_t* faces, size_t count,
                                                Detail::StampedTable& newVertex) const
    {
        Detail::SegmentPart<MeshPrimitive> part;
        Detail::ValueSelection faceVertices;

        // The vertices the faces use, once each, then in ascending order.
        Zedra::IntVectorDataPtr counts = new Zedra::IntVectorData;
        std::vector<int>& keptCounts = counts->writable();
        keptCounts.resize(count);
        std::vector<size_t> vertices;
        newVertex.reset(m_numVertices);
        size_t lowest = m_numVertices, highest = 0;
        for (size_t i = 0; i < count; ++i)
        {
            const size_t f = faces[i];
            const int n = m_counts[f];
            keptCounts[i] = n;
            if (n <= 0)
            {
                continue;
            }
            faceVertices.addRun(m_faceOffsets[f], m_faceOffsets[f] + size_t(n));
            for (size_t c = m_faceOffsets[f]; c < m_faceOffsets[f] + size_t(n); ++c)
            {
                const size_t v = size_t(m_ids[c]);
                if (!newVertex.contains(v))
                {
                    newVertex.set(v, 0);
                    vertices.push_back(v);
                    lowest = std::min(lowest, v);
                    highest = std::max(highest, v);
                }
            }
        }
        if (!vertices.empty() && highest - lowest < 16 * vertices.size())
        {
            // Dense enough that a sweep of the range beats a sort.
            size_t k = 0;
            for (size_t v = lowest; v <= highest; ++v)
            {
                if (newVertex.contains(v))
                {
                    vertices[k++] = v;
                }
            }
        }
        else
        {
            std::sort(vertices.begin(), vertices.end());
        }
        for (size_t i = 0; i < vertices.size(); ++i)
        {
            newVertex.set(vertices[i], int(i));
        }

        Zedra::IntVectorDataPtr ids = new Zedra::IntVectorData;
        std::vector<int>& newIds = ids->writable();
        newIds.resize(faceVertices.total());
        faceVertices.forBlocks(0, faceVertices.numBlocks(),
                               [&](size_t place, size_t position, size_t n)
                               {
                                   for (size_t j = 0; j < n; ++j)
                                   {
                                       newIds[place + j] = newVertex.get(size_t(m_ids[position + j]));
                                   }
                               });

        part.primitive = new MeshPrimitive(counts, ids, m_mesh->interpolation());
        const auto survivor = [&newVertex](int id)
        { return newVertex.contains(size_t(id)) ? newVertex.get(size_t(id)) : -1; };
        Detail::keepCorners(part.primitive.get(), m_mesh, survivor, m_canceller);
        Detail::keepCreases(part.primitive.get(), m_mesh, survivor, m_canceller);

        // Runs where the vertices follow on, single places where they are scattered.
        Detail::ValueSelection runs;
        for (size_t v : vertices)
        {
            runs.addRun(v, v + 1);
        }
        if (2 * runs.numBlocks() <= vertices.size())
        {
            part.selections[PrimitiveVariable::Vertex] = runs;
        }
        else
        {
            part.selections[PrimitiveVariable::Vertex].setPositions(
                std::make_shared<const std::vector<size_t>>(std::move(vertices)));
        }
        part.selections[PrimitiveVariable::Varying] = part.selections[PrimitiveVariable::Vertex];
        return part;
    }

    void finish(Detail::SegmentPart<MeshPrimitive>&, size_t) const {}

private:
    const MeshPrimitive* m_mesh;
    const std::vector<int>& m_counts;
    const std::vector<int>& m_ids;
    size_t m_numVertices;
    const Zedra::Canceller* m_canceller;
    /// The first face-vertex of each face.
    std::vector<size_t> m_faceOffsets;
};

} // namespace

std::vector<MeshPrimitivePtr> MeshAlgo::segment(const MeshPrimitive* mesh,
                                                const PrimitiveVariable& primitiveVariable,
                                                const Zedra::Data* keys, const Zedra::Canceller* canceller)
{
    // The keys of data that cannot give them are left to the later checks, in their order.
    return Detail::segmentByVariable(
        mesh, primitiveVariable, keys, canceller, true,
        "ZedraScene::MeshAlgo::segment : Primitive variable not found on Mesh Primitive ",
        "ZedraScene::MeshAlgo::segment", [&] { return MeshSegmentRules(mesh, canceller); },
        [&](const std::string&)
        {
            if (!primitiveVariable.data)
            {
                PrimitiveVariableAlgos::throwUnexpectedData(nullptr);
            }
        });
}
