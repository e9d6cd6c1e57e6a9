#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/PreWorldRenderable.h"

namespace ZedraScene
{

/// Asks the renderer to install a clipping plane. It has no data and opens no container when saved.
class ZEDRASCENE_API ClippingPlane : public PreWorldRenderable
{
public:
    ZEDRA_DECLARE_OBJECT(ClippingPlane, PreWorldRenderable)

    ClippingPlane();
    ~ClippingPlane() override;

    /// `Renderer::command("clippingPlane")` with no parameters; the result is dropped.
    void render(Renderer* renderer) const override;

    static const unsigned int m_ioVersion = 0;
};

ZEDRA_DECLARE_PTR(ClippingPlane)

} // namespace ZedraScene
