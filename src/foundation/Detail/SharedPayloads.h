#pragma once

#include "FlatTable.h"

#include "Zedra/IndexedIO.h"
#include "Zedra/RefCounted.h"
#include "Zedra/TypeIds.h"

#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

namespace Zedra
{
namespace Detail
{

// Not an `LRUCache`: that cache computes a value from its key alone, under its own protocol, while
// a payload is loaded from the container being read and kept only once loaded, first one wins.
/// The arrays lately loaded from stores that cannot change under their readers, by the stored
/// payload and the data type they were loaded as, so that loading the same payload again (a
/// store keeps identical payloads once) shares the buffer, copy-on-write, instead of copying the
/// bytes again. The lock covers only the lookups: payload bytes are copied outside it, so two
/// threads missing at once may both load, and the first to finish is kept. Least recently used
/// buffers go first once the bytes held pass the bound; each shard keeps its own share of it.
/// Arrays of a few megabytes and more have fewer shards and a bound of their own: they are too
/// large for the share of a shard of the others, and few enough that a few locks serve them.
class SharedPayloads
{
public:
    struct Key
    {
        IndexedIO::PayloadIdentity payload;
        TypeId dataType;

        bool operator==(const Key& other) const
        {
            return payload == other.payload && dataType == other.dataType;
        }
        std::uint64_t hash() const
        {
            std::uint64_t h = payload.store * 0x9e3779b97f4a7c15ull;
            for (const std::uint64_t part : {payload.offset, payload.checksum, payload.count,
                                             std::uint64_t(payload.dataType), std::uint64_t(dataType)})
            {
                h = (h ^ part) * 0xff51afd7ed558ccdull;
                h ^= h >> 32;
            }
            return h;
        }
    };
    using BufferPtr = boost::intrusive_ptr<RefCounted>;

    static SharedPayloads& instance()
    {
        static SharedPayloads payloads;
        return payloads;
    }

    BufferPtr find(const Key& key)
    {
        Shard& shard = shardOf(key);
        std::lock_guard<std::mutex> lock(shard.mutex);
        const auto* found = shard.index.find(key);
        if (!found)
        {
            return nullptr;
        }
        shard.order.splice(shard.order.begin(), shard.order, *found);
        return (*found)->buffer;
    }

    /// The buffer to hand out for `key`: `buffer`, now kept, or one another thread kept first.
    BufferPtr insert(const Key& key, BufferPtr buffer, std::size_t bytes)
    {
        if (!keeps(bytes))
        {
            return buffer;
        }
        // Buffers dropped to keep to the bound are let go of once the lock is released: the last
        // reference frees a large array, which other threads should not wait for.
        boost::container::small_vector<BufferPtr, 4> dropped;
        Shard& shard = shardOf(key);
        std::lock_guard<std::mutex> lock(shard.mutex);
        if (const auto* found = shard.index.find(key))
        {
            shard.order.splice(shard.order.begin(), shard.order, *found);
            return (*found)->buffer;
        }
        shard.order.push_front(Held{key, buffer, bytes});
        try
        {
            shard.index.insert(key, shard.order.begin());
        }
        catch (...)
        {
            shard.order.pop_front();
            throw;
        }
        shard.bytes += bytes;
        while (shard.bytes > shard.bound && shard.order.size() > 1)
        {
            // Only the reference is dropped here; callers still holding the buffer keep it.
            shard.bytes -= shard.order.back().bytes;
            shard.index.erase(shard.order.back().key);
            dropped.push_back(std::move(shard.order.back().buffer));
            shard.order.pop_back();
        }
        return buffer;
    }

private:
    // Enough shards that the threads of a whole read, each loading an array per sample, seldom
    // wait for one another's look-ups.
    static constexpr std::size_t g_shardCount = 64;
    static constexpr std::size_t g_largeShardCount = 8;
    // The bound of the arrays of each set of shards.
    static constexpr std::size_t g_boundBytes = std::size_t(256) << 20;
    static constexpr std::size_t g_shardBytes = g_boundBytes / g_shardCount;
    static constexpr std::size_t g_largeShardBytes = g_boundBytes / g_largeShardCount;

public:
    /// Whether arrays of `bytes` are kept. Smaller arrays are copied every time: keeping track of
    /// them (a lock, a look-up, a list node and a table slot) costs more than copying them, and
    /// sharing them saves little memory. Larger ones are not kept, so that one of them cannot
    /// empty a whole shard.
    static constexpr bool keeps(std::size_t bytes) { return bytes >= 2048 && bytes <= g_largeShardBytes; }

private:
    struct Held
    {
        Key key;
        BufferPtr buffer;
        std::size_t bytes;
    };
    struct Shard
    {
        std::mutex mutex;
        std::list<Held> order;
        // Open addressing, so that keeping an array makes no table node and takes no division.
        FlatTable<Key, std::list<Held>::iterator> index{64};
        std::size_t bytes = 0;
        std::size_t bound = g_shardBytes;
    };

    SharedPayloads()
    {
        for (Shard& shard : m_largeShards)
        {
            shard.bound = g_largeShardBytes;
        }
    }

    // By the stored size, which for a numeric array is its values' size, known before loading.
    // Shards are chosen by high bits of the hash, as the index of a shard probes from its low bits.
    Shard& shardOf(const Key& key)
    {
        const std::size_t hash = std::size_t(key.hash() >> 32);
        return key.payload.size > g_shardBytes ? m_largeShards[hash % g_largeShardCount]
                                               : m_shards[hash % g_shardCount];
    }

    Shard m_shards[g_shardCount];
    Shard m_largeShards[g_largeShardCount];
};

} // namespace Detail
} // namespace Zedra
