#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Detail/MeshAlgoResample.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/TypeIds.h"
#include "ZedraScene/TypedPrimitiveOp.h"

#include "Zedra/TypedParameter.h"

namespace ZedraScene
{

/// Converts selected Uniform, Vertex and Varying variables of a mesh to FaceVarying, one value
/// (or, for an indexed variable, one index over the same data) per face-vertex. "primVarNames"
/// holds regular expressions that must match a whole name, the first match selecting the variable;
/// an empty list selects every name. "promoteUniform", "promoteVarying" and "promoteVertex" switch
/// each kind on or off. Constant, FaceVarying and Invalid variables are never changed.
///
/// Every selected variable is checked before any is converted: one that is not valid on the mesh
/// throws `Zedra::Exception`, one of single-value data `Zedra::InvalidArgumentException`, and the
/// mesh is then left as it was. A bad expression throws the regular-expression library's error.
/// Converted arrays are new objects carrying the source's interpretation, so other holders of the
/// old arrays keep their values.
class ZEDRASCENE_API FaceVaryingPromotionOp : public MeshPrimitiveOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(FaceVaryingPromotionOp, MeshPrimitiveOp)

    FaceVaryingPromotionOp();
    ~FaceVaryingPromotionOp() override;

    Zedra::StringVectorParameter* primVarNamesParameter() { return m_primVarNamesParameter.get(); }
    const Zedra::StringVectorParameter* primVarNamesParameter() const
    {
        return m_primVarNamesParameter.get();
    }
    Zedra::BoolParameter* promoteUniformParameter() { return m_promoteUniformParameter.get(); }
    const Zedra::BoolParameter* promoteUniformParameter() const { return m_promoteUniformParameter.get(); }
    Zedra::BoolParameter* promoteVaryingParameter() { return m_promoteVaryingParameter.get(); }
    const Zedra::BoolParameter* promoteVaryingParameter() const { return m_promoteVaryingParameter.get(); }
    Zedra::BoolParameter* promoteVertexParameter() { return m_promoteVertexParameter.get(); }
    const Zedra::BoolParameter* promoteVertexParameter() const { return m_promoteVertexParameter.get(); }

protected:
    void modifyTypedPrimitive(MeshPrimitive* mesh, const Zedra::CompoundObject* operands) override;

private:
    struct Promoter;

    Zedra::StringVectorParameterPtr m_primVarNamesParameter;
    Zedra::BoolParameterPtr m_promoteUniformParameter;
    Zedra::BoolParameterPtr m_promoteVaryingParameter;
    Zedra::BoolParameterPtr m_promoteVertexParameter;
    friend Zedra::DataPtr Detail::promoteToFaceVarying(const MeshPrimitive*, PrimitiveVariable::Interpolation,
                                                       const Zedra::Data*);

    static const Zedra::RunTimeTyped::TypeDescription<FaceVaryingPromotionOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(FaceVaryingPromotionOp)

} // namespace ZedraScene
