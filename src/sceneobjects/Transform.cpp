/*
 * Supplies Transform's type description and its defaulted destructor, without members.
 */
#include "ZedraScene/Transform.h"

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(Transform)
ZEDRA_DEFINE_OBJECT_WITHOUT_MEMBERS(Transform)

Transform::~Transform() = default;

} // namespace ZedraScene
