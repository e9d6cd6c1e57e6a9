#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"

#include "Zedra/ModifyOp.h"
#include "Zedra/NumericParameter.h"

namespace ZedraScene
{

/// Drops the entries of a `SmoothSkinningData` whose weight is not above "threshold" (NaN weights
/// included), keeping the order of the rest; points that lose every entry stay, with a count of 0.
/// When nothing is dropped the data is left exactly as it was. Influence names and poses are not
/// touched.
///
/// Data whose runs of entries reach outside the entry arrays throws `Zedra::Exception` before any
/// change.
class ZEDRASCENE_API CompressSmoothSkinningDataOp : public Zedra::ModifyOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(CompressSmoothSkinningDataOp, Zedra::ModifyOp)

    CompressSmoothSkinningDataOp();
    ~CompressSmoothSkinningDataOp() override;

    void modify(Zedra::Object* object, const Zedra::CompoundObject* operands) override;

private:
    Zedra::FloatParameterPtr m_thresholdParameter;

    static const Zedra::RunTimeTyped::TypeDescription<CompressSmoothSkinningDataOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(CompressSmoothSkinningDataOp)

} // namespace ZedraScene
