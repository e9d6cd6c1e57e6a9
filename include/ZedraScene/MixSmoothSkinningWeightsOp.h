#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"
#include "ZedraScene/TypedObjectParameter.h"

#include "Zedra/ModifyOp.h"
#include "Zedra/TypedParameter.h"

namespace ZedraScene
{

/// Blends the weights of a `SmoothSkinningData` with those of "skinningDataToMix", which has the
/// same points and as many influences (matched by position, not by name), one factor per
/// influence in "mixingWeights": 1 keeps the input's weight, 0 takes the other's, and factors are
/// not clamped. Both are brought into the one-entry-per-influence layout first (the other through
/// a copy, so it never changes) and the input is compressed last. Weights are not renormalised.
///
/// Checks throw `Zedra::Exception`: the other data, the numbers of influences and factors before
/// any change; the points' layouts after the input's decompression, which is not undone.
class ZEDRASCENE_API MixSmoothSkinningWeightsOp : public Zedra::ModifyOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(MixSmoothSkinningWeightsOp, Zedra::ModifyOp)

    MixSmoothSkinningWeightsOp();
    ~MixSmoothSkinningWeightsOp() override;

    void modify(Zedra::Object* object, const Zedra::CompoundObject* operands) override;

private:
    SmoothSkinningDataParameterPtr m_skinningDataToMixParameter;
    Zedra::FloatVectorParameterPtr m_mixingWeightsParameter;

    static const Zedra::RunTimeTyped::TypeDescription<MixSmoothSkinningWeightsOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(MixSmoothSkinningWeightsOp)

} // namespace ZedraScene
