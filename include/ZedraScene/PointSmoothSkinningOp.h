#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"
#include "ZedraScene/TypedObjectParameter.h"

#include "Zedra/ModifyOp.h"
#include "Zedra/NumericParameter.h"
#include "Zedra/TypedParameter.h"

namespace ZedraScene
{

/// Deforms the positions, and optionally the normals, of a primitive by smooth skinning: each
/// value becomes the sum, over its skinning point's entries, of the value carried through that
/// entry's influence matrix (influence pose times deformation pose) and scaled by the entry's
/// weight. Weights are used as stored, so a skinning point without entries moves its positions
/// to the origin. Normals are carried as directions through the upper 3x3 of the matrices and
/// not renormalised.
///
/// Position k deforms by skinning point k, or by "referenceIndices"[k] when reference indices are
/// given. A normal deforms by the skinning point of its index, mapped first through the mesh's
/// vertex ids when the normals are face-varying on a mesh, then through the reference indices.
///
/// The skinning data is validated on every run, and every check runs before anything moves:
/// besides the messages of the checks themselves, a reference index or a normal that reaches
/// outside the skinning data's points, and normal data that is not `V3fVectorData`, throw
/// `Zedra::InvalidArgumentException`. The positions, then the normals, are deformed in parallel;
/// each value depends only on its own index, so the result does not depend on the thread count.
class ZEDRASCENE_API PointSmoothSkinningOp : public Zedra::ModifyOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(PointSmoothSkinningOp, Zedra::ModifyOp)

    enum Blend
    {
        Linear = 0,
    };

    PointSmoothSkinningOp();
    ~PointSmoothSkinningOp() override;

    Zedra::StringParameter* positionVarParameter() { return m_positionVarParameter.get(); }
    const Zedra::StringParameter* positionVarParameter() const { return m_positionVarParameter.get(); }
    Zedra::StringParameter* normalVarParameter() { return m_normalVarParameter.get(); }
    const Zedra::StringParameter* normalVarParameter() const { return m_normalVarParameter.get(); }
    Zedra::BoolParameter* deformNormalsParameter() { return m_deformNormalsParameter.get(); }
    const Zedra::BoolParameter* deformNormalsParameter() const { return m_deformNormalsParameter.get(); }
    Zedra::IntParameter* blendParameter() { return m_blendParameter.get(); }
    const Zedra::IntParameter* blendParameter() const { return m_blendParameter.get(); }
    SmoothSkinningDataParameter* smoothSkinningDataParameter() { return m_smoothSkinningDataParameter.get(); }
    const SmoothSkinningDataParameter* smoothSkinningDataParameter() const
    {
        return m_smoothSkinningDataParameter.get();
    }
    Zedra::M44fVectorParameter* deformationPoseParameter() { return m_deformationPoseParameter.get(); }
    const Zedra::M44fVectorParameter* deformationPoseParameter() const
    {
        return m_deformationPoseParameter.get();
    }
    Zedra::IntVectorParameter* refIndicesParameter() { return m_refIndicesParameter.get(); }
    const Zedra::IntVectorParameter* refIndicesParameter() const { return m_refIndicesParameter.get(); }

    void modify(Zedra::Object* object, const Zedra::CompoundObject* operands) override;

    /// The loop bodies, one index of positions or normals at a time.
    struct DeformPositions;
    struct DeformNormals;

private:
    Zedra::StringParameterPtr m_positionVarParameter;
    Zedra::StringParameterPtr m_normalVarParameter;
    Zedra::BoolParameterPtr m_deformNormalsParameter;
    Zedra::IntParameterPtr m_blendParameter;
    SmoothSkinningDataParameterPtr m_smoothSkinningDataParameter;
    Zedra::M44fVectorParameterPtr m_deformationPoseParameter;
    Zedra::IntVectorParameterPtr m_refIndicesParameter;

    static const Zedra::RunTimeTyped::TypeDescription<PointSmoothSkinningOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(PointSmoothSkinningOp)

} // namespace ZedraScene
