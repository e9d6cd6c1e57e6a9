// Prints the library's version: a smoke test that the installed libraries load.
#include "ZedraScene/Version.h"

#include <iostream>

int main()
{
    std::cout << ZedraScene::versionString() << "\n";
    return 0;
}
