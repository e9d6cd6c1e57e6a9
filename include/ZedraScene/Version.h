#pragma once

#include "ZedraScene/Export.h"

namespace ZedraScene
{

/// The library's version as "major.minor.patch".
ZEDRASCENE_API const char* versionString();

} // namespace ZedraScene
