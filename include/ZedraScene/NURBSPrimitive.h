#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Primitive.h"

#include "Zedra/TypedData.h"

namespace ZedraScene
{

class ZEDRASCENE_API NURBSPrimitive;
ZEDRA_DECLARE_PTR(NURBSPrimitive)

/// A non-uniform rational B-spline surface: in each of the directions u and v an order, a knot
/// vector and a parametric range, over a grid of control vertices held in "P".
///
/// Saved as the container "NURBSPrimitive" (version 0) holding the ints "uOrder" and "vOrder",
/// the knot vector objects "uKnot" and "vKnot" and the floats "uMin", "uMax", "vMin" and "vMax".
class ZEDRASCENE_API NURBSPrimitive : public Primitive
{
public:
    ZEDRA_DECLARE_OBJECT(NURBSPrimitive, Primitive)

    /// Order 4 in both directions with the knots 0, 0, 0, 0.333, 0.666, 1, 1, 1 and the range 0 to 1:
    /// 4 x 4 vertices, one segment.
    NURBSPrimitive();
    /// `setTopology`, then, when `p` is given, a copy of it with interpretation Point as the Vertex
    /// variable "P" (its length is not tested).
    NURBSPrimitive(int uOrder, Zedra::ConstFloatVectorDataPtr uKnot, float uMin, float uMax, int vOrder,
                   Zedra::ConstFloatVectorDataPtr vKnot, float vMin, float vMax,
                   Zedra::ConstV3fVectorDataPtr p = nullptr);
    ~NURBSPrimitive() override;

    /// Stores the orders, copies of the knot vectors and the ranges. Throws `Zedra::Exception` at the
    /// first failed test (orders below 2, too few knots, decreasing knots, ranges out of order or
    /// outside the knots, null knot vectors), and then changes nothing.
    virtual void setTopology(int uOrder, Zedra::ConstFloatVectorDataPtr uKnot, float uMin, float uMax,
                             int vOrder, Zedra::ConstFloatVectorDataPtr vKnot, float vMin, float vMax);

    int uOrder() const { return m_uOrder; }
    const Zedra::FloatVectorData* uKnot() const { return m_uKnot.get(); }
    float uMin() const { return m_uMin; }
    float uMax() const { return m_uMax; }
    /// The control vertices in u: the number of knots less the order.
    int uVertices() const;
    /// The segments in u: the vertices less the order, plus one.
    int uSegments() const;

    int vOrder() const { return m_vOrder; }
    const Zedra::FloatVectorData* vKnot() const { return m_vKnot.get(); }
    float vMin() const { return m_vMin; }
    float vMax() const { return m_vMax; }
    int vVertices() const;
    int vSegments() const;

    /// Constant 1, Uniform the segments, Vertex the control vertices, Varying and FaceVarying the
    /// segment ends. A loaded surface whose counts come out negative answers 0 for them.
    size_t variableSize(PrimitiveVariable::Interpolation interpolation) const override;
    /// The orders, knots and ranges.
    void topologyHash(Zedra::MurmurHash& h) const override;
    /// One `Renderer::nurbs` call, passing the primitive's own knot vectors.
    void render(Renderer* renderer) const override;

    static const unsigned int m_ioVersion = 0;

private:
    int m_uOrder;
    Zedra::ConstFloatVectorDataPtr m_uKnot;
    float m_uMin;
    float m_uMax;
    int m_vOrder;
    Zedra::ConstFloatVectorDataPtr m_vKnot;
    float m_vMin;
    float m_vMax;
};

} // namespace ZedraScene
