#include "ZedraScene/MeshNormalsOp.h"

#include "ZedraScene/MeshAlgo.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/CompoundParameter.h"

using namespace Zedra;

namespace ZedraScene
{

const RunTimeTyped::TypeDescription<MeshNormalsOp> MeshNormalsOp::g_typeDescription;

MeshNormalsOp::MeshNormalsOp() : MeshPrimitiveOp("Calculates vertex normals for a mesh.")
{
    parameters()->addParameter(new StringParameter("pPrimVarName", "Input primitive variable name.", "P"));
    parameters()->addParameter(new StringParameter("nPrimVarName", "Output primitive variable name.", "N"));
    parameters()->addParameter(new IntParameter(
        "interpolation", "The primitive variable interpolation type for the calculated normals.",
        PrimitiveVariable::Vertex,
        IntParameter::ValuePresets{{"Vertex", PrimitiveVariable::Vertex},
                                   {"Uniform", PrimitiveVariable::Uniform}}));
}

MeshNormalsOp::~MeshNormalsOp() = default;

StringParameter* MeshNormalsOp::pPrimVarNameParameter()
{
    return parameters()->parameter<StringParameter>("pPrimVarName");
}

const StringParameter* MeshNormalsOp::pPrimVarNameParameter() const
{
    return parameters()->parameter<StringParameter>("pPrimVarName");
}

StringParameter* MeshNormalsOp::nPrimVarNameParameter()
{
    return parameters()->parameter<StringParameter>("nPrimVarName");
}

const StringParameter* MeshNormalsOp::nPrimVarNameParameter() const
{
    return parameters()->parameter<StringParameter>("nPrimVarName");
}

IntParameter* MeshNormalsOp::interpolationParameter()
{
    return parameters()->parameter<IntParameter>("interpolation");
}

const IntParameter* MeshNormalsOp::interpolationParameter() const
{
    return parameters()->parameter<IntParameter>("interpolation");
}

void MeshNormalsOp::modifyTypedPrimitive(MeshPrimitive* mesh, const CompoundObject* operands)
{
    const IntData* interpolation = operands->member<IntData>("interpolation", false);
    const int value = interpolation ? interpolation->readable() : interpolationParameter()->getNumericValue();
    PrimitiveVariable normals = MeshAlgo::calculateNormals(mesh, PrimitiveVariable::Interpolation(value),
                                                           pPrimVarNameParameter()->getTypedValue());
    mesh->variables[nPrimVarNameParameter()->getTypedValue()] = normals;
}

} // namespace ZedraScene
