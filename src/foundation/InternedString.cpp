#include "Zedra/InternedString.h"

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <unordered_map>

namespace Zedra
{

namespace
{

// A sharded table, so that threads interning different strings rarely meet on a lock, and a
// reader lock per shard, so that threads interning the same hot names do not serialise.
class InternTable
{
public:
    const std::string* intern(std::string_view text)
    {
        const std::size_t hash = std::hash<std::string_view>()(text);
        Shard& shard = m_shards[(hash >> 7) % g_numShards];
        {
            std::shared_lock lock(shard.mutex);
            const auto it = shard.index.find(text);
            if (it != shard.index.end())
            {
                return it->second;
            }
        }
        std::unique_lock lock(shard.mutex);
        const auto it = shard.index.find(text);
        if (it != shard.index.end())
        {
            return it->second;
        }
        // deque never moves its elements, so the records stay where the handles point.
        const std::string* record = &shard.records.emplace_back(text);
        shard.index.emplace(std::string_view(*record), record);
        return record;
    }

    std::size_t size()
    {
        std::size_t total = 0;
        for (Shard& shard : m_shards)
        {
            std::shared_lock lock(shard.mutex);
            total += shard.records.size();
        }
        return total;
    }

    const std::string* number(std::int64_t n)
    {
        if (n < 0 || n >= g_numCachedNumbers)
        {
            return intern(std::to_string(n));
        }
        // Sample names "0", "1", ... are the hottest look-up of scene reading; after the first
        // use each costs one atomic load.
        std::atomic<const std::string*>& slot = m_numbers[std::size_t(n)];
        const std::string* value = slot.load(std::memory_order_acquire);
        if (!value)
        {
            value = intern(std::to_string(n));
            slot.store(value, std::memory_order_release);
        }
        return value;
    }

private:
    static constexpr std::size_t g_numShards = 64;
    static constexpr std::int64_t g_numCachedNumbers = 10000;

    struct Shard
    {
        std::shared_mutex mutex;
        std::unordered_map<std::string_view, const std::string*> index;
        std::deque<std::string> records;
    };

    std::array<Shard, g_numShards> m_shards;
    std::array<std::atomic<const std::string*>, g_numCachedNumbers> m_numbers{};
};

// Never destroyed: interned strings live for the whole process, static destructors included.
InternTable& internTable()
{
    static InternTable* table = new InternTable;
    return *table;
}

} // namespace

const std::string* InternedString::emptyString() noexcept
{
    static const std::string* empty = internTable().intern(std::string_view());
    return empty;
}

const std::string* InternedString::internedString(std::string_view value)
{
    return internTable().intern(value);
}

const std::string* InternedString::numberValue(std::int64_t number)
{
    return internTable().number(number);
}

InternedString InternedString::numberString(std::int64_t number)
{
    return InternedString(number);
}

std::size_t InternedString::numUniqueStrings()
{
    return internTable().size();
}

std::ostream& operator<<(std::ostream& stream, const InternedString& s)
{
    return stream << s.string();
}

} // namespace Zedra
