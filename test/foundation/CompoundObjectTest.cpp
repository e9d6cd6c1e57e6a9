/*
 * Checks a map from names to objects of any kind, not just data: typed lookup, creation on demand,
 * comparison by value, hashing, copying and saving. sample() builds four members, among them a
 * NullObject, which is a real object and so differs from a null pointer. The last test stacks
 * containers with chainOfContainers(): releasing them must work at depths far beyond 1000, while
 * hash(), copy(), isEqualTo() and memoryUsage() throw once containers lie more than 1000 levels
 * below the outermost.
 */
#include "Zedra/CompoundObject.h"

#include "Zedra/CompoundData.h"
#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/NullObject.h"
#include "Zedra/ObjectVector.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zedra;

namespace
{

// Besides returning the message, it checks that the exception's type is plain Exception, so a more
// derived one counts as a failure here.
template <typename F> std::string exceptionMessage(F&& f)
{
    try
    {
        f();
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.type(), "Exception");
        return e.what();
    }
    ADD_FAILURE() << "nothing thrown";
    return "";
}

CompoundObjectPtr sample()
{
    CompoundObjectPtr result = new CompoundObject;
    result->members()["flag"] = new BoolData(true);
    result->members()["text"] = new StringData("words");
    result->members()["nothing"] = new NullObject;
    CompoundDataPtr data = new CompoundData;
    data->writable()["x"] = new IntData(1);
    result->members()["data"] = data;
    return result;
}

} // namespace

TEST(CompoundObjectTest, IsRegisteredAsAConcreteObject)
{
    EXPECT_EQ(CompoundObject::staticTypeId(), CompoundObjectTypeId);
    EXPECT_STREQ(CompoundObject::staticTypeName(), "CompoundObject");
    EXPECT_EQ(CompoundObject::baseTypeId(), ObjectTypeId);
    EXPECT_TRUE(runTimeCast<CompoundObject>(Object::create(CompoundObjectTypeId)));
}

TEST(CompoundObjectTest, MemberReturnsMembersOfTheTypeAskedAndOfDerivedTypes)
{
    const CompoundObjectPtr compound = sample();
    const CompoundObject* constCompound = compound.get();
    const BoolData* flag = constCompound->member<BoolData>("flag", true);
    ASSERT_TRUE(flag);
    EXPECT_TRUE(flag->readable());
    EXPECT_EQ(constCompound->member<StringData>("text")->readable(), "words");
    EXPECT_EQ(constCompound->member<Data>("flag"), flag);
    // A NullObject can be fetched as Object without an exception, since the entry does hold an
    // object.
    EXPECT_EQ(constCompound->member<Object>("nothing", true), compound->members().at("nothing").get());
    StringData* text = compound->member<StringData>("text", true);
    ASSERT_TRUE(text);
    // The non-const overload returns the stored object itself, so later lookups see the write.
    text->writable() = "changed";
    EXPECT_EQ(constCompound->member<StringData>("text")->readable(), "changed");
}

TEST(CompoundObjectTest, MemberReportsAbsentNullAndMistypedMembers)
{
    CompoundObjectPtr compound = sample();
    // A null pointer under a name is reported below as mistyped, not as absent, since the name is
    // there.
    compound->members()["null"] = nullptr;
    const CompoundObject* constCompound = compound.get();

    EXPECT_FALSE(constCompound->member<BoolData>("absent"));
    EXPECT_FALSE(constCompound->member<BoolData>("null"));
    EXPECT_FALSE(constCompound->member<BoolData>("text"));
    // The NullObject isn't Data, so asking for Data gives null even though the entry is filled.
    EXPECT_FALSE(constCompound->member<Data>("nothing"));

    EXPECT_EQ(exceptionMessage([&] { constCompound->member<BoolData>("absent", true); }),
              "CompoundObject has no child named \"absent\".");
    EXPECT_EQ(exceptionMessage([&] { constCompound->member<BoolData>("null", true); }),
              "CompoundObject child \"null\" is not of type \"BoolData\".");
    EXPECT_EQ(exceptionMessage([&] { constCompound->member<StringData>("flag", true); }),
              "CompoundObject child \"flag\" is not of type \"StringData\".");
    EXPECT_EQ(exceptionMessage([&] { compound->member<Data>("nothing", true); }),
              "CompoundObject child \"nothing\" is not of type \"Data\".");
}

TEST(CompoundObjectTest, MemberCanCreateAMissingMember)
{
    CompoundObjectPtr compound = sample();
    // With both flags set creation takes precedence, so an absent name gives a new member and no
    // exception; asking again returns that same one.
    CompoundData* created = compound->member<CompoundData>("new", true, true);
    ASSERT_TRUE(created);
    EXPECT_EQ(compound->members().at("new").get(), created);
    EXPECT_EQ(compound->member<CompoundData>("new", true, true), created);
    EXPECT_THROW(compound->member<CompoundData>("flag", true, true), Exception);
    EXPECT_TRUE(compound->member<BoolData>("flag"));
}

TEST(CompoundObjectTest, EqualityHashAndCopy)
{
    CompoundObjectPtr a = sample();
    CompoundObjectPtr b = sample();
    EXPECT_TRUE(a->isEqualTo(b.get()));
    EXPECT_EQ(a->hash(), b->hash());
    // b has a BoolData of its own, so a doesn't change with it.
    b->member<BoolData>("flag")->writable() = false;
    EXPECT_FALSE(a->isEqualTo(b.get()));
    EXPECT_NE(a->hash(), b->hash());

    // Same members as a CompoundData: equal content, different type, so neither equal nor hashed alike.
    CompoundObjectPtr onlyData = new CompoundObject;
    onlyData->members()["x"] = new IntData(1);
    CompoundDataPtr data = new CompoundData;
    data->writable()["x"] = new IntData(1);
    EXPECT_FALSE(onlyData->isEqualTo(data.get()));
    EXPECT_NE(onlyData->hash(), data->hash());

    CompoundObjectPtr copy = a->copy();
    EXPECT_TRUE(copy->isEqualTo(a.get()));
    EXPECT_NE(copy->members().at("data"), a->members().at("data"));
}

TEST(CompoundObjectTest, SaveAndLoadKeepEveryMember)
{
    CompoundObjectPtr original = sample();
    // Adds an object vector and an empty compound, so that containers of another kind and without
    // members are read back too.
    ObjectVectorPtr vector = new ObjectVector;
    vector->members().push_back(new IntData(2));
    original->members()["vector"] = vector;
    original->members()["empty"] = new CompoundObject;

    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    original->save(store, "object");
    CompoundObjectPtr loaded =
        runTimeCast<CompoundObject>(Object::load(store->reopen(IndexedIO::Read), "object"));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqualTo(original.get()));
    EXPECT_EQ(loaded->hash(), original->hash());

    CompoundObjectPtr withNull = sample();
    withNull->members()["null"] = nullptr;
    // The map can hold a null but it can't be written, so save() must throw and not leave the
    // member out silently.
    EXPECT_THROW(withNull->save(store, "withNull"), Exception);
}

namespace
{

// `depth` containers each holding the next, alternating compound objects and object vectors,
// the innermost holding an int.
ObjectPtr chainOfContainers(int depth)
{
    ObjectPtr inner = new IntData(1);
    for (int level = 0; level < depth; ++level)
    {
        // Level 0 is the innermost container and even, so it is a CompoundObject whatever the
        // depth; a depth of 3 gives compound, vector, compound around the int.
        if (level % 2)
        {
            ObjectVectorPtr vector = new ObjectVector;
            vector->members().push_back(inner);
            // Replacing inner, here or in the other branch, drops the local reference, so each
            // container is held by its parent alone and dropping the outermost releases the whole
            // chain.
            inner = vector;
        }
        else
        {
            CompoundObjectPtr compound = new CompoundObject;
            compound->members()["child"] = inner;
            inner = compound;
        }
    }
    return inner;
}

} // namespace

TEST(CompoundObjectTest, DeepNestingIsReleasedWithoutRecursingAndRefusedByTheWalks)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitisers' frames are several times larger: a recursive release fails sooner.
    constexpr int depth = 50000;
#else
    constexpr int depth = 200000;
#endif
    // Released level by level; a recursive release would exhaust the stack.
    ObjectPtr deep = chainOfContainers(depth);
    deep = nullptr;

    CompoundDataPtr data = new CompoundData;
    for (int level = 0; level < depth; ++level)
    {
        CompoundDataPtr parent = new CompoundData;
        parent->writable()["child"] = data;
        data = parent;
    }
    EXPECT_EQ(exceptionMessage([&] { data->hash(); }),
              "CompoundData::hash : Objects nested deeper than 1000 levels.");
    // The chain that the walk refused must still be released, at its full depth.
    data = nullptr;

    // Containers down to 1000 levels below the outermost, the deepest a load can give, are walked;
    // one more level is refused, by the innermost container.
    const ObjectPtr deepest = chainOfContainers(1001);
    EXPECT_TRUE(deepest->copy()->isEqualTo(deepest.get()));
    EXPECT_EQ(deepest->copy()->hash(), deepest->hash());
    EXPECT_GT(deepest->memoryUsage(), 0u);
    // The outermost container is level 1001, a vector, while the innermost is level 0, a compound,
    // which is why the message names CompoundObject.
    const ObjectPtr tooDeep = chainOfContainers(1002);
    EXPECT_EQ(exceptionMessage([&] { tooDeep->hash(); }),
              "CompoundObject::hash : Objects nested deeper than 1000 levels.");
    EXPECT_THROW(tooDeep->copy(), Exception);
    // Even compared with itself it throws: equality walks the members and takes no shortcut for
    // the same pointer.
    EXPECT_THROW(tooDeep->isEqualTo(tooDeep.get()), Exception);
    EXPECT_THROW(tooDeep->memoryUsage(), Exception);
    // A refused walk leaves the count of levels as it was.
    EXPECT_EQ(deepest->copy()->hash(), deepest->hash());

    // A container still held elsewhere keeps its members when its holder goes.
    CompoundObjectPtr kept = new CompoundObject;
    kept->members()["value"] = new IntData(3);
    {
        // The block ends the vector's life while kept still holds a reference, so the release must
        // stop at kept and not empty it.
        ObjectVectorPtr holder = new ObjectVector;
        holder->members().push_back(kept);
    }
    EXPECT_EQ(kept->member<IntData>("value", true)->readable(), 3);
}
