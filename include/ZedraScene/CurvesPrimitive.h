#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Primitive.h"

#include "Zedra/CubicBasis.h"
#include "Zedra/TypedData.h"

#include <Imath/ImathBox.h>

#include <cstddef>

namespace ZedraScene
{

class ZEDRASCENE_API CurvesPrimitive;
ZEDRA_DECLARE_PTR(CurvesPrimitive)

/// Curves sharing one cubic basis and one periodic flag, each with its own number of control
/// vertices. The number of segments of each curve follows from its vertex count, the basis and
/// the flag (the segment rule of `numSegments`), and fixes the sizes of Varying variables.
///
/// Saved as the container "CurvesPrimitive" (version 0): "basisMatrix" (16 floats), the unsigned
/// "basisStep", the int "periodic", the object "verticesPerCurve" and the unsigned "numVerts" and
/// "numFaceVarying".
class ZEDRASCENE_API CurvesPrimitive : public Primitive
{
public:
    ZEDRA_DECLARE_OBJECT(CurvesPrimitive, Primitive)

    /// No curves, the linear basis, not periodic.
    CurvesPrimitive();
    /// `setTopology`, then, when `p` is given, a copy of it with interpretation Point as the
    /// Vertex variable "P".
    CurvesPrimitive(Zedra::ConstIntVectorDataPtr verticesPerCurve,
                    const Zedra::CubicBasisf& basis = Zedra::CubicBasisf::linear(), bool periodic = false,
                    Zedra::ConstV3fVectorDataPtr p = nullptr);
    ~CurvesPrimitive() override;

    /// Replaces the topology with a copy of `verticesPerCurve`. Throws `Zedra::Exception` when a
    /// curve breaks the segment rule, and then changes nothing. Primitive variables are not touched.
    void setTopology(Zedra::ConstIntVectorDataPtr verticesPerCurve, const Zedra::CubicBasisf& basis,
                     bool periodic);

    size_t numCurves() const { return m_verticesPerCurve->readable().size(); }
    const Zedra::IntVectorData* verticesPerCurve() const { return m_verticesPerCurve.get(); }
    const Zedra::CubicBasisf& basis() const { return m_basis; }
    bool periodic() const { return m_periodic; }

    /// The segments of one curve. Throws `Zedra::Exception` for an index out of range and for a
    /// curve that breaks the segment rule.
    unsigned numSegments(unsigned curveIndex) const;
    /// The segment rule for a curve of `numVerts` vertices; the basis counts as linear when it
    /// equals `Zedra::CubicBasisf::linear()`.
    static unsigned numSegments(const Zedra::CubicBasisf& basis, bool periodic, unsigned numVerts);
    /// The segment rule itself. Throws `Zedra::Exception` for too few vertices, vertices left over
    /// by the step, and (cubic only) a step below 1.
    static unsigned numSegments(bool linear, int step, bool periodic, int numVerts);

    /// Constant 1, Uniform the curves, Vertex the vertices, Varying and FaceVarying the segment
    /// ends over all curves.
    size_t variableSize(PrimitiveVariable::Interpolation interpolation) const override;
    /// The size on one curve. Throws `Zedra::Exception` for an index out of range, for Constant and
    /// for an invalid interpolation.
    size_t variableSize(PrimitiveVariable::Interpolation interpolation, unsigned curveIndex) const;

    /// The basis, its linear and periodic flags and the vertex counts.
    void topologyHash(Zedra::MurmurHash& h) const override;
    /// One `Renderer::curves` call.
    void render(Renderer* renderer) const override;

    /// Six linear curves along the twelve edges of `box`.
    static CurvesPrimitivePtr createBox(const Imath::Box3f& box);

    static const unsigned int m_ioVersion = 0;

private:
    Zedra::CubicBasisf m_basis;
    bool m_linear;
    bool m_periodic;
    Zedra::ConstIntVectorDataPtr m_verticesPerCurve;
    unsigned m_numVerts;
    unsigned m_numFaceVarying;
};

} // namespace ZedraScene
