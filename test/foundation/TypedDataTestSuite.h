/*
 * Defines a typed GoogleTest suite that takes a data class through registration, copy on write,
 * equality and hashing, storage and memory accounting. The values come from element(), which turns
 * a seed into a value of the wanted type; sample() widens that to vectors, and firstSample() and
 * secondSample() fix two unequal results for the tests. The type lists come from the library's
 * macros but the expected ids from catalogue(), so a type missing from the catalogue fails.
 * Everything sits in an anonymous namespace, so each source file including the header gets its own
 * copy and instantiates the suite itself.
 */
#pragma once

// The tests every data type passes, instantiated over the vector types in TypedDataTest.cpp and
// over the single-value types in TypedDataTest_Simple.cpp, so the two compile in parallel.

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>

using namespace Zedra;

namespace
{

// --- Sample values: two different, non-default values for every element and data type. -------

template <typename T> struct IsVector : std::false_type
{
};
// Matches std::vector<bool> as well, so bit vectors also take the vector branch of sample().
template <typename T> struct IsVector<std::vector<T>> : std::true_type
{
};

template <typename T> struct IsSplineValue : std::false_type
{
};
template <typename X, typename Y> struct IsSplineValue<Spline<X, Y>> : std::true_type
{
};

/// A value built from `seed`; different seeds give different values, none of them the default.
template <typename E> E element(int seed)
{
    if constexpr (std::is_same_v<E, bool>)
    {
        // Only the parity of the seed counts here: 5 gives true, while 6 gives false, which is
        // also the default. Tests that compare with a default therefore use the first sample.
        return seed % 2 == 1;
    }
    else if constexpr (std::is_arithmetic_v<E>)
    {
        // Seed 5 gives 7. The seeds in use are small enough for the result to fit in a char.
        return E(seed + 2);
    }
    else if constexpr (std::is_same_v<E, half>)
    {
        return half(float(seed) + 0.5f);
    }
    else if constexpr (std::is_same_v<E, std::string>)
    {
        return "text" + std::to_string(seed);
    }
    else if constexpr (std::is_same_v<E, InternedString>)
    {
        return InternedString("interned" + std::to_string(seed));
    }
    else if constexpr (std::is_same_v<E, boost::posix_time::ptime>)
    {
        // The seed picks a day in January, so it must lie between 0 and 30. Seed 5 gives January
        // 6, 1.255 seconds after midnight, and the fraction has to survive storage.
        return boost::posix_time::ptime(boost::gregorian::date(2024, 1, seed + 1),
                                        boost::posix_time::milliseconds(1250 + seed));
    }
    else if constexpr (IsSplineValue<E>::value)
    {
        // Neighbouring seeds differ in the basis as well as in the points: 5 takes the B-spline
        // and 6 the linear one.
        E spline(seed % 2 ? E::Basis::bSpline() : E::Basis::linear());
        spline.points.emplace(0, element<typename E::YType>(seed));
        spline.points.emplace(0, element<typename E::YType>(seed + 1));
        spline.points.emplace(1, element<typename E::YType>(seed + 2));
        return spline;
    }
    else if constexpr (std::is_same_v<E, TransformationMatrixf> || std::is_same_v<E, TransformationMatrixd>)
    {
        using T = typename E::BaseType;
        E m;
        m.translate = Imath::Vec3<T>(T(seed), 2, 3);
        m.scale = Imath::Vec3<T>(2, T(seed + 1), 1);
        // With seed 5 this quaternion is far from unit length. Normalising it while saving or
        // loading would make the loaded value unequal to the original.
        m.rotationOrientation = Imath::Quat<T>(T(0.5), T(0.5), T(0.5), T(seed));
        // An order other than the default XYZ shows whether the order itself is copied, stored and
        // compared.
        m.rotate = Imath::Euler<T>(Imath::Vec3<T>(T(0.1), T(0.2), T(seed)), Imath::Euler<T>::ZXY);
        return m;
    }
    else
    {
        // Imath values: fill every component.
        using B = Detail::BaseTypeOf<E>;
        E value;
        // This relies on the Imath types being laid out as a plain run of their base type, with
        // exactly as many components as ComponentTraits counts.
        B* components = reinterpret_cast<B*>(&value);
        for (std::size_t i = 0; i < Detail::ComponentTraits<E>::count; ++i)
        {
            // The components rise by one from seed + 1. For seed 5 a Box3f gets the minimum (6, 7,
            // 8) and the maximum (9, 10, 11), so a box is never empty.
            components[i] = B(int(i) + seed + 1);
        }
        return value;
    }
}

template <typename V> V sample(int seed)
{
    if constexpr (IsVector<V>::value)
    {
        using E = typename V::value_type;
        // 13 elements, so that a bool vector does not fill a whole byte.
        V values;
        for (int i = 0; i < 13; ++i)
        {
            // Only element 7 depends on the seed; the others repeat the seeds 0, 1, 2. Two samples
            // thus have the same length and differ in one place in the middle, which equality and
            // hashing must not miss.
            values.push_back(element<E>(i == 7 ? seed : i % 3));
        }
        return values;
    }
    else
    {
        return element<V>(seed);
    }
}

// The seeds 5 and 6 differ in parity, which the bool and spline cases of element() need to give
// two different values.
template <typename T> typename T::ValueType firstSample()
{
    return sample<typename T::ValueType>(5);
}
template <typename T> typename T::ValueType secondSample()
{
    return sample<typename T::ValueType>(6);
}

template <typename T> boost::intrusive_ptr<T> make(const typename T::ValueType& value)
{
    return new T(value);
}

template <typename T>
constexpr bool isGeometric = Detail::TypedDataTraits<typename T::ValueType>::isGeometric;

// --- The catalogue, written out independently of the list the library is generated from. ------

const std::map<std::string, int>& catalogue()
{
    // The map is built once and the same object is returned each time. The registration test
    // relies on this when it compares an iterator from one call with the end() of another.
    static const std::map<std::string, int> types = {
        {"FloatVectorData", 3},
        {"DoubleVectorData", 4},
        {"IntVectorData", 5},
        {"UIntVectorData", 6},
        {"CharVectorData", 7},
        {"UCharVectorData", 8},
        {"V2fVectorData", 9},
        {"V2dVectorData", 10},
        {"V3fVectorData", 11},
        {"V3dVectorData", 12},
        {"Box3fVectorData", 13},
        {"Box3dVectorData", 14},
        {"M33fVectorData", 15},
        {"M33dVectorData", 16},
        {"M44fVectorData", 17},
        {"M44dVectorData", 18},
        {"QuatfVectorData", 19},
        {"QuatdVectorData", 20},
        {"StringVectorData", 21},
        {"Color3fVectorData", 48},
        {"Color4fVectorData", 49},
        {"HalfVectorData", 65},
        {"BoolVectorData", 160},
        {"V2iVectorData", 184},
        {"V3iVectorData", 185},
        {"ShortVectorData", 204},
        {"UShortVectorData", 205},
        {"Int64VectorData", 218},
        {"UInt64VectorData", 219},
        {"InternedStringVectorData", 372},
        {"FloatData", 22},
        {"DoubleData", 23},
        {"IntData", 24},
        {"UIntData", 26},
        {"CharData", 27},
        {"UCharData", 28},
        {"StringData", 29},
        {"V2fData", 32},
        {"V3fData", 33},
        {"V2dData", 34},
        {"V3dData", 35},
        {"Box2fData", 36},
        {"Box3fData", 37},
        {"Box2dData", 38},
        {"Box3dData", 39},
        {"M44fData", 40},
        {"M44dData", 41},
        {"QuatfData", 42},
        {"QuatdData", 43},
        {"Color3fData", 44},
        {"Color4fData", 45},
        {"M33fData", 56},
        {"M33dData", 57},
        {"BoolData", 60},
        {"Box2iData", 64},
        {"V2iData", 66},
        {"V3iData", 131},
        {"TransformationMatrixfData", 155},
        {"TransformationMatrixdData", 156},
        {"HalfData", 188},
        {"ShortData", 202},
        {"UShortData", 203},
        {"Int64Data", 216},
        {"UInt64Data", 217},
        {"SplineffData", 232},
        {"SplineddData", 233},
        {"SplinefColor3fData", 234},
        {"SplinefColor4fData", 235},
        {"DateTimeData", 269},
        {"InternedStringData", 373},
    };
    return types;
}

// Takes away the placeholder that stands before the first generated name and passes the rest to
// GoogleTest as its type list.
template <typename First, typename... Rest> struct DropFirst
{
    using Types = ::testing::Types<Rest...>;
};
// The comma comes before each name, so an expanded list starts with one. The void in front gives
// that comma something to follow: void, FloatVectorData and so on, from which DropFirst removes
// the void.
#define ZEDRA_TEST_TYPE(NAME, VALUE, CLASS) , NAME
using VectorDataTypes = DropFirst<void ZEDRA_VECTOR_DATA_TYPES(ZEDRA_TEST_TYPE)>::Types;
using SimpleDataTypes = DropFirst<void ZEDRA_SIMPLE_DATA_TYPES(ZEDRA_TEST_TYPE)>::Types;
#undef ZEDRA_TEST_TYPE

// The fixture holds no state; it only carries the type, which the tests reach as TypeParam.
template <typename T> class TypedDataTest : public ::testing::Test
{
};

class TypeNames
{
public:
    // GoogleTest passes the index of the type, which is ignored in favour of the registered name.
    // A test is then called, for instance, Vector/TypedDataTest/FloatVectorData.
    template <typename T> static std::string GetName(int) { return T::staticTypeName(); }
};

TYPED_TEST_SUITE_P(TypedDataTest);

TYPED_TEST_P(TypedDataTest, IsRegisteredWithItsIdNameAndBase)
{
    using T = TypeParam;
    const auto expected = catalogue().find(T::staticTypeName());
    // An assertion that ends the test, because the next line dereferences the iterator.
    ASSERT_NE(expected, catalogue().end()) << T::staticTypeName() << " is not in the catalogue";
    EXPECT_EQ(T::staticTypeId(), expected->second);

    const TypeId id = T::staticTypeId();
    EXPECT_STREQ(RunTimeTyped::typeNameFromTypeId(id), T::staticTypeName());
    // This asks the run-time registry for the base, and the line after it asks the class itself;
    // the two must agree.
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(id), DataTypeId);
    EXPECT_EQ(T::baseTypeId(), DataTypeId);
    EXPECT_TRUE(RunTimeTyped::inheritsFrom(id, DataTypeId));
    EXPECT_FALSE(Object::isAbstractType(id));

    const boost::intrusive_ptr<T> byDefault = new T;
    EXPECT_TRUE(byDefault->isInstanceOf(DataTypeId));
    EXPECT_TRUE(byDefault->isInstanceOf("Data"));
    EXPECT_TRUE(byDefault->isInstanceOf(id));
    // An object can be created from its id or from its name, and both ways must give the same type
    // holding the default value.
    for (const ObjectPtr& created : {Object::create(id), Object::create(std::string(T::staticTypeName()))})
    {
        ASSERT_TRUE(created);
        EXPECT_EQ(created->typeId(), id);
        EXPECT_STREQ(created->typeName(), T::staticTypeName());
        ASSERT_TRUE(runTimeCast<T>(created.get()));
        EXPECT_TRUE(created->isEqualTo(byDefault.get()));
    }
}

TYPED_TEST_P(TypedDataTest, CopySharesTheValueUntilWritten)
{
    using T = TypeParam;
    const boost::intrusive_ptr<T> original = make<T>(firstSample<T>());
    const boost::intrusive_ptr<T> copy = original->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, original);
    // Comparing addresses shows that the value is shared; comparing contents could not tell
    // sharing from an early copy.
    EXPECT_EQ(&copy->readable(), &original->readable());
    EXPECT_TRUE(copy->readable() == firstSample<T>());

    copy->writable() = secondSample<T>();
    EXPECT_NE(&copy->readable(), &original->readable());
    EXPECT_TRUE(original->readable() == firstSample<T>());
    EXPECT_TRUE(copy->readable() == secondSample<T>());

    // An unshared value is written in place.
    const auto* address = &copy->readable();
    copy->writable() = firstSample<T>();
    // After the first write the copy is the only owner of its value, so a second copy would be
    // wasted work and would show up as a new address.
    EXPECT_EQ(&copy->readable(), address);

    // copyFrom shares too.
    const boost::intrusive_ptr<T> target = new T;
    Object::CopyContext context;
    target->copyFrom(original.get(), &context);
    EXPECT_EQ(&target->readable(), &original->readable());
}

TYPED_TEST_P(TypedDataTest, EqualityAndHashFollowTheValue)
{
    using T = TypeParam;
    const boost::intrusive_ptr<T> a = make<T>(firstSample<T>());
    const boost::intrusive_ptr<T> sameValue = make<T>(firstSample<T>());
    const boost::intrusive_ptr<T> otherValue = make<T>(secondSample<T>());
    const boost::intrusive_ptr<T> byDefault = new T;

    EXPECT_TRUE(a->isEqualTo(sameValue.get()));
    EXPECT_FALSE(a->isNotEqualTo(sameValue.get()));
    EXPECT_TRUE(*a == *sameValue);
    EXPECT_FALSE(a->isEqualTo(otherValue.get()));
    EXPECT_TRUE(*a != *otherValue);
    EXPECT_FALSE(a->isEqualTo(byDefault.get()));

    EXPECT_EQ(a->hash(), sameValue->hash());
    // The first check compares two values built separately and this one a shared value, so the
    // hash cannot depend on where the value lives.
    EXPECT_EQ(a->hash(), a->copy()->hash());
    EXPECT_NE(a->hash(), otherValue->hash());
    EXPECT_NE(a->hash(), byDefault->hash());
}

TYPED_TEST_P(TypedDataTest, SavesAndLoadsThroughAStore)
{
    using T = TypeParam;
    const boost::intrusive_ptr<T> original = make<T>(firstSample<T>());
    if constexpr (isGeometric<T>)
    {
        // Normal is not the default interpretation, so losing it in the store would make the
        // loaded object unequal. The compile-time condition keeps this call away from types that
        // have no interpretation.
        original->setInterpretation(GeometricData::Normal);
    }
    const IndexedIOPtr store = new MemoryIndexedIO;
    original->save(store, "entry");

    ConstIndexedIOPtr container =
        store->openChild("entry")->openChild("data")->openChild(T::staticTypeName());
    // The entry name "value" is part of the storage format, and the tests of malformed stores
    // overwrite it by that name.
    EXPECT_TRUE(container->containsEntry("value"));

    const ObjectPtr loaded = Object::load(store, "entry");
    ASSERT_TRUE(loaded);
    const auto typed = runTimeCast<T>(loaded);
    ASSERT_TRUE(typed);
    EXPECT_TRUE(typed->isEqualTo(original.get()));
    EXPECT_TRUE(typed->readable() == firstSample<T>());
    EXPECT_EQ(typed->hash(), original->hash());

    // A default value, the empty vector included, comes back as itself.
    const boost::intrusive_ptr<T> byDefault = new T;
    byDefault->save(store, "default");
    EXPECT_TRUE(Object::load(store, "default")->isEqualTo(byDefault.get()));
}

TYPED_TEST_P(TypedDataTest, MemoryCountsASharedValueOnce)
{
    using T = TypeParam;
    const boost::intrusive_ptr<T> original = make<T>(firstSample<T>());
    const boost::intrusive_ptr<T> copy = original->copy();

    const std::size_t one = original->memoryUsage();
    EXPECT_GT(one, sizeof(T));
    // Measured on its own, the copy counts the shared value in full, just as the original does.
    EXPECT_EQ(copy->memoryUsage(), one);

    Object::MemoryAccumulator shared;
    shared.accumulate(original.get());
    shared.accumulate(copy.get());
    // The second object adds only itself, not the value it shares.
    EXPECT_EQ(shared.total(), one + sizeof(T));

    // Asking for write access is enough to detach, even when nothing is written.
    copy->writable();
    Object::MemoryAccumulator detached;
    detached.accumulate(original.get());
    detached.accumulate(copy.get());
    // Both are measured again instead of doubling the earlier figure, since a copied vector may
    // have another capacity than its original.
    EXPECT_EQ(detached.total(), original->memoryUsage() + copy->memoryUsage());
}

// Each test defined above must be named here, and a new one has to be added to the list. The
// registration must also come before the suite is instantiated, which the including source files
// do.
REGISTER_TYPED_TEST_SUITE_P(TypedDataTest, IsRegisteredWithItsIdNameAndBase, CopySharesTheValueUntilWritten,
                            EqualityAndHashFollowTheValue, SavesAndLoadsThroughAStore,
                            MemoryCountsASharedValueOnce);

} // namespace
