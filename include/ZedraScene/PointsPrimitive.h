#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Primitive.h"

#include "Zedra/TypedData.h"

#include <Imath/ImathBox.h>

#include <cstddef>

namespace ZedraScene
{

class ZEDRASCENE_API PointsPrimitive;
ZEDRA_DECLARE_PTR(PointsPrimitive)

/// A point cloud: its only topology is the number of points. Every per-point value, positions
/// included, is a primitive variable.
///
/// Saved as the container "PointsPrimitive" (version 0) holding the unsigned "numPoints".
class ZEDRASCENE_API PointsPrimitive : public Primitive
{
public:
    ZEDRA_DECLARE_OBJECT(PointsPrimitive, Primitive)

    /// That many points and no variables.
    explicit PointsPrimitive(size_t numPoints = 0);
    /// One point per element of `points`. Unlike the other primitives this keeps the caller's
    /// objects: `points` becomes the Vertex variable "P" with its interpretation set to Point in
    /// place, and `radii`, when given, the Vertex variable "r". `points` must not be null.
    PointsPrimitive(Zedra::V3fVectorDataPtr points, Zedra::FloatVectorDataPtr radii = nullptr);
    ~PointsPrimitive() override;

    size_t getNumPoints() const { return m_numPoints; }
    /// Sets the count; the variables are neither resized nor checked.
    void setNumPoints(size_t numPoints) { m_numPoints = numPoints; }

    /// The number of points for Vertex, Varying and FaceVarying; 1 for anything else.
    size_t variableSize(PrimitiveVariable::Interpolation interpolation) const override;
    /// The box around the points grown by each point's radius: half of "constantwidth" times
    /// "width", widened by "patchaspectratio" when "type" is "patch". Only the first
    /// min(numPoints, positions, widths) points count.
    Imath::Box3f bound() const override;
    /// The number of points.
    void topologyHash(Zedra::MurmurHash& h) const override;
    /// One `Renderer::points` call.
    void render(Renderer* renderer) const override;

    static const unsigned int m_ioVersion = 0;

private:
    size_t m_numPoints;
};

} // namespace ZedraScene
