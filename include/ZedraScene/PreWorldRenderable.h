#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Renderable.h"

namespace ZedraScene
{

/// A renderable that belongs before the world block: cameras, clipping planes, options, outputs.
class ZEDRASCENE_API PreWorldRenderable : public Renderable
{
public:
    ZEDRA_DECLARE_OBJECT(PreWorldRenderable, Renderable)

    ~PreWorldRenderable() override;

    static const unsigned int m_ioVersion = 0;
};

ZEDRA_DECLARE_PTR(PreWorldRenderable)

} // namespace ZedraScene
