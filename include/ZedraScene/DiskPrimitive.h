#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Primitive.h"

#include <Imath/ImathBox.h>

namespace ZedraScene
{

class ZEDRASCENE_API DiskPrimitive;
ZEDRA_DECLARE_PTR(DiskPrimitive)

/// An analytic disk about the z axis in the plane of height z, swept through an angle in degrees.
/// Vertex, Varying and FaceVarying variables hold 4 values.
///
/// Saved as the container "DiskPrimitive" (version 0) holding the floats "radius", "z" and
/// "thetaMax".
class ZEDRASCENE_API DiskPrimitive : public Primitive
{
public:
    ZEDRA_DECLARE_OBJECT(DiskPrimitive, Primitive)

    /// Sets the values through the setters, so it throws what they throw.
    explicit DiskPrimitive(float radius = 1.0f, float z = 0.0f, float thetaMax = 360.0f);
    ~DiskPrimitive() override;

    float getRadius() const { return m_radius; }
    float getZ() const { return m_z; }
    float getThetaMax() const { return m_thetaMax; }
    /// Throws `Zedra::InvalidArgumentException` for a radius that is not positive, keeping the old one.
    void setRadius(float radius);
    void setZ(float z) { m_z = z; }
    /// Throws `Zedra::InvalidArgumentException` for a sweep of (almost) no angle, keeping the old one.
    void setThetaMax(float thetaMax);

    /// Invalid 0, Constant and Uniform 1, Vertex, Varying and FaceVarying 4.
    size_t variableSize(PrimitiveVariable::Interpolation interpolation) const override;
    /// The square around the full sweep in the disk's plane.
    Imath::Box3f bound() const override;
    /// The three values.
    void topologyHash(Zedra::MurmurHash& h) const override;
    /// One `Renderer::disk` call.
    void render(Renderer* renderer) const override;

    static const unsigned int m_ioVersion = 0;

private:
    float m_radius;
    float m_z;
    float m_thetaMax;
};

} // namespace ZedraScene
