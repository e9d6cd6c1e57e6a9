#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"

#include "Zedra/ModifyOp.h"

namespace ZedraScene
{

/// Gives every point of a `SmoothSkinningData` one entry per influence, in influence order, so
/// that the weight of influence j of point i lies at `i * influences + j`. An influence the point
/// lacked gets weight 0; of two entries for one influence the first wins; entries naming no
/// influence are dropped. Data already in that layout is left exactly as it was. Influence names
/// and poses are not touched.
///
/// Data whose runs of entries reach outside the entry arrays throws `Zedra::Exception` before any
/// change.
class ZEDRASCENE_API DecompressSmoothSkinningDataOp : public Zedra::ModifyOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(DecompressSmoothSkinningDataOp, Zedra::ModifyOp)

    DecompressSmoothSkinningDataOp();
    ~DecompressSmoothSkinningDataOp() override;

    void modify(Zedra::Object* object, const Zedra::CompoundObject* operands) override;

private:
    static const Zedra::RunTimeTyped::TypeDescription<DecompressSmoothSkinningDataOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(DecompressSmoothSkinningDataOp)

} // namespace ZedraScene
