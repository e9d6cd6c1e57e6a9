/*
 * Scales the weights of each point so that they add up to one, with locked influences keeping
 * their values and the unlocked ones sharing what is left. The lock list comes from applyLockStep,
 * and forEachPointRun applies the scaling to one point's entries at a time, changing weights but
 * no ids, offsets or counts.
 */
#include "ZedraScene/NormalizeSmoothSkinningWeightsOp.h"

#include "Detail/SkinningOpSupport.h"

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<NormalizeSmoothSkinningWeightsOp>
    NormalizeSmoothSkinningWeightsOp::g_typeDescription;

NormalizeSmoothSkinningWeightsOp::NormalizeSmoothSkinningWeightsOp()
    : Zedra::ModifyOp(
          "The NormalizeSmoothSkinningWeightsOp normalizes SmoothSkinningData weights between the "
          "existing influences for each point",
          Detail::skinningResultParameter(), Detail::skinningInputParameter()),
      m_applyLocksParameter(Detail::applyLocksParameter(false)),
      m_influenceLocksParameter(Detail::influenceLocksParameter())
{
    parameters()->addParameter(m_applyLocksParameter);
    parameters()->addParameter(m_influenceLocksParameter);
}

NormalizeSmoothSkinningWeightsOp::~NormalizeSmoothSkinningWeightsOp() = default;

void NormalizeSmoothSkinningWeightsOp::modify(Zedra::Object* object, const Zedra::CompoundObject*)
{
    SmoothSkinningData* data = static_cast<SmoothSkinningData*>(object);
    // Locks are looked up by the entries' influence ids.
    Detail::checkEntries(data, staticTypeName(), Detail::InfluenceIds);
    // With locks switched off the list holds false for each influence, so the loop needs no second
    // path.
    const std::vector<bool>& locks =
        Detail::applyLockStep(staticTypeName(), m_applyLocksParameter->getTypedValue(),
                              m_influenceLocksParameter.get(), data->influenceNames()->readable().size());

    const std::vector<int>& ids = data->pointInfluenceIndices()->readable();
    std::vector<float>& weights = data->pointInfluenceWeights()->writable();
    const auto normalizeRun = [&](std::size_t begin, std::size_t end)
    {
        float locked = 0.0f;
        float unlocked = 0.0f;
        for (std::size_t e = begin; e < end; ++e)
        {
            (locks[std::size_t(ids[e])] ? locked : unlocked) += weights[e];
        }
        // With a locked weight of 0.4 and unlocked weights 0.2 and 0.1, free is 0.6 and the
        // unlocked weights become 0.4 and 0.2.
        const float free = 1.0f - locked;
        for (std::size_t e = begin; e < end; ++e)
        {
            if (!locks[std::size_t(ids[e])])
            {
                // The zero test avoids a division by zero; a point without unlocked weight
                // therefore keeps just its locked sum.
                weights[e] = (free == 0.0f || unlocked == 0.0f) ? 0.0f : (weights[e] * free) / unlocked;
            }
        }
    };
    Detail::forEachPointRun(data, normalizeRun);
}

} // namespace ZedraScene
