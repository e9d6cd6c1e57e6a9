/*
 * Checks a holder that carries a set of named data: how it starts out, hashes, compares, copies,
 * saves and loads. withBlindData() gives the filled case, and roundTrip() sends a holder through
 * an in-memory store and back. writeHolderEntry() builds the stored layout by hand, so that
 * loading can be tried on entries with a part left out or of the wrong type. The tests make their
 * own holders and stores, so they can run in any order.
 */
#include "Zedra/BlindDataHolder.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zedra;

namespace
{

// Each call builds a separate holder with its own StringData, so two results can be equal only by
// value.
BlindDataHolderPtr withBlindData()
{
    BlindDataHolderPtr holder = new BlindDataHolder;
    holder->blindData()->writable()["name"] = new StringData("value");
    return holder;
}

BlindDataHolderPtr roundTrip(const BlindDataHolder* holder)
{
    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    holder->save(store, "holder");
    return runTimeCast<BlindDataHolder>(Object::load(store->reopen(IndexedIO::Read), "holder"));
}

// A saved BlindDataHolder entry written by hand, returning its "data" directory.
IndexedIOPtr writeHolderEntry(IndexedIO* store)
{
    IndexedIOPtr entry = store->makeChild("holder");
    entry->writeValue("type", std::string("BlindDataHolder"));
    return entry->makeChild("data");
}

} // namespace

TEST(BlindDataHolderTest, StartsWithEmptyBlindData)
{
    EXPECT_EQ(BlindDataHolder::staticTypeId(), TypeId(52));
    BlindDataHolderPtr holder = runTimeCast<BlindDataHolder>(Object::create("BlindDataHolder"));
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->blindData());
    EXPECT_TRUE(holder->blindData()->readable().empty());
    // Through a pointer to const the const overload of blindData() is chosen; it must give the
    // same compound as the other one.
    const BlindDataHolder* constHolder = holder.get();
    EXPECT_EQ(constHolder->blindData(), holder->blindData());
}

TEST(BlindDataHolderTest, EmptyBlindDataAddsNothingToTheHash)
{
    BlindDataHolderPtr empty = new BlindDataHolder;
    MurmurHash expected;
    // With no blind data the hash is the type id alone; with some, the data's own hash is appended
    // after it.
    expected.append(int(BlindDataHolderTypeId));
    EXPECT_EQ(empty->hash(), expected);

    BlindDataHolderPtr full = withBlindData();
    MurmurHash fullHash;
    fullHash.append(int(BlindDataHolderTypeId));
    full->blindData()->hash(fullHash);
    EXPECT_EQ(full->hash(), fullHash);
    EXPECT_NE(full->hash(), empty->hash());
}

TEST(BlindDataHolderTest, EqualityAndCopyFollowTheBlindData)
{
    BlindDataHolderPtr a = withBlindData();
    EXPECT_TRUE(a->isEqualTo(withBlindData().get()));
    EXPECT_FALSE(a->isEqualTo(BlindDataHolderPtr(new BlindDataHolder).get()));

    BlindDataHolderPtr copy = a->copy();
    EXPECT_TRUE(copy->isEqualTo(a.get()));
    EXPECT_NE(copy->blindData(), a->blindData());
    // Clearing the copy's data would empty a's as well if copy() shared the compound.
    copy->blindData()->writable().clear();
    EXPECT_FALSE(a->blindData()->readable().empty());
    EXPECT_GE(a->memoryUsage(), a->blindData()->memoryUsage());

    // Holders that never had blind data share no compound that a write could reach.
    const ConstBlindDataHolderPtr fresh = new BlindDataHolder;
    BlindDataHolderPtr freshCopy = fresh->copy();
    EXPECT_TRUE(freshCopy->isEqualTo(fresh.get()));
    freshCopy->blindData()->writable()["name"] = new StringData("value");
    EXPECT_TRUE(freshCopy->isEqualTo(a.get()));
    EXPECT_TRUE(fresh->blindData()->readable().empty());
    // A holder made after the write would show "name" here if new holders started from one shared
    // compound.
    EXPECT_TRUE(ConstBlindDataHolderPtr(new BlindDataHolder)->blindData()->readable().empty());
}

TEST(BlindDataHolderTest, SavesBlindDataOnlyWhenThereIsSome)
{
    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    BlindDataHolderPtr(new BlindDataHolder)->save(store, "empty");
    withBlindData()->save(store, "full");
    ConstIndexedIOPtr read = store->reopen(IndexedIO::Read);
    ConstIndexedIOPtr emptyContainer =
        read->openChild("empty")->openChild("data")->openChild("BlindDataHolder");
    IndexedIO::EntryIDList names;
    emptyContainer->listEntries(names);
    // The version is the only entry, so an empty compound leaves no blindData entry behind.
    EXPECT_EQ(names, IndexedIO::EntryIDList{"ioVersion"});
    EXPECT_TRUE(
        read->openChild("full")->openChild("data")->openChild("BlindDataHolder")->containsEntry("blindData"));

    BlindDataHolderPtr loaded = roundTrip(withBlindData().get());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqualTo(withBlindData().get()));
    loaded = roundTrip(BlindDataHolderPtr(new BlindDataHolder).get());
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->blindData());
    EXPECT_TRUE(loaded->blindData()->readable().empty());
}

TEST(BlindDataHolderTest, LoadsWithoutAContainerAndRejectsForeignBlindData)
{
    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    // The data directory stays empty here: without a BlindDataHolder container the load still
    // succeeds and yields empty blind data.
    writeHolderEntry(store.get());
    BlindDataHolderPtr loaded =
        runTimeCast<BlindDataHolder>(Object::load(store->reopen(IndexedIO::Read), "holder"));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->blindData()->readable().empty());

    store = new MemoryIndexedIO();
    IndexedIOPtr container = writeHolderEntry(store.get())->makeChild("BlindDataHolder");
    container->writeValue("ioVersion", 0u);
    // A CompoundObject can be saved under this name but is not the type blindData needs, so the
    // load must throw instead of leaving the data empty.
    CompoundObjectPtr(new CompoundObject)->save(container, "blindData");
    EXPECT_THROW(Object::load(store->reopen(IndexedIO::Read), "holder"), IOException);
}
