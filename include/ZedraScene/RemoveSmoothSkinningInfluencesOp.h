#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"

#include "Zedra/ModifyOp.h"
#include "Zedra/NumericParameter.h"
#include "Zedra/TypedParameter.h"

namespace ZedraScene
{

/// Removes influences, with their poses and all their entries, from a `SmoothSkinningData`. The
/// "mode" chooses them: by the names of "influenceNames" (Named), by the ids of "indices"
/// (Indexed), or every influence that no entry gives a weight above 0 (Weightless). The kept
/// influences keep their order and the entries' ids follow them; points that lose every entry
/// stay, with a count of 0.
///
/// Throws `Zedra::Exception` before any change for a name or index that is not an influence, an
/// unknown mode, and data whose entries reach outside the entry arrays or name no influence.
class ZEDRASCENE_API RemoveSmoothSkinningInfluencesOp : public Zedra::ModifyOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(RemoveSmoothSkinningInfluencesOp, Zedra::ModifyOp)

    enum Mode
    {
        Named = 0,
        Indexed = 1,
        Weightless = 2,
    };

    RemoveSmoothSkinningInfluencesOp();
    ~RemoveSmoothSkinningInfluencesOp() override;

    void modify(Zedra::Object* object, const Zedra::CompoundObject* operands) override;

private:
    Zedra::IntParameterPtr m_modeParameter;
    Zedra::StringVectorParameterPtr m_influenceNamesParameter;
    Zedra::IntVectorParameterPtr m_indicesParameter;

    static const Zedra::RunTimeTyped::TypeDescription<RemoveSmoothSkinningInfluencesOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(RemoveSmoothSkinningInfluencesOp)

} // namespace ZedraScene
