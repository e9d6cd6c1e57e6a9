/*
 * Gives StateRenderable its run-time type description and declares it without members.
 */
#include "ZedraScene/StateRenderable.h"

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(StateRenderable)
ZEDRA_DEFINE_OBJECT_WITHOUT_MEMBERS(StateRenderable)

StateRenderable::~StateRenderable() = default;

} // namespace ZedraScene
