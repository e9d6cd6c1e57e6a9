#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"

#include "Zedra/FrameListParameter.h"
#include "Zedra/ModifyOp.h"
#include "Zedra/NumericParameter.h"
#include "Zedra/TypedParameter.h"

namespace ZedraScene
{

/// Sets chosen weights of a `SmoothSkinningData` to 0, in the data's own layout, by "mode":
/// WeightLimit zeroes unlocked weights below "minWeight"; MaxInfluences zeroes, at each point with
/// more entries than "maxInfluences", the surplus smallest unlocked weights (the earliest of equal
/// ones first); Indexed zeroes every weight of the influences listed in "influenceIndices", locked
/// or not. Weights are not renormalised; with "compressResult" on, entries at 0 or below are then
/// dropped.
///
/// Every check runs before any weight changes and throws `Zedra::Exception`: the entries (they
/// must lie inside the entry arrays and name influences), the locks (not in Indexed mode), the
/// mode, and in Indexed mode each listed index, which must name an influence.
///
/// Locks: with "applyLocks" on, "influenceLocks" holds one lock per influence; with it off, the
/// list held as "influenceLocks" is itself refilled with one false per influence, so a caller's
/// `BoolVectorData` given as that value is rewritten too.
class ZEDRASCENE_API LimitSmoothSkinningInfluencesOp : public Zedra::ModifyOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(LimitSmoothSkinningInfluencesOp, Zedra::ModifyOp)

    enum Mode
    {
        WeightLimit = 0,
        MaxInfluences = 1,
        Indexed = 2,
    };

    LimitSmoothSkinningInfluencesOp();
    ~LimitSmoothSkinningInfluencesOp() override;

    void modify(Zedra::Object* object, const Zedra::CompoundObject* operands) override;

private:
    Zedra::IntParameterPtr m_modeParameter;
    Zedra::BoolParameterPtr m_compressResultParameter;
    Zedra::FloatParameterPtr m_minWeightParameter;
    Zedra::IntParameterPtr m_maxInfluencesParameter;
    Zedra::FrameListParameterPtr m_influenceIndicesParameter;
    Zedra::BoolParameterPtr m_applyLocksParameter;
    Zedra::BoolVectorParameterPtr m_influenceLocksParameter;

    static const Zedra::RunTimeTyped::TypeDescription<LimitSmoothSkinningInfluencesOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(LimitSmoothSkinningInfluencesOp)

} // namespace ZedraScene
