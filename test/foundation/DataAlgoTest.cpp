/*
 * Checks free functions that work on data through the base class and find the actual type at run
 * time. They count elements, read and set the geometric interpretation, tell whether two data
 * share one value, and reduce a vector to its distinct values. Unsuitable input is treated
 * differently from function to function: some throw, some ignore it and some just answer false.
 * The tests pin down which does what, with NaN and signed zero as the special cases for
 * comparisons.
 */
#include "Zedra/DataAlgo.h"
#include "Zedra/CompoundData.h"
#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <cmath>

#include <limits>
#include <string>

using namespace Zedra;

namespace
{

// Returns the message so that it can be compared in one line. Other exception types are not caught
// and fail the test.
std::string sizeError(const Data* data)
{
    try
    {
        size(data);
    }
    catch (const InvalidArgumentException& e)
    {
        return e.what();
    }
    return "no exception";
}

TEST(DataAlgo, SizeCountsElementsBitsAndSingleValues)
{
    // The temporary smart pointer lives until the end of the full expression, so the raw pointer
    // is valid during the call.
    EXPECT_EQ(size(FloatVectorDataPtr(new FloatVectorData(std::vector<float>(5))).get()), 5u);
    EXPECT_EQ(size(V3fVectorDataPtr(new V3fVectorData).get()), 0u);
    // 13 is no multiple of 8, so counting packed bytes or words in place of elements would show.
    EXPECT_EQ(size(BoolVectorDataPtr(new BoolVectorData(std::vector<bool>(13))).get()), 13u);
    EXPECT_EQ(size(StringVectorDataPtr(new StringVectorData({"a", "b"})).get()), 2u);
    EXPECT_EQ(size(IntDataPtr(new IntData(9)).get()), 1u);
    EXPECT_EQ(size(SplineffDataPtr(new SplineffData).get()), 1u);
    EXPECT_EQ(size(DateTimeDataPtr(new DateTimeData).get()), 1u);

    // A compound has members but no size here, and it gets the same error as null.
    EXPECT_EQ(sizeError(CompoundDataPtr(new CompoundData).get()),
              "Data supplied is not of a known TypedData type.");
    EXPECT_EQ(sizeError(nullptr), "Data supplied is not of a known TypedData type.");
}

TEST(DataAlgo, InterpretationOfGeometricAndOtherData)
{
    const V3fVectorDataPtr points = new V3fVectorData;
    const V2iDataPtr single = new V2iData;
    // The casts give both list entries one type. They also make the calls go through the base
    // class, so the functions have to find the vector and the single value by themselves.
    for (Data* data : {static_cast<Data*>(points.get()), static_cast<Data*>(single.get())})
    {
        EXPECT_EQ(getGeometricInterpretation(data), GeometricData::None);
        setGeometricInterpretation(data, GeometricData::UV);
        EXPECT_EQ(getGeometricInterpretation(data), GeometricData::UV);
    }
    // The typed object sees the change made through its base pointer.
    EXPECT_EQ(points->getInterpretation(), GeometricData::UV);

    const FloatVectorDataPtr floats = new FloatVectorData({1.0f});
    const CompoundDataPtr compound = new CompoundData;
    for (Data* data : {static_cast<Data*>(floats.get()), static_cast<Data*>(compound.get())})
    {
        // Data without an interpretation ignores the call without an error, and reading it back
        // gives None. Null is refused by both functions, as checked below.
        setGeometricInterpretation(data, GeometricData::Point);
        EXPECT_EQ(getGeometricInterpretation(data), GeometricData::None);
    }
    EXPECT_TRUE(floats->isEqualTo(FloatVectorDataPtr(new FloatVectorData({1.0f})).get()));

    EXPECT_THROW(getGeometricInterpretation(nullptr), InvalidArgumentException);
    EXPECT_THROW(setGeometricInterpretation(nullptr, GeometricData::Point), InvalidArgumentException);
}

TEST(DataAlgo, SharesValueTellsIdentityWithoutComparing)
{
    // The NaN makes this value unequal to its own copy element by element, so a true answer for
    // the copy can't come from comparing elements.
    const V3fVectorDataPtr points = new V3fVectorData({Imath::V3f(1), Imath::V3f(std::nanf(""))});
    const V3fVectorDataPtr copy = points->copy();
    const V3fVectorDataPtr normals = points->copy();
    normals->setInterpretation(GeometricData::Normal);
    const V3fVectorDataPtr written = points->copy();
    // Asking for write access is enough to separate the copy, even though no element is changed.
    written->writable();
    const V3fVectorDataPtr equalApart = new V3fVectorData({Imath::V3f(1), Imath::V3f(2)});
    // Built from the same elements but as a separate value, so the two are equal and still not
    // shared.
    const V3fVectorDataPtr equalCopy = new V3fVectorData(equalApart->readable());
    const FloatVectorDataPtr floats = new FloatVectorData({1.0f});
    const struct
    {
        const Data* a;
        const Data* b;
        bool shares;
        const char* why;
    } cases[] = {
        {points.get(), points.get(), true, "the same data"},
        {points.get(), copy.get(), true, "a copy, NaN and all"},
        {points.get(), normals.get(), false, "another interpretation"},
        {points.get(), written.get(), false, "a copy written to"},
        {equalApart.get(), equalCopy.get(), false, "equal values held apart"},
        {points.get(), floats.get(), false, "another type"},
        {points.get(), nullptr, false, "null"},
        {nullptr, nullptr, false, "both null"},
    };
    for (const auto& c : cases)
    {
        // Null never shares a value, not even with another null.
        EXPECT_EQ(sharesValue(c.a, c.b), c.shares) << c.why;
    }
}

// Checks that `uniqueValues` of `input` is `expected`: same type, each value once, in order.
template <typename T>
void expectUnique(const typename T::ValueType& input, const typename T::ValueType& expected)
{
    const boost::intrusive_ptr<T> data = new T(input);
    const DataPtr result = uniqueValues(data.get());
    // An ASSERT here leaves this helper only, and the calling test goes on with its next case.
    ASSERT_TRUE(result);
    ASSERT_EQ(result->typeId(), T::staticTypeId());
    EXPECT_TRUE(result->isEqualTo(boost::intrusive_ptr<T>(new T(expected)).get())) << T::staticTypeName();
    // Compared with fresh data made from `input`, because a function that edited its argument in
    // place could still return the right result.
    EXPECT_TRUE(data->isEqualTo(boost::intrusive_ptr<T>(new T(input)).get()))
        << "the input is left as it was";
}

TEST(DataAlgo, UniqueValuesKeepsTheFirstOfEachValueInOrder)
{
    // The order is that of first appearance and not sorted: 3 and 1 are kept, the next 3 is
    // dropped, 2 is kept, and the last two are repeats.
    expectUnique<IntVectorData>({3, 1, 3, 2, 1, 3}, {3, 1, 2});
    expectUnique<IntVectorData>({}, {});
    // 0 and -0 compare equal, so the second is dropped as a repeat of the first.
    expectUnique<FloatVectorData>({0.0f, -0.0f, 2.5f, 2.5f}, {0.0f, 2.5f});
    expectUnique<HalfVectorData>({half(1.5f), half(1.5f), half(-2.0f)}, {half(1.5f), half(-2.0f)});
    // The largest value and 0 are ordinary elements, so neither can serve as a marker for an empty
    // place.
    expectUnique<UInt64VectorData>({UINT64_MAX, 0, UINT64_MAX}, {UINT64_MAX, 0});
    expectUnique<BoolVectorData>({true, true, false, true}, {true, false});
    expectUnique<StringVectorData>({"b", "a", "b", ""}, {"b", "a", ""});
    expectUnique<InternedStringVectorData>({InternedString("x"), InternedString("y"), InternedString("x")},
                                           {InternedString("x"), InternedString("y")});
    // The same three components in another order make a different value, so both vectors are kept.
    expectUnique<V3iVectorData>({Imath::V3i(1, 2, 3), Imath::V3i(3, 2, 1), Imath::V3i(1, 2, 3)},
                                {Imath::V3i(1, 2, 3), Imath::V3i(3, 2, 1)});
    expectUnique<Color4fVectorData>({Imath::Color4f(1, 0, 0, 1), Imath::Color4f(1, 0, 0, 1)},
                                    {Imath::Color4f(1, 0, 0, 1)});
    const Imath::M44f translated = Imath::M44f().setTranslation(Imath::V3f(1, 2, 3));
    // A default matrix is the identity, which differs from `translated` in the translation alone.
    expectUnique<M44fVectorData>({translated, Imath::M44f(), translated}, {translated, Imath::M44f()});
    const Imath::Box3f unit(Imath::V3f(0), Imath::V3f(1));
    // A default box is the empty box and counts as a value like any other.
    expectUnique<Box3fVectorData>({unit, Imath::Box3f(), unit}, {unit, Imath::Box3f()});
}

TEST(DataAlgo, UniqueValuesKeepsTheInterpretationAndRefusesOtherData)
{
    const V3fVectorDataPtr points = new V3fVectorData({Imath::V3f(1), Imath::V3f(1)});
    points->setInterpretation(GeometricData::Normal);
    // The result carries the interpretation of its input, while the two equal points become one.
    const DataPtr unique = uniqueValues(points.get());
    EXPECT_EQ(getGeometricInterpretation(unique.get()), GeometricData::Normal);
    EXPECT_EQ(size(unique.get()), 1u);

    // All NaNs count as one value, as keys for segmentation need; so do 0 and -0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The two NaNs become one despite their signs, and so do the two zeros, which leaves NaN, 1
    // and 0.
    const DataPtr floats =
        uniqueValues(FloatVectorDataPtr(new FloatVectorData({nan, 1.0f, -nan, 0.0f, -0.0f})).get());
    ASSERT_EQ(size(floats.get()), 3u);
    // The cast relies on the result having the type of the input. NaN comes first because it was
    // first in the input.
    EXPECT_TRUE(std::isnan(static_cast<const FloatVectorData*>(floats.get())->readable()[0]));
    EXPECT_EQ(size(uniqueValues(HalfVectorDataPtr(new HalfVectorData({half(nan), half(nan)})).get()).get()),
              1u);
    // NaN is matched for each component: the first two vectors agree in all three, and the third
    // differs in its last, so two remain.
    EXPECT_EQ(
        size(uniqueValues(V3fVectorDataPtr(new V3fVectorData({Imath::V3f(nan, 1, 2), Imath::V3f(nan, 1, 2),
                                                              Imath::V3f(nan, 1, 3)}))
                              .get())
                 .get()),
        2u);

    // A single value is refused although size() counts it as one element. Only vector data is
    // accepted among the inputs tried here.
    EXPECT_THROW(uniqueValues(IntDataPtr(new IntData(1)).get()), InvalidArgumentException);
    EXPECT_THROW(uniqueValues(CompoundDataPtr(new CompoundData).get()), InvalidArgumentException);
    EXPECT_THROW(uniqueValues(nullptr), InvalidArgumentException);
}

} // namespace
