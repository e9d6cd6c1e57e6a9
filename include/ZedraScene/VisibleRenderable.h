#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Renderable.h"

#include <Imath/ImathBox.h>

namespace ZedraScene
{

/// A renderable with a place and an extent in space: primitives, groups and procedurals.
class ZEDRASCENE_API VisibleRenderable : public Renderable
{
public:
    ZEDRA_DECLARE_OBJECT(VisibleRenderable, Renderable)

    ~VisibleRenderable() override;

    /// The bounding box in the object's own space.
    virtual Imath::Box3f bound() const = 0;

    static const unsigned int m_ioVersion = 0;
};

ZEDRA_DECLARE_PTR(VisibleRenderable)

} // namespace ZedraScene
