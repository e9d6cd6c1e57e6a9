#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Primitive.h"

#include "Zedra/CubicBasis.h"
#include "Zedra/TypedData.h"

namespace ZedraScene
{

class ZEDRASCENE_API PatchMeshPrimitive;
ZEDRA_DECLARE_PTR(PatchMeshPrimitive)

/// A rectangular mesh of bicubic (or bilinear) patches over a grid of uPoints x vPoints control
/// points held in "P", with a cubic basis and a periodic flag in each direction.
///
/// Saved as the container "PatchMeshPrimitive" (version 1) holding the unsigned "uPoints" and
/// "vPoints", "uBasisMatrix" and "vBasisMatrix" (16 floats each), the unsigned "uBasisStep" and
/// "vBasisStep", and the chars "uPeriodic" and "vPeriodic".
class ZEDRASCENE_API PatchMeshPrimitive : public Primitive
{
public:
    ZEDRA_DECLARE_OBJECT(PatchMeshPrimitive, Primitive)

    /// No points, linear bases, not periodic.
    PatchMeshPrimitive();
    /// Throws `Zedra::InvalidArgumentException` for a direction without points, a cubic open
    /// direction with fewer than 4, a cubic basis with a step of 0, or a `p` whose length is not
    /// uPoints x vPoints. A given `p` is copied with interpretation Point into the Vertex variable "P".
    PatchMeshPrimitive(unsigned uPoints, unsigned vPoints,
                       const Zedra::CubicBasisf& uBasis = Zedra::CubicBasisf::linear(),
                       const Zedra::CubicBasisf& vBasis = Zedra::CubicBasisf::linear(),
                       bool uPeriodic = false, bool vPeriodic = false,
                       Zedra::ConstV3fVectorDataPtr p = nullptr);
    ~PatchMeshPrimitive() override;

    unsigned uPoints() const { return m_uPoints; }
    unsigned vPoints() const { return m_vPoints; }
    /// The patches in u. A direction too short for one patch, or (loaded from a file) with a cubic
    /// step of 0, has none.
    unsigned uPatches() const;
    unsigned vPatches() const;
    const Zedra::CubicBasisf& uBasis() const { return m_uBasis; }
    const Zedra::CubicBasisf& vBasis() const { return m_vBasis; }
    bool uPeriodic() const { return m_uPeriodic; }
    bool vPeriodic() const { return m_vPeriodic; }

    /// Constant 1, Uniform the patches, Vertex the points, Varying and FaceVarying the patch
    /// corners (one fewer per periodic direction).
    size_t variableSize(PrimitiveVariable::Interpolation interpolation) const override;
    /// The point counts, the bases and the periodic flags.
    void topologyHash(Zedra::MurmurHash& h) const override;
    /// One `Renderer::patchMesh` call.
    void render(Renderer* renderer) const override;

    static const unsigned int m_ioVersion = 1;

private:
    bool m_uBasisIsLinear;
    bool m_vBasisIsLinear;
    unsigned m_uPoints;
    unsigned m_vPoints;
    Zedra::CubicBasisf m_uBasis;
    Zedra::CubicBasisf m_vBasis;
    bool m_uPeriodic;
    bool m_vPeriodic;
};

} // namespace ZedraScene
