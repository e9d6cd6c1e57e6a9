#include "Zedra/ObjectPool.h"

#include "Zedra/Exception.h"

namespace Zedra
{

namespace
{

// The object that `store` is adding, with its cost, handed to the cache's getter. The getter
// runs on the storing thread, inside its `get`, so a thread-local suffices; everything that can
// fail is done before, so that the getter never fails (a failure would be remembered for the
// hash).
struct PendingObject
{
    const ConstObjectPtr* object = nullptr;
    std::size_t cost = 0;
};

thread_local PendingObject t_pending;

class PendingScope
{
public:
    PendingScope(const ConstObjectPtr& object, std::size_t cost) : m_previous(t_pending)
    {
        t_pending.object = &object;
        t_pending.cost = cost;
    }
    ~PendingScope() { t_pending = m_previous; }
    PendingScope(const PendingScope&) = delete;
    PendingScope& operator=(const PendingScope&) = delete;

private:
    PendingObject m_previous;
};

} // namespace

ObjectPool::ObjectPool(std::size_t maxMemoryUsage) : m_cache(&ObjectPool::getter, maxMemoryUsage) {}

ObjectPool::~ObjectPool() = default;

ObjectPoolPtr ObjectPool::defaultObjectPool()
{
    static const ObjectPoolPtr pool(new ObjectPool());
    return pool;
}

ConstObjectPtr ObjectPool::getter(const MurmurHash&, std::size_t& cost)
{
    if (!t_pending.object)
    {
        // Only `store` reaches the getter; nothing to add otherwise.
        return nullptr;
    }
    cost = t_pending.cost;
    return *t_pending.object;
}

ConstObjectPtr ObjectPool::store(const Object* object, StoreMode mode)
{
    if (!object)
    {
        throw InvalidArgumentException("ObjectPool::store : Null object.");
    }
    return store(object, object->hash(), mode);
}

ConstObjectPtr ObjectPool::store(const Object* object, const MurmurHash& hash, StoreMode mode)
{
    return storeChecked(object, hash, mode, nullptr);
}

ConstObjectPtr ObjectPool::store(const Object* object, const MurmurHash& hash, StoreMode mode,
                                 std::size_t addedMemory)
{
    return storeChecked(object, hash, mode, &addedMemory);
}

ConstObjectPtr ObjectPool::storeChecked(const Object* object, const MurmurHash& hash, StoreMode mode,
                                        const std::size_t* addedMemory)
{
    if (!object)
    {
        throw InvalidArgumentException("ObjectPool::store : Null object.");
    }
    if (mode != StoreCopy && mode != StoreReference)
    {
        throw InvalidArgumentException("ObjectPool::store : Invalid store mode.");
    }
    // Only a copy is worth a look first: the `get` below gives back what is held anyway, and
    // callers storing by reference have nearly always just failed to retrieve it.
    if (mode == StoreCopy)
    {
        if (std::optional<ConstObjectPtr> held = m_cache.getIfCached(hash))
        {
            return *held;
        }
    }

    const ConstObjectPtr candidate =
        mode == StoreCopy ? ConstObjectPtr(object->copy()) : ConstObjectPtr(object);
    const std::size_t cost = addedMemory ? *addedMemory : candidate->memoryUsage();
    ConstObjectPtr pooled;
    {
        const PendingScope pending(candidate, cost);
        // Adds the candidate through the getter, unless another thread stored an equal object
        // in the meantime, whose object then comes back.
        pooled = m_cache.get(hash);
    }
    return pooled ? pooled : candidate;
}

ConstObjectPtr ObjectPool::retrieve(const MurmurHash& hash) const
{
    std::optional<ConstObjectPtr> held = m_cache.getIfCached(hash);
    return held ? *held : ConstObjectPtr();
}

bool ObjectPool::contains(const MurmurHash& hash) const
{
    return bool(retrieve(hash));
}

bool ObjectPool::erase(const MurmurHash& hash)
{
    return m_cache.erase(hash);
}

void ObjectPool::clear()
{
    m_cache.clear();
}

std::size_t ObjectPool::memoryUsage() const
{
    return m_cache.currentCost();
}

void ObjectPool::setMaxMemoryUsage(std::size_t maxMemoryUsage)
{
    m_cache.setMaxCost(maxMemoryUsage);
}

std::size_t ObjectPool::getMaxMemoryUsage() const
{
    return m_cache.getMaxCost();
}

} // namespace Zedra
