/*
 * Builds a new mesh from the faces that the flags leave in place. The public function picks the
 * flag type, a length check follows, and the template then does the work with three functors, for
 * values per face, per face corner and per vertex. The topology is reduced first, because the
 * vertex remapping it uses also renumbers the corners and creases. The primitive variables follow
 * in parallel, with copies of the same functors, so that they stay in step with the new topology.
 */
#include "ZedraScene/MeshAlgo.h"

#include "ZedraScene/PrimitiveAlgoUtils.h"

#include "Detail/FlagDispatch.h"
#include "Detail/MeshCornersAndCreases.h"
#include "Detail/PrimitiveAlgoUtils.h"

#include "Zedra/DataDispatch.h"
#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <exception>
#include <optional>

using namespace ZedraScene;
using namespace ZedraScene::PrimitiveVariableAlgos;

namespace
{

// Used for a wrong interpolation, type or length alike, so the caller sees one message for each of
// them.
const char* const g_badFlags =
    "MeshAlgo::deleteFaces requires an Uniform [Int|Bool|Float]VectorData primitiveVariable ";

// Expects one flag per face, which deleteFacesWith has checked. The source mesh is only read.
template <typename F>
MeshPrimitivePtr deleteFaces(const MeshPrimitive* mesh, const PrimitiveVariable::IndexedView<F>& flags,
                             bool invert, const Zedra::Canceller* canceller)
{
    const size_t numVertices = mesh->variableSize(PrimitiveVariable::Vertex);
    Zedra::ConstIntVectorDataPtr verticesPerFace = mesh->verticesPerFace();
    Zedra::ConstIntVectorDataPtr vertexIds = mesh->vertexIds();
    // Runs before the functors are built, because the ids later serve as indexes into the
    // remapping.
    for (int id : vertexIds->readable())
    {
        // Only a topology stored unchecked can hold such ids.
        if (id < 0 || size_t(id) >= numVertices)
        {
            throw Zedra::InvalidArgumentException(boost::str(
                boost::format("MeshAlgo::deleteFaces : Vertex id %1% is outside the %2% vertices.") % id %
                numVertices));
        }
    }

    // Used directly for the topology, which has no indices, and then as the originals that each
    // variable copies.
    DeleteFlaggedUniformFunctor<F> uniform(flags, invert);
    DeleteFlaggedFaceVaryingFunctor<F> faceVarying(verticesPerFace, flags, invert);
    DeleteFlaggedVertexFunctor<F> vertex(numVertices, vertexIds, verticesPerFace, flags, invert);

    // A face size is one value per face and a vertex id one value per corner, so the topology
    // arrays can go through the same functors as ordinary variables.
    const IndexedData newCounts =
        Zedra::dispatch(static_cast<const Zedra::Data*>(verticesPerFace.get()), uniform);
    const IndexedData newIds = Zedra::dispatch(static_cast<const Zedra::Data*>(vertexIds.get()), faceVarying);
    Zedra::IntVectorDataPtr ids = Zedra::runTimeCast<Zedra::IntVectorData>(newIds.data);
    const Zedra::IntVectorDataPtr remappingData = vertex.remapping();
    const std::vector<int>& remapping = remappingData->readable();
    std::vector<int>& idValues = ids->writable();
    for (size_t i = 0; i < idValues.size(); ++i)
    {
        if (i % 1000 == 0)
        {
            Zedra::Canceller::check(canceller);
        }
        // The kept corners still carry old vertex numbers until this step. Where remapping[3] is
        // 2, a corner that held 3 now holds 2.
        idValues[i] = remapping[size_t(idValues[i])];
    }

    MeshPrimitivePtr result = new MeshPrimitive(Zedra::runTimeCast<Zedra::IntVectorData>(newCounts.data), ids,
                                                mesh->interpolation());
    // Corners and creases refer to vertices too, so they must go through the same mapping as the
    // ids.
    const auto newVertex = [&remapping](int id) { return remapping[size_t(id)]; };
    Detail::keepCorners(result.get(), mesh, newVertex, canceller);
    Detail::keepCreases(result.get(), mesh, newVertex, canceller);

    // The variables are independent, so they are reduced in parallel, each with functors of its
    // own. Failures are kept per variable and the first in name order is thrown, as a loop over
    // the names would.
    std::vector<const std::pair<const std::string, PrimitiveVariable>*> entries;
    for (const auto& entry : mesh->variables)
    {
        entries.push_back(&entry);
    }
    // One slot per variable, so that tasks never write to the same element. A slot left empty
    // means the variable is not carried over.
    std::vector<std::optional<PrimitiveVariable>> reduced(entries.size());
    std::vector<std::exception_ptr> failures(entries.size());
    const auto reduce = [&](size_t i)
    {
        Zedra::Canceller::check(canceller);
        const auto& [name, variable] = *entries[i];
        if (!mesh->isPrimitiveVariableValid(variable))
        {
            throw Zedra::InvalidArgumentException(boost::str(
                boost::format("MeshAlgo::deleteFaces cannot process invalid primitive variable \"%s\"") %
                name));
        }
        const Zedra::Data* data = variable.data.get();
        const std::vector<int>* indices = variable.indices ? &variable.indices->readable() : nullptr;
        IndexedData kept;
        switch (variable.interpolation)
        {
        case PrimitiveVariable::Constant:
            // A constant value does not depend on the faces, so it is taken over as it is.
            reduced[i] = variable;
            return;
        case PrimitiveVariable::Uniform:
        {
            DeleteFlaggedUniformFunctor<F> functor(uniform);
            functor.setIndices(indices);
            kept = Zedra::dispatch(data, functor);
            break;
        }
        case PrimitiveVariable::Vertex:
        // On a mesh both kinds hold one value per vertex, so they share the vertex functor.
        case PrimitiveVariable::Varying:
        {
            DeleteFlaggedVertexFunctor<F> functor(vertex);
            functor.setIndices(indices);
            kept = Zedra::dispatch(data, functor);
            break;
        }
        case PrimitiveVariable::FaceVarying:
        {
            DeleteFlaggedFaceVaryingFunctor<F> functor(faceVarying);
            functor.setIndices(indices);
            kept = Zedra::dispatch(data, functor);
            break;
        }
        default:
            // Leaves the slot empty, and the variable is missing from the result.
            return;
        }
        reduced[i] = PrimitiveVariable(variable.interpolation, kept.data, kept.indices);
    };
    const auto reduceRange = [&](const tbb::blocked_range<size_t>& range)
    {
        for (size_t i = range.begin(); i != range.end(); ++i)
        {
            // An exception that left the loop body would cancel the remaining iterations, and
            // which failure surfaced would then depend on timing. A cancellation raised in reduce
            // is kept in the same way.
            try
            {
                reduce(i);
            }
            catch (...)
            {
                failures[i] = std::current_exception(); // thrown below, in name order
            }
        }
    };
    // A context of its own, so that the cancellation of an enclosing task group (a segmentation
    // that failed elsewhere) cannot stop the loop half way and leave variables out unnoticed.
    tbb::task_group_context context(tbb::task_group_context::isolated);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, entries.size(), 1), reduceRange, context);
    // Only this thread touches the result's variables, as inserting into the map from several
    // tasks would be a data race. If both "N" and "P" failed, the error of "N" is thrown.
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (failures[i])
        {
            std::rethrow_exception(failures[i]);
        }
        if (reduced[i])
        {
            result->variables[entries[i]->first] = *reduced[i];
        }
    }
    return result;
}

template <typename F>
MeshPrimitivePtr deleteFacesWith(const MeshPrimitive* mesh, const PrimitiveVariable& flags, bool invert,
                                 const Zedra::Canceller* canceller)
{
    // Must precede the view and the functors, which take the flags as one per face.
    if (!Detail::hasOneValuePerElement(flags, mesh->numFaces()))
    {
        throw Zedra::InvalidArgumentException(g_badFlags);
    }
    const PrimitiveVariable::IndexedView<F> view(flags);
    return deleteFaces<F>(mesh, view, invert, canceller);
}

} // namespace

MeshPrimitivePtr MeshAlgo::deleteFaces(const MeshPrimitive* mesh, const PrimitiveVariable& facesToDelete,
                                       bool invert, const Zedra::Canceller* canceller)
{
    // The declared return type lets it stand beside the other callback, which returns a mesh,
    // although it only throws.
    const auto refuse = []() -> MeshPrimitivePtr { throw Zedra::InvalidArgumentException(g_badFlags); };
    if (facesToDelete.interpolation != PrimitiveVariable::Uniform)
    {
        return refuse();
    }
    // Only the type of the `flag` argument matters; it selects the template, and its value is
    // ignored.
    return Detail::dispatchFlagType(
        facesToDelete.data.get(),
        [&](auto flag) { return deleteFacesWith<decltype(flag)>(mesh, facesToDelete, invert, canceller); },
        refuse);
}
