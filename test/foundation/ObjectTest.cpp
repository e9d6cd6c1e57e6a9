/*
 * Exercises the object system from end to end: the type registries, equality and hashing, copying,
 * saving, loading and memory counting. Most tests build a small graph of compounds, often with one
 * object held under two names, and check that sharing survives the trip. Load tests save into a
 * memory store, or write entries by hand when the layout has to be wrong, then load through a read
 * handle on the same store. An entry is a directory with a "type" and a "data" child, or with a
 * lone "reference" path to an object stored elsewhere. The registries are global to the process,
 * so each test registering types uses ids and names of its own.
 */
#include "Zedra/Object.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/Data.h"
#include "Zedra/Exception.h"
#include "Zedra/FileIndexedIO.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/NullObject.h"
#include "Zedra/ObjectInterpolator.h"
#include "Zedra/ObjectVector.h"
#include "Zedra/TypedData.h"

#include "support/TemporaryFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

using namespace Zedra;

namespace
{

// Records the canceller its load was handed, so that tests can see it passed down.
class CancellerProbe : public Data
{
public:
    ZEDRA_DECLARE_OBJECT_DESCRIPTION(CancellerProbe, 990100, "CancellerProbe", Data)
    static const Canceller* lastCanceller;
};

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(CancellerProbe)
const Canceller* CancellerProbe::lastCanceller = nullptr;

// The probe has no state that belongs to an instance, so this and the other overrides below pass
// straight on to the base.
bool CancellerProbe::isEqualTo(const Object* other) const
{
    return Data::isEqualTo(other);
}
void CancellerProbe::hash(MurmurHash& h) const
{
    Data::hash(h);
}
void CancellerProbe::copyFrom(const Object* other, CopyContext* context)
{
    Data::copyFrom(other, context);
}
void CancellerProbe::save(SaveContext* context) const
{
    Data::save(context);
    // Load asks for a container of this name, so it has to be written even though nothing goes in
    // it.
    context->container(staticTypeName(), 0);
}
void CancellerProbe::load(LoadContextPtr context)
{
    Data::load(context);
    unsigned int version = 0;
    context->container(staticTypeName(), version);
    // Kept in a static because the load creates the probe itself, deep in the graph, before the
    // test could hold a pointer to it.
    lastCanceller = context->canceller();
}
void CancellerProbe::memoryUsage(MemoryAccumulator& accumulator) const
{
    Data::memoryUsage(accumulator);
}

// Registered below for many type ids, yet it makes a `CancellerProbe` for each of them. Those
// tests check that creation works, not what class comes out.
ObjectPtr createProbe()
{
    return new CancellerProbe;
}

// Calls `f` and returns the exception it throws, checking its exact class.
template <typename E, typename F> std::string thrownMessage(F&& f)
{
    try
    {
        f();
    }
    catch (const Exception& e)
    {
        // `typeid` on the reference gives the class actually thrown, so an `IOException` fails a
        // check for plain `Exception`, which a catch clause alone would let through.
        EXPECT_EQ(typeid(e), typeid(E)) << e.what();
        return e.what();
    }
    // This records a failure without stopping the test, so the caller carries on with an empty
    // message.
    ADD_FAILURE() << "nothing thrown";
    return "";
}

MemoryIndexedIOPtr newStore()
{
    return new MemoryIndexedIO();
}

// The new handle shares the contents of the writable one, so a load sees what was just saved.
ConstIndexedIOPtr readHandle(const MemoryIndexedIOPtr& store)
{
    return store->reopen(IndexedIO::Read);
}

// A compound holding one object under two names.
CompoundObjectPtr sharingCompound(const ObjectPtr& shared)
{
    CompoundObjectPtr compound = new CompoundObject;
    compound->members()["first"] = shared;
    compound->members()["second"] = shared;
    return compound;
}

// Writes an object entry by hand: "type" and an empty "data", returning "data".
IndexedIOPtr writeEntry(IndexedIO* parent, const std::string& name, const std::string& typeName)
{
    IndexedIOPtr entry = parent->makeChild(name);
    entry->writeValue("type", typeName);
    return entry->makeChild("data");
}

// Writes a "CompoundObject" entry by hand and returns its "members" directory.
IndexedIOPtr writeCompoundObjectEntry(IndexedIO* parent, const std::string& name)
{
    IndexedIOPtr container = writeEntry(parent, name, "CompoundObject")->makeChild("CompoundObject");
    // A container without this value is refused on load, so entries meant to be valid need it.
    container->writeValue("ioVersion", 0u);
    return container->makeChild("members");
}

} // namespace

TEST(ObjectRegistryTest, ObjectAndDataAreAbstractAndCannotBeCreated)
{
    // Each type is looked up both by id and by name, and both routes must give the same answers
    // and the same message.
    for (const auto& [id, name] : {std::pair{ObjectTypeId, "Object"}, std::pair{DataTypeId, "Data"}})
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Object::isType(id));
        EXPECT_TRUE(Object::isType(name));
        EXPECT_TRUE(Object::isAbstractType(id));
        EXPECT_TRUE(Object::isAbstractType(name));
        const std::string expected = std::string("Object::create : Type \"") + name + "\" is abstract.";
        EXPECT_EQ(thrownMessage<Exception>([&] { Object::create(id); }), expected);
        EXPECT_EQ(thrownMessage<Exception>([&] { Object::create(name); }), expected);
    }
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(ObjectTypeId), RunTimeTypedTypeId);
    EXPECT_STREQ(RunTimeTyped::typeNameFromTypeId(ObjectTypeId), "Object");
}

TEST(ObjectRegistryTest, ConcreteTypesAreCreatedByIdAndByName)
{
    ObjectPtr byId = Object::create(NullObjectTypeId);
    ASSERT_TRUE(byId);
    EXPECT_EQ(byId->typeId(), NullObjectTypeId);
    ObjectPtr byName = Object::create("CompoundObject");
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->typeId(), CompoundObjectTypeId);
    EXPECT_FALSE(Object::isAbstractType(NullObjectTypeId));
    EXPECT_FALSE(Object::isAbstractType("CompoundObject"));
}

TEST(ObjectRegistryTest, UnknownTypesThrowWithTheirIdOrName)
{
    EXPECT_FALSE(Object::isType(TypeId(990199)));
    EXPECT_FALSE(Object::isType("NoSuchType"));
    EXPECT_FALSE(Object::isAbstractType(TypeId(990199)));
    EXPECT_FALSE(Object::isAbstractType("NoSuchType"));
    // The message shows an id bare and a name in quotes.
    EXPECT_EQ(thrownMessage<Exception>([] { Object::create(TypeId(990199)); }),
              "Type 990199 is not a registered Object type.");
    EXPECT_EQ(thrownMessage<Exception>([] { Object::create("NoSuchType"); }),
              "Type \"NoSuchType\" is not a registered Object type.");
}

TEST(ObjectRegistryTest, ATypeMayRegisterBeforeItsBaseAndRepeatsAreHarmless)
{
    const TypeId derived = TypeId(990151);
    const TypeId base = TypeId(990150);
    // At this point the base id 990150 is unknown to the registry. The link is kept by id and
    // resolves once the base is registered below.
    RunTimeTyped::registerType(derived, "LateDerivedProbe", base);
    Object::registerType(derived, "LateDerivedProbe", createProbe);
    EXPECT_TRUE(Object::isType(derived));
    RunTimeTyped::registerType(base, "LateBaseProbe", DataTypeId);
    // A null creator is what marks a type as abstract.
    Object::registerType(base, "LateBaseProbe", nullptr);
    EXPECT_TRUE(RunTimeTyped::inheritsFrom(derived, base));
    EXPECT_TRUE(Object::isAbstractType("LateBaseProbe"));

    // Repeating the same id and name is accepted. A known id under a new name, or a known name
    // under a new id, is refused.
    EXPECT_NO_THROW(Object::registerType(derived, "LateDerivedProbe", createProbe));
    EXPECT_THROW(Object::registerType(derived, "SomeOtherName", createProbe), Exception);
    EXPECT_THROW(Object::registerType(TypeId(990152), "LateDerivedProbe", createProbe), Exception);
    // The refused registration must not have left its id behind.
    EXPECT_FALSE(Object::isType(TypeId(990152)));
}

// Libraries loaded later register while other threads copy, load and cast: the registries must
// stay readable throughout, growing included, and end up holding everything. Each probe type is
// registered before its base, as static initialisers may.
TEST(ObjectRegistryTest, ConcurrentLookUpsWhileTypesRegister)
{
    // The ids run from 991000 to 992499, clear of the 9901xx ids used by the other tests.
    constexpr int numTypes = 1500;
    const auto idOf = [](int i) { return TypeId(991000 + i); };
    const auto nameOf = [](int i) { return "ConcurrentProbe" + std::to_string(i); };
    // Arranges the types as a binary tree: 1 and 2 derive from 0, 3 and 4 from 1. The longest
    // chains stay short, as type 1499 reaches type 0 in ten steps.
    const auto baseOf = [&](int i) { return i == 0 ? DataTypeId : idOf((i - 1) / 2); };
    // Filled before any thread starts and not changed afterwards, so the readers can use it
    // without a lock.
    std::vector<std::string> names;
    for (int i = 0; i < numTypes; ++i)
    {
        names.push_back(nameOf(i));
    }

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
    {
        readers.emplace_back(
            [&, r]
            {
                const FloatDataPtr a = new FloatData(1.0f), b = new FloatData(3.0f);
                for (int round = 0; !done.load(); ++round)
                {
                    // Steps of 7 share no factor with 1500, so a reader given enough rounds visits
                    // every type. Each starts elsewhere: reader 1 at type 131, reader 2 at 262.
                    const int i = (round * 7 + r * 131) % numTypes;
                    const std::string name = RunTimeTyped::typeNameFromTypeId(idOf(i));
                    // The type may not be registered yet, so an empty name is fine but a wrong one
                    // is not. Types already there must go on working, and a type once reported as
                    // registered must also be creatable. The inheritance answer is no at every
                    // stage, since these chains lead to `Data` and not to `ObjectVector`.
                    const bool consistent =
                        (name.empty() || name == names[i]) && Object::create("CancellerProbe") &&
                        !RunTimeTyped::inheritsFrom(idOf(i), ObjectVectorTypeId) &&
                        runTimeCast<const FloatData>(linearObjectInterpolation(a.get(), b.get(), 0.5)) &&
                        (!Object::isType(idOf(i)) || Object::create(idOf(i)));
                    // Readers only count failures; the check itself is made on the main thread
                    // after the joins.
                    failures += consistent ? 0 : 1;
                }
            });
    }
    // Going down from the highest index puts each type before its base: type 1499 comes first, and
    // its base 749 comes 750 rounds later.
    for (int i = numTypes - 1; i >= 0; --i)
    {
        RunTimeTyped::registerType(idOf(i), names[i].c_str(), baseOf(i));
        Object::registerType(idOf(i), names[i], createProbe);
        // The function is not called here. Registering it makes the interpolator registry grow
        // while the readers interpolate floats through it.
        registerInterpolator(idOf(i), [](const Object*, const Object*, double) { return ObjectPtr(); });
    }
    // The readers loop until they see this, so they are still looking things up when the last type
    // arrives.
    done = true;
    for (std::thread& reader : readers)
    {
        reader.join();
    }
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < numTypes; ++i)
    {
        // Every base is now present, so each chain must lead all the way to `Data`.
        EXPECT_TRUE(RunTimeTyped::inheritsFrom(idOf(i), DataTypeId)) << i;
        EXPECT_EQ(RunTimeTyped::typeIdFromTypeName(names[i].c_str()), idOf(i));
        EXPECT_TRUE(Object::create(names[i]));
    }
}

TEST(ObjectProtocolTest, BaseBehaviourComparesAndHashesTheType)
{
    NullObjectPtr a = new NullObject;
    NullObjectPtr b = new NullObject;
    CompoundObjectPtr c = new CompoundObject;
    EXPECT_TRUE(*a == *b);
    EXPECT_TRUE(*a != *c);
    EXPECT_FALSE(a->isEqualTo(nullptr));
    // Null counts as unequal rather than as an error.
    EXPECT_TRUE(a->isNotEqualTo(nullptr));

    // Rebuilds the hash by hand: a type without content of its own hashes its type id, appended as
    // an int. A change here would change the hash of every such object.
    MurmurHash expected;
    expected.append(int(NullObjectTypeId));
    EXPECT_EQ(a->hash(), expected);
    EXPECT_NE(a->hash(), c->hash());
    EXPECT_EQ(a->memoryUsage(), 0u);
}

TEST(ObjectProtocolTest, EqualContentOfDifferentTypesHashesApart)
{
    // Both hold 7, so the type is the only thing that can tell them apart.
    IntDataPtr i = new IntData(7);
    UIntDataPtr u = new UIntData(7);
    EXPECT_FALSE(i->isEqualTo(u.get()));
    EXPECT_NE(i->hash(), u->hash());
}

TEST(ObjectCopyTest, AMemberHeldTwiceIsCopiedOnceAndStaysShared)
{
    IntVectorDataPtr shared = new IntVectorData(std::vector<int>{1, 2, 3});
    CompoundObjectPtr original = sharingCompound(shared);
    CompoundObjectPtr copy = original->copy();
    ASSERT_TRUE(copy);
    // The copy holds one new vector under both names, equal to the shared one but not the same
    // object.
    const ObjectPtr& first = copy->members().at("first");
    EXPECT_EQ(first, copy->members().at("second"));
    EXPECT_NE(first, shared);
    EXPECT_TRUE(first->isEqualTo(shared.get()));
    EXPECT_TRUE(copy->isEqualTo(original.get()));
}

TEST(ObjectCopyTest, ACycleIsCopiedAsACycle)
{
    CompoundObjectPtr original = new CompoundObject;
    // The compound now holds a counted reference to itself. To copy it, the new object has to be
    // known to the copy before its members are copied, or following "self" would go on without
    // end.
    original->members()["self"] = original;
    CompoundObjectPtr copy = original->copy();
    EXPECT_EQ(copy->members().at("self"), copy);
    // Break the cycles so that the reference counts can free both.
    original->members().clear();
    copy->members().clear();
}

TEST(ObjectCopyTest, SharingHoldsAcrossManyMembers)
{
    // More members than a copy keeps track of in place, each held twice.
    CompoundObjectPtr original = new CompoundObject;
    for (int i = 0; i < 20; ++i)
    {
        // Twenty objects under forty names: 5, for example, is held as "a5" and "b5", and both
        // must lead to one copy.
        IntDataPtr member = new IntData(i);
        original->members()["a" + std::to_string(i)] = member;
        original->members()["b" + std::to_string(i)] = member;
    }
    CompoundObjectPtr copy = original->copy();
    for (int i = 0; i < 20; ++i)
    {
        const ObjectPtr& a = copy->members().at("a" + std::to_string(i));
        EXPECT_EQ(a, copy->members().at("b" + std::to_string(i)));
        EXPECT_NE(a, original->members().at("a" + std::to_string(i)));
    }
    EXPECT_TRUE(copy->isEqualTo(original.get()));
}

TEST(ObjectCopyTest, NullCopiesToNull)
{
    // A context can be used directly, and a null source gives null back instead of throwing.
    Object::CopyContext context;
    EXPECT_FALSE(context.copy<Object>(nullptr));
}

TEST(ObjectSaveTest, AMemberHeldTwiceIsStoredOnceAndLoadsShared)
{
    IntVectorDataPtr shared = new IntVectorData(std::vector<int>{4, 5, 6});
    MemoryIndexedIOPtr store = newStore();
    sharingCompound(shared)->save(store, "object");

    ConstIndexedIOPtr read = readHandle(store);
    ConstIndexedIOPtr entry = read->openChild("object");
    std::string typeName;
    entry->readValue("type", typeName);
    EXPECT_EQ(typeName, "CompoundObject");
    // Inside "data" each class keeps its state in a container named after itself, beside an
    // "ioVersion".
    ConstIndexedIOPtr container = entry->openChild("data")->openChild("CompoundObject");
    // Starts at a value that was not saved, so reading 0 shows that it came from the store.
    unsigned int version = 99;
    container->readValue("ioVersion", version);
    EXPECT_EQ(version, 0u);

    // One name holds the object and the other a reference to it; which is which follows the
    // handle order the members are saved in.
    ConstIndexedIOPtr members = container->openChild("members");
    // An entry holding an object has a "type", while one that refers elsewhere does not.
    const bool firstIsStored = members->openChild("first")->containsEntry("type");
    const IndexedIO::EntryID stored = firstIsStored ? "first" : "second";
    const IndexedIO::EntryID referring = firstIsStored ? "second" : "first";
    ConstIndexedIOPtr reference = members->openChild(referring);
    IndexedIO::EntryIDList names;
    reference->listEntries(names);
    EXPECT_EQ(names, IndexedIO::EntryIDList{"reference"});
    IndexedIO::EntryIDList path;
    reference->readArray("reference", path);
    // The path is counted from the "data" directory of the object being saved, so neither "object"
    // nor "data" appears in it.
    EXPECT_EQ(path, (IndexedIO::EntryIDList{"CompoundObject", "members", stored}));

    CompoundObjectPtr loaded = runTimeCast<CompoundObject>(Object::load(read, "object"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->members().at("first"), loaded->members().at("second"));
    EXPECT_TRUE(loaded->members().at("first")->isEqualTo(shared.get()));
}

TEST(ObjectSaveTest, SavingReplacesAnEntryOfTheSameName)
{
    MemoryIndexedIOPtr store = newStore();
    // The name first belongs to a plain value, then to an `IntData`, then to a `StringData`. Each
    // save must clear away what was there, whatever its kind.
    store->writeValue("object", 3);
    IntDataPtr(new IntData(1))->save(store, "object");
    StringDataPtr(new StringData("text"))->save(store, "object");
    ObjectPtr loaded = Object::load(readHandle(store), "object");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqualTo(StringDataPtr(new StringData("text")).get()));
}

TEST(ObjectSaveTest, AFailedSaveLeavesNoEntryBehind)
{
    CompoundObjectPtr compound = new CompoundObject;
    // A null member cannot be saved, so the failure comes after the save of the compound has
    // begun.
    compound->members()["null"] = nullptr;
    MemoryIndexedIOPtr store = newStore();
    EXPECT_THROW(compound->save(store, "object"), Exception);
    EXPECT_FALSE(store->containsEntry("object"));
}

TEST(ObjectSaveTest, ACycleIsRefusedAndLeavesNothingBehind)
{
    // A stored cycle could never be hashed, compared or loaded, so saving one fails cleanly.
    CompoundObjectPtr outer = new CompoundObject;
    CompoundObjectPtr inner = new CompoundObject;
    outer->members()["inner"] = inner;
    inner->members()["outer"] = outer;
    MemoryIndexedIOPtr store = newStore();
    EXPECT_THROW(outer->save(store, "object"), Exception);
    EXPECT_FALSE(store->containsEntry("object"));
    // The cycle is refused from whichever of its objects the save starts.
    EXPECT_THROW(inner->save(store, "object"), Exception);
    // Clearing the members breaks the cycle, so the counts can free both objects, and leaves
    // `outer` empty for the next case.
    outer->members().clear();
    inner->members().clear();

    // The same object reached twice without a cycle is still stored once.
    CompoundObjectPtr shared = new CompoundObject;
    outer->members()["a"] = shared;
    outer->members()["b"] = shared;
    EXPECT_NO_THROW(outer->save(store, "object"));
}

TEST(ObjectLoadTest, AStoredReferenceToAnEnclosingObjectThrowsIOException)
{
    MemoryIndexedIOPtr store = newStore();
    IndexedIOPtr members = writeCompoundObjectEntry(store.get(), "object");
    IndexedIOPtr innerMembers = writeCompoundObjectEntry(members.get(), "inner");
    // "inner" holds a reference to itself: loading it would make an object that contains itself.
    innerMembers->makeChild("back")->writeArray("reference",
                                                IndexedIO::EntryIDList{"CompoundObject", "members", "inner"});
    // The path is followed from the data of the outermost object, so it leads to "inner", whose
    // own load is still under way.
    thrownMessage<IOException>([&] { Object::load(readHandle(store), "object"); });
}

TEST(ObjectLoadTest, AReferenceToAnEntryNotYetLoadedLoadsItOnce)
{
    MemoryIndexedIOPtr store = newStore();
    IndexedIOPtr members = writeCompoundObjectEntry(store.get(), "object");
    // "a" is listed, and so loaded, first, but only refers to "b".
    members->makeChild("a")->writeArray("reference",
                                        IndexedIO::EntryIDList{"CompoundObject", "members", "b"});
    writeEntry(members.get(), "b", "NullObject");

    // Loading "a" follows the path and loads "b" there and then. When "b" comes up in its own
    // right, the object already made is used.
    CompoundObjectPtr loaded = runTimeCast<CompoundObject>(Object::load(readHandle(store), "object"));
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->member<NullObject>("a"));
    EXPECT_EQ(loaded->members().at("a"), loaded->members().at("b"));
}

TEST(ObjectLoadTest, AnAbsentEntryThrowsIOException)
{
    MemoryIndexedIOPtr store = newStore();
    thrownMessage<IOException>([&] { Object::load(readHandle(store), "missing"); });
    store->writeValue("value", 1);
    // Here the entry exists but is a plain value, which cannot hold an object.
    thrownMessage<IOException>([&] { Object::load(readHandle(store), "value"); });
}

TEST(ObjectLoadTest, AnUnknownTypeThrowsException)
{
    MemoryIndexedIOPtr store = newStore();
    writeEntry(store.get(), "object", "NoSuchType");
    EXPECT_EQ(thrownMessage<Exception>([&] { Object::load(readHandle(store), "object"); }),
              "Type \"NoSuchType\" is not a registered Object type.");
}

TEST(ObjectLoadTest, CorruptLayoutsThrowIOException)
{
    using Corruption = void (*)(IndexedIO * store);
    // Each case builds an entry with one part missing or of the wrong kind. The lambdas capture
    // nothing, so they convert to the plain function pointers the table holds.
    const std::pair<const char*, Corruption> cases[] = {
        {"no type", [](IndexedIO* s) { s->makeChild("object")->makeChild("data"); }},
        {"type of the wrong kind",
         [](IndexedIO* s)
         {
             IndexedIOPtr entry = s->makeChild("object");
             entry->writeValue("type", 3);
             entry->makeChild("data");
         }},
        {"type as a directory",
         [](IndexedIO* s)
         {
             IndexedIOPtr entry = s->makeChild("object");
             entry->makeChild("type");
             entry->makeChild("data");
         }},
        {"no data",
         [](IndexedIO* s) { s->makeChild("object")->writeValue("type", std::string("NullObject")); }},
        {"data as a value",
         [](IndexedIO* s)
         {
             IndexedIOPtr entry = s->makeChild("object");
             entry->writeValue("type", std::string("NullObject"));
             entry->writeValue("data", 1);
         }},
        {"missing container", [](IndexedIO* s) { writeEntry(s, "object", "CompoundObject"); }},
        {"container without version",
         [](IndexedIO* s) { writeEntry(s, "object", "CompoundObject")->makeChild("CompoundObject"); }},
    };
    for (const auto& [label, corrupt] : cases)
    {
        SCOPED_TRACE(label);
        // A fresh store for each case keeps one corruption from hiding the next.
        MemoryIndexedIOPtr store = newStore();
        corrupt(store.get());
        thrownMessage<IOException>([&] { Object::load(readHandle(store), "object"); });
    }
}

TEST(ObjectLoadTest, AMissingContainerIsNamedInTheMessage)
{
    MemoryIndexedIOPtr store = newStore();
    writeEntry(store.get(), "object", "CompoundObject");
    const std::string message =
        thrownMessage<IOException>([&] { Object::load(readHandle(store), "object"); });
    // The message has to give both the missing container and the place where it was looked for.
    EXPECT_NE(message.find("CompoundObject"), std::string::npos) << message;
    EXPECT_NE(message.find("/object/data"), std::string::npos) << message;
}

TEST(ObjectLoadTest, BadMembersAndReferencesThrowIOException)
{
    using Member = void (*)(IndexedIO * members);
    // These cases get a sound compound and spoil just one member, so that the error comes from
    // loading the member.
    const std::pair<const char*, Member> cases[] = {
        {"member as a value", [](IndexedIO* m) { m->writeValue("a", 1); }},
        {"reference to nowhere",
         [](IndexedIO* m) { m->makeChild("a")->writeArray("reference", IndexedIO::EntryIDList{"nowhere"}); }},
        {"empty reference",
         [](IndexedIO* m) { m->makeChild("a")->writeArray("reference", IndexedIO::EntryIDList{}); }},
        {"reference to itself",
         [](IndexedIO* m) {
             // The entry at the end of the path is this reference itself, so following it would
             // never reach an object.
             m->makeChild("a")->writeArray("reference",
                                           IndexedIO::EntryIDList{"CompoundObject", "members", "a"});
         }},
        {"reference to a container", [](IndexedIO* m)
         { m->makeChild("a")->writeArray("reference", IndexedIO::EntryIDList{"CompoundObject"}); }},
        {"reference of the wrong kind", [](IndexedIO* m) { m->makeChild("a")->writeValue("reference", 1); }},
        {"member without type", [](IndexedIO* m) { m->makeChild("a")->makeChild("data"); }},
    };
    for (const auto& [label, write] : cases)
    {
        SCOPED_TRACE(label);
        MemoryIndexedIOPtr store = newStore();
        IndexedIOPtr container =
            writeEntry(store.get(), "object", "CompoundObject")->makeChild("CompoundObject");
        // The version is written so that the load gets past the container and on to the members.
        container->writeValue("ioVersion", 0u);
        write(container->makeChild("members").get());
        thrownMessage<IOException>([&] { Object::load(readHandle(store), "object"); });
    }
}

TEST(ObjectLoadTest, ExcessiveNestingThrowsIOException)
{
    // Saving refuses such a graph, so the file is written by hand, one level per compound.
    CompoundObjectPtr root = new CompoundObject;
    // Points at the innermost compound so far. Each parent owns its child through `members`, so
    // the raw pointer stays valid when `child` goes out of scope.
    CompoundObject* level = root.get();
    for (int i = 0; i < 1100; ++i)
    {
        CompoundObjectPtr child = new CompoundObject;
        level->members()["child"] = child;
        level = child.get();
    }
    EXPECT_THROW(root->save(newStore(), "object"), Exception);

    MemoryIndexedIOPtr store = newStore();
    IndexedIOPtr entry = store->makeChild("object");
    // Runs 1101 times, for the root and its 1100 children, so the file matches the graph refused
    // above.
    for (int i = 0; i <= 1100; ++i)
    {
        entry->writeValue("type", std::string("CompoundObject"));
        IndexedIOPtr container = entry->makeChild("data")->makeChild("CompoundObject");
        container->writeValue("ioVersion", 0u);
        IndexedIOPtr members = container->makeChild("members");
        // The innermost compound gets an empty "members" directory, and the handle is dropped as
        // no further level follows.
        entry = i < 1100 ? members->makeChild("child") : nullptr;
    }
    // The limit must be met with an exception of its own: 1101 levels are refused with a message
    // that names the limit of 1000.
    EXPECT_NE(thrownMessage<IOException>([&] { Object::load(readHandle(store), "object"); })
                  .find("nested deeper than 1000 levels"),
              std::string::npos);
}

TEST(ObjectLoadTest, TypeNamesAtTheSamePlaceOfTwoFilesAreToldApart)
{
    // Both files are laid out alike, so their type names lie at the same place in each: a load
    // that remembered types by place alone would make the wrong one.
    ZedraTestSupport::TemporaryDirectory dir;
    const std::string first = dir.file("first.fio"), second = dir.file("second.fio");
    const auto write = [](const std::string& path, const Object& object)
    {
        IndexedIOPtr store = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Write);
        object.save(store, "x");
        // The file is opened again for reading below, so its contents have to be written out by
        // now.
        store->flush();
    };
    write(first, V3fData(Imath::V3f(1, 2, 3)));
    write(second, V3iData(Imath::V3i(4, 5, 6)));
    // Both files stay open together, so a place in one can be mixed up with the same place in the
    // other.
    ConstIndexedIOPtr a = FileIndexedIO::create(first, IndexedIO::rootPath, IndexedIO::Read);
    ConstIndexedIOPtr b = FileIndexedIO::create(second, IndexedIO::rootPath, IndexedIO::Read);
    // The loads alternate for several rounds, so that a type remembered from one file would be
    // offered to the other.
    for (int round = 0; round < 3; ++round)
    {
        const ObjectPtr fromA = Object::load(a, "x");
        const ObjectPtr fromB = Object::load(b, "x");
        // These must stop the test on failure, because the cast below is only valid if the type is
        // right.
        ASSERT_EQ(fromA->typeId(), V3fDataTypeId);
        ASSERT_EQ(fromB->typeId(), V3iDataTypeId);
        EXPECT_EQ(static_cast<const V3iData*>(fromB.get())->readable(), Imath::V3i(4, 5, 6));
    }
}

// Loads keep spare store handles and load contexts per thread, and let them go when the thread
// ends. A load made by a thread-local destructor that runs after that gets memory of its own.
TEST(ObjectLoadTest, LoadsMadeAsAThreadEndsWork)
{
    ZedraTestSupport::TemporaryDirectory dir;
    // A local class cannot use the automatic variables of the function around it, so everything
    // its destructor reaches, this path included, is static.
    static std::string path;
    // Assigned separately because a static is initialised only once per process, while each run of
    // the test has a new directory.
    path = dir.file("shared.fio");
    {
        IndexedIOPtr store = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Write);
        sharingCompound(new IntVectorData(std::vector<int>{4, 5, 6}))->save(store, "object");
        store->flush();
    }
    // Loaded twice, so that spare blocks are kept, and their release armed, before the end.
    static const auto loadShared = []
    {
        ConstIndexedIOPtr store = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read);
        const CompoundObjectPtr loaded = runTimeCast<CompoundObject>(Object::load(store, "object"));
        // True only if the load worked, both names give one object and all three elements are
        // there.
        return loaded && loaded->members().at("first") == loaded->members().at("second") &&
               runTimeCast<IntVectorData>(loaded->members().at("first"))->readable().size() == 3;
    };
    static std::atomic<int> loadedAtExit{0};
    struct LoadsAtExit
    {
        // Runs while the thread is ending, after the function passed to it has returned. It loads
        // twice, so the second load follows one already made at this stage.
        ~LoadsAtExit()
        {
            for (int i = 0; i < 2; ++i)
            {
                loadedAtExit += loadShared() ? 1 : 0;
            }
        }
    };
    bool loadedBefore = false;
    std::thread(
        [&]
        {
            // Made first, so that it is destroyed after the releases the loads below arm.
            thread_local LoadsAtExit loader;
            static_cast<void>(loader);
            // Thread-local objects are destroyed in the reverse order of their construction. Since
            // `loader` exists before these loads, whatever they set up for the thread goes first.
            loadedBefore = loadShared() && loadShared();
        })
        .join();
    // The join waits for the thread's destructors as well, so both results are final here.
    EXPECT_TRUE(loadedBefore);
    EXPECT_EQ(loadedAtExit.load(), 2);
}

TEST(ObjectLoadTest, TheCancellerIsHandedToEveryLevel)
{
    CompoundObjectPtr compound = new CompoundObject;
    compound->members()["probe"] = new CancellerProbe;
    MemoryIndexedIOPtr store = newStore();
    compound->save(store, "object");
    Canceller canceller;
    // Reset so that a pointer left by an earlier load cannot make the test pass.
    CancellerProbe::lastCanceller = nullptr;
    Object::load(readHandle(store), "object", &canceller);
    // The probe sits one level below the compound, so the address shows that the canceller was
    // passed down and not merely used at the top.
    EXPECT_EQ(CancellerProbe::lastCanceller, &canceller);
}

TEST(ObjectLoadTest, ALoadContextOnAnyDirectoryLoadsTypedMembers)
{
    MemoryIndexedIOPtr store = newStore();
    IndexedIOPtr data = store->makeChild("data");
    IndexedIOPtr container = data->makeChild("Holder");
    // A version other than 0 shows that `container` fills in the stored number below.
    container->writeValue("ioVersion", 4u);
    IntDataPtr(new IntData(3))->save(container, "member");

    // The context is opened on a bare directory that has no "type" beside it: only whole entries
    // need one.
    Object::LoadContextPtr context = new Object::LoadContext(readHandle(store)->openChild("data"));
    unsigned int version = 0;
    ConstIndexedIOPtr loadedContainer = context->container("Holder", version);
    EXPECT_EQ(version, 4u);
    // A typed load gives null both for an object of another type and for an absent entry, so a
    // caller cannot tell the two apart from the result.
    EXPECT_TRUE(context->load<IntData>(loadedContainer.get(), "member"));
    EXPECT_FALSE(context->load<StringData>(loadedContainer.get(), "member"));
    EXPECT_FALSE(context->load<IntData>(loadedContainer.get(), "absent"));
    // Loading twice gives the one object, through any handle on its directory.
    const ObjectPtr member = context->loadObjectOrReference(loadedContainer.get(), "member");
    EXPECT_EQ(member, context->loadObjectOrReference(loadedContainer.get(), "member"));
    EXPECT_EQ(member, context->loadObjectOrReference(context->container("Holder", version).get(), "member"));
    // Passing false makes the container optional: its absence gives null, where the default is to
    // throw.
    EXPECT_FALSE(context->container("Absent", version, false));
    thrownMessage<IOException>([&] { context->container("Absent", version); });
}

TEST(ObjectLoadTest, ManyMembersLoadOnceEach)
{
    // More members than a load searches in place, and members of one name in different
    // directories, which are different objects.
    MemoryIndexedIOPtr store = newStore();
    IndexedIOPtr data = store->makeChild("data");
    IndexedIOPtr container = data->makeChild("Holder");
    container->writeValue("ioVersion", 0u);
    for (int i = 0; i < 20; ++i)
    {
        // Each object is called "member" and lies in a directory called "d"; only the "g" level
        // differs. Telling them apart takes the whole path, not just the last names.
        IndexedIOPtr directory = container->makeChild("g" + std::to_string(i))->makeChild("d");
        IntDataPtr(new IntData(i))->save(directory, "member");
    }

    Object::LoadContextPtr context = new Object::LoadContext(readHandle(store)->openChild("data"));
    unsigned int version = 0;
    ConstIndexedIOPtr loaded = context->container("Holder", version);
    // Opens new handles on every call, so the second pass below cannot succeed by recognising a
    // handle.
    auto directory = [&](int i) { return loaded->openChild("g" + std::to_string(i))->openChild("d"); };
    std::vector<ObjectPtr> first;
    for (int i = 0; i < 20; ++i)
    {
        first.push_back(context->loadObjectOrReference(directory(i).get(), "member"));
        ASSERT_TRUE(first.back());
        EXPECT_EQ(runTimeCast<IntData>(first.back())->readable(), i);
    }
    for (int i = 0; i < 20; ++i)
    {
        // The same directories reached through new handles must give the very objects of the first
        // pass.
        EXPECT_EQ(context->loadObjectOrReference(directory(i).get(), "member"), first[i]);
    }
}

TEST(MemoryAccumulatorTest, ObjectsAndBlocksAreCountedOnce)
{
    Object::MemoryAccumulator accumulator;
    // With four-byte ints the block is 16 bytes. Counted once by its address, and with the bare 3
    // added, the total is 19.
    const int block[4] = {};
    accumulator.accumulate(block, sizeof(block));
    accumulator.accumulate(block, sizeof(block));
    accumulator.accumulate(std::size_t(3));
    EXPECT_EQ(accumulator.total(), sizeof(block) + 3);

    IntVectorDataPtr data = new IntVectorData(std::vector<int>(1000));
    const std::size_t once = data->memoryUsage();
    // A lower bound, since the vector's owner may add some bytes of its own to the elements.
    EXPECT_GE(once, 1000 * sizeof(int));
    accumulator.accumulate(data.get());
    accumulator.accumulate(data.get());
    // A null object adds nothing, unlike the null block address tested below, whose size is
    // counted.
    accumulator.accumulate(static_cast<const Object*>(nullptr));
    EXPECT_EQ(accumulator.total(), sizeof(block) + 3 + once);
}

TEST(MemoryAccumulatorTest, ManyBlocksAreEachCountedOnce)
{
    // Neighbouring addresses, a null one, and more of them than are kept in place.
    for (const std::size_t count : {std::size_t(5), std::size_t(24), std::size_t(25), std::size_t(200)})
    {
        SCOPED_TRACE(count);
        // The elements lie eight bytes apart but are each reported as one byte, so the total
        // equals the number of distinct addresses.
        std::vector<std::int64_t> blocks(count);
        Object::MemoryAccumulator accumulator;
        for (int pass = 0; pass < 2; ++pass)
        {
            for (const std::int64_t& block : blocks)
            {
                accumulator.accumulate(&block, 1);
            }
            // Null is treated as an address like the others: its 1000 bytes count in the first
            // pass and not in the second. For 25 blocks the total is 1025.
            accumulator.accumulate(static_cast<const void*>(nullptr), 1000);
        }
        EXPECT_EQ(accumulator.total(), count + 1000);
    }
}

TEST(MemoryAccumulatorTest, ASharedMemberIsCountedOnce)
{
    IntVectorDataPtr shared = new IntVectorData(std::vector<int>(1000));
    CompoundObjectPtr single = new CompoundObject;
    single->members()["first"] = shared;
    const std::size_t sharedOnce = single->memoryUsage();
    // The second name adds nothing at all, so the figure covers the objects held and not the
    // number of members.
    EXPECT_EQ(sharingCompound(shared)->memoryUsage(), sharedOnce);

    CompoundObjectPtr distinct = new CompoundObject;
    distinct->members()["first"] = shared;
    distinct->members()["second"] = new IntVectorData(std::vector<int>(1000));
    // Equal content does not count as sharing: the second vector is a separate object, so its
    // elements are added in full.
    EXPECT_GE(distinct->memoryUsage(), sharedOnce + 1000 * sizeof(int));
}
