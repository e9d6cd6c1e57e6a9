/*
 * Exits with 0 only if linking works and two separately interned equal strings compare equal.
 */
#include "Zedra/InternedString.h"
#include "ZedraScene/Version.h"

#include <iostream>

int main()
{
    const Zedra::InternedString name("consumer");
    std::cout << "linked ZedraScene " << ZedraScene::versionString() << " (" << name << ")\n";
    return name == Zedra::InternedString("consumer") ? 0 : 1;
}
