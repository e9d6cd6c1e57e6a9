#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"

#include "Zedra/ModifyOp.h"
#include "Zedra/TypedParameter.h"

namespace ZedraScene
{

/// Rescales the unlocked weights of every point of a `SmoothSkinningData` so that all its weights
/// add up to 1: with L the sum of the point's locked weights and U that of its unlocked ones, each
/// unlocked weight w becomes w * (1 - L) / U, or 0 when 1 - L or U is 0. Locked weights and the
/// layout of the data are not touched.
///
/// Locks: with "applyLocks" on, "influenceLocks" holds one lock per influence (else
/// `Zedra::Exception`); with it off, the list held as "influenceLocks" is itself refilled with one
/// false per influence, so a caller's `BoolVectorData` given as that value is rewritten too, and
/// keeps the new contents afterwards.
///
/// Data whose entries reach outside the entry arrays or name no influence throws
/// `Zedra::Exception` before any change.
class ZEDRASCENE_API NormalizeSmoothSkinningWeightsOp : public Zedra::ModifyOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(NormalizeSmoothSkinningWeightsOp, Zedra::ModifyOp)

    NormalizeSmoothSkinningWeightsOp();
    ~NormalizeSmoothSkinningWeightsOp() override;

    void modify(Zedra::Object* object, const Zedra::CompoundObject* operands) override;

private:
    Zedra::BoolParameterPtr m_applyLocksParameter;
    Zedra::BoolVectorParameterPtr m_influenceLocksParameter;

    static const Zedra::RunTimeTyped::TypeDescription<NormalizeSmoothSkinningWeightsOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(NormalizeSmoothSkinningWeightsOp)

} // namespace ZedraScene
