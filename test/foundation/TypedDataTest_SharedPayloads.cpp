// Loading the same stored payload again from a store open for reading shares the array already in
// memory instead of copying it again.

#include "support/TemporaryFiles.h"

#include "Zedra/FileIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

using namespace Zedra;

namespace
{

constexpr IndexedIO::OpenMode g_read = IndexedIO::Read;
constexpr IndexedIO::OpenMode g_write = IndexedIO::Write;

// Fills the vector with consecutive values, so `sampleInts(5000)` is 5000 to 5999. Two results
// differ whenever `first` or `count` does, which lets one comparison show which payload a load
// returned.
std::vector<int> sampleInts(int first, std::size_t count = 1000)
{
    std::vector<int> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

/// Writes the same values under "a" and "b" (one payload in the file) and other values under "c".
void writeSample(const std::string& path, int first = 0, std::size_t count = 1000)
{
    // Opening with `g_write` starts the file anew, which the rewriting test below relies on when
    // it calls this twice for one path.
    const IndexedIOPtr store = FileIndexedIO::create(path, IndexedIO::rootPath, g_write);
    const IntVectorDataPtr same = new IntVectorData(sampleInts(first, count));
    same->save(store, "a");
    same->save(store, "b");
    // The shift of 5000 makes "c" differ from "a" at every index. With the default count the two
    // do not even overlap: 0 to 999 against 5000 to 5999.
    IntVectorDataPtr(new IntVectorData(sampleInts(first + 5000, count)))->save(store, "c");
    // The callers open the same path for reading straight after this returns, so everything has to
    // be in the file by then.
    store->flush();
}

// A missing or differently typed object is reported under its entry name and returned as null. An
// `ASSERT_` macro cannot be used here because it needs a function that returns void, so a caller
// that must not go on with null checks for itself.
template <typename T = IntVectorData>
boost::intrusive_ptr<T> load(const ConstIndexedIOPtr& store, const char* name)
{
    const auto loaded = runTimeCast<T>(Object::load(store, name));
    EXPECT_TRUE(loaded) << name;
    return loaded;
}

// Equal values would also come from separate copies, so sharing is tested by comparing the
// addresses that `data()` returns. All four objects stay alive throughout, which rules out a freed
// array's address being used again.
TEST(TypedDataSharedPayloads, SamePayloadSharesTheBufferUntilWritten)
{
    ZedraTestSupport::TemporaryDirectory directory;
    const std::string path = directory.file("shared.zio");
    writeSample(path);
    const ConstIndexedIOPtr store = FileIndexedIO::create(path, IndexedIO::rootPath, g_read);

    const IntVectorDataPtr a = load(store, "a");
    const IntVectorDataPtr b = load(store, "b");
    const IntVectorDataPtr again = load(store, "a");
    const IntVectorDataPtr c = load(store, "c");
    EXPECT_EQ(a->readable(), sampleInts(0));
    EXPECT_EQ(c->readable(), sampleInts(5000));
    EXPECT_EQ(a->readable().data(), b->readable().data());
    EXPECT_EQ(a->readable().data(), again->readable().data());
    EXPECT_NE(a->readable().data(), c->readable().data());

    // Copy-on-write: a writer detaches, and neither the other copies nor later loads see it.
    b->writable()[0] = -1;
    // `b` got an array of its own at the first `writable()` call, while `a` still points to the
    // one it was loaded with.
    EXPECT_NE(a->readable().data(), b->readable().data());
    EXPECT_EQ(b->readable()[0], -1);
    EXPECT_EQ(a->readable(), sampleInts(0));
    // This load comes after the write to `b`, so a -1 at index 0 would mean that the changed array
    // had been handed out again.
    EXPECT_EQ(load(store, "b")->readable(), sampleInts(0));
}

// Each array holds 3,145,728 ints, about 12 MB with four-byte ints. The checks are those of the
// small payloads, without the writing.
TEST(TypedDataSharedPayloads, ArraysOfSeveralMegabytesAreSharedToo)
{
    // Larger than an even share of the bound for each of many shards.
    const std::size_t count = std::size_t(3) << 20;
    ZedraTestSupport::TemporaryDirectory directory;
    const std::string path = directory.file("large.zio");
    writeSample(path, 0, count);
    const ConstIndexedIOPtr store = FileIndexedIO::create(path, IndexedIO::rootPath, g_read);

    const IntVectorDataPtr a = load(store, "a");
    const IntVectorDataPtr b = load(store, "b");
    const IntVectorDataPtr c = load(store, "c");
    EXPECT_EQ(a->readable(), sampleInts(0, count));
    EXPECT_EQ(a->readable().data(), b->readable().data());
    EXPECT_NE(a->readable().data(), c->readable().data());
    // At this size the ranges of "a" and "c" overlap, yet each index still differs by 5000, so a
    // mix-up of the two would show.
    EXPECT_EQ(c->readable(), sampleInts(5000, count));
}

// Six floats and two `V3f` points hold the same 24 bytes, so a match on the bytes alone would find
// one payload for both entries. Each load must still return an array of its own element type.
TEST(TypedDataSharedPayloads, OnePayloadLoadedAsDifferentTypesIsNotShared)
{
    ZedraTestSupport::TemporaryDirectory directory;
    const std::string path = directory.file("types.zio");
    const std::vector<float> floats = {1, 2, 3, 4, 5, 6};
    {
        // The inner scope releases the writing store before the file is opened again for reading.
        const IndexedIOPtr store = FileIndexedIO::create(path, IndexedIO::rootPath, g_write);
        FloatVectorDataPtr(new FloatVectorData(floats))->save(store, "floats");
        V3fVectorDataPtr(new V3fVectorData({{1, 2, 3}, {4, 5, 6}}))->save(store, "points");
        store->flush();
    }
    const ConstIndexedIOPtr store = FileIndexedIO::create(path, IndexedIO::rootPath, g_read);
    const FloatVectorDataPtr loadedFloats = load<FloatVectorData>(store, "floats");
    const V3fVectorDataPtr loadedPoints = load<V3fVectorData>(store, "points");
    // `load` only reports a failed cast, so the test has to stop here before it dereferences
    // either pointer.
    ASSERT_TRUE(loadedFloats && loadedPoints);
    EXPECT_EQ(loadedFloats->readable(), floats);
    EXPECT_EQ(loadedPoints->readable(), (std::vector<Imath::V3f>{{1, 2, 3}, {4, 5, 6}}));
}

TEST(TypedDataSharedPayloads, DifferentOpeningsAndWritableStoresNeverShare)
{
    ZedraTestSupport::TemporaryDirectory directory;
    const std::string path = directory.file("reopened.zio");
    const std::string twin = directory.file("twin.zio");
    writeSample(path);
    writeSample(twin);

    // Each store is a temporary that is released at the end of its statement, while the loaded
    // data lives on. `first`, `second` and `fromTwin` are all held during the comparisons, so
    // different addresses do mean different arrays.
    const IntVectorDataPtr first = load(FileIndexedIO::create(path, IndexedIO::rootPath, g_read), "a");
    const IntVectorDataPtr second = load(FileIndexedIO::create(path, IndexedIO::rootPath, g_read), "a");
    const IntVectorDataPtr fromTwin = load(FileIndexedIO::create(twin, IndexedIO::rootPath, g_read), "a");
    EXPECT_NE(first->readable().data(), second->readable().data());
    // The twin has the same contents at another path, so equal contents must not be enough for
    // sharing between files.
    EXPECT_NE(first->readable().data(), fromTwin->readable().data());

    // A file rewritten in place with other values at the same offsets gives the new values.
    writeSample(path, 7);
    const IntVectorDataPtr rewritten = load(FileIndexedIO::create(path, IndexedIO::rootPath, g_read), "a");
    EXPECT_EQ(rewritten->readable(), sampleInts(7));
    // The data loaded before the rewrite keeps its values, 0 to 999, although the file now starts
    // at 7.
    EXPECT_EQ(first->readable(), sampleInts(0));

    // Read back while writing: the entries may still change, so nothing is kept.
    const IndexedIOPtr writer =
        FileIndexedIO::create(directory.file("writing.zio"), IndexedIO::rootPath, g_write);
    const IntVectorDataPtr same = new IntVectorData(sampleInts(0));
    same->save(writer, "a");
    same->save(writer, "b");
    const IntVectorDataPtr readBackA = load(writer, "a");
    const IntVectorDataPtr readBackB = load(writer, "b");
    // Both entries must read back equal before the addresses are compared, or the difference below
    // would prove nothing.
    EXPECT_EQ(readBackA->readable(), readBackB->readable());
    EXPECT_NE(readBackA->readable().data(), readBackB->readable().data());
}

TEST(TypedDataSharedPayloads, ThreadsLoadingTheSamePayloadsGetTheRightValues)
{
    ZedraTestSupport::TemporaryDirectory directory;
    const std::string path = directory.file("threads.zio");
    writeSample(path);
    const ConstIndexedIOPtr store = FileIndexedIO::create(path, IndexedIO::rootPath, g_read);

    constexpr int threadCount = 8;
    // Each thread counts in its own element and the vector is never resized while they run, so no
    // lock is needed.
    std::vector<int> failures(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
    {
        // `t` is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives them, as they are joined below.
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 50; ++i)
                {
                    // Adding `t` staggers the threads, so that different payloads are asked for at
                    // the same step: thread 0 takes "c" at i = 0, 3, 6 and thread 1 at i = 2, 5,
                    // 8.
                    const bool fromC = (i + t) % 3 == 0;
                    const auto loaded =
                        runTimeCast<IntVectorData>(Object::load(store, fromC ? "c" : (i % 2 ? "a" : "b")));
                    if (!loaded || loaded->readable() != sampleInts(fromC ? 5000 : 0))
                    {
                        ++failures[t];
                    }
                    else if (i % 7 == 0)
                    {
                        // Writing now and then, at i = 0, 7, 14 and so on, makes threads detach
                        // while others read the same payload. Were the write to reach a shared
                        // array, a later comparison would find -1 at index 0 and count a failure.
                        loaded->writable()[0] = -1;
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(threadCount, 0));
    // After all those writes, a fresh load must still give the stored values.
    EXPECT_EQ(load(store, "a")->readable(), sampleInts(0));
}

} // namespace
