/*
 * Spreads Uniform, Vertex and Varying primitive variables of a mesh out to one value per face
 * corner and marks them FaceVarying. The operator picks variables by interpolation switch and by
 * name expression, checks every pick and then the topology, and converts into a side list that is
 * moved onto the mesh at the very end. The conversion goes through promoteToFaceVarying, which
 * despatches on the data type to Promoter. Neither of these checks the mesh, so the checks must
 * come before them. An indexed variable has its indices spread and keeps its data array as it is.
 */
#include "ZedraScene/FaceVaryingPromotionOp.h"

#include "ZedraScene/Detail/MeshAlgoResample.h"

#include "../algo/Detail/MeshTopologyChecks.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/CompoundParameter.h"
#include "Zedra/DespatchTypedData.h"
#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

#include <boost/format.hpp>
#include <boost/regex.hpp>

#include <string>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;

const RunTimeTyped::TypeDescription<FaceVaryingPromotionOp> FaceVaryingPromotionOp::g_typeDescription;

namespace
{

const char* const g_primVarNames = "primVarNames";
const char* const g_promoteUniform = "promoteUniform";
const char* const g_promoteVarying = "promoteVarying";
const char* const g_promoteVertex = "promoteVertex";

// An entry that is absent comes back from member() as null and is turned into an exception naming
// the switch, so a switch never falls back silently to a default.
bool switchValue(const CompoundObject* operands, const char* name)
{
    const BoolData* value = operands->member<BoolData>(name, false);
    if (!value)
    {
        throw InvalidArgumentException(boost::str(
            boost::format("FaceVaryingPromotionOp : The operands hold no BoolData \"%s\".") % name));
    }
    return value->readable();
}

} // namespace

/// One value per face-vertex from one per face (Uniform) or per vertex (Vertex and Varying).
struct FaceVaryingPromotionOp::Promoter
{
    using ReturnType = DataPtr;

    // Index arrays pass through here as well as values: elements are copied without being
    // interpreted, so both need the same treatment.
    template <typename T> ReturnType operator()(const T* source) const
    {
        boost::intrusive_ptr<T> result = ZedraScene::Detail::newDataLike(source);
        const auto& in = source->readable();
        auto& out = result->writable();
        // Sized once and written by position: the topology is checked, so the face sizes add up
        // to the number of vertex ids.
        out.resize(vertexIds.size());
        // Running corner position, carried across faces and never reset.
        size_t k = 0;
        if (interpolation == PrimitiveVariable::Uniform)
        {
            // Face sizes {3, 4} with values {a, b} give a a a b b b b. A face of size zero would
            // add nothing.
            for (size_t f = 0; f < verticesPerFace.size(); ++f)
            {
                for (int i = 0; i < verticesPerFace[f]; ++i)
                {
                    out[k++] = in[f];
                }
            }
        }
        else
        {
            // Vertex ids {0, 2, 1} with values {a, b, c} give a c b. A vertex shared by several
            // faces is repeated at each corner that uses it.
            for (int id : vertexIds)
            {
                out[k++] = in[id];
            }
        }
        return result;
    }

    // Only Uniform is told apart; anything else is read by vertex id, so Constant or FaceVarying
    // data must not be passed in.
    PrimitiveVariable::Interpolation interpolation;
    // References into the mesh's own arrays, so a promoter must not outlive them.
    const std::vector<int>& verticesPerFace;
    const std::vector<int>& vertexIds;
};

// Returns new data and leaves the mesh and the source as they were. The source needs an entry for
// each face or for each vertex id in use; data that is not a vector type throws.
DataPtr ZedraScene::Detail::promoteToFaceVarying(const MeshPrimitive* mesh,
                                                 PrimitiveVariable::Interpolation interpolation,
                                                 const Data* data)
{
    FaceVaryingPromotionOp::Promoter promoter{interpolation, mesh->verticesPerFace()->readable(),
                                              mesh->vertexIds()->readable()};
    return despatchTypedData<FaceVaryingPromotionOp::Promoter, TypeTraits::IsVectorTypedData,
                             Zedra::Detail::DespatchTypedDataExceptionError>(data, promoter);
}

FaceVaryingPromotionOp::FaceVaryingPromotionOp()
    : MeshPrimitiveOp("Calculates vertex normals for a mesh."),
      m_primVarNamesParameter(new StringVectorParameter(
          g_primVarNames,
          "A list of names of primitive variables to be promoted to FaceVarying interpolation. An empty list "
          "matches all primitive variables. You may use regular expressions to match multiple variables "
          "with a single entry.",
          StringVectorDataPtr(new StringVectorData()))),
      m_promoteUniformParameter(new BoolParameter(
          g_promoteUniform, "Whether or not to promote Uniform interpolated data to FaceVarying.", true)),
      m_promoteVaryingParameter(new BoolParameter(
          g_promoteVarying, "Whether or not to promote Varying interpolated data to FaceVarying.", true)),
      m_promoteVertexParameter(new BoolParameter(
          g_promoteVertex, "Whether or not to promote Vertex interpolated data to FaceVarying.", true))
{
    parameters()->addParameter(m_primVarNamesParameter);
    parameters()->addParameter(m_promoteUniformParameter);
    parameters()->addParameter(m_promoteVaryingParameter);
    parameters()->addParameter(m_promoteVertexParameter);
}

FaceVaryingPromotionOp::~FaceVaryingPromotionOp() = default;

void FaceVaryingPromotionOp::modifyTypedPrimitive(MeshPrimitive* mesh, const CompoundObject* operands)
{
    if (!mesh || !operands)
    {
        throw InvalidArgumentException("FaceVaryingPromotionOp : A mesh and the operands are needed.");
    }
    const StringVectorData* names = operands->member<StringVectorData>(g_primVarNames, false);
    if (!names)
    {
        throw InvalidArgumentException(
            "FaceVaryingPromotionOp : The operands hold no StringVectorData \"primVarNames\".");
    }
    // All expressions compile before any variable is looked at, so a bad one fails first.
    std::vector<boost::regex> expressions;
    expressions.reserve(names->readable().size());
    for (const std::string& name : names->readable())
    {
        expressions.emplace_back(name);
    }
    const bool promoteUniform = switchValue(operands, g_promoteUniform);
    const bool promoteVarying = switchValue(operands, g_promoteVarying);
    const bool promoteVertex = switchValue(operands, g_promoteVertex);

    // Interpolation is decided before the name, so a variable whose switch is off stays out even
    // when an expression names it.
    const auto selected = [&](const std::string& name, const PrimitiveVariable& variable)
    {
        switch (variable.interpolation)
        {
        case PrimitiveVariable::Uniform:
            if (!promoteUniform)
            {
                return false;
            }
            break;
        case PrimitiveVariable::Vertex:
            if (!promoteVertex)
            {
                return false;
            }
            break;
        case PrimitiveVariable::Varying:
            if (!promoteVarying)
            {
                return false;
            }
            break;
        // Constant holds no values per element to spread and FaceVarying is already the goal, so
        // neither is picked.
        default:
            return false;
        }
        if (expressions.empty())
        {
            return true;
        }
        for (const boost::regex& expression : expressions)
        {
            // The whole name has to match: "C" picks "C" but not "Cs", which needs something like
            // "C.*".
            if (boost::regex_match(name, expression))
            {
                return true;
            }
        }
        return false;
    };

    // Everything selected is checked before anything converts, so that a refusal leaves the mesh
    // as it was even when the operator works on its input in place.
    std::vector<std::string> toPromote;
    for (const auto& [name, variable] : mesh->variables)
    {
        if (!selected(name, variable))
        {
            continue;
        }
        if (!mesh->isPrimitiveVariableValid(variable))
        {
            throw Exception(boost::str(boost::format("Primitive variable \"%s\" is not valid.") % name));
        }
        // The array tested is the one converted later: the indices if there are any, otherwise the
        // data.
        const Data* source =
            variable.indices ? static_cast<const Data*>(variable.indices.get()) : variable.data.get();
        // A despatch made only for its type check. It uses the same trait and error handler as the
        // real conversion, so an unsuitable type throws here, before any work is done.
        Zedra::Detail::TypedDataTest test;
        despatchTypedData<Zedra::Detail::TypedDataTest, TypeTraits::IsVectorTypedData,
                          Zedra::Detail::DespatchTypedDataExceptionError>(source, test);
        toPromote.push_back(name);
    }
    // With nothing picked, the mesh is left alone and its topology is not checked.
    if (toPromote.empty())
    {
        return;
    }
    // The promoter reads by vertex id and face size unchecked.
    ZedraScene::Detail::checkTopology(mesh, mesh->variableSize(PrimitiveVariable::Vertex),
                                      "FaceVaryingPromotionOp");

    // Results wait here so that an exception halfway through leaves no variable promoted while
    // others are not.
    std::vector<std::pair<std::string, PrimitiveVariable>> promoted;
    promoted.reserve(toPromote.size());
    for (const std::string& name : toPromote)
    {
        // A copy of the variable: replacing its pointers below does not change the entry on the
        // mesh.
        PrimitiveVariable variable = mesh->variables[name];
        if (variable.indices)
        {
            // The static cast holds because the promoter returns data of the type it was given,
            // here IntVectorData.
            variable.indices =
                boost::static_pointer_cast<IntVectorData>(ZedraScene::Detail::promoteToFaceVarying(
                    mesh, variable.interpolation, variable.indices.get()));
        }
        else
        {
            variable.data =
                ZedraScene::Detail::promoteToFaceVarying(mesh, variable.interpolation, variable.data.get());
        }
        variable.interpolation = PrimitiveVariable::FaceVarying;
        promoted.emplace_back(name, std::move(variable));
    }
    for (auto& [name, variable] : promoted)
    {
        mesh->variables[name] = std::move(variable);
    }
}
