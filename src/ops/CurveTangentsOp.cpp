/*
 * Computes a unit tangent for each curve vertex and stores the results as a new Vertex variable.
 * modifyTypedPrimitive validates the curves and despatches on the type of "P": three-component
 * vectors go to CalculateTangents, other types to HandleErrors, which throws. The tangents are
 * added only once the calculation has succeeded.
 */
#include "ZedraScene/CurveTangentsOp.h"

#include "ZedraScene/CurvesPrimitiveEvaluator.h"

#include "Zedra/CompoundParameter.h"
#include "Zedra/DespatchTypedData.h"
#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

#include <boost/format.hpp>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;

const RunTimeTyped::TypeDescription<CurveTangentsOp> CurveTangentsOp::g_typeDescription;

// Evaluates the tangents and returns them in the element type of "P", so V3d positions give V3d
// tangents even though the evaluation runs in single precision.
struct CurveTangentsOp::CalculateTangents
{
    using ReturnType = DataPtr;

    template <typename D> ReturnType operator()(const D* p)
    {
        using Element = typename D::ValueType::value_type;
        // The evaluator works in single precision: other positions reach it as a V3f copy.
        ConstCurvesPrimitivePtr evaluated = curves;
        if constexpr (!std::is_same_v<Element, Imath::V3f>)
        {
            // The conversion happens on a copy, so the caller's "P" keeps its type and precision.
            CurvesPrimitivePtr converted = curves->copy();
            V3fVectorDataPtr singles = new V3fVectorData;
            singles->setInterpretation(p->getInterpretation());
            singles->writable().reserve(p->readable().size());
            for (const Element& position : p->readable())
            {
                singles->writable().emplace_back(position);
            }
            converted->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, singles);
            evaluated = converted;
        }
        evaluator = new CurvesPrimitiveEvaluator(evaluated);

        boost::intrusive_ptr<D> tangents = new D;
        std::vector<Element>& out = tangents->writable();
        // Sized up front to match "P", because the loops below assign by index instead of
        // appending.
        out.resize(p->readable().size());
        const PrimitiveEvaluator::ResultPtr result = evaluator->createResult();
        size_t offset = 0;
        for (size_t c = 0; c < verticesPerCurve.size(); ++c)
        {
            const int n = verticesPerCurve[c];
            // The samples are evenly spaced fractions of the curve's range: n = 4 gives v = 0,
            // 0.25, 0.5 and 0.75. For n = 0 the inner loop does not run, so the step goes unused.
            const float step = 1.0f / float(n);
            for (int i = 0; i < n; ++i)
            {
                const float v = std::min(float(i) * step, 1.0f);
                evaluator->pointAtV(unsigned(c), v, result.get());
                // Imath returns a zero vector when normalising one, so a point without a direction
                // gets a zero tangent and not NaN.
                out[offset + size_t(i)] = Element(result->vTangent().normalized());
            }
            offset += size_t(n);
        }
        return tangents;
    }

    const CurvesPrimitive* curves;
    // Refers to data owned by the curves, so the functor must be used while they are alive and
    // their topology is unchanged.
    const std::vector<int>& verticesPerCurve;
    CurvesPrimitiveEvaluatorPtr evaluator;
};

// Does not return: the return type is there for the despatcher's sake, and the exception names the
// offending type.
struct CurveTangentsOp::HandleErrors
{
    template <typename T, typename F> DataPtr operator()(const T* data, const F&) const
    {
        throw InvalidArgumentException(boost::str(
            boost::format("CurveTangentsOp : P primitive variable has unsupported data type \"%s\".") %
            data->typeName()));
    }
};

CurveTangentsOp::CurveTangentsOp()
    : CurvesPrimitiveOp("Calculates mesh tangents with respect to texture coordinates.")
{
    m_vTangentPrimVarNameParameter =
        new StringParameter("vTangentPrimVarName", "vTangentPrimVarName description", "vTangent");
    parameters()->addParameter(m_vTangentPrimVarNameParameter);
}

CurveTangentsOp::~CurveTangentsOp() = default;

StringParameter* CurveTangentsOp::vTangentPrimVarNameParameter()
{
    return m_vTangentPrimVarNameParameter.get();
}

const StringParameter* CurveTangentsOp::vTangentPrimVarNameParameter() const
{
    return m_vTangentPrimVarNameParameter.get();
}

void CurveTangentsOp::modifyTypedPrimitive(CurvesPrimitive* curves, const CompoundObject*)
{
    if (!curves)
    {
        throw InvalidArgumentException("CurveTangentsOp : The input is not a CurvesPrimitive.");
    }
    // Checked before the calculation, which relies on the vertex counts adding up to the size of
    // "P" when it writes its results.
    if (!curves->arePrimitiveVariablesValid())
    {
        throw InvalidArgumentException("CurveTangentsOp : CurvesPrimitive variables are invalid.");
    }
    const Data* p = curves->variableData<Data>("P", PrimitiveVariable::Vertex);
    if (!p)
    {
        throw InvalidArgumentException(
            "CurveTangentsOp : CurvesPrimitive has no Vertex \"P\" primitive variable.");
    }
    CalculateTangents calculate{curves, curves->verticesPerCurve()->readable(), nullptr};
    HandleErrors handleErrors;
    const DataPtr tangents =
        despatchTypedData<CalculateTangents, TypeTraits::IsVec3VectorTypedData, HandleErrors>(p, calculate,
                                                                                              handleErrors);
    // A variable already stored under the chosen name is replaced.
    curves->variables[m_vTangentPrimVarNameParameter->getTypedValue()] =
        PrimitiveVariable(PrimitiveVariable::Vertex, tangents);
}
