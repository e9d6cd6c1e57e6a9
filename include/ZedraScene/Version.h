#pragma once

namespace ZedraScene
{

/// The library's version as "major.minor.patch".
const char* versionString();

} // namespace ZedraScene
