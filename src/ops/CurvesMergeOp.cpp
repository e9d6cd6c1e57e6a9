#include "ZedraScene/CurvesMergeOp.h"

#include "ZedraScene/PrimitiveAlgoUtils.h"

#include "../algo/Detail/PrimitiveAlgoUtils.h"
#include "Detail/CurvesVariableSupport.h"

#include "Zedra/CompoundParameter.h"
#include "Zedra/DespatchTypedData.h"
#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

#include <boost/format.hpp>

#include <Imath/ImathColor.h>
#include <Imath/ImathVec.h>
#include <Imath/half.h>

#include <map>
#include <string>
#include <type_traits>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;

const RunTimeTyped::TypeDescription<CurvesMergeOp> CurvesMergeOp::g_typeDescription;

namespace
{

template <typename T> struct IsFilledByScalar : std::false_type
{
};
template <typename T> struct IsFilledByScalar<Imath::Vec2<T>> : std::true_type
{
};
template <typename T> struct IsFilledByScalar<Imath::Vec3<T>> : std::true_type
{
};
template <typename T> struct IsFilledByScalar<Imath::Color3<T>> : std::true_type
{
};
template <typename T> struct IsFilledByScalar<Imath::Color4<T>> : std::true_type
{
};

/// The value given to curves that bring no value of their own: zero for numbers, vectors and
/// colours (whose default constructors leave them unset), the identity for matrices and
/// quaternions, the empty box and the empty string.
template <typename T> T defaultElement()
{
    if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, Imath::half> || IsFilledByScalar<T>::value)
    {
        return T(0);
    }
    else
    {
        return T();
    }
}

} // namespace

/// The extended data (and indices) of one variable; a null data means the variable stays as it is.
struct CurvesMergeOp::AppendPrimVars
{
    struct Extended
    {
        DataPtr data;
        IntVectorDataPtr indices;
    };
    using ReturnType = Extended;

    template <typename D> ReturnType operator()(const D* data) const
    {
        using Element = typename D::ValueType::value_type;
        if (numAppended == 0)
        {
            return Extended();
        }
        // A copy shares the payload until written, and keeps the interpretation.
        boost::intrusive_ptr<D> result = data->copy();
        std::vector<Element>& out = result->writable();
        const size_t base = out.size();

        const PrimitiveVariable* source = nullptr;
        const auto it = other->variables.find(name);
        if (it != other->variables.end() && it->second.interpolation == variable->interpolation &&
            it->second.data && it->second.data->typeId() == D::staticTypeId() &&
            ZedraScene::Detail::hasOneValuePerElement(it->second, numAppended))
        {
            source = &it->second;
        }

        if (!variable->indices)
        {
            out.reserve(base + numAppended);
            if (source)
            {
                const PrimitiveVariable::IndexedView<Element> view(
                    static_cast<const D*>(source->data.get())->readable(),
                    source->indices ? &source->indices->readable() : nullptr);
                for (size_t i = 0; i < numAppended; ++i)
                {
                    out.push_back(view[i]);
                }
            }
            else
            {
                out.insert(out.end(), numAppended, defaultElement<Element>());
            }
            return Extended{result, nullptr};
        }

        IntVectorDataPtr indices = variable->indices->copy();
        std::vector<int>& outIndices = indices->writable();
        outIndices.reserve(outIndices.size() + numAppended);
        if (source)
        {
            const std::vector<Element>& values = static_cast<const D*>(source->data.get())->readable();
            out.insert(out.end(), values.begin(), values.end());
            if (source->indices)
            {
                for (int index : source->indices->readable())
                {
                    outIndices.push_back(int(base) + index);
                }
            }
            else
            {
                for (size_t i = 0; i < numAppended; ++i)
                {
                    outIndices.push_back(int(base + i));
                }
            }
        }
        else
        {
            // One default value, shared by every appended element.
            out.push_back(defaultElement<Element>());
            outIndices.insert(outIndices.end(), numAppended, int(base));
        }
        return Extended{result, indices};
    }

    const CurvesPrimitive* other;
    const std::string& name;
    const PrimitiveVariable* variable;
    size_t numAppended;
};

CurvesMergeOp::CurvesMergeOp() : CurvesPrimitiveOp("Merges one set of curves with another.")
{
    m_curvesParameter = new CurvesPrimitiveParameter("curves", "The curves to be merged with the input.",
                                                     new CurvesPrimitive());
    parameters()->addParameter(m_curvesParameter);
}

CurvesMergeOp::~CurvesMergeOp() = default;

CurvesPrimitiveParameter* CurvesMergeOp::curvesParameter()
{
    return m_curvesParameter.get();
}

const CurvesPrimitiveParameter* CurvesMergeOp::curvesParameter() const
{
    return m_curvesParameter.get();
}

void CurvesMergeOp::modifyTypedPrimitive(CurvesPrimitive* curves, const CompoundObject*)
{
    if (!curves)
    {
        throw InvalidArgumentException("CurvesMergeOp : The input is not a CurvesPrimitive.");
    }
    const CurvesPrimitive* other = runTimeCast<const CurvesPrimitive>(m_curvesParameter->getValue());
    if (!other)
    {
        throw InvalidArgumentException("CurvesMergeOp : The \"curves\" parameter holds no CurvesPrimitive.");
    }

    // Variables are extended by position, so one that does not fit the input would leave the
    // appended values out of place, and the result would be as invalid as the input.
    for (const auto& [name, variable] : curves->variables)
    {
        if (!curves->isPrimitiveVariableValid(variable))
        {
            throw InvalidArgumentException(boost::str(
                boost::format("CurvesMergeOp : The input's primitive variable \"%s\" is not valid.") % name));
        }
    }

    IntVectorDataPtr counts = new IntVectorData(curves->verticesPerCurve()->readable());
    const std::vector<int>& otherCounts = other->verticesPerCurve()->readable();
    counts->writable().insert(counts->writable().end(), otherCounts.begin(), otherCounts.end());
    // The merged topology on a primitive of its own: it throws for counts that do not fit the
    // input's basis before the input is touched, and gives the sizes the variables must reach.
    const CurvesPrimitivePtr merged = new CurvesPrimitive(counts, curves->basis(), curves->periodic());

    std::map<std::string, AppendPrimVars::Extended> extended;
    for (const auto& [name, variable] : curves->variables)
    {
        if (!ZedraScene::Detail::isSampledInterpolation(variable.interpolation))
        {
            continue;
        }
        const size_t size = curves->variableSize(variable.interpolation);
        const size_t mergedSize = merged->variableSize(variable.interpolation);
        AppendPrimVars append{other, name, &variable, mergedSize > size ? mergedSize - size : 0};
        AppendPrimVars::Extended result =
            despatchTypedData<AppendPrimVars, TypeTraits::IsVectorTypedData, DespatchTypedDataIgnoreError>(
                variable.data.get(), append);
        if (result.data)
        {
            extended[name] = result;
        }
    }

    curves->setTopology(counts, curves->basis(), curves->periodic());
    for (auto& [name, result] : extended)
    {
        PrimitiveVariable& variable = curves->variables[name];
        variable.data = result.data;
        variable.indices = result.indices;
    }
}
