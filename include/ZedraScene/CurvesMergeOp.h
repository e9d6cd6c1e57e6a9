#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/TypeIds.h"
#include "ZedraScene/TypedObjectParameter.h"
#include "ZedraScene/TypedPrimitiveOp.h"

namespace ZedraScene
{

/// Appends the curves of the "curves" parameter to the input curves. Every merged curve takes the
/// input's basis and periodic flag. Each non-Constant variable of the input is extended for the
/// appended curves: with the other curves' values when they hold a variable of the same name, data
/// type and interpolation with one value per element, and otherwise with default values, so that
/// the result stays valid. Indexed variables are extended through their indices. Variables that only
/// the other curves hold are not added, and Constant variables keep the input's value.
///
/// Everything is checked before anything changes: an input variable that is not valid on the input
/// throws `Zedra::InvalidArgumentException` (the result could not be valid), merged counts that do
/// not fit the input's basis throw the topology's `Zedra::Exception`, data of an unknown type
/// `Zedra::InvalidArgumentException`, and the input is then left as it was.
class ZEDRASCENE_API CurvesMergeOp : public CurvesPrimitiveOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(CurvesMergeOp, CurvesPrimitiveOp)

    CurvesMergeOp();
    ~CurvesMergeOp() override;

    CurvesPrimitiveParameter* curvesParameter();
    const CurvesPrimitiveParameter* curvesParameter() const;

protected:
    void modifyTypedPrimitive(CurvesPrimitive* curves, const Zedra::CompoundObject* operands) override;

private:
    struct AppendPrimVars;

    CurvesPrimitiveParameterPtr m_curvesParameter;

    static const Zedra::RunTimeTyped::TypeDescription<CurvesMergeOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(CurvesMergeOp)

} // namespace ZedraScene
