/*
 * Gives VisibleRenderable its run-time type description and declares it without members.
 */
#include "ZedraScene/VisibleRenderable.h"

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(VisibleRenderable)
ZEDRA_DEFINE_OBJECT_WITHOUT_MEMBERS(VisibleRenderable)

VisibleRenderable::~VisibleRenderable() = default;

} // namespace ZedraScene
