#include "Zedra/RefCounted.h"

namespace Zedra
{

RefCounted::~RefCounted() = default;

} // namespace Zedra
