// A small tour of the library as it stands: run-time types, interned names and content hashes.
#include "Zedra/InternedString.h"
#include "Zedra/MurmurHash.h"
#include "Zedra/RunTimeTyped.h"
#include "ZedraScene/Version.h"

#include <iostream>

int main()
{
    std::cout << "ZedraScene " << ZedraScene::versionString() << "\n";

    const Zedra::InternedString name("P");
    const Zedra::InternedString sample = Zedra::InternedString::numberString(10);
    std::cout << "interned \"" << name << "\" and sample name \"" << sample << "\"; same handle again: "
              << std::boolalpha << (name == Zedra::InternedString(std::string("P"))) << "\n";

    Zedra::MurmurHash hash;
    hash.append(name).append(sample).append(1.5f);
    std::cout << "hash of (P, 10, 1.5f): " << hash.toString() << "\n";

    std::cout << "registered type " << Zedra::RunTimeTyped::typeNameFromTypeId(Zedra::RunTimeTypedTypeId) << " has id "
              << int(Zedra::RunTimeTyped::typeIdFromTypeName("RunTimeTyped")) << "\n";
    return 0;
}
