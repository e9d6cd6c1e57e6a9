#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"

#include "Zedra/ModifyOp.h"
#include "Zedra/TypedParameter.h"

namespace ZedraScene
{

/// Adds influences without weights to a `SmoothSkinningData`: new influence k, named
/// "influenceNames"[k] with pose "influencePose"[k], is inserted at position "indices"[k] of the
/// list that already holds the new influences before it. No entry is added, and the existing
/// entries follow their influences to their new positions.
///
/// Throws `Zedra::Exception` before any change for lists of different lengths, a name that is
/// held already or given twice, an index outside the list it counts in, and data whose entries
/// reach outside the entry arrays or name no influence.
class ZEDRASCENE_API AddSmoothSkinningInfluencesOp : public Zedra::ModifyOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(AddSmoothSkinningInfluencesOp, Zedra::ModifyOp)

    AddSmoothSkinningInfluencesOp();
    ~AddSmoothSkinningInfluencesOp() override;

    void modify(Zedra::Object* object, const Zedra::CompoundObject* operands) override;

private:
    Zedra::StringVectorParameterPtr m_influenceNamesParameter;
    Zedra::M44fVectorParameterPtr m_influencePoseParameter;
    Zedra::IntVectorParameterPtr m_indicesParameter;

    static const Zedra::RunTimeTyped::TypeDescription<AddSmoothSkinningInfluencesOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(AddSmoothSkinningInfluencesOp)

} // namespace ZedraScene
