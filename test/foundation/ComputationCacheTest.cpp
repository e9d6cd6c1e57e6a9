/*
 * Checks a cache that maps keys to hashes and leaves the results themselves in an object pool. A
 * lookup can therefore miss in two ways: the key was not remembered, or its hash is known but the
 * pool has dropped the object. The fixture's compute function counts its calls and reads switches
 * that tests flip between lookups, so a test can tell a cached answer from a computed one. Each
 * test has its own pool, which it can clear without touching other tests.
 */
#include "Zedra/ComputationCache.h"

#include "Zedra/Canceller.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Zedra;

namespace
{

using Cache = ComputationCache<int>;
using CachePtr = boost::intrusive_ptr<Cache>;

/// A cache whose compute function returns an IntData of the key plus `offset`, counting its
/// calls, over a pool of its own so that tests can drop values. Negative keys compute null.
class ComputationCacheTest : public ::testing::Test
{
protected:
    CachePtr makeCache(std::size_t maxResults = 100)
    {
        // The compute function captures the fixture, so it sees the values that `failing` and
        // `offset` have when it is called, not when the cache is made. The fixture must outlive
        // the cache's last computation.
        return new Cache(
            [this](const int& key) -> ConstObjectPtr
            {
                // Counted before the failure and null branches, so attempts that give no result
                // are counted too.
                ++computations;
                if (failing)
                {
                    throw std::runtime_error("compute failed");
                }
                if (key < 0)
                {
                    return nullptr;
                }
                return new IntData(key + offset);
            },
            [](const int& key) { return MurmurHash().append(key); }, maxResults, pool);
    }

    // Null and objects of another type both give -1, which no test expects as a computed value.
    static int valueOf(const ConstObjectPtr& object)
    {
        const IntData* data = runTimeCast<const IntData>(object.get());
        return data ? data->readable() : -1;
    }

    ObjectPoolPtr pool = new ObjectPool();
    // Atomic because the concurrent test runs the compute function from several threads.
    std::atomic<int> computations{0};
    int offset = 1000;
    bool failing = false;
};

TEST_F(ComputationCacheTest, ComputesOnceAndSharesEqualResultsThroughThePool)
{
    CachePtr cache = makeCache();
    ConstObjectPtr first = cache->get(1);
    EXPECT_EQ(valueOf(first), 1001);
    EXPECT_EQ(cache->get(1), first);
    // ThrowIfMissing returns the remembered result without computing, so the count below stays at
    // 1.
    EXPECT_EQ(cache->get(1, Cache::ThrowIfMissing), first);
    EXPECT_EQ(computations, 1);
    EXPECT_EQ(pool->retrieve(first->hash()), first);

    // Another cache on the same pool computing an equal object gets the pooled one.
    CachePtr other = makeCache();
    EXPECT_EQ(other->get(1), first);
}

TEST_F(ComputationCacheTest, MissingBehaviourOfNeverComputedKeys)
{
    CachePtr cache = makeCache();
    try
    {
        cache->get(5, Cache::ThrowIfMissing);
        FAIL() << "get should throw";
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(), "Computation not available in the cache!");
    }
    EXPECT_EQ(cache->get(5, Cache::NullIfMissing), nullptr);
    EXPECT_EQ(computations, 0);
    // The cast makes a behaviour value that the cache refuses with an exception instead of
    // treating it like one of the named ones.
    EXPECT_THROW(cache->get(5, Cache::MissingBehaviour(3)), InvalidArgumentException);

    // Null results are returned and never remembered.
    EXPECT_EQ(cache->get(-1), nullptr);
    // The second call computes again, giving a count of 2. NullIfMissing then adds nothing to it.
    EXPECT_EQ(cache->get(-1), nullptr);
    EXPECT_EQ(computations, 2);
    EXPECT_EQ(cache->get(-1, Cache::NullIfMissing), nullptr);
    EXPECT_EQ(computations, 2);
}

TEST_F(ComputationCacheTest, FailuresPassToTheCallerAndAreNotRemembered)
{
    CachePtr cache = makeCache();
    failing = true;
    EXPECT_THROW(cache->get(2), std::runtime_error);
    EXPECT_THROW(cache->get(2), std::runtime_error);
    EXPECT_EQ(computations, 2);
    // After two failures the key still counts as never computed, so this throws the cache's own
    // Exception and not the runtime_error.
    EXPECT_THROW(cache->get(2, Cache::ThrowIfMissing), Exception);

    failing = false;
    EXPECT_EQ(valueOf(cache->get(2)), 1002);
    // Two failed attempts and one that succeeded.
    EXPECT_EQ(computations, 3);

    // A cancellation passes like any error.
    Canceller canceller;
    canceller.cancel();
    CachePtr cancelling = new Cache(
        [&](const int&) -> ConstObjectPtr
        {
            Canceller::check(&canceller);
            return new IntData(1);
        },
        [](const int& key) { return MurmurHash().append(key); }, 10, pool);
    EXPECT_THROW(cancelling->get(1), Cancelled);
    // The cancelled computation left no entry behind. NullIfMissing doesn't run the compute
    // function, so nothing is thrown here.
    EXPECT_EQ(cancelling->get(1, Cache::NullIfMissing), nullptr);
}

TEST_F(ComputationCacheTest, ValuesDroppedByThePool)
{
    CachePtr cache = makeCache();
    cache->get(3);
    // The cache still knows the hash for key 3 but the object is gone. That is why the message
    // below speaks of the result, while a key that was never computed gets "Computation not
    // available".
    pool->clear();

    try
    {
        cache->get(3, Cache::ThrowIfMissing);
        FAIL() << "get should throw";
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(), "Computation result not available in the cache!");
    }
    EXPECT_EQ(cache->get(3, Cache::NullIfMissing), nullptr);
    EXPECT_EQ(computations, 1);

    // Computing again gives an equal object, silently.
    auto messages = std::make_shared<CapturingMessageHandler>();
    MessageHandler::Scope scope(messages);
    // The recomputed 1003 has the hash the cache remembers, so no warning is sent.
    EXPECT_EQ(valueOf(cache->get(3)), 1003);
    EXPECT_EQ(computations, 2);
    EXPECT_TRUE(messages->messages().empty());

    // A computation that now gives something else warns and remembers the new result.
    pool->clear();
    // The pool must be cleared before the offset matters, or the pooled 1003 would be returned.
    // Key 3 now computes 3 + 2000 = 2003, whose hash differs from the one remembered for 1003.
    offset = 2000;
    EXPECT_EQ(valueOf(cache->get(3)), 2003);
    ASSERT_EQ(messages->messages().size(), 1u);
    EXPECT_EQ(messages->messages()[0].level, MessageHandler::Warning);
    EXPECT_EQ(messages->messages()[0].context, "ComputationCache::get");
    EXPECT_EQ(messages->messages()[0].message, "Inconsistent hash detected.");
    // No fourth computation takes place, so the new hash has replaced the old one.
    EXPECT_EQ(valueOf(cache->get(3, Cache::ThrowIfMissing)), 2003);
    EXPECT_EQ(computations, 3);
}

TEST_F(ComputationCacheTest, SetStoresWithoutComputing)
{
    CachePtr cache = makeCache();
    IntDataPtr value = new IntData(77);
    // With StoreReference the pool holds the given object itself, so the lookup returns the same
    // pointer. StoreCopy below gives a different object with an equal value.
    cache->set(9, value.get(), ObjectPool::StoreReference);
    EXPECT_EQ(cache->get(9, Cache::ThrowIfMissing), value);

    IntDataPtr copied = new IntData(78);
    cache->set(10, copied.get(), ObjectPool::StoreCopy);
    ConstObjectPtr stored = cache->get(10, Cache::ThrowIfMissing);
    EXPECT_NE(stored, copied);
    EXPECT_EQ(valueOf(stored), 78);

    // A null object changes nothing.
    cache->set(9, nullptr, ObjectPool::StoreReference);
    EXPECT_EQ(cache->get(9, Cache::ThrowIfMissing), value);
    EXPECT_EQ(computations, 0);
}

TEST_F(ComputationCacheTest, RemembersAtMostTheGivenNumberOfKeys)
{
    // The limit equals the number of keys entered, so none may be forgotten in the loop that
    // follows.
    CachePtr cache = makeCache(1000);
    for (int key = 0; key < 1000; ++key)
    {
        cache->get(key);
    }
    for (int key = 0; key < 1000; ++key)
    {
        ASSERT_NE(cache->get(key, Cache::NullIfMissing), nullptr) << key;
    }

    // The next new key makes one of them forgotten. Asking for a forgotten key enters it again,
    // which makes another forgotten, so the search stops at the first.
    cache->get(1000);
    // Taken after key 1000 was computed. The search below uses NullIfMissing and must leave this
    // count unchanged.
    const int computed = computations;
    bool forgotten = false;
    for (int key = 0; key <= 1000 && !forgotten; ++key)
    {
        forgotten = !cache->get(key, Cache::NullIfMissing);
    }
    EXPECT_TRUE(forgotten);
    EXPECT_EQ(computations, computed);
}

TEST_F(ComputationCacheTest, ConcurrentGetsReturnOnePooledObjectPerValue)
{
    // The limit of 50 is below the 80 keys in use, so entries are dropped and computed again while
    // other threads are reading.
    CachePtr cache = makeCache(50);
    std::atomic<int> wrong(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 500; ++i)
                {
                    // 3 and 80 share no factor, so any 80 steps in a row visit all the keys, and
                    // `t` makes each thread start elsewhere. For t = 7 and i = 499 the key is 1504
                    // % 80 = 64 and the expected value 1064.
                    const int key = (i * 3 + t) % 80;
                    if (valueOf(cache->get(key)) != key + 1000)
                    {
                        ++wrong;
                    }
                }
            });
    }
    for (auto& thread : threads)
    {
        // The threads use `wrong`, `cache` and the fixture by reference, so they must end before
        // the count is read and those objects go away.
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    for (int key = 0; key < 80; ++key)
    {
        // Some keys have been forgotten by now and are computed again. The result must still be
        // the object the pool holds under that hash.
        ConstObjectPtr value = cache->get(key);
        EXPECT_EQ(pool->retrieve(value->hash()), value);
    }
}

} // namespace
