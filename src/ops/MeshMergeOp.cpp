#include "ZedraScene/MeshMergeOp.h"

#include "ZedraScene/MeshAlgo.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/CompoundParameter.h"

using namespace Zedra;

namespace ZedraScene
{

const RunTimeTyped::TypeDescription<MeshMergeOp> MeshMergeOp::g_typeDescription;

namespace
{

/// Removes from `a` every variable that `b` does not hold under the same name with the same
/// interpolation and data of the same type (an instance of `a`'s data type).
void keepMatching(PrimitiveVariableMap& a, const PrimitiveVariableMap& b)
{
    for (auto it = a.begin(); it != a.end();)
    {
        const auto other = b.find(it->first);
        const bool matches = other != b.end() && other->second.interpolation == it->second.interpolation &&
                             it->second.data && other->second.data &&
                             other->second.data->isInstanceOf(it->second.data->typeId());
        it = matches ? std::next(it) : a.erase(it);
    }
}

} // namespace

MeshMergeOp::MeshMergeOp()
    : MeshPrimitiveOp("Merges one mesh with another."),
      m_meshParameter(
          new MeshPrimitiveParameter("mesh", "The mesh to be merged with the input.", new MeshPrimitive)),
      m_removeNonMatchingParameter(
          new BoolParameter("removeNonMatchingPrimVars",
                            "If true, PrimitiveVariables that exist on one mesh and not the other will be "
                            "removed. If false, the "
                            "PrimitiveVariable data will be expanded using a default value.",
                            false))
{
    parameters()->addParameter(m_meshParameter);
    parameters()->addParameter(m_removeNonMatchingParameter);
}

MeshMergeOp::~MeshMergeOp() = default;

void MeshMergeOp::modifyTypedPrimitive(MeshPrimitive* mesh, const CompoundObject* operands)
{
    const MeshPrimitive* other = runTimeCast<const MeshPrimitive>(m_meshParameter->getValue());
    const BoolData* remove = operands->member<BoolData>("removeNonMatchingPrimVars", false);
    const bool removeNonMatching =
        remove ? remove->readable() : m_removeNonMatchingParameter->getTypedValue();

    MeshPrimitivePtr merged;
    if (removeNonMatching)
    {
        // Both reductions are made on copies, so that the input keeps its variables when the merge
        // fails; a copy of a mesh shares its arrays.
        const MeshPrimitivePtr reducedOther = runTimeCast<MeshPrimitive>(other->copy());
        keepMatching(reducedOther->variables, mesh->variables);
        const MeshPrimitivePtr reducedInput = runTimeCast<MeshPrimitive>(mesh->copy());
        keepMatching(reducedInput->variables, reducedOther->variables);
        merged = MeshAlgo::merge({reducedInput.get(), reducedOther.get()});
    }
    else
    {
        merged = MeshAlgo::merge({mesh, other});
    }

    // The merged topology, variables, corners and creases replace the input's; the vertex count
    // is the merge's own, so vertices that no face uses are kept.
    mesh->setTopologyUnchecked(merged->verticesPerFace(), merged->vertexIds(),
                               merged->variableSize(PrimitiveVariable::Vertex), merged->interpolation());
    mesh->variables = merged->variables;
    mesh->setCorners(merged->cornerIds(), merged->cornerSharpnesses());
    mesh->setCreases(merged->creaseLengths(), merged->creaseIds(), merged->creaseSharpnesses());
}

} // namespace ZedraScene
