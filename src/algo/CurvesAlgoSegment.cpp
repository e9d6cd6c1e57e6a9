#include "ZedraScene/CurvesAlgo.h"

#include "ZedraScene/PrimitiveAlgoUtils.h"
#include "ZedraScene/TaskSegmenter.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/DataDispatch.h"
#include "Zedra/Exception.h"

#include <boost/format.hpp>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

void checkCurves(const CurvesPrimitive* curves, const char* function)
{
    if (!curves)
    {
        throw InvalidArgumentException(std::string(function) + " : The curves are null.");
    }
}

template <typename F>
CurvesPrimitivePtr deleteCurvesWithFlags(const CurvesPrimitive* curves, const PrimitiveVariable& flags,
                                         bool invert, const Canceller* canceller)
{
    const PrimitiveVariable::IndexedView<F> flagView(flags);
    // The functors read the flags unchecked, so every curve must have one.
    const size_t numCurves = curves->numCurves();
    if (flagView.size() < numCurves)
    {
        throw InvalidArgumentException(
            boost::str(boost::format("CurvesAlgo::deleteCurves : %1% flags given for %2% curves.") %
                       flagView.size() % numCurves));
    }
    if (const std::vector<int>* indices = flagView.indices())
    {
        const size_t numFlags = flagView.data().size();
        for (size_t i = 0; i < numCurves; ++i)
        {
            if ((*indices)[i] < 0 || size_t((*indices)[i]) >= numFlags)
            {
                throw InvalidArgumentException(boost::str(
                    boost::format("CurvesAlgo::deleteCurves : Flag index %1% is outside the %2% flags.") %
                    (*indices)[i] % numFlags));
            }
        }
    }

    PrimitiveVariableAlgos::DeleteFlaggedUniformFunctor<F> uniform(flagView, invert);
    PrimitiveVariableAlgos::DeleteFlaggedVertexFunctor<F> vertex(
        curves->variableSize(PrimitiveVariable::Vertex), nullptr, curves->verticesPerCurve(), flagView,
        invert);
    PrimitiveVariableAlgos::DeleteFlaggedVaryingFunctor<F> varying(curves, flagView, invert);

    uniform.setIndices(nullptr);
    const PrimitiveVariableAlgos::IndexedData counts = dispatch(curves->verticesPerCurve(), uniform);
    CurvesPrimitivePtr result = new CurvesPrimitive(static_cast<const IntVectorData*>(counts.data.get()),
                                                    curves->basis(), curves->periodic());

    for (const auto& [name, variable] : curves->variables)
    {
        Canceller::check(canceller);
        if (!curves->isPrimitiveVariableValid(variable))
        {
            throw InvalidArgumentException(boost::str(
                boost::format("CurvesAlgo::deleteCurves cannot process invalid primitive variable \"%s\"") %
                name));
        }
        const auto cut = [&, &variable = variable, &name = name](auto& functor)
        {
            functor.setIndices(variable.indices ? &variable.indices->readable() : nullptr);
            const PrimitiveVariableAlgos::IndexedData kept = dispatch(variable.data.get(), functor);
            result->variables[name] = PrimitiveVariable(variable.interpolation, kept.data, kept.indices);
        };
        switch (variable.interpolation)
        {
        case PrimitiveVariable::Constant:
            result->variables[name] = variable;
            break;
        case PrimitiveVariable::Uniform:
            cut(uniform);
            break;
        case PrimitiveVariable::Vertex:
            cut(vertex);
            break;
        case PrimitiveVariable::Varying:
        case PrimitiveVariable::FaceVarying:
            // Curves hold as many FaceVarying values as Varying ones.
            cut(varying);
            break;
        default:
            break;
        }
    }
    return result;
}

} // namespace

CurvesPrimitivePtr CurvesAlgo::deleteCurves(const CurvesPrimitive* curves,
                                            const PrimitiveVariable& curvesToDelete, bool invert,
                                            const Canceller* canceller)
{
    checkCurves(curves, "CurvesAlgo::deleteCurves");
    if (curvesToDelete.interpolation == PrimitiveVariable::Uniform)
    {
        if (runTimeCast<const IntVectorData>(curvesToDelete.data.get()))
        {
            return deleteCurvesWithFlags<int>(curves, curvesToDelete, invert, canceller);
        }
        if (runTimeCast<const BoolVectorData>(curvesToDelete.data.get()))
        {
            return deleteCurvesWithFlags<bool>(curves, curvesToDelete, invert, canceller);
        }
        if (runTimeCast<const FloatVectorData>(curvesToDelete.data.get()))
        {
            return deleteCurvesWithFlags<float>(curves, curvesToDelete, invert, canceller);
        }
    }
    throw InvalidArgumentException(
        "CurvesAlgo::deleteCurves requires an Uniform [Int | Bool | Float]VectorData primitiveVariable ");
}

std::vector<CurvesPrimitivePtr> CurvesAlgo::segment(const CurvesPrimitive* curves,
                                                    const PrimitiveVariable& variable, const Data* keys,
                                                    const Canceller* canceller)
{
    checkCurves(curves, "ZedraScene::CurvesAlgo::segment");
    DataPtr defaultKeys;
    if (!keys)
    {
        defaultKeys = uniqueValues(variable.data.get());
        keys = defaultKeys.get();
    }

    const std::string name = Detail::nameOfEqualVariable(curves, variable);
    if (name.empty())
    {
        throw InvalidArgumentException(
            "ZedraScene::CurvesAlgo::segment : Primitive variable not found CurvesPrimitive ");
    }
    // The masks of the split are per curve, so only a per-curve variable can fill them.
    if (variable.interpolation != PrimitiveVariable::Uniform)
    {
        throw InvalidArgumentException(boost::str(
            boost::format("ZedraScene::CurvesAlgo::segment : Primitive variable \"%s\" is not Uniform.") %
            name));
    }

    using SplitFunction =
        CurvesPrimitivePtr (*)(const CurvesPrimitive*, const PrimitiveVariable&, bool, const Canceller*);
    const SplitFunction split = &CurvesAlgo::deleteCurves;
    Detail::TaskSegmenter<CurvesPrimitive, SplitFunction> segmenter(curves, keys, name, split, canceller);
    return dispatch(curves->variables.find(name)->second.data.get(), segmenter);
}
