#pragma once

#include "Zedra/Export.h"

#include "Zedra/LRUCache.h"
#include "Zedra/MurmurHash.h"
#include "Zedra/Object.h"

#include <cstddef>

namespace Zedra
{

ZEDRA_FORWARD_DECLARE(ObjectPool)

/// A thread-safe store of immutable objects by their hash, so that equal objects computed in
/// different places are held once. Objects are kept while the memory they use (`memoryUsage()`)
/// fits the limit; past it the least recently used are dropped, and `retrieve` then gives null.
/// Whoever stores an object treats it as read-only from then on, since it is shared.
class ZEDRA_API ObjectPool : public RefCounted
{
public:
    enum StoreMode : int
    {
        /// The pool keeps a copy of the object.
        StoreCopy = 0,
        /// The pool keeps the object given.
        StoreReference = 1,
    };

    static constexpr std::size_t defaultMaxMemoryUsage = std::size_t(500) * 1024 * 1024;

    explicit ObjectPool(std::size_t maxMemoryUsage = defaultMaxMemoryUsage);
    ~ObjectPool() override;

    /// The process-wide pool.
    static ObjectPoolPtr defaultObjectPool();

    /// The pooled object equal to `object`: the one already held under its hash, or else
    /// `object` itself (or its copy), now held. An object too big for the limit is returned but
    /// not held. A null object or an unknown mode throws `InvalidArgumentException`.
    ConstObjectPtr store(const Object* object, StoreMode mode);
    /// As above, for a caller that has hashed the object already, or that names the object by a
    /// key of its own: `hash` is `object->hash()`, or a key that no other content is ever stored
    /// under (a reader's samples go under their file, location and sample number, which costs
    /// nothing to make, where hashing what was read would cost as much as reading it).
    ConstObjectPtr store(const Object* object, const MurmurHash& hash, StoreMode mode);
    /// As above, for an object that shares most of its data with objects the pool holds already,
    /// such as a sample rebuilt on an earlier one: `addedMemory` is the memory it holds beyond
    /// theirs, and is what the pool counts for it. Counting the shared data again for each such
    /// object would reach the limit long before the memory held does.
    ConstObjectPtr store(const Object* object, const MurmurHash& hash, StoreMode mode,
                         std::size_t addedMemory);

    /// The object held under the hash, or null when the pool holds none (or has dropped it).
    ConstObjectPtr retrieve(const MurmurHash& hash) const;
    bool contains(const MurmurHash& hash) const;
    /// Drops the object held under the hash. Returns whether one was held.
    bool erase(const MurmurHash& hash);
    void clear();

    /// The memory used by the objects held, counting each object on its own (or as what its
    /// storer said it adds).
    std::size_t memoryUsage() const;
    /// A lower limit drops objects at once.
    void setMaxMemoryUsage(std::size_t maxMemoryUsage);
    std::size_t getMaxMemoryUsage() const;

private:
    using Cache = LRUCache<MurmurHash, ConstObjectPtr>;

    static ConstObjectPtr getter(const MurmurHash& hash, std::size_t& cost);
    ConstObjectPtr storeChecked(const Object* object, const MurmurHash& hash, StoreMode mode,
                                const std::size_t* addedMemory);

    // Lookups count as uses, which the cache records, so it is mutable for `retrieve`.
    mutable Cache m_cache;
};

} // namespace Zedra
