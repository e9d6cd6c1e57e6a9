#pragma once

#include "Zedra/Export.h"

#include "Zedra/Exception.h"
#include "Zedra/LRUCache.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/MurmurHash.h"
#include "Zedra/Object.h"
#include "Zedra/ObjectPool.h"

#include <boost/function.hpp>

#include <cstddef>

namespace Zedra
{

/// Remembers, for each key, the hash of the object computed for it, and keeps the object itself
/// in an `ObjectPool`, so that equal results of different keys (or caches) are held once.
///
/// At most `maxResults` keys are remembered; a key is identified by its hash. A key whose object
/// the pool has dropped is computed again on request. A failing compute function is not
/// remembered: its error passes to the caller and the next request computes again. Two threads
/// asking for one uncomputed key may both compute it; the pool keeps one result.
template <typename Key> class ZEDRA_API ComputationCache : public RefCounted
{
public:
    using ComputeFunction = boost::function<ConstObjectPtr(const Key& key)>;
    using HashFunction = boost::function<MurmurHash(const Key& key)>;

    enum MissingBehaviour : int
    {
        ThrowIfMissing = 0,
        NullIfMissing = 1,
        ComputeIfMissing = 2,
    };

    ComputationCache(ComputeFunction computeFunction, HashFunction hashFunction, std::size_t maxResults,
                     ObjectPoolPtr objectPool = ObjectPool::defaultObjectPool())
        : m_computeFunction(std::move(computeFunction)), m_hashFunction(std::move(hashFunction)),
          m_cache(&ComputationCache::cacheGetter, maxResults), m_objectPool(std::move(objectPool))
    {
        if (!m_objectPool)
        {
            throw InvalidArgumentException("ComputationCache::ComputationCache : Null object pool.");
        }
    }
    ~ComputationCache() override = default;

    /// The object for the key, or null when the compute function gives null or `missing` asks
    /// for null. `ThrowIfMissing` fails with `Exception` when the key was never computed, or when
    /// the pool has dropped its object.
    ConstObjectPtr get(const Key& key, MissingBehaviour missing = ComputeIfMissing)
    {
        checkMissingBehaviour(missing);
        const MurmurHash keyHash = m_hashFunction(key);
        const MurmurHash resultHash = m_cache.get(keyHash);
        if (resultHash == MurmurHash())
        {
            switch (missing)
            {
            case ThrowIfMissing:
                throw Exception("Computation not available in the cache!");
            case NullIfMissing:
                return nullptr;
            default:
                break;
            }
            const ConstObjectPtr computed = m_computeFunction(key);
            if (!computed)
            {
                return nullptr;
            }
            const MurmurHash computedHash = computed->hash();
            m_cache.set(keyHash, computedHash, 1);
            return m_objectPool->store(computed.get(), computedHash, ObjectPool::StoreReference);
        }

        if (ConstObjectPtr pooled = m_objectPool->retrieve(resultHash))
        {
            return pooled;
        }
        switch (missing)
        {
        case ThrowIfMissing:
            throw Exception("Computation result not available in the cache!");
        case NullIfMissing:
            return nullptr;
        default:
            break;
        }
        const ConstObjectPtr computed = m_computeFunction(key);
        if (!computed)
        {
            return nullptr;
        }
        const MurmurHash computedHash = computed->hash();
        const ConstObjectPtr pooled =
            m_objectPool->store(computed.get(), computedHash, ObjectPool::StoreReference);
        if (computedHash != resultHash)
        {
            m_cache.set(keyHash, computedHash, 1);
            msg(MessageHandler::Warning, "ComputationCache::get", "Inconsistent hash detected.");
        }
        return pooled;
    }

    /// Remembers the object as the key's result and stores it in the pool. A null object changes
    /// nothing.
    void set(const Key& key, const Object* object, ObjectPool::StoreMode storeMode)
    {
        const MurmurHash keyHash = m_hashFunction(key);
        if (!object)
        {
            return;
        }
        const MurmurHash objectHash = object->hash();
        m_objectPool->store(object, objectHash, storeMode);
        m_cache.set(keyHash, objectHash, 1);
    }

    /// The getter of the inner cache: a key seen for the first time holds the all-zero hash,
    /// "never computed", at a cost of 1, so that the cache's size is its number of keys.
    static MurmurHash cacheGetter(const MurmurHash&, std::size_t& cost)
    {
        cost = 1;
        return MurmurHash();
    }

private:
    static void checkMissingBehaviour(MissingBehaviour missing)
    {
        if (missing != ThrowIfMissing && missing != NullIfMissing && missing != ComputeIfMissing)
        {
            throw InvalidArgumentException("ComputationCache::get : Invalid missing behaviour.");
        }
    }

    ComputeFunction m_computeFunction;
    HashFunction m_hashFunction;
    LRUCache<MurmurHash, MurmurHash> m_cache;
    ObjectPoolPtr m_objectPool;
};

} // namespace Zedra
