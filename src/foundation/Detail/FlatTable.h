#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace Zedra::Detail
{

/// A map in one array, with open addressing and linear probes, kept at most half full so that
/// probes stay short and always end at an empty slot. The file store's writer keeps millions of
/// small keys in such maps, and a node per key made every look-up miss the cache. `Key` needs
/// `==` and a member `hash()` whose low bits are well mixed; both types need a default value.
template <typename Key, typename Value> class FlatTable
{
public:
    FlatTable() = default;
    /// A table that starts with `firstCapacity` slots (a power of two) once used, for tables of
    /// which many are made and most stay small.
    explicit FlatTable(std::size_t firstCapacity) : m_firstCapacity(firstCapacity) {}

    /// The value of `key`, or null.
    const Value* find(const Key& key) const
    {
        if (m_slots.empty())
        {
            return nullptr;
        }
        const Slot& slot = m_slots[slotOf(key)];
        return slot.used ? &slot.value : nullptr;
    }
    Value* find(const Key& key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

    /// Asks for the slot where `find(key)` starts to be brought into the cache, so that several
    /// look-ups into a table larger than the cache wait for memory together rather than in turn.
    void prefetch(const Key& key) const
    {
        if (!m_slots.empty())
        {
            __builtin_prefetch(&m_slots[std::size_t(key.hash()) & (m_slots.size() - 1)]);
        }
    }

    /// Adds a key that `find` did not find.
    void insert(const Key& key, Value value)
    {
        if (2 * (m_used + 1) > m_slots.size())
        {
            grow(std::max<std::size_t>(m_firstCapacity, 2 * m_slots.size()));
        }
        Slot& slot = m_slots[slotOf(key)];
        slot.key = key;
        slot.value = std::move(value);
        slot.used = true;
        ++m_used;
    }

    /// Removes `key`, and returns whether it was there. The entries after it whose probes passed its
    /// slot move back, so that no probe meets an empty slot before its key.
    bool erase(const Key& key)
    {
        if (m_slots.empty())
        {
            return false;
        }
        const std::size_t mask = m_slots.size() - 1;
        std::size_t hole = slotOf(key);
        if (!m_slots[hole].used)
        {
            return false;
        }
        for (std::size_t i = (hole + 1) & mask; m_slots[i].used; i = (i + 1) & mask)
        {
            // An entry whose probe starts after the hole, up to where it stands, is found without
            // passing the hole, and stays.
            const std::size_t start = std::size_t(m_slots[i].key.hash()) & mask;
            const bool reachedWithoutHole =
                hole < i ? (hole < start && start <= i) : (hole < start || start <= i);
            if (!reachedWithoutHole)
            {
                m_slots[hole] = std::move(m_slots[i]);
                hole = i;
            }
        }
        m_slots[hole] = Slot{};
        --m_used;
        return true;
    }

    std::size_t size() const { return m_used; }

    /// Makes room for `count` keys in all, so that adding them does not grow the table in steps.
    void reserve(std::size_t count)
    {
        std::size_t capacity = std::max<std::size_t>(m_firstCapacity, 1);
        while (capacity < 2 * count)
        {
            capacity *= 2;
        }
        if (capacity > m_slots.size())
        {
            grow(capacity);
        }
    }

    /// Keeps only the entries for which `keep(key, value)` is true.
    template <typename Keep> void retain(Keep&& keep) { rebuild(m_slots.size(), keep); }

private:
    struct Slot
    {
        Key key{};
        Value value{};
        bool used = false;
    };

    /// The slot holding `key`, or the empty one where it would go.
    std::size_t slotOf(const Key& key) const
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = std::size_t(key.hash()) & mask;
        while (m_slots[i].used && !(m_slots[i].key == key))
        {
            i = (i + 1) & mask;
        }
        return i;
    }

    void grow(std::size_t capacity)
    {
        rebuild(capacity, [](const Key&, const Value&) { return true; });
    }

    template <typename Keep> void rebuild(std::size_t capacity, Keep&& keep)
    {
        std::vector<Slot> old(capacity);
        old.swap(m_slots);
        m_used = 0;
        for (Slot& slot : old)
        {
            if (slot.used && keep(slot.key, slot.value))
            {
                insert(slot.key, std::move(slot.value));
            }
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_used = 0;
    std::size_t m_firstCapacity = 1024;
};

} // namespace Zedra::Detail
