#include "ZedraScene/MeshAlgo.h"

#include "ZedraScene/PrimitiveAlgoUtils.h"

#include "Zedra/DataDispatch.h"
#include "Zedra/Exception.h"

#include <boost/format.hpp>

using namespace ZedraScene;
using namespace ZedraScene::PrimitiveVariableAlgos;

namespace
{

const char* const g_badFlags =
    "MeshAlgo::deleteFaces requires an Uniform [Int|Bool|Float]VectorData primitiveVariable ";

void deleteCorners(MeshPrimitive* result, const MeshPrimitive* mesh, const std::vector<int>& remapping,
                   const Zedra::Canceller* canceller)
{
    const std::vector<int>& ids = mesh->cornerIds()->readable();
    if (ids.empty())
    {
        return;
    }
    const std::vector<float>& sharpnesses = mesh->cornerSharpnesses()->readable();
    Zedra::IntVectorDataPtr newIds = new Zedra::IntVectorData;
    Zedra::FloatVectorDataPtr newSharpnesses = new Zedra::FloatVectorData;
    for (size_t i = 0; i < ids.size(); ++i)
    {
        if (i % 1000 == 0)
        {
            Zedra::Canceller::check(canceller);
        }
        const int id = remapping[size_t(ids[i])];
        if (id != -1)
        {
            newIds->writable().push_back(id);
            newSharpnesses->writable().push_back(sharpnesses[i]);
        }
    }
    result->setCorners(newIds.get(), newSharpnesses.get());
}

void deleteCreases(MeshPrimitive* result, const MeshPrimitive* mesh, const std::vector<int>& remapping,
                   const Zedra::Canceller* canceller)
{
    const std::vector<int>& lengths = mesh->creaseLengths()->readable();
    if (lengths.empty())
    {
        return;
    }
    const std::vector<int>& ids = mesh->creaseIds()->readable();
    const std::vector<float>& sharpnesses = mesh->creaseSharpnesses()->readable();
    Zedra::IntVectorDataPtr newLengths = new Zedra::IntVectorData;
    Zedra::IntVectorDataPtr newIds = new Zedra::IntVectorData;
    Zedra::FloatVectorDataPtr newSharpnesses = new Zedra::FloatVectorData;
    std::vector<int>& keptIds = newIds->writable();
    size_t offset = 0;
    for (size_t c = 0; c < lengths.size(); ++c)
    {
        if (c % 1000 == 0)
        {
            Zedra::Canceller::check(canceller);
        }
        const int length = lengths[c];
        const size_t start = keptIds.size();
        for (int j = 0; j < length; ++j)
        {
            const int id = remapping[size_t(ids[offset + size_t(j)])];
            if (id != -1)
            {
                keptIds.push_back(id);
            }
        }
        const size_t kept = keptIds.size() - start;
        if (kept >= 2)
        {
            newLengths->writable().push_back(int(kept));
            newSharpnesses->writable().push_back(sharpnesses[c]);
        }
        else
        {
            keptIds.resize(start);
        }
        offset += size_t(std::max(length, 0));
    }
    result->setCreases(newLengths.get(), newIds.get(), newSharpnesses.get());
}

template <typename F>
MeshPrimitivePtr deleteFaces(const MeshPrimitive* mesh, const PrimitiveVariable::IndexedView<F>& flags,
                             bool invert, const Zedra::Canceller* canceller)
{
    const size_t numVertices = mesh->variableSize(PrimitiveVariable::Vertex);
    Zedra::ConstIntVectorDataPtr verticesPerFace = mesh->verticesPerFace();
    Zedra::ConstIntVectorDataPtr vertexIds = mesh->vertexIds();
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

    DeleteFlaggedUniformFunctor<F> uniform(flags, invert);
    DeleteFlaggedFaceVaryingFunctor<F> faceVarying(verticesPerFace, flags, invert);
    DeleteFlaggedVertexFunctor<F> vertex(numVertices, vertexIds, verticesPerFace, flags, invert);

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
        idValues[i] = remapping[size_t(idValues[i])];
    }

    MeshPrimitivePtr result = new MeshPrimitive(Zedra::runTimeCast<Zedra::IntVectorData>(newCounts.data), ids,
                                                mesh->interpolation());
    deleteCorners(result.get(), mesh, remapping, canceller);
    deleteCreases(result.get(), mesh, remapping, canceller);

    for (const auto& [name, variable] : mesh->variables)
    {
        Zedra::Canceller::check(canceller);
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
            result->variables[name] = variable;
            continue;
        case PrimitiveVariable::Uniform:
            uniform.setIndices(indices);
            kept = Zedra::dispatch(data, uniform);
            break;
        case PrimitiveVariable::Vertex:
        case PrimitiveVariable::Varying:
            vertex.setIndices(indices);
            kept = Zedra::dispatch(data, vertex);
            break;
        case PrimitiveVariable::FaceVarying:
            faceVarying.setIndices(indices);
            kept = Zedra::dispatch(data, faceVarying);
            break;
        default:
            continue;
        }
        result->variables[name] = PrimitiveVariable(variable.interpolation, kept.data, kept.indices);
    }
    return result;
}

template <typename F>
MeshPrimitivePtr deleteFacesWith(const MeshPrimitive* mesh, const PrimitiveVariable& flags, bool invert,
                                 const Zedra::Canceller* canceller)
{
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
    const Zedra::Data* data = facesToDelete.data.get();
    if (facesToDelete.interpolation == PrimitiveVariable::Uniform && data)
    {
        if (data->isInstanceOf(Zedra::IntVectorData::staticTypeId()))
        {
            return deleteFacesWith<int>(mesh, facesToDelete, invert, canceller);
        }
        if (data->isInstanceOf(Zedra::BoolVectorData::staticTypeId()))
        {
            return deleteFacesWith<bool>(mesh, facesToDelete, invert, canceller);
        }
        if (data->isInstanceOf(Zedra::FloatVectorData::staticTypeId()))
        {
            return deleteFacesWith<float>(mesh, facesToDelete, invert, canceller);
        }
    }
    throw Zedra::InvalidArgumentException(g_badFlags);
}
