#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/TypeIds.h"
#include "ZedraScene/TypedPrimitiveOp.h"

#include "Zedra/NumericParameter.h"

namespace ZedraScene
{

/// Turns cubic curves into linear curves that approximate them. Curve i, of s segments, gets
/// floor(s x "verticesPerSegment") vertices (at least 2 when open, 3 when periodic), sampled at even
/// steps of v: an open curve from v = 0 to v = 1, a periodic one from 0 to (n - 1) / n. Its
/// Vertex, Varying and FaceVarying float, int, V3f and Color3f variables ("P" included) are sampled
/// at the same places by the curves evaluator; indexed ones are expanded first and come back
/// unindexed. Variables of other types are left as they were, with a warning. Linear curves are
/// left untouched.
///
/// Refused with `Zedra::InvalidArgumentException` before anything changes: a sampled variable
/// with fewer values than the curves need, and vertex counts beyond the range of int.
class ZEDRASCENE_API CurveLineariser : public CurvesPrimitiveOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(CurveLineariser, CurvesPrimitiveOp)

    CurveLineariser();
    ~CurveLineariser() override;

    Zedra::FloatParameter* verticesPerSegmentParameter() { return m_verticesPerSegmentParameter.get(); }
    const Zedra::FloatParameter* verticesPerSegmentParameter() const
    {
        return m_verticesPerSegmentParameter.get();
    }

protected:
    void modifyTypedPrimitive(CurvesPrimitive* curves, const Zedra::CompoundObject* operands) override;

private:
    Zedra::FloatParameterPtr m_verticesPerSegmentParameter;

    static const Zedra::RunTimeTyped::TypeDescription<CurveLineariser> g_typeDescription;
};

ZEDRA_DECLARE_PTR(CurveLineariser)

} // namespace ZedraScene
