/*
 * Sets selected weights of skinning data to 0 by one of three rules: weights under a minimum, the
 * smallest weights of points with too many entries, or all weights of listed influences. Settings
 * are checked before the walk over the points, and the walk changes weights alone, so offsets,
 * counts and ids stay valid throughout. The first two rules respect influence locks, the third
 * does not. Zeroed entries are removed at the end if compression is switched on, and the remaining
 * weights are not rescaled.
 */
#include "ZedraScene/LimitSmoothSkinningInfluencesOp.h"

#include "Detail/SkinningOpSupport.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <utility>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<LimitSmoothSkinningInfluencesOp>
    LimitSmoothSkinningInfluencesOp::g_typeDescription;

// A maxInfluences of 0 is allowed and makes all entries of a point surplus. The lower limit of 0
// on minWeight means that unlocked negative weights are zeroed in WeightLimit mode whatever the
// setting.
LimitSmoothSkinningInfluencesOp::LimitSmoothSkinningInfluencesOp()
    : Zedra::ModifyOp("The LimitSmoothSkinningInfluencesOp zeros the weight values of SmoothSkinningData for "
                      "certain influences.",
                      Detail::skinningResultParameter(), Detail::skinningInputParameter()),
      m_modeParameter(new Zedra::IntParameter(
          "mode",
          "The mode of influence limiting. Options are to impose a minimum weight, a maximum number of "
          "influences "
          "per point, or to zero specific influences for all points",
          WeightLimit, WeightLimit, Indexed,
          {{"WeightLimit", WeightLimit}, {"MaxInfluences", MaxInfluences}, {"Indexed", Indexed}}, true)),
      m_compressResultParameter(new Zedra::BoolParameter(
          "compressResult", "True if the result should be compressed using the CompressSmoothSkinningDataOp",
          true)),
      m_minWeightParameter(new Zedra::FloatParameter("minWeight",
                                                     "The minimum weight an influence is allowed per point. "
                                                     "This parameter is only used in WeightLimit mode",
                                                     0.001f, 0.0f, std::numeric_limits<float>::max())),
      m_maxInfluencesParameter(new Zedra::IntParameter(
          "maxInfluences",
          "The maximum number of influences per point. This parameter is only used in MaxInfluences mode", 3,
          0, std::numeric_limits<int>::max())),
      m_influenceIndicesParameter(
          new Zedra::FrameListParameter("influenceIndices",
                                        "The indices of influences to zero corresponding to the names in "
                                        "input.influenceNames(). This parameter "
                                        "is only used in Indexed mode",
                                        "", true)),
      m_applyLocksParameter(Detail::applyLocksParameter(true)),
      m_influenceLocksParameter(Detail::influenceLocksParameter())
{
    parameters()->addParameter(m_modeParameter);
    parameters()->addParameter(m_compressResultParameter);
    parameters()->addParameter(m_minWeightParameter);
    parameters()->addParameter(m_maxInfluencesParameter);
    parameters()->addParameter(m_influenceIndicesParameter);
    parameters()->addParameter(m_applyLocksParameter);
    parameters()->addParameter(m_influenceLocksParameter);
}

LimitSmoothSkinningInfluencesOp::~LimitSmoothSkinningInfluencesOp() = default;

void LimitSmoothSkinningInfluencesOp::modify(Zedra::Object* object, const Zedra::CompoundObject*)
{
    SmoothSkinningData* data = static_cast<SmoothSkinningData*>(object);
    // Locks and marks are looked up by the entries' influence ids.
    Detail::checkEntries(data, staticTypeName(), Detail::InfluenceIds);
    const int mode = m_modeParameter->getNumericValue();
    const std::size_t influences = data->influenceNames()->readable().size();
    // A lock list of the wrong length is accepted in Indexed mode because that branch never looks
    // at it. The other two modes index it by influence id and need one lock per influence.
    const std::vector<bool>& locks =
        Detail::applyLockStep(staticTypeName(), m_applyLocksParameter->getTypedValue(),
                              m_influenceLocksParameter.get(), influences, mode == Indexed);
    if (mode != WeightLimit && mode != MaxInfluences && mode != Indexed)
    {
        throw Zedra::Exception(
            boost::str(boost::format("%s: \"%d\" is not a recognized mode") % staticTypeName() % mode));
    }

    // Filled in Indexed mode alone and left empty otherwise. One flag per influence turns the
    // question whether an entry is listed into a single lookup, and makes repeated indices
    // harmless.
    std::vector<bool> marked;
    if (mode == Indexed)
    {
        std::vector<std::int64_t> indices;
        m_influenceIndicesParameter->getFrameListValue()->frameNumbers(indices);
        marked.assign(influences, false);
        for (std::int64_t index : indices)
        {
            // The sign is tested first, so the conversion to an unsigned type is applied to values
            // of 0 or more.
            if (index < 0 || std::uint64_t(index) >= influences)
            {
                throw Zedra::Exception(boost::str(
                    boost::format("%s: Influence index \"%d\" is outside the range of the influenceNames") %
                    staticTypeName() % index));
            }
            marked[std::size_t(index)] = true;
        }
    }

    const std::vector<int>& offsets = data->pointIndexOffsets()->readable();
    const std::vector<int>& counts = data->pointInfluenceCounts()->readable();
    const std::vector<int>& ids = data->pointInfluenceIndices()->readable();
    std::vector<float>& weights = data->pointInfluenceWeights()->writable();
    const float minWeight = m_minWeightParameter->getNumericValue();
    const int maxInfluences = m_maxInfluencesParameter->getNumericValue();
    // Holds pairs of weight and position in the whole entry array, not within the point's run. It
    // is declared outside the loop so that its storage can be reused from point to point.
    std::vector<std::pair<float, std::size_t>> candidates;
    for (std::size_t i = 0; i < offsets.size(); ++i)
    {
        if (counts[i] <= 0)
        {
            continue;
        }
        const std::size_t begin = std::size_t(offsets[i]);
        const std::size_t count = std::size_t(counts[i]);
        if (mode == WeightLimit)
        {
            for (std::size_t e = begin; e < begin + count; ++e)
            {
                // A weight equal to the minimum is kept, and so is NaN, because the comparison is
                // false for both. At the default of 0.001, a weight of 0.0005 is zeroed.
                if (!locks[std::size_t(ids[e])] && weights[e] < minWeight)
                {
                    weights[e] = 0.0f;
                }
            }
        }
        else if (mode == MaxInfluences)
        {
            // Counts all entries of the point, including locked ones and those already at 0. Five
            // entries with a maximum of 3 give a surplus of 2.
            const std::int64_t surplus = std::int64_t(count) - maxInfluences;
            if (surplus <= 0)
            {
                continue;
            }
            // Choosing the smallest unlocked weight again and again, the earliest of equal ones
            // first, chooses the head of the candidates sorted stably by weight. A weight that is
            // not below the largest float (NaN included) is never chosen.
            candidates.clear();
            for (std::size_t e = begin; e < begin + count; ++e)
            {
                // Leaving NaN out also matters for the sort, whose comparison would not give a
                // consistent order with NaN among the weights.
                if (!locks[std::size_t(ids[e])] && weights[e] < std::numeric_limits<float>::max())
                {
                    candidates.emplace_back(weights[e], e);
                }
            }
            // Stability decides ties by position. For weights 0.4, 0.1, 0.3, 0.1, 0.1 and a
            // surplus of 2, the second and fourth entries are zeroed and the last 0.1 stays.
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            // There may be fewer candidates than surplus entries. With five entries, three of them
            // locked, and a maximum of 2, the surplus is 3 but just two can be zeroed, so the
            // point keeps its three locked weights and stays above the maximum.
            const std::size_t chosen = std::min(candidates.size(), std::size_t(surplus));
            for (std::size_t k = 0; k < chosen; ++k)
            {
                weights[candidates[k].second] = 0.0f;
            }
        }
        else
        {
            for (std::size_t e = begin; e < begin + count; ++e)
            {
                // Zeroes the weight whatever its size and whether or not its influence is locked.
                if (marked[std::size_t(ids[e])])
                {
                    weights[e] = 0.0f;
                }
            }
        }
    }

    // Compression has to wait until the walk is over, because it changes the runs being walked. It
    // also drops entries that were 0 on arrival, locked ones included; without it, zeroed entries
    // remain in their runs and still count towards a later maxInfluences limit.
    if (m_compressResultParameter->getTypedValue())
    {
        Detail::compressInPlace(data);
    }
}

} // namespace ZedraScene
