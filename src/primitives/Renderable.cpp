/*
 * Registers Renderable's type description and its lack of members to handle.
 */
#include "ZedraScene/Renderable.h"

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(Renderable)
ZEDRA_DEFINE_OBJECT_WITHOUT_MEMBERS(Renderable)

Renderable::~Renderable() = default;

} // namespace ZedraScene
