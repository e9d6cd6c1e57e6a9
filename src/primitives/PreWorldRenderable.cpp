/*
 * Registers the type description of a `PreWorldRenderable`, which adds no members of its own.
 */
#include "ZedraScene/PreWorldRenderable.h"

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(PreWorldRenderable)
ZEDRA_DEFINE_OBJECT_WITHOUT_MEMBERS(PreWorldRenderable)

PreWorldRenderable::~PreWorldRenderable() = default;

} // namespace ZedraScene
