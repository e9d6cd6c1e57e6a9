#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"

#include "Zedra/BlindDataHolder.h"

namespace ZedraScene
{

class ZEDRASCENE_API Renderer;
ZEDRA_DECLARE_PTR(Renderer)

/// The base of everything that can describe itself to a renderer. It holds nothing beyond the
/// blind data and opens no container of its own when saved.
class ZEDRASCENE_API Renderable : public Zedra::BlindDataHolder
{
public:
    ZEDRA_DECLARE_OBJECT(Renderable, Zedra::BlindDataHolder)

    ~Renderable() override;

    /// Describes the object by calls on `renderer`. The caller holds the renderer through a
    /// reference-counted pointer for the call: scope guards take and drop references of their own.
    virtual void render(Renderer* renderer) const = 0;

    /// Declared for symmetry with the saved classes; no container carries it.
    static const unsigned int m_ioVersion = 1;
};

ZEDRA_DECLARE_PTR(Renderable)

} // namespace ZedraScene
