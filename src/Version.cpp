/*
 * Returns the text that the `ZEDRASCENE_VERSION` macro holds at compile time.
 */
#include "ZedraScene/Version.h"

namespace ZedraScene
{

const char* versionString()
{
    return ZEDRASCENE_VERSION;
}

} // namespace ZedraScene
