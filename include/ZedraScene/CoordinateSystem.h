#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Transform.h"

#include <string>

namespace ZedraScene
{

/// Names the renderer's current space, optionally after a transform of its own that stays local
/// to the named space.
class ZEDRASCENE_API CoordinateSystem : public StateRenderable
{
public:
    ZEDRA_DECLARE_OBJECT(CoordinateSystem, StateRenderable)

    /// Named "unspecified", without transform.
    CoordinateSystem();
    /// The transform, which may be null, is shared rather than copied.
    CoordinateSystem(const std::string& name, TransformPtr transform = nullptr);
    ~CoordinateSystem() override;

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }

    /// Null when there is none.
    Transform* getTransform() { return m_transform.get(); }
    const Transform* getTransform() const { return m_transform.get(); }
    /// Null removes the transform.
    void setTransform(TransformPtr transform) { m_transform = std::move(transform); }

    /// `coordinateSystem(name)`, after the transform inside a transform block when there is one.
    void render(Renderer* renderer) const override;

    static const unsigned int m_ioVersion = 0;

private:
    std::string m_name;
    TransformPtr m_transform;
};

ZEDRA_DECLARE_PTR(CoordinateSystem)

} // namespace ZedraScene
