/*
 * Checks a map from names to data objects: typed lookup, equality, hashing, copying, saving,
 * loading and memory use. sample() supplies three members, one of them a nested compound, and
 * roundTrip() passes a compound through an in-memory store. Members are compared and hashed by
 * value, whatever order they were inserted in. An object held under two names is still one object
 * after a load, and memoryUsage() counts it once. A null member may sit in the map but can't be
 * saved.
 */
#include "Zedra/CompoundData.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <string>
#include <vector>

using namespace Zedra;

namespace
{

// Exception and types derived from it are caught here; anything else reaches the test framework.
// ADD_FAILURE() is used because FAIL() returns without a value and so can't be used in a function
// that returns a string.
template <typename F> std::string exceptionMessage(F&& f)
{
    try
    {
        f();
    }
    catch (const Exception& e)
    {
        return e.what();
    }
    ADD_FAILURE() << "nothing thrown";
    return "";
}

CompoundDataPtr sample()
{
    CompoundDataPtr nested = new CompoundData;
    nested->writable()["values"] = new FloatVectorData(std::vector<float>{1.5f, 2.5f});
    CompoundDataPtr result = new CompoundData;
    result->writable()["count"] = new IntData(3);
    result->writable()["name"] = new StringData("thing");
    result->writable()["nested"] = nested;
    return result;
}

CompoundDataPtr roundTrip(const CompoundData* data)
{
    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    data->save(store, "data");
    return runTimeCast<CompoundData>(Object::load(store->reopen(IndexedIO::Read), "data"));
}

} // namespace

TEST(CompoundDataTest, IsRegisteredAsConcreteData)
{
    EXPECT_EQ(CompoundData::staticTypeId(), TypeId(31));
    EXPECT_TRUE(CompoundData::inheritsFrom(DataTypeId));
    ObjectPtr created = Object::create("CompoundData");
    EXPECT_TRUE(runTimeCast<CompoundData>(created));
}

TEST(CompoundDataTest, MemberFindsTypesAndReportsProblems)
{
    CompoundDataPtr data = sample();
    // The pointer to const selects the const overload of member(); the calls through data use the
    // other one, and both must report problems alike.
    const CompoundData* constData = data.get();

    ASSERT_TRUE(constData->member<IntData>("count"));
    EXPECT_EQ(constData->member<IntData>("count")->readable(), 3);
    // A derived type passes.
    EXPECT_TRUE(constData->member<Data>("count"));
    EXPECT_EQ(data->member<CompoundData>("nested"), data->readable().at("nested").get());

    // By default an absent or mistyped member gives null; a true second argument turns both into
    // exceptions with different messages.
    EXPECT_FALSE(constData->member<IntData>("absent"));
    EXPECT_FALSE(constData->member<StringData>("count"));
    EXPECT_EQ(exceptionMessage([&] { constData->member<IntData>("absent", true); }),
              "CompoundData has no child named \"absent\".");
    EXPECT_EQ(exceptionMessage([&] { data->member<StringData>("count", true); }),
              "CompoundData child \"count\" is not of type \"StringData\".");
}

TEST(CompoundDataTest, MemberCanCreateAMissingMember)
{
    CompoundDataPtr data = sample();
    // The third argument asks for creation: the new member goes into the map, and the raw pointer
    // returned is the one the map holds.
    IntData* created = data->member<IntData>("created", false, true);
    ASSERT_TRUE(created);
    EXPECT_EQ(data->readable().at("created").get(), created);
    // An existing member is kept, even of another type.
    EXPECT_EQ(data->member<IntData>("count", false, true)->readable(), 3);
    EXPECT_FALSE(data->member<StringData>("count", false, true));
    EXPECT_THROW(data->member<StringData>("count", true, true), Exception);
    EXPECT_FALSE(data->member<IntData>("other", false, false));
    EXPECT_FALSE(data->readable().count("other"));
}

TEST(CompoundDataTest, EqualityComparesKeysAndMembers)
{
    EXPECT_TRUE(sample()->isEqualTo(sample().get()));
    CompoundDataPtr changed = sample();
    changed->member<IntData>("count")->writable() = 4;
    EXPECT_FALSE(sample()->isEqualTo(changed.get()));
    CompoundDataPtr renamed = sample();
    // Both sides still have three members with the same values, so the name alone makes them
    // differ.
    renamed->writable()["count2"] = renamed->writable()["count"];
    renamed->writable().erase("count");
    EXPECT_FALSE(sample()->isEqualTo(renamed.get()));
    CompoundDataPtr extra = sample();
    extra->writable()["extra"] = new IntData(0);
    // Both directions are needed: each member of sample() has an equal in extra, so a check that
    // walked just sample()'s members would miss the surplus one.
    EXPECT_FALSE(sample()->isEqualTo(extra.get()));
    EXPECT_FALSE(extra->isEqualTo(sample().get()));
}

TEST(CompoundDataTest, HashRunsInByteOrderOfTheNames)
{
    // Interned in the reverse of byte order, so that handle order may well disagree with it.
    const std::vector<std::string> names = {"zz_hash_order", "B_hash_order", "a_hash_order", "Z_hash_order"};
    CompoundDataPtr forward = new CompoundData;
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        forward->writable()[names[i]] = new IntData(int(i));
    }
    CompoundDataPtr backward = new CompoundData;
    for (std::size_t i = names.size(); i-- > 0;)
    {
        backward->writable()[names[i]] = new IntData(int(i));
    }
    EXPECT_EQ(forward->hash(), backward->hash());

    std::vector<std::size_t> order = {0, 1, 2, 3};
    // Byte order puts capitals before small letters, so the names sort as B, Z, a, zz and order
    // becomes 1, 3, 2, 0.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    MurmurHash expected;
    expected.append(int(CompoundDataTypeId));
    for (const std::size_t i : order)
    {
        // After the type id, each name goes in directly before its member's own hash.
        expected.append(names[i]);
        IntData(int(i)).hash(expected);
    }
    EXPECT_EQ(forward->hash(), expected);

    CompoundDataPtr changed = forward->copy();
    changed->member<IntData>("a_hash_order")->writable() = 10;
    EXPECT_NE(changed->hash(), forward->hash());
}

TEST(CompoundDataTest, NullMembersNeitherCrashNorSave)
{
    CompoundDataPtr withNull = sample();
    withNull->writable()["null"] = nullptr;
    EXPECT_FALSE(withNull->isEqualTo(sample().get()));
    CompoundDataPtr otherWithNull = sample();
    otherWithNull->writable()["null"] = nullptr;
    // Two nulls under the same name count as equal, so the hashes must agree too.
    EXPECT_TRUE(withNull->isEqualTo(otherWithNull.get()));
    EXPECT_EQ(withNull->hash(), otherWithNull->hash());
    EXPECT_NE(withNull->hash(), sample()->hash());
    EXPECT_FALSE(withNull->member<IntData>("null"));
    // The name exists, so the complaint is about the type and not about a missing child.
    EXPECT_EQ(exceptionMessage([&] { withNull->member<IntData>("null", true); }),
              "CompoundData child \"null\" is not of type \"IntData\".");
    EXPECT_GT(withNull->memoryUsage(), 0u);
    EXPECT_FALSE(withNull->copy()->readable().at("null"));

    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    EXPECT_THROW(withNull->save(store, "data"), Exception);
}

TEST(CompoundDataTest, CopiesAreDeep)
{
    CompoundDataPtr original = sample();
    CompoundDataPtr copy = original->copy();
    EXPECT_TRUE(copy->isEqualTo(original.get()));
    EXPECT_NE(copy->readable().at("nested"), original->readable().at("nested"));
    // Had copy() shared the nested compound, clearing it would leave the original's size at 0 and
    // not 1.
    copy->member<CompoundData>("nested")->writable().clear();
    EXPECT_EQ(original->member<CompoundData>("nested")->readable().size(), 1u);
}

TEST(CompoundDataTest, SavesMembersAsEntriesAndLoadsThemBack)
{
    CompoundDataPtr original = sample();
    original->writable()["alias"] = original->readable().at("nested");
    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    original->save(store, "data");

    // The first "data" is the name passed to save(), the second is the directory beside the
    // entry's type; below it come the container named after the class and its members.
    ConstIndexedIOPtr members = store->reopen(IndexedIO::Read)
                                    ->openChild("data")
                                    ->openChild("data")
                                    ->openChild("CompoundData")
                                    ->openChild("members");
    IndexedIO::EntryIDList names;
    members->listEntries(names, IndexedIO::DirectoryEntry);
    EXPECT_EQ(names, (IndexedIO::EntryIDList{"alias", "count", "name", "nested"}));

    CompoundDataPtr loaded = roundTrip(original.get());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqualTo(original.get()));
    // One object saved under two names must come back as one object, not as two equal ones.
    EXPECT_EQ(loaded->readable().at("alias"), loaded->readable().at("nested"));
    EXPECT_TRUE(roundTrip(CompoundDataPtr(new CompoundData).get())->readable().empty());
}

TEST(CompoundDataTest, AMemberThatIsNotDataFailsToLoad)
{
    // Saved as a CompoundObject and relabelled, so the members are stored the same way.
    CompoundObjectPtr object = new CompoundObject;
    object->members()["inner"] = new CompoundObject;
    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    IndexedIOPtr entry = store->makeChild("data");
    entry->writeValue("type", std::string("CompoundData"));
    IndexedIOPtr container = entry->makeChild("data")->makeChild("CompoundData");
    container->writeValue("ioVersion", 0u);
    object->save(container->makeChild("members"), "inner");
    EXPECT_THROW(Object::load(store->reopen(IndexedIO::Read), "data"), IOException);

    store = new MemoryIndexedIO();
    entry = store->makeChild("data");
    entry->writeValue("type", std::string("CompoundData"));
    // This time the container has a version but no members directory, which must fail as well and
    // not load as an empty compound.
    entry->makeChild("data")->makeChild("CompoundData")->writeValue("ioVersion", 0u);
    EXPECT_THROW(Object::load(store->reopen(IndexedIO::Read), "data"), IOException);
}

TEST(CompoundDataTest, MemoryUsageCountsTheMembers)
{
    CompoundDataPtr data = new CompoundData;
    const std::size_t empty = data->memoryUsage();
    FloatVectorDataPtr values = new FloatVectorData(std::vector<float>(1000));
    data->writable()["a"] = values;
    EXPECT_GE(data->memoryUsage(), empty + values->memoryUsage());
    data->writable()["b"] = values;
    // The same vector under a second name adds nothing, since a shared object is counted once.
    EXPECT_EQ(data->memoryUsage(), empty + values->memoryUsage());
}

TEST(CompoundDataTest, ASharedMemberHoldingNaNIsNotEqualToItself)
{
    // Equality goes by value even for a member both sides share, as it does for the data itself.
    FloatDataPtr nan = new FloatData(std::numeric_limits<float>::quiet_NaN());
    CompoundDataPtr a = new CompoundData;
    a->writable()["x"] = nan;
    CompoundDataPtr b = new CompoundData;
    b->writable()["x"] = nan;
    // NaN differs from itself, so a shortcut that took equal pointers for equal values would
    // return true here.
    EXPECT_FALSE(a->isEqualTo(b.get()));
    b->writable()["x"] = new FloatData(1.0f);
    a->writable()["x"] = b->readable().at("x");
    EXPECT_TRUE(a->isEqualTo(b.get()));
}
