#include "ZedraScene/CurvesAlgo.h"

#include "ZedraScene/CurvesPrimitiveEvaluator.h"
#include "ZedraScene/PrimitiveAlgoUtils.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/DataDispatch.h"
#include "Zedra/DespatchTypedData.h"
#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

#include <boost/format.hpp>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

using namespace Zedra;

namespace ZedraScene
{

namespace
{

using Interpolation = PrimitiveVariable::Interpolation;

[[noreturn]] void throwResampleError(const std::string& reason)
{
    throw InvalidArgumentException("CurvesAlgo::resamplePrimitiveVariable : " + reason);
}

bool isSegmentEnds(Interpolation interpolation)
{
    return interpolation == PrimitiveVariable::Varying || interpolation == PrimitiveVariable::FaceVarying;
}

/// An empty object of exactly `source`'s class; the interpretation is carried over once filled.
template <typename T> boost::intrusive_ptr<T> emptyLike(const T* source)
{
    return runTimeCast<T>(Object::create(source->typeId()));
}

template <typename T> void carryInterpretation(const T* source, T* result)
{
    if constexpr (TypeTraits::IsGeometricTypedData<T>::value)
    {
        result->setInterpretation(source->getInterpretation());
    }
}

/// The values that lie curve after curve in runs of `runLength(i)` are averaged per run.
template <typename T, typename RunLength>
DataPtr averageRuns(const T* source, size_t numCurves, RunLength runLength, const Canceller* canceller)
{
    using Element = typename T::ValueType::value_type;
    boost::intrusive_ptr<T> result = emptyLike(source);
    std::vector<Element>& out = result->writable();
    out.reserve(numCurves);
    const Element* values = source->readable().data();
    size_t k = 0;
    for (size_t i = 0; i < numCurves; ++i)
    {
        Canceller::check(canceller);
        const size_t n = runLength(i);
        out.push_back(Detail::AverageValueFromVector::average(values + k, n));
        k += n;
    }
    carryInterpretation(source, result.get());
    return result;
}

/// Value i repeated `runLength(i)` times for each curve i.
template <typename T, typename RunLength>
DataPtr repeatRuns(const T* source, size_t numCurves, size_t total, RunLength runLength,
                   const Canceller* canceller)
{
    boost::intrusive_ptr<T> result = emptyLike(source);
    auto& out = result->writable();
    out.reserve(total);
    const auto& values = source->readable();
    for (size_t i = 0; i < numCurves; ++i)
    {
        Canceller::check(canceller);
        out.insert(out.end(), runLength(i), values[i]);
    }
    carryInterpretation(source, result.get());
    return result;
}

/// One average per curve of its vertex values.
struct CurvesVertexToUniform
{
    using ReturnType = DataPtr;

    template <typename T> ReturnType operator()(const T* source) const
    {
        const std::vector<int>& counts = curves->verticesPerCurve()->readable();
        return averageRuns(
            source, counts.size(), [&](size_t i) { return size_t(counts[i]); }, canceller);
    }

    const CurvesPrimitive* curves;
    const Canceller* canceller;
};

/// One average per curve of its segment-end values.
struct CurvesVaryingToUniform
{
    using ReturnType = DataPtr;

    template <typename T> ReturnType operator()(const T* source) const
    {
        return averageRuns(
            source, curves->numCurves(),
            [&](size_t i) { return curves->variableSize(PrimitiveVariable::Varying, unsigned(i)); },
            canceller);
    }

    const CurvesPrimitive* curves;
    const Canceller* canceller;
};

/// Each curve's value on each of its vertices.
struct CurvesUniformToVertex
{
    using ReturnType = DataPtr;

    template <typename T> ReturnType operator()(const T* source) const
    {
        size_t total = 0;
        for (int n : verticesPerCurve)
        {
            total += n > 0 ? size_t(n) : 0;
        }
        return repeatRuns(
            source, verticesPerCurve.size(), total,
            [&](size_t i) { return verticesPerCurve[i] > 0 ? size_t(verticesPerCurve[i]) : 0; }, canceller);
    }

    const std::vector<int>& verticesPerCurve;
    const Canceller* canceller;
};

/// Each curve's value on each of its segment ends.
struct CurvesUniformToVarying
{
    using ReturnType = DataPtr;

    template <typename T> ReturnType operator()(const T* source) const
    {
        return repeatRuns(
            source, curves->numCurves(), curves->variableSize(PrimitiveVariable::Varying),
            [&](size_t i) { return curves->variableSize(PrimitiveVariable::Varying, unsigned(i)); },
            canceller);
    }

    const CurvesPrimitive* curves;
    const Canceller* canceller;
};

/// The vector data that an evaluator result can give values of.
template <typename T> struct IsPrimitiveEvaluatableTypedData : std::false_type
{
};
template <> struct IsPrimitiveEvaluatableTypedData<FloatVectorData> : std::true_type
{
};
template <> struct IsPrimitiveEvaluatableTypedData<IntVectorData> : std::true_type
{
};
template <> struct IsPrimitiveEvaluatableTypedData<V3fVectorData> : std::true_type
{
};
template <> struct IsPrimitiveEvaluatableTypedData<Color3fVectorData> : std::true_type
{
};
template <typename T> struct IsPrimitiveEvaluatableTypedData<const T> : IsPrimitiveEvaluatableTypedData<T>
{
};

template <typename T>
typename T::ValueType::value_type evaluate(const PrimitiveEvaluator::Result& result,
                                           const PrimitiveVariable& variable)
{
    if constexpr (std::is_same_v<T, FloatVectorData>)
    {
        return result.floatPrimVar(variable);
    }
    else if constexpr (std::is_same_v<T, IntVectorData>)
    {
        return result.intPrimVar(variable);
    }
    else if constexpr (std::is_same_v<T, V3fVectorData>)
    {
        return result.vectorPrimVar(variable);
    }
    else
    {
        return result.colorPrimVar(variable);
    }
}

/// Samples the caller's data, under its own interpolation, at `samples(c)` parameters of curve c,
/// v = i x `step(c)` in single precision.
template <typename T, typename Samples, typename Step>
DataPtr sampleCurves(const T* source, Interpolation sourceInterpolation, const CurvesPrimitive* curves,
                     size_t total, Samples samples, Step step, const Canceller* canceller)
{
    boost::intrusive_ptr<T> result = emptyLike(source);
    auto& out = result->writable();
    out.reserve(total);
    // A temporary variable sharing the caller's data: the evaluator reads it by position.
    const PrimitiveVariable variable(sourceInterpolation, DataPtr(const_cast<T*>(source)));
    const CurvesPrimitiveEvaluatorPtr evaluator = new CurvesPrimitiveEvaluator(curves);
    const PrimitiveEvaluator::ResultPtr evaluation = evaluator->createResult();
    const size_t numCurves = curves->numCurves();
    for (size_t c = 0; c < numCurves; ++c)
    {
        Canceller::check(canceller);
        const size_t n = samples(c);
        const float curveStep = step(c);
        for (size_t i = 0; i < n; ++i)
        {
            evaluator->pointAtV(unsigned(c), std::min(float(i) * curveStep, 1.0f), evaluation.get());
            out.push_back(evaluate<T>(*evaluation, variable));
        }
    }
    carryInterpretation(source, result.get());
    return result;
}

/// Vertex values sampled at the segment ends: s + 1 per open curve, s per periodic one, at
/// steps of 1 / s.
struct CurvesVertexToVarying
{
    using ReturnType = DataPtr;

    template <typename T> ReturnType operator()(const T* source) const
    {
        return sampleCurves(
            source, PrimitiveVariable::Vertex, curves, curves->variableSize(PrimitiveVariable::Varying),
            [&](size_t c) { return curves->variableSize(PrimitiveVariable::Varying, unsigned(c)); },
            [&](size_t c) { return 1.0f / float(curves->numSegments(unsigned(c))); }, canceller);
    }

    const CurvesPrimitive* curves;
    const Canceller* canceller;
};

/// Segment-end values sampled at the vertices: an open curve's vertex i at v = i / (n - 1), so
/// that its end vertices take the curve's end values, a periodic curve's at i / n.
struct CurvesVaryingToVertex
{
    using ReturnType = DataPtr;

    template <typename T> ReturnType operator()(const T* source) const
    {
        const std::vector<int>& counts = curves->verticesPerCurve()->readable();
        const bool periodic = curves->periodic();
        return sampleCurves(
            source, sourceInterpolation, curves, curves->variableSize(PrimitiveVariable::Vertex),
            [&](size_t c) { return size_t(counts[c]); },
            [&](size_t c)
            {
                const int n = counts[c];
                if (periodic)
                {
                    return 1.0f / float(n);
                }
                return n > 1 ? 1.0f / float(n - 1) : 0.0f;
            },
            canceller);
    }

    const CurvesPrimitive* curves;
    const Canceller* canceller;
    Interpolation sourceInterpolation;
};

/// Refuses a variable that does not give every element of `interpolation` on `curves` a value:
/// too few values or indices, or indices outside the data. Longer sources are accepted; the extra
/// values are not read.
void checkCoverage(const CurvesPrimitive* curves, const PrimitiveVariable& variable)
{
    const size_t needed = curves->variableSize(variable.interpolation);
    const size_t numValues = Zedra::size(variable.data.get());
    if (!variable.indices)
    {
        if (numValues < needed)
        {
            throwResampleError(boost::str(boost::format("The variable holds %d values where %d are needed.") %
                                          numValues % needed));
        }
        return;
    }
    const std::vector<int>& indices = variable.indices->readable();
    if (indices.size() < needed)
    {
        throwResampleError(boost::str(boost::format("The variable holds %d indices where %d are needed.") %
                                      indices.size() % needed));
    }
    for (int index : indices)
    {
        if (index < 0 || size_t(index) >= numValues)
        {
            throwResampleError(
                boost::str(boost::format("Index %d lies outside the %d values.") % index % numValues));
        }
    }
}

} // namespace

void CurvesAlgo::resamplePrimitiveVariable(const CurvesPrimitive* curves, PrimitiveVariable& variable,
                                           Interpolation interpolation, const Canceller* canceller)
{
    const Interpolation source = variable.interpolation;
    if (source == interpolation)
    {
        return;
    }
    if (!curves)
    {
        throwResampleError("No curves given.");
    }
    const auto isValid = [](Interpolation i)
    { return i >= PrimitiveVariable::Constant && i <= PrimitiveVariable::FaceVarying; };
    if (!isValid(source) || !isValid(interpolation))
    {
        throwResampleError("Cannot resample to or from an Invalid interpolation.");
    }
    if (!variable.data)
    {
        throwResampleError("The primitive variable has no data.");
    }

    // Everything is computed aside and stored at the end, so that a failure or a cancellation
    // leaves the variable as it was.
    if (source == PrimitiveVariable::Constant)
    {
        DataPtr array = variable.indices ? nullptr : Detail::createArrayData(variable, curves, interpolation);
        if (!array)
        {
            throwResampleError(
                "Only unindexed float, int, string, V2f, V3f and Color3f Constant values can be "
                "resampled.");
        }
        variable = PrimitiveVariable(interpolation, array);
        return;
    }

    for (int n : curves->verticesPerCurve()->readable())
    {
        if (n < 1)
        {
            throwResampleError("Every curve needs at least one vertex.");
        }
    }
    checkCoverage(curves, variable);

    const bool indexed = bool(variable.indices);
    if (indexed)
    {
        if (source == PrimitiveVariable::Vertex && isSegmentEnds(interpolation))
        {
            throwResampleError("Resampling indexed Vertex variables to FaceVarying/Varying is not currently "
                               "supported. Expand indices first.");
        }
        if (isSegmentEnds(source) && interpolation == PrimitiveVariable::Vertex)
        {
            throwResampleError("Resampling indexed FaceVarying/Varying variables to Vertex is not currently "
                               "supported. Expand indices first.");
        }
    }
    const bool convertIndices =
        indexed && (interpolation > source || (source == PrimitiveVariable::FaceVarying &&
                                               interpolation == PrimitiveVariable::Varying));
    DataPtr sourceArray;
    if (convertIndices)
    {
        sourceArray = variable.indices;
    }
    else if (indexed)
    {
        sourceArray = variable.expandedData();
    }
    else
    {
        sourceArray = variable.data;
    }

    DataPtr converted;
    if (interpolation == PrimitiveVariable::Constant)
    {
        if (Zedra::size(sourceArray.get()) == 0)
        {
            throwResampleError("Cannot take the mean of no values.");
        }
        converted = dispatch(sourceArray.get(), Detail::AverageValueFromVector());
    }
    else if (isSegmentEnds(source) && isSegmentEnds(interpolation))
    {
        converted = sourceArray;
    }
    else if (interpolation == PrimitiveVariable::Uniform)
    {
        if (source == PrimitiveVariable::Vertex)
        {
            CurvesVertexToUniform toUniform{curves, canceller};
            converted = despatchTypedData<CurvesVertexToUniform, Detail::IsArithmeticVectorTypedData>(
                sourceArray.get(), toUniform);
        }
        else
        {
            CurvesVaryingToUniform toUniform{curves, canceller};
            converted = despatchTypedData<CurvesVaryingToUniform, Detail::IsArithmeticVectorTypedData>(
                sourceArray.get(), toUniform);
        }
    }
    else if (source == PrimitiveVariable::Uniform)
    {
        if (interpolation == PrimitiveVariable::Vertex)
        {
            CurvesUniformToVertex toVertex{curves->verticesPerCurve()->readable(), canceller};
            converted = despatchTypedData<CurvesUniformToVertex, TypeTraits::IsNumericBasedVectorTypedData>(
                sourceArray.get(), toVertex);
        }
        else
        {
            CurvesUniformToVarying toVarying{curves, canceller};
            converted = despatchTypedData<CurvesUniformToVarying, TypeTraits::IsNumericBasedVectorTypedData>(
                sourceArray.get(), toVarying);
        }
    }
    else if (source == PrimitiveVariable::Vertex)
    {
        CurvesVertexToVarying toVarying{curves, canceller};
        converted = despatchTypedData<CurvesVertexToVarying, IsPrimitiveEvaluatableTypedData>(
            sourceArray.get(), toVarying);
    }
    else
    {
        CurvesVaryingToVertex toVertex{curves, canceller, source};
        converted = despatchTypedData<CurvesVaryingToVertex, IsPrimitiveEvaluatableTypedData>(
            sourceArray.get(), toVertex);
    }

    if (convertIndices)
    {
        variable = PrimitiveVariable(interpolation, variable.data, runTimeCast<IntVectorData>(converted));
    }
    else
    {
        variable = PrimitiveVariable(interpolation, converted);
    }
}

} // namespace ZedraScene
