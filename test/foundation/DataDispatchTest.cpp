/*
 * Pins down how a pointer to the Data base class becomes a call on the concrete class, for
 * dispatch() and for despatchTypedData(). Tables of type ids written by hand stand against the
 * type list of the library: created() makes an instance for an id, and functors report which
 * overload or class they received. Further tests cover types outside the list, null pointers and
 * the two ways of handling a type that a trait refuses. Compile-time checks then count the types
 * that the traits admit and pair vector types with their single-value counterparts.
 */
#include "Zedra/DataDispatch.h"
#include "Zedra/CompoundData.h"
#include "Zedra/DespatchTypedData.h"
#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Zedra;

namespace
{

// --- The two tables, written out independently of the list the library is generated from. ----

const std::vector<int> vectorIds = {3,  4,  5,  6,  7,  8,  9,  10,  11,  12,  13,  14,  15,  16,  17,
                                    18, 19, 20, 21, 48, 49, 65, 160, 184, 185, 204, 205, 218, 219, 372};
// A subset of vectorIds. These ids are expected at the geometric overload, the other 24 vector ids
// at the plain one.
const std::set<int> geometricVectorIds = {9, 10, 11, 12, 184, 185};
// The 40 single-value ids share none with vectorIds, which makes 70 in all. 25 and 31 are in
// neither table, and the tests for unknown types depend on that.
const std::vector<int> simpleIds = {22,  23,  24,  26,  27,  28,  29,  32,  33,  34,  35,  36, 37,  38,
                                    39,  40,  41,  42,  43,  44,  45,  56,  57,  60,  64,  66, 131, 155,
                                    156, 188, 202, 203, 216, 217, 232, 233, 234, 235, 269, 373};
// A subset of simpleIds; with the six geometric vector ids it gives the 12 types counted for
// IsGeometricTypedData further down.
const std::set<int> geometricSimpleIds = {32, 33, 34, 35, 66, 131};

std::vector<int> allIds()
{
    std::vector<int> ids = vectorIds;
    ids.insert(ids.end(), simpleIds.begin(), simpleIds.end());
    return ids;
}

/// A data type that neither table knows.
class UnlistedData : public Data
{
public:
    // The id must stay out of both tables, and 25 is a gap in simpleIds. If the library's list
    // gained this id, the tests for unknown types would no longer see an unknown type.
    ZEDRA_DECLARE_OBJECT_DESCRIPTION(UnlistedData, 25, "UnlistedData", Data)
};
ZEDRA_DEFINE_OBJECT_WITHOUT_MEMBERS(UnlistedData)

DataPtr created(int id)
{
    // The cast is unchecked, so the id has to belong to a class derived from Data; callers take
    // their ids from the two tables.
    return boost::static_pointer_cast<Data>(Object::create(TypeId(id)));
}

// --- dispatch ---------------------------------------------------------------------------------

/// Shaped like the library's deletion functors: typed operators for vectors, a fallback for the rest.
struct RoutingFunctor
{
    // Lives in the functor itself, so calls made on a copy would not show up in the caller's
    // count.
    int calls = 0;

    // T is deduced only if the data holds a std::vector, so single-value types drop out here and
    // end in the fallback.
    template <typename T> std::string operator()(const TypedData<std::vector<T>>* data)
    {
        ++calls;
        return "vector " + std::to_string(data->staticTypeId());
    }
    template <typename T> std::string operator()(const GeometricTypedData<std::vector<T>>* data)
    {
        ++calls;
        return "geometric vector " + std::to_string(data->staticTypeId());
    }
    // Chosen when neither template can deduce T. For vector data the templates win, because
    // converting the pointer to Data reaches further up the class hierarchy.
    std::string operator()(const Data* data)
    {
        ++calls;
        return std::string("fallback ") + data->typeName();
    }
};

TEST(Dispatch, RoutesEveryListedTypeByOverloadResolution)
{
    RoutingFunctor functor;
    for (int id : vectorIds)
    {
        const ConstDataPtr data = created(id);
        // Id 9 is in the geometric set and expects "geometric vector 9"; id 3 is not and expects
        // "vector 3".
        const std::string kind = geometricVectorIds.count(id) ? "geometric vector " : "vector ";
        EXPECT_EQ(dispatch(data.get(), functor), kind + std::to_string(id));
    }
    for (int id : simpleIds)
    {
        const ConstDataPtr data = created(id);
        EXPECT_EQ(dispatch(data.get(), functor), std::string("fallback ") + data->typeName());
    }
    // The functor is called in place, never copied.
    EXPECT_EQ(functor.calls, 70);
}

/// Catches every class exactly, to check that each id is cast to its own class.
struct ClassRecorder
{
    // Matches the pointer type exactly and therefore beats the Data overload for concrete classes.
    // The static assertion holds dispatch() to passing a mutable pointer on as mutable.
    template <typename T> std::pair<int, bool> operator()(T* data, int offset)
    {
        static_assert(!std::is_const_v<T>);
        // Compares the id of the class that was cast to with the id the object reports. A wrong
        // cast gives -2, which the offset turns into 998, a value no table entry expects.
        const int id = T::staticTypeId() == data->typeId() ? int(T::staticTypeId()) : -2;
        return {id + offset, TypeTraits::IsGeometricTypedData<T>::value};
    }
    // Reached only if dispatch() passes the base pointer on. It leaves out the offset, so -1
    // cannot equal an expected id plus 1000.
    std::pair<int, bool> operator()(Data*, int) { return {-1, false}; }
};

TEST(Dispatch, CastsEachIdToItsOwnClassAndForwardsArguments)
{
    ClassRecorder recorder;
    for (int id : allIds())
    {
        const DataPtr data = created(id);
        // The 1000 travels through dispatch() as an extra argument; id 3 has to come back as 1003,
        // which shows that both argument and return value get through.
        const auto [recordedId, geometric] = dispatch(data.get(), recorder, 1000);
        EXPECT_EQ(recordedId, id + 1000);
        // The two geometric sets have no id in common, so the sum is 1 for a geometric type and 0
        // otherwise.
        EXPECT_EQ(geometric, geometricVectorIds.count(id) + geometricSimpleIds.count(id) == 1) << id;
    }
}

TEST(Dispatch, UnknownTypesThrowWithIdAndName)
{
    RoutingFunctor functor;
    const CompoundDataPtr compound = new CompoundData;
    try
    {
        // Passes a const pointer, while the unlisted type below goes in as a mutable one, so both
        // forms are tried. The space at the end of the message is part of the expected text.
        dispatch(static_cast<const Data*>(compound.get()), functor);
        FAIL() << "no exception";
    }
    catch (const InvalidArgumentException& e)
    {
        EXPECT_STREQ(e.what(), "Data has unknown type '31' / 'CompoundData' ");
    }
    const boost::intrusive_ptr<UnlistedData> unlisted = new UnlistedData;
    try
    {
        dispatch(static_cast<Data*>(unlisted.get()), functor);
        FAIL() << "no exception";
    }
    catch (const InvalidArgumentException& e)
    {
        EXPECT_STREQ(e.what(), "Data has unknown type '25' / 'UnlistedData' ");
    }
    EXPECT_THROW(dispatch(static_cast<const Data*>(nullptr), functor), InvalidArgumentException);
    // None of the three failed dispatches, the null pointer included, may have reached the
    // functor.
    EXPECT_EQ(functor.calls, 0);
}

// --- despatchTypedData --------------------------------------------------------------------------

struct NameFunctor
{
    using ReturnType = std::string;

    template <typename T> ReturnType operator()(const T* data) const
    {
        // Also a check on despatchTypedData(): it would not compile if the functor were
        // instantiated for types that the trait refuses.
        static_assert(TypeTraits::IsVectorTypedData<T>::value);
        return data->typeName();
    }
};

// Builds the functor itself and turns the outcome into text. Only InvalidArgumentException is
// caught, so another exception would end the calling test as a failure.
template <typename Functor, typename ErrorHandler>
std::string despatchMessage(const Data* data, ErrorHandler handler)
{
    Functor functor;
    try
    {
        despatchTypedData<Functor, TypeTraits::IsVectorTypedData, ErrorHandler>(data, functor, handler);
    }
    catch (const InvalidArgumentException& e)
    {
        return e.what();
    }
    return "no exception";
}

TEST(DespatchTypedData, AdmitsTheTraitsTypesAndHandsTheOthersToTheHandler)
{
    NameFunctor functor;
    Detail::DespatchTypedDataExceptionError refuse;
    for (int id : vectorIds)
    {
        const DataPtr data = created(id);
        EXPECT_EQ(
            (despatchTypedData<NameFunctor, TypeTraits::IsVectorTypedData>(data.get(), functor, refuse)),
            data->typeName());
    }
    for (int id : simpleIds)
    {
        const ConstDataPtr data = created(id);
        EXPECT_EQ(despatchMessage<NameFunctor>(data.get(), refuse), std::string("Unhandled data of type ") +
                                                                        data->typeName() +
                                                                        " encountered by DespatchTypedData");
        // With this handler a refused type yields a default value of the functor's return type,
        // here the empty string, and no exception.
        DespatchTypedDataIgnoreError ignore;
        EXPECT_EQ(
            (despatchTypedData<NameFunctor, TypeTraits::IsVectorTypedData, DespatchTypedDataIgnoreError>(
                data.get(), functor, ignore)),
            "");
    }
}

TEST(DespatchTypedData, UnknownTypesThrowTheirOwnMessage)
{
    const CompoundDataPtr compound = new CompoundData;
    const boost::intrusive_ptr<UnlistedData> unlisted = new UnlistedData;
    // Covers a Data class that is not typed data, a type missing from the list and a null pointer.
    // All three fail before the error handler has a say: even the ignoring one does not suppress
    // the exception.
    for (const Data* data : {static_cast<const Data*>(compound.get()),
                             static_cast<const Data*>(unlisted.get()), static_cast<const Data*>(nullptr)})
    {
        EXPECT_EQ(despatchMessage<NameFunctor>(data, Detail::DespatchTypedDataExceptionError()),
                  "Data supplied is not of a known TypedData type.");
        EXPECT_EQ(despatchMessage<NameFunctor>(data, DespatchTypedDataIgnoreError()),
                  "Data supplied is not of a known TypedData type.");
    }
}

TEST(DespatchTypedData, TypedDataTestTellsSingleValuesFromVectors)
{
    Detail::TypedDataTest test;
    for (int id : simpleIds)
    {
        EXPECT_TRUE((despatchTypedData<Detail::TypedDataTest, TypeTraits::IsSimpleTypedData,
                                       DespatchTypedDataIgnoreError>(created(id).get(), test)))
            << id;
    }
    for (int id : vectorIds)
    {
        // The trait refuses vector types, so the false comes from the ignoring handler's default
        // value and not from the functor.
        EXPECT_FALSE((despatchTypedData<Detail::TypedDataTest, TypeTraits::IsSimpleTypedData,
                                        DespatchTypedDataIgnoreError>(created(id).get(), test)))
            << id;
    }
}

TEST(DespatchTypedData, TypedDataSizeCountsElements)
{
    TypedDataSize size;
    const FloatVectorDataPtr floats = new FloatVectorData(std::vector<float>(7));
    EXPECT_EQ((despatchTypedData<TypedDataSize, TypeTraits::IsVectorTypedData>(floats.get(), size)), 7u);
    // std::vector<bool> may pack its elements into bits, so 13 shows that elements are counted and
    // not bytes.
    const BoolVectorDataPtr bits = new BoolVectorData(std::vector<bool>(13));
    EXPECT_EQ((despatchTypedData<TypedDataSize, TypeTraits::IsVectorTypedData>(bits.get(), size)), 13u);
    const IntDataPtr single = new IntData(4);
    EXPECT_THROW((despatchTypedData<TypedDataSize, TypeTraits::IsVectorTypedData>(single.get(), size)),
                 InvalidArgumentException);
    // An ignored type gives 0, the same as an empty vector would, so a caller using this handler
    // cannot tell the two apart.
    EXPECT_EQ((despatchTypedData<TypedDataSize, TypeTraits::IsVectorTypedData, DespatchTypedDataIgnoreError>(
                  single.get(), size)),
              0u);
}

// --- Traits -------------------------------------------------------------------------------------

template <template <typename> class Trait> constexpr int countOf()
{
    int count = 0;
// Takes the three arguments the list macro supplies but uses only the type name. Each listed type
// adds 1 or 0, so the total is known at compile time.
#define ZEDRA_COUNT(NAME, VALUE, CLASS) count += Trait<NAME>::value ? 1 : 0;
    ZEDRA_TYPED_DATA_TYPES(ZEDRA_COUNT)
#undef ZEDRA_COUNT
    return count;
}

// 30 vector and 40 single-value types make up the 70. A type added to the list changes these
// counts and has to be added to the id tables above as well.
static_assert(countOf<TypeTraits::IsTypedData>() == 70);
static_assert(countOf<TypeTraits::IsVectorTypedData>() == 30);
static_assert(countOf<TypeTraits::IsSimpleTypedData>() == 40);
static_assert(countOf<TypeTraits::IsNumericBasedVectorTypedData>() == 27);
static_assert(countOf<TypeTraits::IsStrictlyInterpolableVectorTypedData>() == 15);
// V3iVectorData is among these three; the float variant below leaves it out and comes to two.
static_assert(countOf<TypeTraits::IsVec3VectorTypedData>() == 3);
static_assert(countOf<TypeTraits::IsFloatVec3VectorTypedData>() == 2);
static_assert(countOf<TypeTraits::IsGeometricTypedData>() == 12);

static_assert(!TypeTraits::IsTypedData<CompoundData>::value);
static_assert(TypeTraits::IsVectorTypedData<const V3fVectorData>::value);
static_assert(!TypeTraits::IsNumericBasedVectorTypedData<const BoolVectorData>::value);
static_assert(TypeTraits::IsNumericBasedVectorTypedData<HalfVectorData>::value);
static_assert(!TypeTraits::IsStrictlyInterpolableVectorTypedData<M33fVectorData>::value);
static_assert(!TypeTraits::IsStrictlyInterpolableVectorTypedData<IntVectorData>::value);
static_assert(TypeTraits::IsVec3VectorTypedData<V3iVectorData>::value);
static_assert(!TypeTraits::IsFloatVec3VectorTypedData<V3iVectorData>::value);

template <typename V, typename S>
constexpr bool mapsTo = std::is_same_v<typename TypeTraits::ValueType<V>::type, S>;
static_assert(mapsTo<FloatVectorData, FloatData>);
static_assert(mapsTo<V3fVectorData, V3fData>);
// A const vector type is accepted, and the resulting type is not const.
static_assert(mapsTo<const V2iVectorData, V2iData>);
static_assert(mapsTo<BoolVectorData, BoolData>);
static_assert(mapsTo<InternedStringVectorData, InternedStringData>);
static_assert(mapsTo<M33fVectorData, M33fData>);
static_assert(mapsTo<Box3dVectorData, Box3dData>);
static_assert(mapsTo<QuatfVectorData, QuatfData>);
static_assert(mapsTo<Color4fVectorData, Color4fData>);
static_assert(mapsTo<UInt64VectorData, UInt64Data>);

/// Every vector type's single-value counterpart is one of the 40.
template <typename V> constexpr bool valueTypeIsSimple()
{
    // The discarded branch is not instantiated, so ValueType is never asked about a type that is
    // not a vector.
    if constexpr (TypeTraits::IsVectorTypedData<V>::value)
    {
        return TypeTraits::IsSimpleTypedData<typename TypeTraits::ValueType<V>::type>::value;
    }
    else
    {
        return true;
    }
}
// Passing the name as the assertion's message makes the compiler report which type lacks a
// counterpart.
#define ZEDRA_VALUE_TYPE_CHECK(NAME, VALUE, CLASS) static_assert(valueTypeIsSimple<NAME>(), #NAME);
ZEDRA_TYPED_DATA_TYPES(ZEDRA_VALUE_TYPE_CHECK)
#undef ZEDRA_VALUE_TYPE_CHECK

} // namespace
