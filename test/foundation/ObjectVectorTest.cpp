/*
 * Exercises a vector of object pointers, which may hold nulls and repeats, mostly by saving it
 * into an in-memory store and loading it back. The tests share no state: each builds its own
 * vectors and stores through small local helpers. One helper writes the header of a stored entry
 * by hand and returns the inner container, so a test can fill in a body that a normal save would
 * not produce. Such bodies show where loading tolerates a gap and where it must raise an
 * IOException.
 */
#include "Zedra/ObjectVector.h"

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zedra;

namespace
{

// Slots 0 and 3 hold the same object, and slots 1, 4 and 5 are null. The trailing nulls matter:
// the highest non-null index is 3, so the length of 6 cannot be worked out from the members alone.
ObjectVectorPtr sample()
{
    IntDataPtr shared = new IntData(5);
    ObjectVectorPtr result = new ObjectVector;
    result->members() = {shared, nullptr, new StringData("s"), shared, nullptr, nullptr};
    return result;
}

// An ObjectVector entry written by hand, returning its container.
IndexedIOPtr writeVectorEntry(IndexedIO* store)
{
    // The nesting of "data" and "ObjectVector" has to match what save() writes, which the save
    // test below opens by the same names. No "size" is written here, so the caller decides whether
    // there is one.
    IndexedIOPtr entry = store->makeChild("vector");
    entry->writeValue("type", std::string("ObjectVector"));
    IndexedIOPtr container = entry->makeChild("data")->makeChild("ObjectVector");
    container->writeValue("ioVersion", 0u);
    return container;
}

// Loads through the generic Object::load and then casts, so an object of another type comes back
// as null instead of throwing. Tests that expect success therefore assert the pointer before using
// it.
ObjectVectorPtr load(const MemoryIndexedIOPtr& store, const char* name = "vector")
{
    return runTimeCast<ObjectVector>(Object::load(store->reopen(IndexedIO::Read), name));
}

} // namespace

TEST(ObjectVectorTest, IsRegisteredWithItsId)
{
    EXPECT_EQ(ObjectVector::staticTypeId(), TypeId(263));
    EXPECT_TRUE(runTimeCast<ObjectVector>(Object::create("ObjectVector")));
}

TEST(ObjectVectorTest, SavesTheSizeAndTheNonNullMembers)
{
    ObjectVectorPtr original = sample();
    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    original->save(store, "vector");

    ConstIndexedIOPtr container =
        store->reopen(IndexedIO::Read)->openChild("vector")->openChild("data")->openChild("ObjectVector");
    unsigned int size = 0;
    container->readValue("size", size);
    EXPECT_EQ(size, 6u);
    IndexedIO::EntryIDList names;
    container->listEntries(names, IndexedIO::DirectoryEntry);
    // The null slots 1, 4 and 5 leave no entry behind. Their positions survive because the entry
    // names are the indices and "size" is stored separately.
    EXPECT_EQ(names, (IndexedIO::EntryIDList{"0", "2", "3"}));
    // Slot 3 repeats the object of slot 0, so it is stored as a reference and not as a second full
    // object.
    EXPECT_TRUE(container->openChild("3")->containsEntry("reference"));

    ObjectVectorPtr loaded = load(store);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->members().size(), 6u);
    EXPECT_TRUE(loaded->isEqualTo(original.get()));
    // Compares pointers, not contents: after loading, both slots must again share one object.
    EXPECT_EQ(loaded->members()[0], loaded->members()[3]);
    EXPECT_FALSE(loaded->members()[1]);
    EXPECT_FALSE(loaded->members()[5]);
}

TEST(ObjectVectorTest, EqualityHashAndCopyFollowPositions)
{
    ObjectVectorPtr a = new ObjectVector;
    a->members() = {new IntData(1), nullptr};
    ObjectVectorPtr b = new ObjectVector;
    b->members() = {nullptr, new IntData(1)};
    // Both vectors have two slots and an equal non-null member, so the slot position alone tells
    // them apart.
    EXPECT_FALSE(a->isEqualTo(b.get()));
    EXPECT_NE(a->hash(), b->hash());
    ObjectVectorPtr shorter = new ObjectVector;
    shorter->members() = {new IntData(1)};
    // The two differ just by a trailing null, so the length must count in both equality and hash.
    EXPECT_FALSE(a->isEqualTo(shorter.get()));
    EXPECT_NE(a->hash(), shorter->hash());

    ObjectVectorPtr original = sample();
    ObjectVectorPtr copy = original->copy();
    EXPECT_TRUE(copy->isEqualTo(original.get()));
    EXPECT_EQ(copy->hash(), original->hash());
    // The copy is deep, yet the sharing inside it is kept: slot 0 is a new object, and slot 3
    // points to that same new object.
    EXPECT_NE(copy->members()[0], original->members()[0]);
    EXPECT_EQ(copy->members()[0], copy->members()[3]);
    EXPECT_EQ(copy->memoryUsage(), original->memoryUsage());
}

TEST(ObjectVectorTest, MissingEntriesLoadAsNull)
{
    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    IndexedIOPtr container = writeVectorEntry(store.get());
    container->writeValue("size", 3u);
    // Of the three slots, index 1 alone gets an entry; 0 and 2 must load as null without an error.
    IntDataPtr(new IntData(1))->save(container, "1");
    ObjectVectorPtr loaded = load(store);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->members().size(), 3u);
    EXPECT_FALSE(loaded->members()[0]);
    EXPECT_TRUE(loaded->members()[1]);
    EXPECT_FALSE(loaded->members()[2]);
}

TEST(ObjectVectorTest, CorruptEntriesThrowIOException)
{
    using Corruption = void (*)(IndexedIO * container);
    // The lambdas capture nothing, which lets them convert to plain function pointers. Apart from
    // the first, each writes a "size" and spoils one thing.
    const std::pair<const char*, Corruption> cases[] = {
        {"no size", [](IndexedIO*) {}},
        {"size of the wrong kind", [](IndexedIO* c) { c->writeValue("size", 3); }},
        {"implausible size", [](IndexedIO* c) { c->writeValue("size", 4000000000u); }},
        {"index beyond the size",
         [](IndexedIO* c)
         {
             // With a size of 1 the sole valid index is 0, so "1" is just past the end.
             c->writeValue("size", 1u);
             IntDataPtr(new IntData(1))->save(c, "1");
         }},
        {"index with a leading zero",
         [](IndexedIO* c)
         {
             // Read as a number, "01" would be 1 and within the size of 3, so it is the spelling
             // that gets refused.
             c->writeValue("size", 3u);
             IntDataPtr(new IntData(1))->save(c, "01");
         }},
        {"name that is no index",
         [](IndexedIO* c)
         {
             c->writeValue("size", 3u);
             IntDataPtr(new IntData(1))->save(c, "x");
         }},
        {"member as a value",
         [](IndexedIO* c)
         {
             c->writeValue("size", 1u);
             // The index is in range, but the member is a plain value where an object's directory
             // belongs.
             c->writeValue("0", 1);
         }},
    };
    for (const auto& [label, corrupt] : cases)
    {
        SCOPED_TRACE(label);
        MemoryIndexedIOPtr store = new MemoryIndexedIO();
        // The temporary pointer returned by the helper lives until the end of this statement, so
        // the raw pointer stays valid during the call.
        corrupt(writeVectorEntry(store.get()).get());
        EXPECT_THROW(load(store), IOException);
    }
}
