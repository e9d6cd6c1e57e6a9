/*
 * Blends the weights of one set of skinning data toward another, influence by influence. The input
 * is decompressed in place and the other set as a copy, and both must then have equal offsets,
 * counts and ids, so that one entry index means the same point and influence in both weight
 * arrays. The blend writes to the input's weights alone, and the input is compressed again at the
 * end.
 */
#include "ZedraScene/MixSmoothSkinningWeightsOp.h"

#include "ZedraScene/DecompressSmoothSkinningDataOp.h"

#include "Detail/SkinningOpSupport.h"

#include "Zedra/Exception.h"

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<MixSmoothSkinningWeightsOp>
    MixSmoothSkinningWeightsOp::g_typeDescription;

MixSmoothSkinningWeightsOp::MixSmoothSkinningWeightsOp()
    : Zedra::ModifyOp(
          "The MixSmoothSkinningWeightsOp mixes two sets of SmoothSkinningData using FloatVectorData "
          "to interpolate between the weights.",
          Detail::skinningResultParameter(), Detail::skinningInputParameter()),
      m_skinningDataToMixParameter(Detail::skinningDataParameter(
          "skinningDataToMix", "The SmoothSkinningData to mix with the input SmoothSkinningData")),
      m_mixingWeightsParameter(new Zedra::FloatVectorParameter(
          "mixingWeights", "The per-influence weights for mixing input with skinningDataToMix",
          std::vector<float>()))
{
    parameters()->addParameter(m_skinningDataToMixParameter);
    parameters()->addParameter(m_mixingWeightsParameter);
}

MixSmoothSkinningWeightsOp::~MixSmoothSkinningWeightsOp() = default;

void MixSmoothSkinningWeightsOp::modify(Zedra::Object* object, const Zedra::CompoundObject*)
{
    // The cast is unchecked and rests on the input parameter being a SmoothSkinningData parameter.
    SmoothSkinningData* data = static_cast<SmoothSkinningData*>(object);
    const std::string prefix = std::string(staticTypeName()) + ": ";
    SmoothSkinningData* other =
        Zedra::runTimeCast<SmoothSkinningData>(m_skinningDataToMixParameter->getValue());
    if (!other)
    {
        throw Zedra::Exception(prefix + "skinningDataToMix is not valid");
    }
    // Influences are paired by position: the counts are compared but the names are not.
    const std::size_t influences = data->influenceNames()->readable().size();
    if (other->influenceNames()->readable().size() != influences)
    {
        throw Zedra::Exception(prefix + "skinningDataToMix and input have different numbers of influences");
    }
    // The default list is empty, so a run with any influences needs this parameter set.
    const std::vector<float>& factors = m_mixingWeightsParameter->getTypedValue();
    if (factors.size() != influences)
    {
        throw Zedra::Exception(prefix + "There must be exactly one mixing weight per influence");
    }

    // The decompression reads the runs of both sets, so they are checked first. A throw up to here
    // leaves the input untouched.
    Detail::checkEntries(data, staticTypeName(), Detail::RunsOnly);
    Detail::checkEntries(other, staticTypeName(), Detail::RunsOnly);
    DecompressSmoothSkinningDataOpPtr decompress = new DecompressSmoothSkinningDataOp;
    Detail::runInPlace(decompress.get(), data);
    // The other data is decompressed as a copy, so that the caller's stays as it was.
    decompress->inputParameter()->setValidatedValue(other);
    // runInPlace switched copying off on this same operator, so it has to be switched on again
    // before the second run.
    decompress->copyParameter()->setTypedValue(true);
    decompress->operate();
    const SmoothSkinningData* mixed =
        Zedra::runTimeCast<const SmoothSkinningData>(decompress->resultParameter()->getValidatedValue());
    if (!mixed)
    {
        throw Zedra::Exception(prefix + "skinningDataToMix did not decompress correctly");
    }
    // The blend loop uses one index for both weight arrays, which is only meaningful when offsets,
    // counts and ids all agree.
    if (*mixed->pointIndexOffsets() != *data->pointIndexOffsets())
    {
        throw Zedra::Exception(
            prefix + "skinningDataToMix and input have different pointIndexOffsets when decompressed");
    }
    if (*mixed->pointInfluenceCounts() != *data->pointInfluenceCounts())
    {
        throw Zedra::Exception(
            prefix + "skinningDataToMix and input have different pointInfluenceCounts when decompressed");
    }
    if (*mixed->pointInfluenceIndices() != *data->pointInfluenceIndices())
    {
        throw Zedra::Exception(
            prefix + "skinningDataToMix and input have different pointInfluenceIndices when decompressed");
    }

    const std::vector<int>& ids = data->pointInfluenceIndices()->readable();
    const std::vector<float>& otherWeights = mixed->pointInfluenceWeights()->readable();
    std::vector<float>& weights = data->pointInfluenceWeights()->writable();
    // Decompressed, the points' runs cover the weight array in order.
    for (std::size_t e = 0; e < weights.size(); ++e)
    {
        const float o = otherWeights[e];
        // A factor of 1 keeps the input weight and 0 takes the other one; 0.75 and 0.25 with
        // factor 0.5 give 0.5. Nothing is clamped or normalized: input weights 0.5 and 0.5 mixed
        // with 1 and 0 by factors 1 and 0 give 0.5 and 0, which no longer add up to one.
        weights[e] = float(double(weights[e] - o) * double(factors[std::size_t(ids[e])]) + double(o));
    }

    // This runs whatever form the input arrived in, so the result does not keep a decompressed
    // layout.
    Detail::compressInPlace(data);
}

} // namespace ZedraScene
