/*
 * Pushes weights away from a chosen centre by passing them repeatedly through an S-shaped curve.
 * The data is first decompressed, which gives every influence an entry and makes the ids valid
 * positions in the lock list. The unlocked entries of the selected points are then rewritten one
 * by one, with no regard to the sum of a point's weights. Compression at the end removes entries
 * that are not above 0.
 */
#include "ZedraScene/ContrastSmoothSkinningWeightsOp.h"

#include "Detail/SkinningOpSupport.h"

#include <limits>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<ContrastSmoothSkinningWeightsOp>
    ContrastSmoothSkinningWeightsOp::g_typeDescription;

namespace
{

// Cubic step with flat ends: 0 maps to 0, 0.5 to 0.5 and 1 to 1, and input outside that range is
// clamped. NaN fails both comparisons and comes out as NaN.
double smoothStep(double x)
{
    if (x <= 0.0)
    {
        return 0.0;
    }
    if (x >= 1.0)
    {
        return 1.0;
    }
    return (3.0 - 2.0 * x) * x * x;
}

/// One contrast step, in the mixed precisions that fix its results to the bit.
class Contrast
{
public:
    // Needs a centre strictly between 0 and 1, because both the centre and its distance to 1 are
    // divisors. The limits of the contrastCenter parameter, 0.001 and 0.999, provide that.
    Contrast(float ratio, float center)
        : m_ratio(ratio), m_keep(1.0f - ratio), m_center(center), m_below(0.5f / center),
          m_above(float(0.5 / (1.0 - double(center))))
    {
        m_scale = float(0.5 * double(m_below) + 0.5 * double(m_above));
    }

    // Each side of the centre is mapped onto its own half of the step, then scaled by the other
    // side's factor, so value and slope agree where the halves meet. Apart from rounding, the
    // centre maps to itself: for 0.25 the factors are 2 and 0.667, the joint lies at 0.333, and
    // dividing by the scale 1.333 gives 0.25.
    float operator()(float w) const
    {
        double b;
        // The negated test sends NaN to this branch too, and the result is then NaN.
        if (!(w < m_center))
        {
            const double x = double((w - m_center) * m_above) + 0.5;
            b = (smoothStep(x) - 0.5) * double(m_below) + 0.5 * double(m_above);
        }
        else
        {
            const double x = double((w - m_center) * m_below) + 0.5;
            b = smoothStep(x) * double(m_above);
        }
        const float q = float(b / double(m_scale));
        // Blends the untouched weight with the curve. At ratio 1 and centre 0.5, a weight of 0.25
        // becomes 0.15625; at ratio 0.5 it becomes the mean of the two, 0.203125.
        return w * m_keep + q * m_ratio;
    }

private:
    float m_ratio;
    float m_keep;
    float m_center;
    float m_below; // 0.5 / centre, single precision
    float m_above; // 0.5 / (1 - centre), computed in double
    float m_scale; // the curve's value at 1, by which it is divided
};

} // namespace

ContrastSmoothSkinningWeightsOp::ContrastSmoothSkinningWeightsOp()
    : Zedra::ModifyOp(
          "The ContrastSmoothSkinningWeightsOp contrasts the weights of SmoothSkinningData by applying "
          "a custom step function on the weights. This op does not normalize the weights.",
          Detail::skinningResultParameter(), Detail::skinningInputParameter()),
      m_meshParameter(Detail::meshParameter()), m_vertexIndicesParameter(Detail::vertexIndicesParameter()),
      m_contrastRatioParameter(new Zedra::FloatParameter(
          "contrastRatio",
          "Controls the level of contrast. Interpolates between linear function and smooth step function.",
          1.0f, 0.0f, 1.0f)),
      m_contrastCenterParameter(
          new Zedra::FloatParameter("contrastCenter",
                                    "Sets the middle value for the contrast. Weights lower than that will "
                                    "tend zero and the higher ones "
                                    "will tend to one.",
                                    0.5f, 0.001f, 0.999f)),
      m_iterationsParameter(
          new Zedra::IntParameter("iterations", "The number of iterations to perform the contrast operation.",
                                  3, 1, std::numeric_limits<int>::max())),
      m_applyLocksParameter(Detail::applyLocksParameter(true)),
      m_influenceLocksParameter(Detail::influenceLocksParameter())
{
    parameters()->addParameter(m_meshParameter);
    parameters()->addParameter(m_vertexIndicesParameter);
    parameters()->addParameter(m_contrastRatioParameter);
    parameters()->addParameter(m_contrastCenterParameter);
    parameters()->addParameter(m_iterationsParameter);
    parameters()->addParameter(m_applyLocksParameter);
    parameters()->addParameter(m_influenceLocksParameter);
}

ContrastSmoothSkinningWeightsOp::~ContrastSmoothSkinningWeightsOp() = default;

void ContrastSmoothSkinningWeightsOp::modify(Zedra::Object* object, const Zedra::CompoundObject*)
{
    SmoothSkinningData* data = static_cast<SmoothSkinningData*>(object);
    Detail::decompressInPlace(data, staticTypeName());
    const std::size_t points = data->pointIndexOffsets()->readable().size();
    Detail::checkMesh(staticTypeName(), m_meshParameter.get(), points);
    // With locks turned off this list holds one false per influence, so the loop below needs no
    // separate case for it.
    const std::vector<bool>& locks =
        Detail::applyLockStep(staticTypeName(), m_applyLocksParameter->getTypedValue(),
                              m_influenceLocksParameter.get(), data->influenceNames()->readable().size());
    const std::vector<std::int64_t> selected =
        Detail::selectPoints(staticTypeName(), m_vertexIndicesParameter.get(), points);

    const Contrast contrast(m_contrastRatioParameter->getNumericValue(),
                            m_contrastCenterParameter->getNumericValue());
    const int iterations = m_iterationsParameter->getNumericValue();
    // These references are taken after decompression, which may replace the contents of the
    // arrays.
    const std::vector<int>& offsets = data->pointIndexOffsets()->readable();
    const std::vector<int>& counts = data->pointInfluenceCounts()->readable();
    const std::vector<int>& ids = data->pointInfluenceIndices()->readable();
    std::vector<float>& weights = data->pointInfluenceWeights()->writable();
    // Decompressed, the points' runs follow one another, so all points in order are every entry in
    // array order.
    for (std::int64_t point : selected)
    {
        const std::size_t begin = std::size_t(offsets[std::size_t(point)]);
        const std::size_t end = begin + std::size_t(counts[std::size_t(point)]);
        for (std::size_t e = begin; e < end; ++e)
        {
            if (locks[std::size_t(ids[e])])
            {
                continue;
            }
            float w = weights[e];
            // Each round feeds on the previous result, so the effect grows quickly: at ratio 1 and
            // centre 0.5, 0.25 goes to 0.156, then 0.066, then 0.012.
            for (int round = 0; round < iterations; ++round)
            {
                w = contrast(w);
            }
            weights[e] = w;
        }
    }

    Detail::compressInPlace(data);
}

} // namespace ZedraScene
