/*
 * Computes normals from a mesh's position variable and stores them on the same mesh as a primitive
 * variable. The calculation is left to MeshAlgo::calculateNormals; the operator only supplies the
 * variable names and the interpolation, per vertex or per face.
 */
#include "ZedraScene/MeshNormalsOp.h"

#include "ZedraScene/MeshAlgo.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/CompoundParameter.h"

using namespace Zedra;

namespace ZedraScene
{

const RunTimeTyped::TypeDescription<MeshNormalsOp> MeshNormalsOp::g_typeDescription;

MeshNormalsOp::MeshNormalsOp()
    : MeshPrimitiveOp("Calculates vertex normals for a mesh."),
      m_pPrimVarNameParameter(new StringParameter("pPrimVarName", "Input primitive variable name.", "P")),
      m_nPrimVarNameParameter(new StringParameter("nPrimVarName", "Output primitive variable name.", "N")),
      m_interpolationParameter(new IntParameter(
          "interpolation", "The primitive variable interpolation type for the calculated normals.",
          PrimitiveVariable::Vertex,
          IntParameter::ValuePresets{{"Vertex", PrimitiveVariable::Vertex},
                                     {"Uniform", PrimitiveVariable::Uniform}}))
{
    parameters()->addParameter(m_pPrimVarNameParameter);
    parameters()->addParameter(m_nPrimVarNameParameter);
    parameters()->addParameter(m_interpolationParameter);
}

MeshNormalsOp::~MeshNormalsOp() = default;

void MeshNormalsOp::modifyTypedPrimitive(MeshPrimitive* mesh, const CompoundObject* operands)
{
    // The operands' value wins, and the operator's own parameter is the fallback when they hold no
    // such IntData. The two variable names are read from the parameters directly.
    const IntData* interpolation = operands->member<IntData>("interpolation", false);
    const int value = interpolation ? interpolation->readable() : interpolationParameter()->getNumericValue();
    PrimitiveVariable normals = MeshAlgo::calculateNormals(mesh, PrimitiveVariable::Interpolation(value),
                                                           pPrimVarNameParameter()->getTypedValue());
    // Any variable already under the output name is replaced. This comes after the calculation, so
    // an exception there skips the assignment.
    mesh->variables[nPrimVarNameParameter()->getTypedValue()] = normals;
}

} // namespace ZedraScene
