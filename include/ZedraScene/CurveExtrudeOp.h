#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/PatchMeshPrimitive.h"
#include "ZedraScene/TypeIds.h"
#include "ZedraScene/TypedObjectParameter.h"

#include "Zedra/Op.h"
#include "Zedra/TypedParameter.h"

#include <Imath/ImathMatrix.h>
#include <Imath/ImathVec.h>

#include <vector>

namespace ZedraScene
{

/// Turns each open curve of the "curves" parameter into a tube: a bicubic Catmull-Rom patch mesh,
/// periodic in u, made by sweeping a circle along the curve with the curve's width as diameter. The
/// result is a new group holding one patch mesh per curve, in curve order; the input is only read.
/// "resolution" gives the points around the tube (x) and the samples along the curve (y). Every
/// other variable of the curves is carried onto each patch mesh: Constant ones copied, Uniform ones
/// as the curve's single value, Vertex, Varying and FaceVarying ones resampled at the rings (indexed
/// variables are expanded first; 2- and 3-vectors keep their interpretation).
///
/// Refused with `Zedra::InvalidArgumentException`: periodic curves, a missing or non-V3f "P", a
/// negative resolution, a sampled variable with fewer values than the curves need, and data that
/// cannot be carried over. Two coincident first samples, or a matrix of zero scale to blend, throw
/// `Zedra::Exception`.
class ZEDRASCENE_API CurveExtrudeOp : public Zedra::Op
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(CurveExtrudeOp, Zedra::Op)

    CurveExtrudeOp();
    ~CurveExtrudeOp() override;

    CurvesPrimitiveParameter* curvesParameter();
    const CurvesPrimitiveParameter* curvesParameter() const;

    /// The function objects that carry one variable of one curve onto its patch mesh.
    struct UniformFn;
    struct VertexFn;
    struct VaryingFn;

    /// The group of tubes; the operands are not read, the parameters give the curves and the
    /// resolution.
    Zedra::ObjectPtr doOperation(const Zedra::CompoundObject* operands) override;

    /// The tube of one curve; `vertexOffset` and `varyingOffset` are the positions of the curve's
    /// first Vertex and first Varying value in the curves' variables.
    PatchMeshPrimitivePtr buildPatchMesh(const CurvesPrimitive* curves, unsigned curveIndex,
                                         unsigned vertexOffset, unsigned varyingOffset) const;
    /// One frame per point, rows tangent, normal, binormal and origin; the tangents are
    /// normalised in place.
    void buildReferenceFrames(const std::vector<Imath::V3f>& points, std::vector<Imath::V3f>& tangents,
                              std::vector<Imath::M44f>& frames) const;

private:
    CurvesPrimitiveParameterPtr m_curvesParameter;
    Zedra::V2iParameterPtr m_resolutionParameter;

    static const Zedra::RunTimeTyped::TypeDescription<CurveExtrudeOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(CurveExtrudeOp)

} // namespace ZedraScene
