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

/// Evens out the weights of a `SmoothSkinningData` over the edges of "mesh", which has one vertex
/// per point: "iterations" times, each unlocked weight of the listed points ("vertexIndices", all
/// points when empty) moves by "smoothingRatio" towards the average of that influence's weights
/// at the points it shares an edge with, all averages of one repetition taken from the weights it
/// began with; then every point is renormalised with the same locks. A listed point without
/// neighbours is left as it is. The data is decompressed first and compressed last.
///
/// Checks, after the decompression (which a failure does not undo) and before any weight
/// changes: the mesh (also its faces, which must have 3 or more vertices within the points), the
/// locks, the listed indices; each throws `Zedra::Exception`.
///
/// Locks: with "applyLocks" on, "influenceLocks" holds one lock per influence; with it off, the
/// list held as "influenceLocks" is itself refilled with one false per influence, so a caller's
/// `BoolVectorData` given as that value is rewritten too. The inner normalisation shares both
/// values.
class ZEDRASCENE_API SmoothSmoothSkinningWeightsOp : public Zedra::ModifyOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(SmoothSmoothSkinningWeightsOp, Zedra::ModifyOp)

    SmoothSmoothSkinningWeightsOp();
    ~SmoothSmoothSkinningWeightsOp() override;

    void modify(Zedra::Object* object, const Zedra::CompoundObject* operands) override;

private:
    MeshPrimitiveParameterPtr m_meshParameter;
    Zedra::FrameListParameterPtr m_vertexIndicesParameter;
    Zedra::FloatParameterPtr m_smoothingRatioParameter;
    Zedra::IntParameterPtr m_iterationsParameter;
    Zedra::BoolParameterPtr m_applyLocksParameter;
    Zedra::BoolVectorParameterPtr m_influenceLocksParameter;

    static const Zedra::RunTimeTyped::TypeDescription<SmoothSmoothSkinningWeightsOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(SmoothSmoothSkinningWeightsOp)

} // namespace ZedraScene
