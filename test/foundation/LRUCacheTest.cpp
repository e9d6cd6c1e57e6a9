#include "Zedra/LRUCache.h"

#include "Zedra/Canceller.h"
#include "Zedra/Exception.h"
#include "Zedra/MurmurHash.h"

#include <gtest/gtest.h>

#include <boost/function.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Zedra;

namespace
{

using IntCache = LRUCache<int, int>;

/// A cache of int keys whose getter returns ten times the key at the cost the fixture asks,
/// counting its calls and recording every removal.
class LRUCacheTest : public ::testing::Test
{
protected:
    IntCache::GetterFunction getter()
    {
        return [this](const int& key, std::size_t& cost)
        {
            ++calls[key];
            cost = costs.count(key) ? costs[key] : 1;
            return key * 10;
        };
    }
    IntCache::RemovalCallback recorder()
    {
        return [this](const int& key, const int& value) { removed.emplace_back(key, value); };
    }

    /// Keys that share one bin, so that the sweep meets them in the order they were added.
    static std::vector<int> keysInOneBin(std::size_t count)
    {
        const IntCache::PolicyType policy;
        std::vector<int> keys;
        for (int k = 0; keys.size() < count; ++k)
        {
            if (policy.binIndex(k) == 0)
            {
                keys.push_back(k);
            }
        }
        return keys;
    }

    std::map<int, int> calls;
    std::map<int, std::size_t> costs;
    std::vector<std::pair<int, int>> removed;
};

TEST_F(LRUCacheTest, GetComputesOnceAndSetOverridesTheGetter)
{
    IntCache cache(getter(), 100, recorder());
    EXPECT_EQ(cache.get(3), 30);
    EXPECT_EQ(cache.get(3), 30);
    EXPECT_EQ(calls[3], 1);
    EXPECT_EQ(cache.currentCost(), 1u);

    EXPECT_TRUE(cache.set(4, 7, 5));
    EXPECT_EQ(cache.get(4), 7);
    EXPECT_EQ(calls.count(4), 0u);
    EXPECT_EQ(cache.currentCost(), 6u);

    // Replacing a value passes the old one to the callback and swaps the costs.
    EXPECT_TRUE(cache.set(3, 99, 2));
    EXPECT_EQ(cache.get(3), 99);
    EXPECT_EQ(removed, (std::vector<std::pair<int, int>>{{3, 30}}));
    EXPECT_EQ(cache.currentCost(), 7u);

    EXPECT_TRUE(cache.erase(4));
    EXPECT_FALSE(cache.erase(4));
    EXPECT_FALSE(cache.erase(12345));
    EXPECT_EQ(removed.back(), std::make_pair(4, 7));
    EXPECT_EQ(cache.currentCost(), 2u);
    EXPECT_EQ(cache.get(4), 40);
    EXPECT_EQ(calls[4], 1);

    EXPECT_EQ(cache.getIfCached(4), std::optional<int>(40));
    EXPECT_EQ(cache.getIfCached(5), std::nullopt);
    EXPECT_EQ(calls.count(5), 0u);
}

TEST_F(LRUCacheTest, ValuesAboveTheMaximumAreReturnedButNotKept)
{
    costs[1] = 11;
    IntCache cache(getter(), 10, recorder());
    EXPECT_EQ(cache.get(1), 10);
    EXPECT_EQ(cache.get(1), 10);
    EXPECT_EQ(calls[1], 2);
    EXPECT_EQ(cache.currentCost(), 0u);

    // A refused set drops the value held before, through the callback.
    EXPECT_TRUE(cache.set(2, 5, 10));
    EXPECT_FALSE(cache.set(2, 6, 11));
    EXPECT_EQ(removed, (std::vector<std::pair<int, int>>{{2, 5}}));
    EXPECT_EQ(cache.currentCost(), 0u);
    EXPECT_FALSE(cache.erase(2));
    EXPECT_EQ(cache.get(2), 20);
}

TEST_F(LRUCacheTest, GetterFailuresAreRememberedUntilErased)
{
    int failures = 0;
    IntCache cache(
        [&](const int& key, std::size_t&) -> int
        {
            ++failures;
            throw std::runtime_error("no value for " + std::to_string(key));
        },
        10);

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        try
        {
            cache.get(7);
            FAIL() << "get should throw";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "no value for 7");
        }
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(cache.currentCost(), 0u);

    // Erasing a failure reports that no value was held, and the getter runs again after it.
    EXPECT_FALSE(cache.erase(7));
    EXPECT_THROW(cache.get(7), std::runtime_error);
    EXPECT_EQ(failures, 2);

    // A set replaces a remembered failure.
    EXPECT_TRUE(cache.set(7, 1, 1));
    EXPECT_EQ(cache.get(7), 1);
}

TEST_F(LRUCacheTest, CancellationIsNotRemembered)
{
    Canceller canceller;
    int calls = 0;
    IntCache cache(
        [&](const int& key, std::size_t& cost)
        {
            ++calls;
            Canceller::check(&canceller);
            cost = 1;
            return key;
        },
        10);

    canceller.cancel();
    EXPECT_THROW(cache.get(1), Cancelled);
    EXPECT_THROW(cache.get(1), Cancelled);
    EXPECT_EQ(calls, 2);

    Canceller fresh;
    IntCache other(
        [&](const int& key, std::size_t& cost)
        {
            Canceller::check(&fresh);
            cost = 1;
            return key;
        },
        10);
    EXPECT_EQ(other.get(1), 1);
}

TEST_F(LRUCacheTest, EmptyGetterThrowsBadFunctionCall)
{
    IntCache cache(IntCache::GetterFunction(), 10);
    try
    {
        cache.get(1);
        FAIL() << "get should throw";
    }
    catch (const boost::bad_function_call& e)
    {
        EXPECT_STREQ(e.what(), "call to empty boost::function");
    }
    // The failure is remembered like any other.
    EXPECT_THROW(cache.get(1), boost::bad_function_call);
    EXPECT_TRUE(cache.set(1, 2, 1));
    EXPECT_EQ(cache.get(1), 2);
}

TEST_F(LRUCacheTest, EvictionGivesRecentlyUsedKeysASecondChance)
{
    const std::vector<int> k = keysInOneBin(4);
    IntCache cache(getter(), 2, recorder());

    cache.get(k[0]);
    cache.get(k[1]);
    cache.get(k[2]);
    // All three were used since the last sweep, so each is passed over once and the oldest goes.
    EXPECT_EQ(removed, (std::vector<std::pair<int, int>>{{k[0], k[0] * 10}}));
    EXPECT_EQ(cache.currentCost(), 2u);

    // k[1] is used again, so the next eviction passes over it and takes k[2].
    cache.get(k[1]);
    cache.get(k[3]);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[1].first, k[2]);
    EXPECT_EQ(cache.getIfCached(k[1]), std::optional<int>(k[1] * 10));
    EXPECT_EQ(cache.getIfCached(k[3]), std::optional<int>(k[3] * 10));
    EXPECT_EQ(cache.currentCost(), 2u);
}

TEST_F(LRUCacheTest, CostStaysWithinTheMaximumAcrossBins)
{
    IntCache cache(getter(), 20, recorder());
    for (int key = 0; key < 500; ++key)
    {
        costs[key] = 1 + key % 5;
        cache.get(key);
        ASSERT_LE(cache.currentCost(), 20u);
    }
    std::size_t held = 0;
    for (int key = 0; key < 500; ++key)
    {
        held += cache.getIfCached(key) ? costs[key] : 0;
    }
    EXPECT_EQ(held, cache.currentCost());
}

TEST_F(LRUCacheTest, KeysStayFoundWhileOneBinFillsAndEmpties)
{
    // Thousands of scattered keys in one bin make its table grow and its probe runs collide;
    // evictions then take items out of the middle of those runs. (Consecutive keys would spread
    // too evenly to collide.)
    const IntCache::PolicyType policy;
    std::vector<int> keys;
    for (unsigned x = 1; keys.size() < 3000;)
    {
        x = x * 1664525u + 1013904223u;
        // Small enough that ten times the key, the getter's value, fits an int.
        const int key = int(x >> 5);
        if (policy.binIndex(key) == 0 && std::find(keys.begin(), keys.end(), key) == keys.end())
        {
            keys.push_back(key);
        }
    }
    IntCache cache(getter(), 700, recorder());
    for (std::size_t i = 0; i < keys.size(); ++i)
    {
        cache.get(keys[i]);
        // Reuse some older keys, so that the sweep both passes over and removes.
        if (i % 7 == 0)
        {
            cache.get(keys[i / 2]);
        }
    }
    std::size_t held = 0;
    for (int key : keys)
    {
        if (const std::optional<int> value = cache.getIfCached(key))
        {
            EXPECT_EQ(*value, key * 10);
            ++held;
        }
    }
    EXPECT_EQ(held, cache.currentCost());
    EXPECT_EQ(held, 700u);
    // Every key was computed once, and again only after it had been evicted.
    for (const auto& [key, count] : calls)
    {
        const auto evictions = std::count_if(removed.begin(), removed.end(),
                                             [&](const std::pair<int, int>& r) { return r.first == key; });
        EXPECT_LE(count, 1 + evictions) << key;
    }
    cache.clear();
    EXPECT_EQ(cache.currentCost(), 0u);
    for (int key : keys)
    {
        ASSERT_EQ(cache.getIfCached(key), std::nullopt);
    }
}

TEST_F(LRUCacheTest, MaxCostChangesAndClear)
{
    IntCache cache(getter(), 10, recorder());
    for (int key = 0; key < 10; ++key)
    {
        cache.get(key);
    }
    EXPECT_EQ(cache.currentCost(), 10u);

    cache.setMaxCost(20);
    EXPECT_EQ(cache.getMaxCost(), 20u);
    EXPECT_TRUE(removed.empty());

    cache.setMaxCost(4);
    EXPECT_EQ(cache.getMaxCost(), 4u);
    EXPECT_EQ(cache.currentCost(), 4u);
    EXPECT_EQ(removed.size(), 6u);

    cache.limitCost(1);
    EXPECT_EQ(cache.currentCost(), 1u);
    EXPECT_EQ(cache.getMaxCost(), 4u);

    // Clear removes recently used keys too, and their values go through the callback.
    cache.get(42);
    cache.clear();
    EXPECT_EQ(cache.currentCost(), 0u);
    EXPECT_EQ(removed.size(), 11u);
    for (int key = 0; key < 10; ++key)
    {
        EXPECT_EQ(cache.getIfCached(key), std::nullopt);
    }
    EXPECT_EQ(cache.get(42), 420);
    EXPECT_EQ(calls[42], 2);
}

TEST_F(LRUCacheTest, DestructionCallsNoCallback)
{
    {
        IntCache cache(getter(), 10, recorder());
        cache.get(1);
        cache.set(2, 2, 1);
    }
    EXPECT_TRUE(removed.empty());
}

TEST_F(LRUCacheTest, GetterMayUseTheCacheForOtherKeys)
{
    // Key n sums the values of the keys below it.
    IntCache* self = nullptr;
    IntCache cache(
        [&](const int& key, std::size_t& cost)
        {
            cost = 1;
            return key == 0 ? 0 : key + self->get(key - 1);
        },
        1000);
    self = &cache;
    EXPECT_EQ(cache.get(100), 5050);
    EXPECT_EQ(cache.currentCost(), 101u);
}

TEST(LRUCacheKeysTest, MurmurHashAndStringKeys)
{
    LRUCache<MurmurHash, MurmurHash> hashes(
        [](const MurmurHash& key, std::size_t& cost)
        {
            cost = 1;
            return MurmurHash(key.h2(), key.h1());
        },
        10);
    EXPECT_EQ(hashes.get(MurmurHash(1, 2)), MurmurHash(2, 1));

    LRUCache<std::string, std::string> strings(
        [](const std::string& key, std::size_t& cost)
        {
            cost = key.size();
            return key + key;
        },
        10);
    EXPECT_EQ(strings.get("ab"), "abab");
    EXPECT_EQ(strings.currentCost(), 2u);
}

// Many threads asking for the same few keys at once: each key is computed once, and every caller
// sees its value or its failure.
TEST(LRUCacheThreadingTest, ConcurrentGetsComputeEachKeyOnce)
{
    constexpr int numKeys = 16;
    std::atomic<int> calls[numKeys];
    for (auto& c : calls)
    {
        c = 0;
    }
    LRUCache<int, int> cache(
        [&](const int& key, std::size_t& cost)
        {
            ++calls[key];
            // Long enough that other threads arrive while the value is computed.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (key % 4 == 3)
            {
                throw Exception("failed " + std::to_string(key));
            }
            cost = 1;
            return key * 2;
        },
        1000);

    std::atomic<int> wrong(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 200; ++i)
                {
                    const int key = (i + t) % numKeys;
                    try
                    {
                        if (cache.get(key) != key * 2 || key % 4 == 3)
                        {
                            ++wrong;
                        }
                    }
                    catch (const Exception& e)
                    {
                        if (key % 4 != 3 || std::string(e.what()) != "failed " + std::to_string(key))
                        {
                            ++wrong;
                        }
                    }
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    for (int key = 0; key < numKeys; ++key)
    {
        EXPECT_EQ(calls[key].load(), 1) << "key " << key;
    }
    EXPECT_EQ(cache.currentCost(), std::size_t(numKeys - numKeys / 4));
}

// Gets, sets, erases, evictions and limit changes racing on a small cache. Every value that left
// the cache went through the callback exactly once, so the values computed or set minus those
// removed are the ones still held.
TEST(LRUCacheThreadingTest, MixedOperationsKeepTheCostConsistent)
{
    std::atomic<long> added(0);
    std::atomic<long> removedCount(0);
    std::atomic<int> wrong(0);
    LRUCache<int, int> cache(
        [&](const int& key, std::size_t& cost)
        {
            cost = 1;
            ++added;
            return key;
        },
        8,
        [&](const int& key, const int& value)
        {
            ++removedCount;
            if (value != key && value != -key)
            {
                ++wrong;
            }
        });

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 3000; ++i)
                {
                    const int key = (i * 7 + t * 13) % 64;
                    switch ((i + t) % 10)
                    {
                    case 0:
                        if (cache.set(key, -key, 1))
                        {
                            ++added;
                        }
                        break;
                    case 1:
                        cache.erase(key);
                        break;
                    case 2:
                        if (t == 0 && i % 100 == 2)
                        {
                            cache.setMaxCost(i % 200 == 2 ? 4 : 8);
                        }
                        break;
                    case 3:
                        if (t == 1 && i % 500 == 3)
                        {
                            cache.clear();
                        }
                        break;
                    default:
                    {
                        const int value = cache.get(key);
                        if (value != key && value != -key)
                        {
                            ++wrong;
                        }
                    }
                    }
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(std::size_t(added - removedCount), cache.currentCost());

    cache.clear();
    EXPECT_EQ(cache.currentCost(), 0u);
    EXPECT_EQ(added.load(), removedCount.load());
}

} // namespace
