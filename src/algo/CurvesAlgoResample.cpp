#include "ZedraScene/CurvesAlgo.h"

#include "ZedraScene/CurvesPrimitiveEvaluator.h"
#include "ZedraScene/PrimitiveAlgoUtils.h"

#include "../evaluators/Detail/CurveSegments.h"
#include "../evaluators/Detail/VariableElements.h"
#include "Detail/PrimitiveAlgoUtils.h"
#include "Detail/ResampleStart.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/DataDispatch.h"
#include "Zedra/DespatchTypedData.h"
#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

#include <boost/format.hpp>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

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

/// Where a curve's samples lie: `count` parameters v = i x `step`, clamped to 1.
struct CurveSamples
{
    size_t count;
    float step;
};

/// What the sampling needs of one curve, found once before the curves are sampled in parallel.
struct SampledCurve
{
    unsigned vertexOffset;
    unsigned varyingOffset;
    unsigned numSegments;
    size_t outOffset;
    CurveSamples samples;
};

/// Samples one range of curves, placing each sample on its segment and weighting the segment's
/// values exactly as the curves evaluator's `pointAtV` and primitive-variable queries do, so that
/// the results match those of an evaluator to the bit: the same segment choice, the same weights
/// and the same order of the sums. Ints blend in float and convert as the evaluator converts.
template <bool linear, bool periodic, bool fromVertex, typename Element>
void sampleRange(const Element* values, Element* out, const std::vector<int>& counts,
                 const std::vector<SampledCurve>& sampled, const Zedra::CubicBasisf& basis, size_t begin,
                 size_t end, const Canceller* canceller)
{
    using Blend = std::conditional_t<std::is_same_v<Element, int>, float, Element>;
    const auto element = [values](unsigned position) { return Blend(values[position]); };
    const unsigned k = basis.step;
    const Imath::M44f m = basis.matrix;
    // Samples fall mostly on segment starts and the open curves' last one on a segment end: the
    // weights there are those of the same formula at t = 0 and t = 1, worked out once.
    float startWeights[4], endWeights[4];
    for (int i = 0; i < 4; ++i)
    {
        startWeights[i] = Detail::cubicCoefficient(m, i, 0.0f, 0.0f, 0.0f);
        endWeights[i] = Detail::cubicCoefficient(m, i, 1.0f, 1.0f, 1.0f);
    }
    for (size_t c = begin; c < end; ++c)
    {
        Canceller::check(canceller);
        const SampledCurve& curve = sampled[c];
        const unsigned n = unsigned(counts[c]);
        const unsigned o = curve.vertexOffset;
        const unsigned numSegments = curve.numSegments;
        const float segments = float(numSegments);
        Element* curveOut = out + curve.outOffset;
        for (size_t i = 0; i < curve.samples.count; ++i)
        {
            const float x = std::min(float(i) * curve.samples.step, 1.0f) * segments;
            const unsigned s = Detail::curveSegmentIndex(x, numSegments);
            const float t = x - float(s);
            Blend value;
            if constexpr (linear)
            {
                const unsigned first = o + s * k;
                const unsigned second = periodic ? o + (s * k + 1) % n : o + s * k + 1;
                // Linear curves have their segment ends at their vertices, so both sources blend
                // the same two places.
                value = Blend(element(first) * (1.0f - t) + element(second) * t);
            }
            else if constexpr (fromVertex)
            {
                float weights[4];
                const float* wt = weights;
                if (t == 0.0f)
                {
                    wt = startWeights;
                }
                else if (t == 1.0f)
                {
                    wt = endWeights;
                }
                else
                {
                    const float t2 = t * t;
                    const float t3 = t * t2;
                    for (int j = 0; j < 4; ++j)
                    {
                        weights[j] = Detail::cubicCoefficient(m, j, t, t2, t3);
                    }
                }
                unsigned index[4];
                index[0] = o + s * k;
                for (unsigned j = 1; j < 4; ++j)
                {
                    index[j] = periodic ? o + (s * k + j) % n : o + s * k + j;
                }
                value = Blend(
                    ((element(index[0]) * wt[0] + element(index[1]) * wt[1]) + element(index[2]) * wt[2]) +
                    element(index[3]) * wt[3]);
            }
            else
            {
                const unsigned w = curve.varyingOffset;
                const unsigned next = periodic ? w + (s + 1) % numSegments : w + s + 1;
                value = Blend(element(w + s) * (1.0f - t) + element(next) * t);
            }
            curveOut[i] = Detail::fromBlend<Element>(value);
        }
    }
}

/// Samples the caller's data, under its own interpolation, at the parameters `samplesOf(c, n,
/// numSegments)` of each curve c of n vertices, in parallel over the curves.
template <typename T, typename SamplesOf>
DataPtr sampleCurves(const T* source, Interpolation sourceInterpolation, const CurvesPrimitive* curves,
                     SamplesOf samplesOf, const Canceller* canceller)
{
    using Element = typename T::ValueType::value_type;
    // Refuses the curves exactly as sampling through an evaluator always has (no "P", a "P" of the
    // wrong kind, a basis step below 1), though the samples are computed here directly.
    const CurvesPrimitiveEvaluatorPtr evaluator = new CurvesPrimitiveEvaluator(curves);

    const std::vector<int>& counts = curves->verticesPerCurve()->readable();
    const size_t numCurves = counts.size();
    const bool periodic = curves->periodic();
    std::vector<SampledCurve> sampled(numCurves);
    size_t total = 0;
    unsigned vertexOffset = 0;
    unsigned varyingOffset = 0;
    for (size_t c = 0; c < numCurves; ++c)
    {
        const unsigned numSegments = curves->numSegments(unsigned(c));
        const CurveSamples samples = samplesOf(counts[c], numSegments);
        sampled[c] = SampledCurve{vertexOffset, varyingOffset, numSegments, total, samples};
        total += samples.count;
        vertexOffset += unsigned(counts[c]);
        varyingOffset += periodic ? numSegments : numSegments + 1;
    }

    boost::intrusive_ptr<T> result = emptyLike(source);
    std::vector<Element>& out = result->writable();
    out.resize(total);
    const Element* values = source->readable().data();
    const Zedra::CubicBasisf& basis = curves->basis();
    const bool linear = basis == Zedra::CubicBasisf::linear();
    const bool fromVertex = sourceInterpolation == PrimitiveVariable::Vertex;
    using Range =
        void (*)(const Element*, Element*, const std::vector<int>&, const std::vector<SampledCurve>&,
                 const Zedra::CubicBasisf&, size_t, size_t, const Canceller*);
    // One loop per kind of curve, so that the choices are made once rather than per sample.
    static constexpr Range ranges[8] = {
        &sampleRange<false, false, false, Element>, &sampleRange<false, false, true, Element>,
        &sampleRange<false, true, false, Element>,  &sampleRange<false, true, true, Element>,
        &sampleRange<true, false, false, Element>,  &sampleRange<true, false, true, Element>,
        &sampleRange<true, true, false, Element>,   &sampleRange<true, true, true, Element>};
    const Range range = ranges[(linear ? 4 : 0) + (periodic ? 2 : 0) + (fromVertex ? 1 : 0)];
    tbb::parallel_for(tbb::blocked_range<size_t>(0, numCurves, 1024),
                      [&](const tbb::blocked_range<size_t>& curveRange) {
                          range(values, out.data(), counts, sampled, basis, curveRange.begin(),
                                curveRange.end(), canceller);
                      });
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
        const bool periodic = curves->periodic();
        return sampleCurves(
            source, PrimitiveVariable::Vertex, curves,
            [periodic](int, unsigned numSegments) {
                return CurveSamples{periodic ? numSegments : numSegments + 1, 1.0f / float(numSegments)};
            },
            canceller);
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
        const bool periodic = curves->periodic();
        return sampleCurves(
            source, sourceInterpolation, curves,
            [periodic](int n, unsigned)
            {
                if (periodic)
                {
                    return CurveSamples{size_t(n), 1.0f / float(n)};
                }
                return CurveSamples{size_t(n), n > 1 ? 1.0f / float(n - 1) : 0.0f};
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
    if (Detail::startResample(curves, variable, interpolation, "No curves given.", false, throwResampleError))
    {
        return;
    }
    const Interpolation source = variable.interpolation;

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
