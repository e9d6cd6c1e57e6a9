#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Primitive.h"

#include <Imath/ImathBox.h>

namespace ZedraScene
{

class ZEDRASCENE_API SpherePrimitive;
ZEDRA_DECLARE_PTR(SpherePrimitive)

/// An analytic sphere about the origin, cut at two heights given as fractions of the radius and
/// swept through an angle in degrees. Vertex, Varying and FaceVarying variables hold 4 values.
///
/// Saved as the container "SpherePrimitive" (version 0) holding the floats "radius", "zMin",
/// "zMax" and "thetaMax".
class ZEDRASCENE_API SpherePrimitive : public Primitive
{
public:
    ZEDRA_DECLARE_OBJECT(SpherePrimitive, Primitive)

    /// Radius 1, the whole height from -1 to 1, a full 360 degrees.
    SpherePrimitive();
    /// Throws `Zedra::InvalidArgumentException` for a radius that is not positive, cut heights
    /// outside -1 to 1 or not in order, and a sweep of (almost) no angle.
    SpherePrimitive(float radius, float zMin = -1.0f, float zMax = 1.0f, float thetaMax = 360.0f);
    ~SpherePrimitive() override;

    float radius() const { return m_radius; }
    float zMin() const { return m_zMin; }
    float zMax() const { return m_zMax; }
    float thetaMax() const { return m_thetaMax; }
    /// The setters store the value as given, without the constructor's checks.
    void setRadius(float radius) { m_radius = radius; }
    void setZMin(float zMin) { m_zMin = zMin; }
    void setZMax(float zMax) { m_zMax = zMax; }
    void setThetaMax(float thetaMax) { m_thetaMax = thetaMax; }

    /// Invalid 0, Constant and Uniform 1, Vertex, Varying and FaceVarying 4.
    size_t variableSize(PrimitiveVariable::Interpolation interpolation) const override;
    /// The box of the full sweep between the cut heights.
    Imath::Box3f bound() const override;
    /// The four values.
    void topologyHash(Zedra::MurmurHash& h) const override;
    /// One `Renderer::sphere` call.
    void render(Renderer* renderer) const override;

    static const unsigned int m_ioVersion = 0;

private:
    float m_radius;
    float m_zMin;
    float m_zMax;
    float m_thetaMax;
};

} // namespace ZedraScene
