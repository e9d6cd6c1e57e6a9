#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"

#include "Zedra/ModifyOp.h"
#include "Zedra/TypedParameter.h"

namespace ZedraScene
{

/// Hands the weights of the influences named by "sourceInfluenceNames" over to the one named by
/// "targetInfluenceName" at every point of a `SmoothSkinningData`: the target's weight becomes its
/// own plus the sources', the sources' become 0, so each point's total stays. The data is
/// decompressed first and compressed last, which drops the emptied entries.
///
/// Every name is checked before anything changes: an empty source list, a target among the
/// sources, or a name that is not an influence throws `Zedra::Exception`.
class ZEDRASCENE_API TransferSmoothSkinningWeightsOp : public Zedra::ModifyOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(TransferSmoothSkinningWeightsOp, Zedra::ModifyOp)

    TransferSmoothSkinningWeightsOp();
    ~TransferSmoothSkinningWeightsOp() override;

    void modify(Zedra::Object* object, const Zedra::CompoundObject* operands) override;

private:
    Zedra::StringParameterPtr m_targetInfluenceNameParameter;
    Zedra::StringVectorParameterPtr m_sourceInfluenceNamesParameter;

    static const Zedra::RunTimeTyped::TypeDescription<TransferSmoothSkinningWeightsOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(TransferSmoothSkinningWeightsOp)

} // namespace ZedraScene
