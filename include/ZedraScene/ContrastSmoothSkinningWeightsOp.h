#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"
#include "ZedraScene/TypedObjectParameter.h"

#include "Zedra/FrameListParameter.h"
#include "Zedra/ModifyOp.h"
#include "Zedra/NumericParameter.h"
#include "Zedra/TypedParameter.h"

namespace ZedraScene
{

/// Sharpens the weights of a `SmoothSkinningData`: each unlocked weight of the listed points
/// ("vertexIndices", all points when empty) goes "iterations" times through a piecewise smooth
/// step that keeps 0, "contrastCenter" and 1 in place, blended with the identity by
/// "contrastRatio". Weights are not renormalised. The data is decompressed first and compressed
/// last, so entries that end at 0 or below are dropped. "mesh" must have one vertex per point.
///
/// Checks, after the decompression (which a failure does not undo) and before any weight
/// changes: the mesh, the locks, the listed indices; each throws `Zedra::Exception`.
///
/// Locks: with "applyLocks" on, "influenceLocks" holds one lock per influence; with it off, the
/// list held as "influenceLocks" is itself refilled with one false per influence, so a caller's
/// `BoolVectorData` given as that value is rewritten too.
class ZEDRASCENE_API ContrastSmoothSkinningWeightsOp : public Zedra::ModifyOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(ContrastSmoothSkinningWeightsOp, Zedra::ModifyOp)

    ContrastSmoothSkinningWeightsOp();
    ~ContrastSmoothSkinningWeightsOp() override;

    void modify(Zedra::Object* object, const Zedra::CompoundObject* operands) override;

private:
    MeshPrimitiveParameterPtr m_meshParameter;
    Zedra::FrameListParameterPtr m_vertexIndicesParameter;
    Zedra::FloatParameterPtr m_contrastRatioParameter;
    Zedra::FloatParameterPtr m_contrastCenterParameter;
    Zedra::IntParameterPtr m_iterationsParameter;
    Zedra::BoolParameterPtr m_applyLocksParameter;
    Zedra::BoolVectorParameterPtr m_influenceLocksParameter;

    static const Zedra::RunTimeTyped::TypeDescription<ContrastSmoothSkinningWeightsOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(ContrastSmoothSkinningWeightsOp)

} // namespace ZedraScene
