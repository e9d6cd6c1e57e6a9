#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Zedra::Detail
{

/// The key of records that hold it as a member: `KeyMember<&Record::id>`.
template <auto member> struct KeyMember
{
    template <typename Record> const auto& operator()(const Record& record) const { return record.*member; }
};

/// An index of records by key for registries that are filled rarely (by static initialisers at
/// load, and by libraries loaded later) and read constantly from every thread. A look-up takes no
/// lock and writes nothing shared: it probes an open-addressed table of atomic pointers to records
/// that never change once published. Writers are serialised by the owner, which holds its own
/// lock around `insert`. A table at half load is copied into one twice its size and published
/// with one atomic store; retired tables are kept for the life of the index, since a reader may
/// still be probing one (their sizes double, so together they take less than the last one). The
/// owner keeps the records alive for as long as the index, at addresses that never move.
template <typename Key, typename Record, typename KeyOf, typename Hash = std::hash<Key>> class PublishedIndex
{
public:
    PublishedIndex() { publish(std::make_unique<Table>(g_initialCapacity)); }

    PublishedIndex(const PublishedIndex&) = delete;
    PublishedIndex& operator=(const PublishedIndex&) = delete;

    /// The record with the key, or null. Safe from any thread, at any time.
    const Record* find(const Key& key) const
    {
        const Table* table = m_current.load(std::memory_order_acquire);
        for (std::size_t i = slotOf(key, *table);; i = (i + 1) & table->mask)
        {
            const Record* record = table->slots[i].load(std::memory_order_acquire);
            if (!record || KeyOf()(*record) == key)
            {
                return record;
            }
        }
    }

    /// Adds the record, or puts it in place of the one with the same key. The caller serialises
    /// all inserts and keeps `record` alive and unchanged for the life of the index.
    void insert(const Record* record)
    {
        const Key& key = KeyOf()(*record);
        Table* table = m_tables.back().get();
        std::size_t i = freeOrMatchingSlot(key, *table);
        if (table->slots[i].load(std::memory_order_relaxed))
        {
            table->slots[i].store(record, std::memory_order_release);
            return;
        }
        if (2 * (m_size + 1) > table->mask + 1)
        {
            table = grow(*table);
            i = freeOrMatchingSlot(key, *table);
        }
        table->slots[i].store(record, std::memory_order_release);
        ++m_size;
    }

private:
    static constexpr std::size_t g_initialCapacity = 512;

    struct Table
    {
        explicit Table(std::size_t capacity)
            : mask(capacity - 1), slots(new std::atomic<const Record*>[capacity])
        {
            for (std::size_t i = 0; i < capacity; ++i)
            {
                slots[i].store(nullptr, std::memory_order_relaxed);
            }
        }

        std::size_t mask;
        std::unique_ptr<std::atomic<const Record*>[]> slots;
    };

    static std::size_t slotOf(const Key& key, const Table& table)
    {
        // Type ids come in runs of consecutive numbers; mixing spreads them over the table.
        std::uint64_t h = std::uint64_t(Hash()(key));
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return std::size_t(h) & table.mask;
    }

    static std::size_t freeOrMatchingSlot(const Key& key, const Table& table)
    {
        std::size_t i = slotOf(key, table);
        for (;; i = (i + 1) & table.mask)
        {
            const Record* record = table.slots[i].load(std::memory_order_relaxed);
            if (!record || KeyOf()(*record) == key)
            {
                return i;
            }
        }
    }

    Table* grow(const Table& full)
    {
        auto bigger = std::make_unique<Table>(2 * (full.mask + 1));
        for (std::size_t i = 0; i <= full.mask; ++i)
        {
            if (const Record* record = full.slots[i].load(std::memory_order_relaxed))
            {
                bigger->slots[freeOrMatchingSlot(KeyOf()(*record), *bigger)].store(record,
                                                                                   std::memory_order_relaxed);
            }
        }
        return publish(std::move(bigger));
    }

    Table* publish(std::unique_ptr<Table> table)
    {
        Table* result = table.get();
        m_tables.push_back(std::move(table));
        // Release: a reader that sees the new table sees every slot stored into it above.
        m_current.store(result, std::memory_order_release);
        return result;
    }

    std::atomic<const Table*> m_current{nullptr};
    // Written only by inserts, which the owner serialises.
    std::vector<std::unique_ptr<Table>> m_tables;
    std::size_t m_size = 0;
};

} // namespace Zedra::Detail
