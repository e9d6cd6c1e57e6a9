// Writes the seed corpus of the file store's fuzz target: small stores written by the library
// itself, each holding one object at its root as "object" (a mesh, a group, a compound).
//   WriteFileIndexedIOSeeds <directory>
#include "Zedra/CompoundObject.h"
#include "Zedra/FileIndexedIO.h"
#include "Zedra/TypedData.h"

#include "ZedraScene/Group.h"
#include "ZedraScene/MatrixTransform.h"
#include "ZedraScene/MeshPrimitive.h"

#include <Imath/ImathMatrix.h>

#include <cstdio>
#include <string>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

// The store is opened for writing at its root, and the object is saved beneath it under the name
// "object". The flush comes last, once the whole object is in the store.
void writeSeed(const std::string& path, const Object* object)
{
    IndexedIOPtr io = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Write);
    object->save(io, "object");
    io->flush();
}

} // namespace

// Nothing here catches exceptions, so a failed save ends the program before the later seeds are
// written.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];

    MeshPrimitivePtr mesh = MeshPrimitive::createBox(Imath::Box3f(Imath::V3f(-1), Imath::V3f(1)));
    writeSeed(directory + "/mesh.zio", mesh.get());

    // Two levels of group with a transform on the outer one only: the inner unit box, from (0, 0,
    // 0) to (1, 1, 1), lands at (1, 2, 3) to (2, 3, 4).
    GroupPtr group = new Group;
    group->setTransform(new MatrixTransform(Imath::M44f().setTranslation(Imath::V3f(1, 2, 3))));
    GroupPtr child = new Group;
    child->addChild(MeshPrimitive::createBox(Imath::Box3f(Imath::V3f(0), Imath::V3f(1))));
    group->addChild(child);
    writeSeed(directory + "/group.zio", group.get());

    // Mixes single values, vectors of several element types and a compound within a compound, so
    // that one small seed holds many kinds of entry.
    CompoundObjectPtr compound = new CompoundObject;
    compound->members()["name"] = new StringData("seed");
    compound->members()["count"] = new IntData(3);
    compound->members()["points"] = new V3fVectorData({Imath::V3f(0), Imath::V3f(1, 2, 3)});
    compound->members()["flags"] = new BoolVectorData({true, false, true});
    compound->members()["tags"] = new InternedStringVectorData({"a", "b"});
    CompoundObjectPtr nested = new CompoundObject;
    nested->members()["matrix"] = new M44fData(Imath::M44f());
    compound->members()["nested"] = nested;
    writeSeed(directory + "/compound.zio", compound.get());
    return 0;
}
