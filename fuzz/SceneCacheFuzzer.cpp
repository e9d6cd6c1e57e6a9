// Opens arbitrary bytes as a scene cache file, and as a linked scene, and reads every location through the
// public scene interface: bounds, transforms, attributes, objects, tags, sets, hashes and intervals, at
// sample times and between them. Anything but a `Zedra::Exception` (a crash, a sanitizer report, another
// exception, a hang) is a fault. Each input is read with and without the store's checksums, so
// that damaged scene data reaches the scene reader too.
#include "ZedraScene/LinkedScene.h"
#include "ZedraScene/SceneAlgo.h"
#include "ZedraScene/SceneCache.h"
#include "ZedraScene/SharedSceneInterfaces.h"

#include "Zedra/CompoundData.h"
#include "Zedra/Exception.h"
#include "Zedra/FileIndexedIO.h"
#include "Zedra/TypedData.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

using namespace ZedraScene;

namespace
{

template <typename F> void attempt(F&& f)
{
    try
    {
        f();
    }
    catch (const Zedra::Exception&)
    {
        // A damaged part fails alone; the walk goes on.
    }
}

void readLocation(const SceneInterface& location)
{
    for (double t : {-1.0, 0.0, 0.25, 1.0, 1e9})
    {
        attempt([&] { location.readBound(t); });
        attempt([&] { location.readTransformAsMatrix(t); });
        attempt(
            [&]
            {
                if (location.hasObject())
                {
                    location.readObject(t);
                    location.readObjectPrimitiveVariables({"P", "N", "uv"}, t);
                }
            });
        attempt(
            [&]
            {
                SceneInterface::NameList names;
                location.attributeNames(names);
                for (const auto& name : names)
                {
                    location.readAttribute(name, t);
                }
            });
        for (int type = SceneInterface::HashTransform; type <= SceneInterface::HashHierarchy; ++type)
        {
            attempt(
                [&]
                {
                    Zedra::MurmurHash h;
                    location.hash(SceneInterface::HashType(type), t, h);
                });
        }
    }
    attempt(
        [&]
        {
            SceneInterface::NameList tags;
            location.readTags(tags, SceneInterface::EveryTag);
            for (const auto& name : location.setNames(true))
            {
                location.readSet(name, true);
            }
        });
}

void readScene(const SceneInterfacePtr& root)
{
    std::vector<ConstSceneInterfacePtr> pending{root};
    std::size_t visited = 0;
    while (!pending.empty() && ++visited < 10000)
    {
        const ConstSceneInterfacePtr location = pending.back();
        pending.pop_back();
        readLocation(*location);
        attempt(
            [&]
            {
                SceneInterface::NameList names;
                location->childNames(names);
                for (const auto& name : names)
                {
                    if (ConstSceneInterfacePtr child = location->child(name, SceneInterface::NullIfMissing))
                    {
                        pending.push_back(child);
                    }
                }
            });
    }
    attempt([&] { SceneAlgo::parallelReadAll(root.get(), 0, 1, 1.0f); });
}

// The store is opened by name, so each input goes to files of this process's own, once as a scene
// cache and once as a linked scene.
struct InputFile
{
    explicit InputFile(const char* extension)
        : path("/tmp/zedra-scenecache-fuzz-" + std::to_string(::getpid()) + extension)
    {
    }
    ~InputFile() { std::remove(path.c_str()); }
    void write(const std::uint8_t* data, std::size_t size) const
    {
        if (FILE* file = std::fopen(path.c_str(), "wb"))
        {
            std::fwrite(data, 1, size, file);
            std::fclose(file);
        }
    }
    std::string path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const InputFile input(".scc"), linked(".lscc");
    input.write(data, size);
    linked.write(data, size);
    for (bool verify : {true, false})
    {
        attempt(
            [&]
            {
                Zedra::CompoundDataPtr options = new Zedra::CompoundData;
                options->writable()["verifyChecksums"] = new Zedra::BoolData(verify);
                readScene(new SceneCache(Zedra::FileIndexedIO::create(
                    input.path, Zedra::IndexedIO::rootPath, Zedra::IndexedIO::Read, options.get())));
            });
    }
    // Links name other files, opened through the shared open scenes: only scene files open.
    attempt([&] { readScene(new LinkedScene(linked.path, Zedra::IndexedIO::Read)); });
    SharedSceneInterfaces::clear();
    return 0;
}
