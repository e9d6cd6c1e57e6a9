/*
 * Checks the run-time type system: type queries on instances and classes, the global registry that
 * links an id to a name and a base, casts that test the type first, and the reference count
 * beneath them. A four-class hierarchy, Puppy under Dog under Animal with Cat beside Dog, is
 * registered by static objects before any test runs. The tests share that registry and some add to
 * it, so new tests need ids and names not already taken here.
 */
#include "Zedra/RunTimeTyped.h"
#include "Zedra/Exception.h"

#include <gtest/gtest.h>

using namespace Zedra;

namespace
{

// A small hierarchy with ids from a block no real type uses.
constexpr TypeId AnimalTypeId = TypeId(990001);
constexpr TypeId DogTypeId = TypeId(990002);
constexpr TypeId PuppyTypeId = TypeId(990003);
constexpr TypeId CatTypeId = TypeId(990004);

class Animal : public RunTimeTyped
{
    ZEDRA_DECLARE_RUNTIMETYPED(Animal, RunTimeTyped)
};
class Dog : public Animal
{
    ZEDRA_DECLARE_RUNTIMETYPED(Dog, Animal)
};
// The longer macro takes the id and name explicitly, so the registered name "Test::Puppy" differs
// from the class name. The short form used by the other classes derives both from the class name.
class Puppy : public Dog
{
    ZEDRA_DECLARE_RUNTIMETYPED_DESCRIPTION(Puppy, PuppyTypeId, "Test::Puppy", Dog)
};
class Cat : public Animal
{
    ZEDRA_DECLARE_RUNTIMETYPED(Cat, Animal)
};
ZEDRA_DECLARE_PTR(Animal)
ZEDRA_DECLARE_PTR(Dog)
ZEDRA_DECLARE_PTR(Puppy)

// Registered most-derived first, as alphabetically ordered initialisers may do.
const RunTimeTyped::TypeDescription<Puppy> g_puppy;
// Objects in one source file are initialised in the order written, so Dog is registered while its
// base Animal is still unknown. Registration therefore cannot insist that the base already exists.
const RunTimeTyped::TypeDescription<Dog> g_dog;
const RunTimeTyped::TypeDescription<Cat> g_cat;
const RunTimeTyped::TypeDescription<Animal> g_animal;

} // namespace

TEST(RunTimeTyped, QueriesAnswerOwnTypeAndEveryAncestor)
{
    AnimalPtr puppy = new Puppy;
    EXPECT_EQ(puppy->typeId(), PuppyTypeId);
    EXPECT_STREQ(puppy->typeName(), "Test::Puppy");
    for (TypeId id : {PuppyTypeId, DogTypeId, AnimalTypeId, RunTimeTypedTypeId})
    {
        EXPECT_TRUE(puppy->isInstanceOf(id)) << id;
    }
    for (const char* name : {"Test::Puppy", "Dog", "Animal", "RunTimeTyped"})
    {
        EXPECT_TRUE(puppy->isInstanceOf(name)) << name;
    }
    // Cat shares the ancestor Animal but is not on Puppy's own chain. The invalid id must not
    // match either, even though a walk up the chain may run out of types.
    EXPECT_FALSE(puppy->isInstanceOf(CatTypeId));
    EXPECT_FALSE(puppy->isInstanceOf("Cat"));
    EXPECT_FALSE(puppy->isInstanceOf(InvalidTypeId));
    EXPECT_FALSE(puppy->isInstanceOf("NoSuchType"));
}

TEST(RunTimeTyped, StaticsDescribeTheClassAndItsBase)
{
    EXPECT_EQ(Puppy::staticTypeId(), PuppyTypeId);
    EXPECT_STREQ(Puppy::staticTypeName(), "Test::Puppy");
    EXPECT_EQ(Puppy::baseTypeId(), DogTypeId);
    EXPECT_STREQ(Puppy::baseTypeName(), "Dog");
    EXPECT_TRUE(Puppy::inheritsFrom(AnimalTypeId));
    EXPECT_TRUE(Puppy::inheritsFrom("RunTimeTyped"));
    // inheritsFrom is strict and leaves out the type itself, unlike isInstanceOf, which accepts
    // it.
    EXPECT_FALSE(Puppy::inheritsFrom(PuppyTypeId));
    EXPECT_FALSE(Dog::inheritsFrom(CatTypeId));
    EXPECT_TRUE(RunTimeTyped::inheritsFrom(PuppyTypeId, AnimalTypeId));
    EXPECT_TRUE(Puppy::inheritsFrom(PuppyTypeId, RunTimeTypedTypeId));
    // The derived type comes first and the base second; swapping them asks the opposite question.
    EXPECT_FALSE(RunTimeTyped::inheritsFrom(AnimalTypeId, DogTypeId));
    EXPECT_TRUE(RunTimeTyped::inheritsFrom("Test::Puppy", "Animal"));
    EXPECT_FALSE(RunTimeTyped::inheritsFrom("Test::Puppy", "Unknown"));
}

TEST(RunTimeTyped, RegistryLooksUpByIdAndName)
{
    EXPECT_EQ(RunTimeTyped::typeIdFromTypeName("Test::Puppy"), PuppyTypeId);
    EXPECT_STREQ(RunTimeTyped::typeNameFromTypeId(CatTypeId), "Cat");
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(PuppyTypeId), DogTypeId);
    EXPECT_EQ(RunTimeTyped::typeIdFromTypeName("NoSuchType"), InvalidTypeId);
    // An unknown id gives an empty string, not a null pointer, so the result can be used as text.
    EXPECT_STREQ(RunTimeTyped::typeNameFromTypeId(TypeId(987654)), "");
    EXPECT_EQ(RunTimeTyped::typeIdFromTypeName("RunTimeTyped"), RunTimeTypedTypeId);
}

TEST(RunTimeTyped, ANullNameIsNoTypeRatherThanACrash)
{
    // A typed pointer makes these calls choose the overloads that take a name.
    const char* const none = nullptr;
    PuppyPtr puppy = new Puppy;
    EXPECT_FALSE(puppy->isInstanceOf(none));
    EXPECT_FALSE(RunTimeTypedPtr(new RunTimeTyped)->isInstanceOf(none));
    EXPECT_FALSE(Puppy::inheritsFrom(none));
    EXPECT_FALSE(RunTimeTyped::inheritsFrom(none, "Dog"));
    EXPECT_FALSE(RunTimeTyped::inheritsFrom("Test::Puppy", none));
    EXPECT_EQ(RunTimeTyped::typeIdFromTypeName(none), InvalidTypeId);
    // The id is unused elsewhere, so the null name is the only ground for refusal.
    EXPECT_THROW(RunTimeTyped::registerType(TypeId(990098), none, AnimalTypeId), InvalidArgumentException);
}

TEST(RunTimeTyped, RegistrationIsIdempotentAndRejectsConflicts)
{
    // Repeating the triple that g_dog registered is accepted. Each of the next three calls changes
    // one part: the base, the name, then the id under a name already taken. The last check shows
    // that the refused calls left Dog's entry as it was.
    EXPECT_NO_THROW(RunTimeTyped::registerType(DogTypeId, "Dog", AnimalTypeId));
    EXPECT_THROW(RunTimeTyped::registerType(DogTypeId, "Dog", CatTypeId), Exception);
    EXPECT_THROW(RunTimeTyped::registerType(DogTypeId, "Hound", AnimalTypeId), Exception);
    EXPECT_THROW(RunTimeTyped::registerType(TypeId(990099), "Dog", AnimalTypeId), Exception);
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(DogTypeId), AnimalTypeId);
}

TEST(RunTimeTyped, ACycleInTheRegisteredChainEndsTheWalk)
{
    // A base-chain cycle registered by mistake must not make the walk loop.
    RunTimeTyped::registerType(TypeId(990010), "Test::CycleA", TypeId(990011));
    // Closes the loop 990010 to 990011 and back. Animal is not on it, so the query below can
    // return only if the walk notices the repetition. Both entries stay registered for later tests
    // in the process.
    RunTimeTyped::registerType(TypeId(990011), "Test::CycleB", TypeId(990010));
    EXPECT_FALSE(RunTimeTyped::inheritsFrom(TypeId(990010), AnimalTypeId));
}

TEST(RunTimeTyped, RunTimeCastGivesNullOnMismatch)
{
    AnimalPtr animal = new Puppy;
    Dog* dog = runTimeCast<Dog>(animal.get());
    ASSERT_NE(dog, nullptr);
    EXPECT_EQ(dog, animal.get());
    EXPECT_EQ(runTimeCast<Cat>(animal.get()), nullptr);
    // A null pointer is accepted and gives null; the static_cast supplies the source type that a
    // bare nullptr lacks.
    EXPECT_EQ(runTimeCast<Dog>(static_cast<Animal*>(nullptr)), nullptr);

    const Animal* constAnimal = animal.get();
    const Puppy* puppy = runTimeCast<Puppy>(constAnimal);
    EXPECT_EQ(puppy, animal.get());

    // Casting a smart pointer gives a second owner of the same object, hence exactly one more
    // reference, whereas the raw casts above add no owner.
    const auto before = animal->refCount();
    DogPtr dogPtr = runTimeCast<Dog>(animal);
    EXPECT_EQ(animal->refCount(), before + 1);
    boost::intrusive_ptr<const Puppy> constPuppy = runTimeCast<const Puppy>(ConstAnimalPtr(animal));
    EXPECT_TRUE(constPuppy);
    EXPECT_FALSE(runTimeCast<Cat>(animal));
}

TEST(RefCounted, CountsAreAtomicAndNotCopied)
{
    DogPtr a = new Dog;
    EXPECT_EQ(a->refCount(), 1u);
    {
        DogPtr b = a;
        EXPECT_EQ(a->refCount(), 2u);
    }
    EXPECT_EQ(a->refCount(), 1u);
    // The copy must start its own count. Had it copied the 1 held by a, taking ownership in c
    // would make it 2, and the object would never be freed when c goes away.
    DogPtr c = new Dog(*a);
    EXPECT_EQ(c->refCount(), 1u);
    EXPECT_EQ(a->refCount(), 1u);
}
