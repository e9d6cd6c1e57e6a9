#pragma once

#include "Zedra/Export.h"

#include "Zedra/Canceller.h"

#include <boost/function.hpp>
#include <boost/functional/hash.hpp>

#include <tbb/info.h>
#include <tbb/spin_rw_mutex.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace Zedra
{

namespace Detail
{

/// What a cache holds for one key: nothing, a value with its cost, or the failure of the getter.
template <typename Value> class LRUCacheEntry
{
public:
    using Cost = std::size_t;

    bool isEmpty() const { return m_state.index() == 0; }
    const Value* value() const { return std::get_if<1>(&m_state); }
    const std::exception_ptr* exception() const { return std::get_if<2>(&m_state); }
    Cost cost() const { return m_cost; }

    void setValue(const Value& value, Cost cost)
    {
        m_state.template emplace<1>(value);
        m_cost = cost;
    }
    void setException(std::exception_ptr exception)
    {
        m_state.template emplace<2>(std::move(exception));
        m_cost = 0;
    }
    /// Empties the entry, moving a held value to `removed`. Returns whether a value was held.
    bool take(std::optional<Value>& removed)
    {
        bool held = false;
        if (Value* value = std::get_if<1>(&m_state))
        {
            removed.emplace(std::move(*value));
            held = true;
        }
        m_state.template emplace<0>();
        m_cost = 0;
        return held;
    }

private:
    std::variant<std::monostate, Value, std::exception_ptr> m_state;
    Cost m_cost = 0;
};

} // namespace Detail

namespace LRUCachePolicy
{

/// The thread-safe policy. Keys are spread over eight bins per hardware thread, each a hashed
/// map of items behind a spin reader-writer lock that is held only to find, insert or remove an
/// item; with one bin per thread, a bin's writer kept a thread waiting on most look-ups. Each item has a lock
/// of its own, held while its entry is read, computed or changed, so a slow computation blocks only its own
/// key. Eviction is a second-chance sweep over the bins, continuing where the last one stopped, run by one
/// thread at a time.
///
/// Within a bin the sweep visits items in the order they were inserted, so that eviction is
/// deterministic for a given set of keys.
template <typename Key, typename CacheEntry> class ZEDRA_API Parallel
{
public:
    /// How `acquire` treats the key's item.
    enum class Access
    {
        /// Inserts a missing item; locks it for reading, or for writing when it holds nothing.
        Get,
        /// Inserts a missing item and locks it for writing.
        Set,
        /// Locks an existing item for writing.
        Erase,
        /// Locks an existing item for reading.
        Peek,
    };

    struct Item
    {
        Item(const Key& k, std::size_t h) : key(k), hash(h), usedSinceSweep(false) {}

        const Key key;
        const std::size_t hash;
        // Everything but the key changes in place, under the item's own lock.
        mutable CacheEntry entry;
        mutable tbb::spin_rw_mutex mutex;
        // Set by readers sharing the item's lock, hence atomic.
        mutable std::atomic<bool> usedSinceSweep;
    };

    /// The items of one bin: a table of (hash, item) in one array, with open addressing, so that
    /// looking a key up touches one slot and, only when the hashes agree, the item; and an array
    /// of the items in insertion order for the sweep, which can fetch the items ahead of it. A
    /// pool holding hundreds of thousands of samples looks one up several times per read and
    /// sweeps one for every sample it adds, and node-based containers missed the cache on every
    /// step.
    class Bin
    {
    public:
        Bin() = default;
        Bin(const Bin&) = delete;
        Bin& operator=(const Bin&) = delete;
        ~Bin()
        {
            for (Item* item : m_order)
            {
                delete item;
            }
        }

        tbb::spin_rw_mutex mutex;

        Item* find(const Key& key, std::size_t hash) const
        {
            if (m_slots.empty())
            {
                return nullptr;
            }
            const std::size_t mask = m_slots.size() - 1;
            for (std::size_t i = home(hash);; i = (i + 1) & mask)
            {
                const Slot& slot = m_slots[i];
                if (!slot.item)
                {
                    return nullptr;
                }
                if (slot.hash == hash && slot.item->key == key)
                {
                    return slot.item;
                }
            }
        }

        /// Adds an item whose key `find` did not find, newest in the insertion order. The item
        /// is made by the caller, outside the bin's lock.
        void insert(Item* item)
        {
            if (2 * (m_count + 1) > m_slots.size())
            {
                grow();
            }
            m_order.push_back(item);
            place(Slot{item->hash, item});
            ++m_count;
        }

        /// The item where the sweep stands, fetching the one `ahead` places on; null, and the
        /// next pass set to start from the oldest item, at the end of the items.
        Item* sweepItem(std::size_t ahead)
        {
            if (m_sweepRead == m_order.size())
            {
                m_order.resize(m_sweepWrite);
                m_sweepRead = m_sweepWrite = 0;
                return nullptr;
            }
            if (m_sweepRead + ahead < m_order.size())
            {
                prefetch(m_order[m_sweepRead + ahead]);
            }
            return m_order[m_sweepRead];
        }

        /// Leaves the item where the sweep stands for the next pass, packing the items kept.
        void sweepPast()
        {
            if (m_sweepWrite != m_sweepRead)
            {
                m_order[m_sweepWrite] = m_order[m_sweepRead];
                m_order[m_sweepRead] = nullptr;
            }
            ++m_sweepWrite;
            ++m_sweepRead;
        }

        /// Takes the item where the sweep stands out of this bin; the caller destroys it, outside
        /// the bin's lock.
        void sweepRemove()
        {
            Item* const item = m_order[m_sweepRead];
            m_order[m_sweepRead++] = nullptr;
            const std::size_t mask = m_slots.size() - 1;
            std::size_t hole = home(item->hash);
            while (m_slots[hole].item != item)
            {
                hole = (hole + 1) & mask;
            }
            // Linear probing without tombstones: later slots of the same probe run move back
            // into the hole unless that would put them before their home.
            for (std::size_t next = (hole + 1) & mask; m_slots[next].item; next = (next + 1) & mask)
            {
                const std::size_t wanted = home(m_slots[next].hash);
                const bool staysAfterHole =
                    hole < next ? (wanted > hole && wanted <= next) : (wanted > hole || wanted <= next);
                if (!staysAfterHole)
                {
                    m_slots[hole] = m_slots[next];
                    hole = next;
                }
            }
            m_slots[hole] = Slot{};
            --m_count;
        }

        bool empty() const { return m_count == 0; }

    private:
        struct Slot
        {
            std::size_t hash = 0;
            Item* item = nullptr;
        };

        /// Where a hash's probe starts: its Fibonacci-mixed top bits, since the bin was chosen by
        /// its low bits.
        std::size_t home(std::size_t hash) const
        {
            return std::size_t((std::uint64_t(hash) * 0x9E3779B97F4A7C15ull) >> m_shift);
        }

        void place(const Slot& slot)
        {
            const std::size_t mask = m_slots.size() - 1;
            std::size_t i = home(slot.hash);
            while (m_slots[i].item)
            {
                i = (i + 1) & mask;
            }
            m_slots[i] = slot;
        }

        void grow()
        {
            std::vector<Slot> old(std::max<std::size_t>(16, 2 * m_slots.size()));
            old.swap(m_slots);
            m_shift = 64;
            for (std::size_t size = m_slots.size(); size > 1; size /= 2)
            {
                --m_shift;
            }
            for (const Slot& slot : old)
            {
                if (slot.item)
                {
                    place(slot);
                }
            }
        }

        static void prefetch(const Item* item)
        {
#if defined(__GNUC__)
            __builtin_prefetch(item);
            __builtin_prefetch(&item->usedSinceSweep);
#else
            (void)item;
#endif
        }

        std::vector<Slot> m_slots;
        unsigned m_shift = 64;
        std::size_t m_count = 0;
        // Insertion order. The sweep has passed the items before `m_sweepRead` on this pass and
        // packed those it kept below `m_sweepWrite`; the places between are null. Only the
        // evicting thread moves them, under the bin's write lock.
        std::vector<Item*> m_order;
        std::size_t m_sweepRead = 0;
        std::size_t m_sweepWrite = 0;
    };

    /// An item locked by `acquire`; the lock goes with the handle.
    class Handle
    {
    public:
        Handle() = default;
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;

        CacheEntry& entry() const { return m_item->entry; }
        /// Whether the item is locked for writing.
        bool writable() const { return m_writable; }
        void markUsed() const { m_item->usedSinceSweep.store(true, std::memory_order_relaxed); }
        void release()
        {
            if (m_item)
            {
                m_lock.release();
                m_item = nullptr;
            }
        }

    private:
        friend class Parallel;
        const Item* m_item = nullptr;
        bool m_writable = false;
        tbb::spin_rw_mutex::scoped_lock m_lock;
    };

    Parallel()
        : m_bins(binsPerThread * std::max<std::size_t>(1, std::size_t(tbb::info::default_concurrency())))
    {
    }
    Parallel(const Parallel&) = delete;
    Parallel& operator=(const Parallel&) = delete;

    /// Locks the key's item as `access` asks. Returns false, holding nothing, when `Erase` or
    /// `Peek` finds no item.
    bool acquire(const Key& key, Handle& handle, Access access)
    {
        const std::size_t hash = boost::hash<Key>()(key);
        Bin& bin = m_bins[hash % m_bins.size()];
        // Made outside the bin's lock, so that other threads wait for no allocation.
        std::unique_ptr<Item> made;
        while (true)
        {
            tbb::spin_rw_mutex::scoped_lock binLock(bin.mutex, /* write = */ false);
            const Item* item = bin.find(key, hash);
            if (!item)
            {
                if (access == Access::Erase || access == Access::Peek)
                {
                    return false;
                }
                if (!made)
                {
                    binLock.release();
                    made.reset(new Item(key, hash));
                    continue;
                }
                // The upgrade may let go of the lock for a moment, so look again after it.
                if (!binLock.upgrade_to_writer())
                {
                    item = bin.find(key, hash);
                }
                if (!item)
                {
                    bin.insert(made.get());
                    item = made.release();
                }
                if (lockItem(*item, handle, true))
                {
                    return true;
                }
            }
            else if (access == Access::Get || access == Access::Peek)
            {
                if (handle.m_lock.try_acquire(item->mutex, false))
                {
                    if (access == Access::Peek || !item->entry.isEmpty())
                    {
                        handle.m_item = item;
                        handle.m_writable = false;
                        return true;
                    }
                    // The value must be computed, which needs the write lock. It is tried anew
                    // rather than upgraded, because an upgrade may wait while the bin is held.
                    handle.m_lock.release();
                    if (lockItem(*item, handle, true))
                    {
                        return true;
                    }
                }
            }
            else if (lockItem(*item, handle, true))
            {
                return true;
            }
            // Someone else holds the item: let go of the bin so that they can finish.
            binLock.release();
            std::this_thread::yield();
        }
    }

    /// One step of the eviction sweep: removes the next item that is neither busy nor used since
    /// the sweep last passed it, handing back its key and entry. Returns false when the cache is
    /// empty, or when repeated passes over every bin found nothing to remove (every item busy).
    /// Only one thread at a time may call it.
    bool pop(std::optional<Key>& key, CacheEntry& entry)
    {
        const std::size_t startBin = m_evictionBin;
        int returnsToStart = 0;
        bool passedOver = false;
        std::size_t visited = 0;
        Bin* bin = &m_bins[m_evictionBin];
        tbb::spin_rw_mutex::scoped_lock binLock(bin->mutex, /* write = */ true);
        while (true)
        {
            Item* const item = bin->sweepItem(fetchAhead);
            if (!item)
            {
                binLock.release();
                m_evictionBin = (m_evictionBin + 1) % m_bins.size();
                bin = &m_bins[m_evictionBin];
                binLock.acquire(bin->mutex, /* write = */ true);
                // Back where this step started: an empty cache, unless items were passed over on
                // the way, which the next pass may remove.
                if (m_evictionBin == startBin && ((bin->empty() && !passedOver) || ++returnsToStart > 2))
                {
                    return false;
                }
                continue;
            }

            if (++visited % visitsPerHold == 0)
            {
                // A sweep may pass over a whole bin of recently used items: let the bin's
                // readers in now and then. Only the sweep moves or removes items.
                binLock.release();
                binLock.acquire(bin->mutex, /* write = */ true);
            }
            tbb::spin_rw_mutex::scoped_lock itemLock;
            if (!itemLock.try_acquire(item->mutex, /* write = */ true))
            {
                passedOver = true;
                bin->sweepPast();
                continue;
            }
            if (item->usedSinceSweep.load(std::memory_order_relaxed))
            {
                // Second chance: it goes on the next pass unless it is used again.
                item->usedSinceSweep.store(false, std::memory_order_relaxed);
                passedOver = true;
                bin->sweepPast();
                continue;
            }
            // Out of the bin, the item is reachable by no other thread: it is emptied and
            // destroyed with no lock held.
            key.emplace(item->key);
            bin->sweepRemove();
            itemLock.release();
            binLock.release();
            const std::unique_ptr<Item> removed(item);
            entry = std::move(item->entry);
            return true;
        }
    }

    std::size_t numBins() const
    {
        return m_bins.size();
    }
    /// The bin of a key: its hash modulo the number of bins.
    std::size_t binIndex(const Key& key) const
    {
        return boost::hash<Key>()(key) % m_bins.size();
    }

private:
    static bool lockItem(const Item& item, Handle& handle, bool write)
    {
        if (!handle.m_lock.try_acquire(item.mutex, write))
        {
            return false;
        }
        handle.m_item = &item;
        handle.m_writable = write;
        return true;
    }

    static constexpr std::size_t binsPerThread = 8;
    static constexpr std::size_t visitsPerHold = 32;
    // How far ahead of the sweep items are fetched: far enough for the fetch to arrive.
    static constexpr std::size_t fetchAhead = 8;

    std::vector<Bin> m_bins;
    // The bin being swept. Used only by the evicting thread; the cache's evicting flag orders the
    // accesses.
    std::size_t m_evictionBin = 0;
};

} // namespace LRUCachePolicy

/// A thread-safe cache of values computed on demand by a getter, holding values while their
/// total cost stays within a maximum and evicting the least recently used (approximately) when
/// it does not.
///
/// - A getter failure is remembered: later `get`s of the key throw the same exception without
///   calling the getter, until the key is erased or evicted. A `Cancelled` getter is not
///   remembered, since the cancellation belongs to one caller; the key stays uncomputed.
/// - A value costing more than the maximum is returned by `get` but not kept.
/// - The removal callback runs whenever a held value leaves the cache by replacement, erasure or
///   eviction, always with no lock held. Destroying the cache drops its values without it.
/// - The getter runs with only its own key locked, so it may use the cache for other keys, but
///   never for its own key: that would wait for ever.
template <typename Key, typename Value, template <typename, typename> class Policy = LRUCachePolicy::Parallel>
class ZEDRA_API LRUCache
{
public:
    using KeyType = Key;
    using ValueType = Value;
    using Cost = std::size_t;
    using CacheEntry = Detail::LRUCacheEntry<Value>;
    using PolicyType = Policy<Key, CacheEntry>;

    /// Computes the value of a missing key and sets its cost, which starts at 0.
    using GetterFunction = boost::function<Value(const Key& key, Cost& cost)>;
    using RemovalCallback = boost::function<void(const Key& key, const Value& value)>;

    static void nullRemovalCallback(const Key&, const Value&) {}

    LRUCache(GetterFunction getter, Cost maxCost, RemovalCallback removalCallback = nullRemovalCallback)
        : m_getter(std::move(getter)), m_removalCallback(std::move(removalCallback)), m_maxCost(maxCost),
          m_totalCost(0)
    {
    }
    LRUCache(const LRUCache&) = delete;
    LRUCache& operator=(const LRUCache&) = delete;

    /// The value of the key, computed with the getter when the cache holds none. An empty getter
    /// throws `boost::bad_function_call`.
    Value get(const Key& key)
    {
        Handle handle;
        m_policy.acquire(key, handle, Access::Get);
        CacheEntry& entry = handle.entry();
        if (const Value* cached = entry.value())
        {
            handle.markUsed();
            return *cached;
        }
        if (const std::exception_ptr* failure = entry.exception())
        {
            const std::exception_ptr rethrown = *failure;
            handle.release();
            std::rethrow_exception(rethrown);
        }

        // Empty, so the handle holds the item for writing.
        Cost cost = 0;
        std::optional<Value> value;
        try
        {
            value.emplace(m_getter(key, cost));
        }
        catch (const Cancelled&)
        {
            throw;
        }
        catch (...)
        {
            entry.setException(std::current_exception());
            throw;
        }
        std::optional<Value> removed;
        setInternal(entry, *value, cost, removed);
        handle.markUsed();
        handle.release();
        notifyRemoval(key, removed);
        limitCost(getMaxCost());
        return std::move(*value);
    }

    /// The value when the cache holds one for the key, without calling the getter and without
    /// adding the key. Counts as a use.
    std::optional<Value> getIfCached(const Key& key)
    {
        Handle handle;
        if (!m_policy.acquire(key, handle, Access::Peek))
        {
            return std::nullopt;
        }
        if (const Value* cached = handle.entry().value())
        {
            handle.markUsed();
            return *cached;
        }
        return std::nullopt;
    }

    /// Caches the value with the given cost, replacing what the key held. Returns whether it is
    /// now cached: a cost above the maximum leaves the key holding nothing.
    bool set(const Key& key, const Value& value, Cost cost)
    {
        std::optional<Value> removed;
        bool cached = false;
        {
            Handle handle;
            m_policy.acquire(key, handle, Access::Set);
            cached = setInternal(handle.entry(), value, cost, removed);
            handle.markUsed();
        }
        notifyRemoval(key, removed);
        limitCost(getMaxCost());
        return cached;
    }

    /// Drops what the key holds (a value or a remembered failure). Returns whether a value was
    /// held.
    bool erase(const Key& key)
    {
        std::optional<Value> removed;
        bool held = false;
        {
            Handle handle;
            if (!m_policy.acquire(key, handle, Access::Erase))
            {
                return false;
            }
            held = eraseInternal(handle.entry(), removed);
        }
        notifyRemoval(key, removed);
        return held;
    }

    /// Removes every item that is not busy. Returns at once when another thread is evicting.
    void clear()
    {
        while (evictOne())
        {
        }
    }

    /// A lower maximum evicts at once; a higher one evicts nothing.
    void setMaxCost(Cost maxCost)
    {
        const Cost previous = m_maxCost.exchange(maxCost);
        if (maxCost < previous)
        {
            limitCost(maxCost);
        }
    }
    Cost getMaxCost() const { return m_maxCost.load(std::memory_order_relaxed); }
    /// The sum of the costs of the values held.
    Cost currentCost() const { return m_totalCost.load(std::memory_order_relaxed); }

    /// Evicts until the current cost is at most `cost`, or until nothing more can be evicted.
    /// Returns at once, leaving the cost above it, when another thread is evicting.
    void limitCost(Cost cost)
    {
        while (m_totalCost.load() > cost)
        {
            if (!evictOne())
            {
                return;
            }
        }
    }

private:
    using Access = typename PolicyType::Access;
    using Handle = typename PolicyType::Handle;

    /// Replaces the entry's content by the value, unless its cost exceeds the maximum, in which
    /// case the entry is left holding nothing. A replaced value goes to `removed`, for the caller
    /// to pass to the removal callback once it holds no lock.
    bool setInternal(CacheEntry& entry, const Value& value, Cost cost, std::optional<Value>& removed)
    {
        eraseInternal(entry, removed);
        if (cost > getMaxCost())
        {
            return false;
        }
        entry.setValue(value, cost);
        m_totalCost.fetch_add(cost);
        return true;
    }

    /// Empties the entry; a held value leaves the total cost and goes to `removed`.
    bool eraseInternal(CacheEntry& entry, std::optional<Value>& removed)
    {
        const Cost cost = entry.cost();
        const bool held = entry.take(removed);
        if (held)
        {
            m_totalCost.fetch_sub(cost);
        }
        return held;
    }

    void notifyRemoval(const Key& key, std::optional<Value>& removed)
    {
        if (removed)
        {
            m_removalCallback(key, *removed);
        }
    }

    /// Removes one item when no other thread is evicting. Returns false when another thread is
    /// evicting or nothing could be removed.
    bool evictOne()
    {
        if (m_evicting.test_and_set(std::memory_order_acquire))
        {
            return false;
        }
        std::optional<Key> key;
        CacheEntry entry;
        bool popped = false;
        try
        {
            popped = m_policy.pop(key, entry);
        }
        catch (...)
        {
            m_evicting.clear(std::memory_order_release);
            throw;
        }
        m_evicting.clear(std::memory_order_release);
        if (!popped)
        {
            return false;
        }
        std::optional<Value> removed;
        eraseInternal(entry, removed);
        notifyRemoval(*key, removed);
        return true;
    }

    GetterFunction m_getter;
    RemovalCallback m_removalCallback;
    std::atomic<Cost> m_maxCost;
    std::atomic<Cost> m_totalCost;
    std::atomic_flag m_evicting = ATOMIC_FLAG_INIT;
    PolicyType m_policy;
};

} // namespace Zedra
