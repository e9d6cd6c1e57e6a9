/*
 * Shares scenes opened for reading through one process-wide cache keyed by file name, to which
 * each public call forwards. A scene that is not cached is opened through SceneInterface::create.
 * Names are compared as plain strings, so two spellings of one path are two entries.
 */
#include "ZedraScene/SharedSceneInterfaces.h"

#include "Zedra/LRUCache.h"

namespace ZedraScene
{

namespace
{

class SceneLRUCache : public Zedra::LRUCache<std::string, ConstSceneInterfacePtr>
{
public:
    SceneLRUCache() : LRUCache(&SceneLRUCache::open, 200) {}

private:
    static ConstSceneInterfacePtr open(const std::string& fileName, std::size_t& cost)
    {
        ConstSceneInterfacePtr scene = SceneInterface::create(fileName, Zedra::IndexedIO::Read);
        // With every scene costing 1, the total cost is a count of scenes, which is why numScenes
        // can return it and the initial limit of 200 means 200 scenes.
        cost = 1;
        return scene;
    }
};

SceneLRUCache& cache()
{
    // Never destroyed: scenes may be asked for from other objects' destructors at exit.
    static SceneLRUCache* const instance = new SceneLRUCache;
    return *instance;
}

} // namespace

ConstSceneInterfacePtr SharedSceneInterfaces::get(const std::string& fileName)
{
    return cache().get(fileName);
}

void SharedSceneInterfaces::erase(const std::string& fileName)
{
    cache().erase(fileName);
}

void SharedSceneInterfaces::clear()
{
    cache().clear();
}

std::size_t SharedSceneInterfaces::numScenes()
{
    return cache().currentCost();
}

void SharedSceneInterfaces::setMaxScenes(std::size_t numScenes)
{
    cache().setMaxCost(numScenes);
}

std::size_t SharedSceneInterfaces::getMaxScenes()
{
    return cache().getMaxCost();
}

} // namespace ZedraScene
