#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"

#include "Zedra/ModifyOp.h"
#include "Zedra/TypedParameter.h"

namespace ZedraScene
{

/// Puts the influences of a `SmoothSkinningData` in the order of "reorderedInfluenceNames", which
/// must hold each held name once: poses move with their names and every entry's influence id
/// follows its influence. Offsets, counts and weights are not touched.
///
/// Throws `Zedra::Exception` before any change for a list that is not a permutation of the held
/// names (another length, a name listed twice, a name not held) and for data whose entries reach
/// outside the entry arrays or name no influence.
class ZEDRASCENE_API ReorderSmoothSkinningInfluencesOp : public Zedra::ModifyOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(ReorderSmoothSkinningInfluencesOp, Zedra::ModifyOp)

    ReorderSmoothSkinningInfluencesOp();
    ~ReorderSmoothSkinningInfluencesOp() override;

    void modify(Zedra::Object* object, const Zedra::CompoundObject* operands) override;

private:
    Zedra::StringVectorParameterPtr m_reorderedInfluenceNamesParameter;

    static const Zedra::RunTimeTyped::TypeDescription<ReorderSmoothSkinningInfluencesOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(ReorderSmoothSkinningInfluencesOp)

} // namespace ZedraScene
