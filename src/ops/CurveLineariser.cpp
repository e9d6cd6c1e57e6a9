/*
 * Replaces non-linear curves with linear ones by evaluating them at evenly spaced parameters.
 * modifyTypedPrimitive prepares an expanded input for the evaluator, collects the variables it can
 * sample, settles every vertex count, and then appends one value per variable at each new vertex.
 * The primitive being modified is written only after the sampling is done, so an exception before
 * that leaves it as it was. Curves that are already linear are returned untouched.
 */
#include "ZedraScene/CurveLineariser.h"

#include "ZedraScene/CurvesPrimitiveEvaluator.h"

#include "Detail/CurvesVariableSupport.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/CompoundParameter.h"
#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/TypeTraits.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;

const RunTimeTyped::TypeDescription<CurveLineariser> CurveLineariser::g_typeDescription;

namespace
{

// Used both to declare the parameter and to look it up in the operands, so the two names cannot
// drift apart.
const char* const g_verticesPerSegment = "verticesPerSegment";

// Selects the vector type, the evaluator accessor and the append call together; a new type needs a
// case in each of the switches below.
enum class SampledType
{
    Float,
    Int,
    V3f,
    Color3f,
    Unsupported
};

// Null data counts as unsupported, so callers can pass a variable's data without testing it first.
SampledType sampledType(const Data* data)
{
    if (!data)
    {
        return SampledType::Unsupported;
    }
    switch (data->typeId())
    {
    case FloatVectorDataTypeId:
        return SampledType::Float;
    case IntVectorDataTypeId:
        return SampledType::Int;
    case V3fVectorDataTypeId:
        return SampledType::V3f;
    case Color3fVectorDataTypeId:
        return SampledType::Color3f;
    default:
        return SampledType::Unsupported;
    }
}

// Constant and Uniform variables are left out because their sizes do not depend on the number of
// vertices, and the number of curves does not change.
bool isResampled(PrimitiveVariable::Interpolation interpolation)
{
    return interpolation == PrimitiveVariable::Vertex || interpolation == PrimitiveVariable::Varying ||
           interpolation == PrimitiveVariable::FaceVarying;
}

/// The vertex count for `numSegments` segments: floor(s x verticesPerSegment) except within about
/// 1.4e-11 below an integer, rounded the way it always has been (nearest, ties to even, after
/// subtracting just under a half). Throws for counts beyond int.
int linearVertexCount(unsigned numSegments, float verticesPerSegment, unsigned curveIndex)
{
    // Three segments at 10 vertices each give x = 30, shifted to just above 29.5 and rounded to
    // 30. For x = 2.5 the shifted value is just above 2 and rounds to 2.
    const float x = float(numSegments) * verticesPerSegment;
    const double shifted = double(x) - 0.499999999986;
    // Written as a negated comparison so that NaN, which fails every ordering test, is refused
    // along with infinity.
    if (!(shifted <= double(INT_MAX)))
    {
        throw InvalidArgumentException(boost::str(
            boost::format("CurveLineariser : Curve %d would get more vertices than an int can count.") %
            curveIndex));
    }
    // Keeps the bit trick below within the range of int. The caller raises such a count to its
    // minimum anyway.
    if (shifted <= double(INT_MIN))
    {
        return INT_MIN;
    }
    // Adding 1.5 x 2^52 leaves the rounded integer in the low bits of the double.
    const double magic = shifted + 6755399441055744.0;
    // Around 1.5 x 2^52 neighbouring doubles are exactly 1 apart, so the addition itself does the
    // rounding. The low 32 bits then hold the integer in two's complement: a rounded value of -1
    // reads as 0xffffffff and converts back to -1.
    std::uint64_t bits;
    std::memcpy(&bits, &magic, sizeof(bits));
    return std::int32_t(std::uint32_t(bits & 0xffffffffu));
}

/// One variable being sampled: the evaluator's copy to read, and the new values.
struct Sampled
{
    std::string name;
    PrimitiveVariable source;
    SampledType type;
    // Owns the vector that `values` points into, and is what finally goes into the curves.
    DataPtr data;
    /// The new data's vector, of the type's element.
    void* values;
};

/// New empty data of type `D` with the source's interpretation, held by `holder`.
template <typename D> D* newDataLike(const Data* source, DataPtr& holder)
{
    boost::intrusive_ptr<D> result = new D;
    if constexpr (TypeTraits::IsGeometricTypedData<D>::value)
    {
        // The cast is unchecked, so `source` must really be a D; the switch on sampledType ensures
        // that.
        result->setInterpretation(static_cast<const D*>(source)->getInterpretation());
    }
    holder = result;
    return result.get();
}

// The element type is deduced from the argument and must match the vector behind `values`, as the
// void pointer carries no type to check.
template <typename T> void append(void* values, const T& value)
{
    static_cast<std::vector<T>*>(values)->push_back(value);
}

} // namespace

CurveLineariser::CurveLineariser()
    : CurvesPrimitiveOp("Converts cubic curves to linear curves."),
      m_verticesPerSegmentParameter(new FloatParameter(
          g_verticesPerSegment,
          "The number of vertices to use to approximate a single segment of the input cubic curve.", 10.0f,
          0.0f, FLT_MAX))
{
    parameters()->addParameter(m_verticesPerSegmentParameter);
}

CurveLineariser::~CurveLineariser() = default;

void CurveLineariser::modifyTypedPrimitive(CurvesPrimitive* curves, const CompoundObject* operands)
{
    if (!curves || !operands)
    {
        throw InvalidArgumentException("CurveLineariser : Curves and operands are needed.");
    }
    if (curves->basis() == CubicBasisf::linear())
    {
        return;
    }
    const FloatData* verticesPerSegmentData = operands->member<FloatData>(g_verticesPerSegment, false);
    if (!verticesPerSegmentData)
    {
        throw InvalidArgumentException(
            "CurveLineariser : The operands hold no FloatData \"verticesPerSegment\".");
    }
    const float verticesPerSegment = verticesPerSegmentData->readable();

    // One test serves both the expansion and the size check, so the variables that are expanded
    // are the same ones that get checked.
    const auto selected = [](const std::string&, const PrimitiveVariable& variable)
    {
        return isResampled(variable.interpolation) &&
               sampledType(variable.data.get()) != SampledType::Unsupported;
    };
    // The evaluator reads by position: it gets the curves with the sampled variables expanded.
    const ConstCurvesPrimitivePtr prepared = ZedraScene::Detail::expandIndexedVariables(curves, selected);
    for (const auto& [name, variable] : prepared->variables)
    {
        if (selected(name, variable))
        {
            ZedraScene::Detail::checkVariableSize(prepared.get(), name, variable, "CurveLineariser");
        }
    }

    const CurvesPrimitiveEvaluatorPtr evaluator = new CurvesPrimitiveEvaluator(prepared);
    const PrimitiveEvaluator::ResultPtr result = evaluator->createResult();
    // The sampled variables are taken from the evaluator's own primitive, since that is the one
    // the results are computed on.
    const CurvesPrimitive* evaluated = runTimeCast<const CurvesPrimitive>(evaluator->primitive().get());

    std::vector<Sampled> sampled;
    for (const auto& [name, variable] : curves->variables)
    {
        if (!isResampled(variable.interpolation))
        {
            continue;
        }
        const SampledType type = sampledType(variable.data.get());
        if (type == SampledType::Unsupported)
        {
            msg(MessageHandler::Warning, "CurveLineariser::modifyTypedPrimitive",
                boost::format("Ignoring primitive variable \"%s\" with unsupported type \"%s\"") % name %
                    (variable.data ? variable.data->typeName() : "null"));
            continue;
        }
        DataPtr data;
        void* values = nullptr;
        switch (type)
        {
        case SampledType::Float:
            values = &newDataLike<FloatVectorData>(variable.data.get(), data)->writable();
            break;
        case SampledType::Int:
            values = &newDataLike<IntVectorData>(variable.data.get(), data)->writable();
            break;
        case SampledType::V3f:
            values = &newDataLike<V3fVectorData>(variable.data.get(), data)->writable();
            break;
        default:
            values = &newDataLike<Color3fVectorData>(variable.data.get(), data)->writable();
            break;
        }
        // `values` stays valid when this list grows, because the vector it points to lives in the
        // heap object held by `data`.
        sampled.push_back({name, evaluated->variables.at(name), type, data, values});
    }

    // Every count is settled, and refused if too large, before any sampling.
    const size_t numCurves = curves->numCurves();
    const bool periodic = curves->periodic();
    IntVectorDataPtr counts = new IntVectorData;
    std::vector<int>& newCounts = counts->writable();
    newCounts.reserve(numCurves);
    // Wider than int, so the sum can pass INT_MAX and be caught before anything overflows.
    std::int64_t total = 0;
    for (unsigned i = 0; i < numCurves; ++i)
    {
        // An open curve needs two vertices to form a line and a periodic one gets at least three.
        // One segment at 1 vertex per segment counts 1 and is raised to 2, which also keeps n - 1
        // above zero below.
        const int n =
            std::max(linearVertexCount(curves->numSegments(i), verticesPerSegment, i), periodic ? 3 : 2);
        total += n;
        if (total > INT_MAX)
        {
            throw InvalidArgumentException(
                "CurveLineariser : The curves would get more vertices than an int can count.");
        }
        newCounts.push_back(n);
    }

    for (unsigned i = 0; i < numCurves; ++i)
    {
        const int n = newCounts[i];
        // An open curve ends on a vertex at v = 1, so n vertices span n - 1 gaps: n = 5 gives 0,
        // 0.25, 0.5, 0.75 and 1. On a periodic curve v = 1 would repeat v = 0, so n = 5 gives 0,
        // 0.2, 0.4, 0.6 and 0.8.
        const float step = periodic ? 1.0f / float(n) : 1.0f / float(n - 1);
        for (int k = 0; k < n; ++k)
        {
            // Rounding in the product could push the last parameter slightly past 1.
            const float v = std::min(float(k) * step, 1.0f);
            evaluator->pointAtV(i, v, result.get());
            // Values are appended curve by curve and in order of v, which is the layout the new
            // counts describe. A linear curve has as many Varying as Vertex values, so one value
            // per vertex suits each of the resampled interpolations.
            for (Sampled& s : sampled)
            {
                switch (s.type)
                {
                case SampledType::Float:
                    append(s.values, result->floatPrimVar(s.source));
                    break;
                case SampledType::Int:
                    append(s.values, result->intPrimVar(s.source));
                    break;
                case SampledType::V3f:
                    append(s.values, result->vectorPrimVar(s.source));
                    break;
                default:
                    append(s.values, result->colorPrimVar(s.source));
                    break;
                }
            }
        }
    }

    for (Sampled& s : sampled)
    {
        PrimitiveVariable& variable = curves->variables[s.name];
        variable.data = s.data;
        // The old indices refer to the replaced values; the new data is already in vertex order.
        variable.indices = nullptr;
    }
    // Done last, since the curve and segment counts used above come from the old topology.
    curves->setTopology(counts, CubicBasisf::linear(), periodic);
}
