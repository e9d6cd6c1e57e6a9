/*
 * Checks how an object pool shares, limits and releases what it is given. Objects of equal content
 * are stored through the reference and copy modes, and the tests compare pointers to see which
 * instance comes back and byte counts to see what is held. Lookups, removal and the memory limit
 * all work from the hash and size of the stored objects. The last test stores equal objects from
 * eight threads at once and compares the results after all have joined.
 */
#include "Zedra/ObjectPool.h"

#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Zedra;

namespace
{

// Two calls with the same value give objects equal in content but at different addresses, so a
// pointer comparison shows which one the pool handed back.
IntVectorDataPtr makeVector(int value, std::size_t size = 100)
{
    return new IntVectorData(std::vector<int>(size, value));
}

TEST(ObjectPoolTest, StoresEqualObjectsOnce)
{
    ObjectPoolPtr pool = new ObjectPool();
    IntVectorDataPtr a = makeVector(1);
    IntVectorDataPtr equal = makeVector(1);
    IntVectorDataPtr other = makeVector(2);

    EXPECT_EQ(pool->store(a.get(), ObjectPool::StoreReference), a);
    EXPECT_EQ(pool->store(equal.get(), ObjectPool::StoreReference), a);
    // An equal object is already held, so even the copy mode makes no new one and returns `a`.
    EXPECT_EQ(pool->store(equal.get(), equal->hash(), ObjectPool::StoreCopy), a);
    EXPECT_EQ(pool->store(other.get(), ObjectPool::StoreReference), other);

    EXPECT_EQ(pool->retrieve(a->hash()), a);
    EXPECT_EQ(pool->retrieve(other->hash()), other);
    EXPECT_EQ(pool->retrieve(MurmurHash(1, 2)), nullptr);
    EXPECT_TRUE(pool->contains(a->hash()));
    EXPECT_FALSE(pool->contains(MurmurHash(1, 2)));
    // Three objects were offered but two are counted, as `equal` was never added.
    EXPECT_EQ(pool->memoryUsage(), a->memoryUsage() + other->memoryUsage());

    EXPECT_TRUE(pool->erase(a->hash()));
    EXPECT_FALSE(pool->erase(a->hash()));
    EXPECT_EQ(pool->retrieve(a->hash()), nullptr);
    EXPECT_EQ(pool->memoryUsage(), other->memoryUsage());

    pool->clear();
    EXPECT_EQ(pool->retrieve(other->hash()), nullptr);
    EXPECT_EQ(pool->memoryUsage(), 0u);
}

TEST(ObjectPoolTest, StoreCopyKeepsAnEqualCopy)
{
    ObjectPoolPtr pool = new ObjectPool();
    IntVectorDataPtr original = makeVector(3);
    ConstObjectPtr pooled = pool->store(original.get(), ObjectPool::StoreCopy);
    EXPECT_NE(pooled, original);
    EXPECT_TRUE(pooled->isEqualTo(original.get()));

    // Changing the original afterwards leaves the pooled copy as it was.
    original->writable()[0] = 99;
    // The pooled copy still holds its old content, so its hash is still the key it was stored
    // under.
    EXPECT_EQ(runTimeCast<const IntVectorData>(pool->retrieve(pooled->hash()))->readable()[0], 3);
}

TEST(ObjectPoolTest, MemoryLimit)
{
    IntVectorDataPtr small = makeVector(1, 10);
    const std::size_t objectSize = small->memoryUsage();
    ObjectPoolPtr pool = new ObjectPool(objectSize * 3);
    EXPECT_EQ(pool->getMaxMemoryUsage(), objectSize * 3);

    std::vector<IntVectorDataPtr> objects;
    // Ten different values of one size meet a limit of three, so each store from the fourth on has
    // to push something out.
    for (int i = 0; i < 10; ++i)
    {
        objects.push_back(makeVector(i, 10));
        pool->store(objects.back().get(), ObjectPool::StoreReference);
        EXPECT_LE(pool->memoryUsage(), objectSize * 3);
    }
    int held = 0;
    for (const auto& object : objects)
    {
        held += pool->contains(object->hash()) ? 1 : 0;
    }
    EXPECT_EQ(held, 3);

    // An object too big for the limit comes back but is not held.
    IntVectorDataPtr big = makeVector(5, 1000);
    EXPECT_EQ(pool->store(big.get(), ObjectPool::StoreReference), big);
    EXPECT_FALSE(pool->contains(big->hash()));

    // Lowering the limit takes effect at once, without waiting for the next store: three held
    // objects become one.
    pool->setMaxMemoryUsage(objectSize);
    EXPECT_EQ(pool->memoryUsage(), objectSize);
    pool->setMaxMemoryUsage(0);
    EXPECT_EQ(pool->memoryUsage(), 0u);

    // Objects stored with the memory they add beyond what the pool holds count as that.
    pool->setMaxMemoryUsage(objectSize * 3);
    std::vector<IntVectorDataPtr> sharing;
    for (int i = 0; i < 6; ++i)
    {
        sharing.push_back(makeVector(100 + i, 10));
        // The last argument replaces the object's own size in the count. Six halves fit in three
        // whole sizes, whereas at full size three of the six would have been dropped.
        pool->store(sharing.back().get(), sharing.back()->hash(), ObjectPool::StoreReference, objectSize / 2);
    }
    EXPECT_EQ(pool->memoryUsage(), 6 * (objectSize / 2));
    for (const auto& object : sharing)
    {
        EXPECT_TRUE(pool->contains(object->hash()));
    }
}

TEST(ObjectPoolTest, BadArguments)
{
    ObjectPoolPtr pool = new ObjectPool();
    IntVectorDataPtr a = makeVector(1);
    EXPECT_THROW(pool->store(nullptr, ObjectPool::StoreReference), InvalidArgumentException);
    EXPECT_THROW(pool->store(nullptr, MurmurHash(1, 1), ObjectPool::StoreCopy), InvalidArgumentException);
    EXPECT_THROW(pool->store(a.get(), ObjectPool::StoreMode(3)), InvalidArgumentException);
    EXPECT_THROW(pool->store(nullptr, MurmurHash(1, 1), ObjectPool::StoreReference, 8),
                 InvalidArgumentException);
    // A refused store must leave nothing counted.
    EXPECT_EQ(pool->memoryUsage(), 0u);
}

TEST(ObjectPoolTest, DefaultPool)
{
    ObjectPoolPtr pool = ObjectPool::defaultObjectPool();
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool, ObjectPool::defaultObjectPool());
    EXPECT_EQ(pool->getMaxMemoryUsage(), std::size_t(500) * 1024 * 1024);
}

// Threads storing equal objects at once all get the same pooled object.
TEST(ObjectPoolTest, ConcurrentStoresShareOneObject)
{
    ObjectPoolPtr pool = new ObjectPool();
    constexpr int numValues = 8;
    std::vector<std::vector<ConstObjectPtr>> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        // Each thread writes only to its own `results[t]`, and the outer vector is not resized, so
        // no lock is needed.
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 400; ++i)
                {
                    IntVectorDataPtr object = makeVector(i % numValues);
                    ConstObjectPtr pooled = pool->store(object.get(), ObjectPool::StoreReference);
                    // The first eight rounds record one object per value and later rounds compare
                    // with it: round 17 stores value 1 and checks `results[t][1]`.
                    if (i < numValues)
                    {
                        results[t].push_back(pooled);
                    }
                    else if (pooled != results[t][i % numValues])
                    {
                        // Emptying the list marks the mismatch, which the size check after the
                        // joins then reports.
                        results[t].clear();
                        return;
                    }
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    for (int t = 0; t < 8; ++t)
    {
        ASSERT_EQ(results[t].size(), std::size_t(numValues)) << "thread " << t << " saw two objects";
        for (int v = 0; v < numValues; ++v)
        {
            EXPECT_EQ(results[t][v], results[0][v]);
        }
    }
}

} // namespace
