/*
 * Rebuilds the entry arrays of skinning data with just the weights above a threshold, packing the
 * runs of the points one after another in point order. Ids and weights are filtered together, and
 * each point gets a fresh offset and count, so a point may end up with no entries at all. The new
 * arrays are built beside the old ones and exchanged at the end.
 */
#include "ZedraScene/CompressSmoothSkinningDataOp.h"

#include "Detail/SkinningOpSupport.h"

#include <limits>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<CompressSmoothSkinningDataOp>
    CompressSmoothSkinningDataOp::g_typeDescription;

// The threshold may be negative. At -1, for example, entries of weight 0 are kept, while at the
// default of 0 they are dropped.
CompressSmoothSkinningDataOp::CompressSmoothSkinningDataOp()
    : Zedra::ModifyOp("The CompressSmoothSkinningDataOp compresses SmoothSkinningData by removing weights "
                      "below a threshold value.",
                      Detail::skinningResultParameter(), Detail::skinningInputParameter()),
      m_thresholdParameter(new Zedra::FloatParameter(
          "threshold", "The value at which weights will be discarded during compression", 0.0f,
          std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max()))
{
    parameters()->addParameter(m_thresholdParameter);
}

CompressSmoothSkinningDataOp::~CompressSmoothSkinningDataOp() = default;

void CompressSmoothSkinningDataOp::modify(Zedra::Object* object, const Zedra::CompoundObject*)
{
    SmoothSkinningData* data = static_cast<SmoothSkinningData*>(object);
    Detail::checkEntries(data, staticTypeName(), Detail::RunsOnly);

    const float threshold = m_thresholdParameter->getNumericValue();
    const std::vector<int>& offsets = data->pointIndexOffsets()->readable();
    const std::vector<int>& counts = data->pointInfluenceCounts()->readable();
    const std::vector<int>& ids = data->pointInfluenceIndices()->readable();
    const std::vector<float>& weights = data->pointInfluenceWeights()->readable();

    std::vector<int> newOffsets;
    std::vector<int> newCounts;
    std::vector<int> newIds;
    std::vector<float> newWeights;
    newOffsets.reserve(offsets.size());
    newCounts.reserve(offsets.size());
    newIds.reserve(ids.size());
    newWeights.reserve(ids.size());
    for (std::size_t i = 0; i < offsets.size(); ++i)
    {
        // Taken before the point's entries are copied, so the growth of the array afterwards gives
        // the new count. Runs of weights 0.5, 0 and 0, 1 at threshold 0 become offsets 0, 1 and
        // counts 1, 1. A point that loses everything gets count 0.
        const int first = int(newIds.size());
        for (int k = 0; k < counts[i]; ++k)
        {
            const std::size_t entry = std::size_t(offsets[i]) + std::size_t(k);
            // Written so that a weight that is not a number is dropped too.
            if (weights[entry] > threshold)
            {
                newIds.push_back(ids[entry]);
                newWeights.push_back(weights[entry]);
            }
        }
        newOffsets.push_back(first);
        newCounts.push_back(int(newIds.size()) - first);
    }

    // With runs that do not overlap, an equal total means that no entry was dropped, and the held
    // arrays stay as they are.
    if (newIds.size() == ids.size())
    {
        return;
    }
    // The exchange waits until the loop is done, because the loop reads the old arrays through
    // references. All four change together, since offsets and counts describe positions in the
    // other two.
    data->pointIndexOffsets()->writable().swap(newOffsets);
    data->pointInfluenceCounts()->writable().swap(newCounts);
    data->pointInfluenceIndices()->writable().swap(newIds);
    data->pointInfluenceWeights()->writable().swap(newWeights);
}

} // namespace ZedraScene
