#pragma once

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
class FaceVaryingPromotionOp : public MeshPrimitiveOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(FaceVaryingPromotionOp, MeshPrimitiveOp)

    FaceVaryingPromotionOp();
    ~FaceVaryingPromotionOp() override;

    Zedra::StringVectorParameter* primVarNamesParameter();
    const Zedra::StringVectorParameter* primVarNamesParameter() const;
    Zedra::BoolParameter* promoteUniformParameter();
    const Zedra::BoolParameter* promoteUniformParameter() const;
    Zedra::BoolParameter* promoteVaryingParameter();
    const Zedra::BoolParameter* promoteVaryingParameter() const;
    Zedra::BoolParameter* promoteVertexParameter();
    const Zedra::BoolParameter* promoteVertexParameter() const;

protected:
    void modifyTypedPrimitive(MeshPrimitive* mesh, const Zedra::CompoundObject* operands) override;

private:
    struct Promoter;
    friend Zedra::DataPtr Detail::promoteToFaceVarying(const MeshPrimitive*, PrimitiveVariable::Interpolation,
                                                       const Zedra::Data*);

    static const Zedra::RunTimeTyped::TypeDescription<FaceVaryingPromotionOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(FaceVaryingPromotionOp)

} // namespace ZedraScene
