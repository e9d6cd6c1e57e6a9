#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Renderable.h"

namespace ZedraScene
{

/// A renderable that changes the renderer's current state: shaders, transforms, attributes,
/// coordinate systems and lights.
class ZEDRASCENE_API StateRenderable : public Renderable
{
public:
    ZEDRA_DECLARE_OBJECT(StateRenderable, Renderable)

    ~StateRenderable() override;

    static const unsigned int m_ioVersion = 0;
};

ZEDRA_DECLARE_PTR(StateRenderable)

} // namespace ZedraScene
