/*
 * Sends the renderer a "clippingPlane" command with an empty parameter map; the class adds no
 * members of its own, so the command carries no position or other data.
 */
#include "ZedraScene/ClippingPlane.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(ClippingPlane)
ZEDRA_DEFINE_OBJECT_WITHOUT_MEMBERS(ClippingPlane)

ClippingPlane::ClippingPlane() = default;

ClippingPlane::~ClippingPlane() = default;

void ClippingPlane::render(Renderer* renderer) const
{
    if (!renderer)
    {
        throw Zedra::InvalidArgumentException("ClippingPlane::render : The renderer is null.");
    }
    renderer->command("clippingPlane", Zedra::CompoundDataMap());
}

} // namespace ZedraScene
