/*
 * Checks element-wise conversion between data types through tables of cases, followed by one test
 * of an operation whose parameters were not set. The table tests build a fresh operation for each
 * conversion: cast() hands back the result and lets exceptions through, and castMessage() wraps it
 * to turn the expected exception into its text. Successful conversions are compared by value with
 * an expectation written by hand. Refused type pairs and values that do not fit are told apart by
 * their messages alone.
 */
#include "Zedra/DataCastOp.h"

#include "Zedra/CompoundData.h"
#include "Zedra/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Zedra;

namespace
{

// The target goes in through the numeric setter, so an id that names no type can be passed as
// well. Whatever operate() throws reaches the caller.
ObjectPtr cast(const DataPtr& source, TypeId target)
{
    DataCastOpPtr op = new DataCastOp;
    op->objectParameter()->setValue(source);
    op->targetTypeParameter()->setNumericValue(target);
    return op->operate();
}

// The target is a plain int because one table holds 99999. If nothing is thrown, a failure is
// recorded and the empty string returned, so the caller's comparison with a real message fails
// too.
std::string castMessage(const DataPtr& source, int target)
{
    try
    {
        cast(source, TypeId(target));
    }
    catch (const Exception& e)
    {
        // The catch clause also accepts derived exceptions; comparing the type string narrows the
        // check to the one kind that is expected.
        EXPECT_STREQ(e.type(), "Exception");
        return e.what();
    }
    ADD_FAILURE() << "nothing thrown";
    return "";
}

} // namespace

TEST(DataCastOpTest, ConvertsElementByElement)
{
    struct Case
    {
        DataPtr source;
        TypeId target;
        DataPtr expected;
    };
    // Conversion to integers truncates toward zero: 2.9 gives 2 and -2.9 gives -2, where rounding
    // down would give -3. Geometric data passes its interpretation on when the target can hold
    // one, as Normal does from V3f to V3d. The default Box3f is empty and must become the empty
    // Box3d, whose limits are those of double, so converting the float limits one by one would not
    // compare equal.
    const Case cases[] = {
        {new FloatData(1.5f), DoubleDataTypeId, new DoubleData(1.5)},
        {new FloatVectorData({1.25f, -2.0f}), DoubleVectorDataTypeId, new DoubleVectorData({1.25, -2.0})},
        {new DoubleVectorData({2.9, -2.9}), IntVectorDataTypeId, new IntVectorData({2, -2})},
        {new IntVectorData({0, 3}), BoolVectorDataTypeId, new BoolVectorData({false, true})},
        {new BoolVectorData({true, false}), FloatVectorDataTypeId, new FloatVectorData({1.0f, 0.0f})},
        {new HalfData(half(0.5f)), FloatDataTypeId, new FloatData(0.5f)},
        {new IntData(255), UCharDataTypeId, new UCharData(255)},
        {new UInt64Data(std::numeric_limits<std::uint64_t>::max()), DoubleDataTypeId,
         new DoubleData(double(std::numeric_limits<std::uint64_t>::max()))},
        {new Color3fData(Imath::Color3f(0.5f, 1, 2)), V3dDataTypeId, new V3dData(Imath::V3d(0.5, 1, 2))},
        {new Color3fVectorData({Imath::Color3f(1, 2, 3)}), V3dVectorDataTypeId,
         new V3dVectorData({Imath::V3d(1, 2, 3)})},
        {new V3fVectorData({Imath::V3f(1, 2, 3)}, GeometricData::Normal), V3dVectorDataTypeId,
         new V3dVectorData({Imath::V3d(1, 2, 3)}, GeometricData::Normal)},
        {new V3dData(Imath::V3d(1, 2, 3), GeometricData::Point), Color3fDataTypeId,
         new Color3fData(Imath::Color3f(1, 2, 3))},
        {new V2fData(Imath::V2f(1.5f, 2), GeometricData::UV), V2iDataTypeId,
         new V2iData(Imath::V2i(1, 2), GeometricData::UV)},
        {new Color4fData(Imath::Color4f(1, 2, 3, 4)), Color4fDataTypeId,
         new Color4fData(Imath::Color4f(1, 2, 3, 4))},
        {new M44fData(Imath::M44f().setTranslation(Imath::V3f(1, 2, 3))), M44dDataTypeId,
         new M44dData(Imath::M44d().setTranslation(Imath::V3d(1, 2, 3)))},
        {new Box2fData(Imath::Box2f(Imath::V2f(0.5f), Imath::V2f(2))), Box2iDataTypeId,
         new Box2iData(Imath::Box2i(Imath::V2i(0), Imath::V2i(2)))},
        {new Box3fData(Imath::Box3f()), Box3dDataTypeId, new Box3dData(Imath::Box3d())},
        {new Box3fVectorData({Imath::Box3f(Imath::V3f(1), Imath::V3f(2))}), Box3dVectorDataTypeId,
         new Box3dVectorData({Imath::Box3d(Imath::V3d(1), Imath::V3d(2))})},
    };
    for (const Case& c : cases)
    {
        // The copy is taken before the cast so that the last check in the loop can show that the
        // source was not altered.
        const ObjectPtr sourceCopy = c.source->copy();
        const ObjectPtr result = cast(c.source, c.target);
        ASSERT_TRUE(result) << c.source->typeName();
        // A new object is required even when source and target types are equal, as in the Color4f
        // case.
        EXPECT_NE(result.get(), c.source.get());
        EXPECT_TRUE(result->isEqualTo(c.expected.get()))
            << c.source->typeName() << " to " << c.expected->typeName();
        EXPECT_TRUE(c.source->isEqualTo(sourceCopy.get()));
    }
}

TEST(DataCastOpTest, UnsupportedPairsThrow)
{
    struct Case
    {
        DataPtr source;
        int target;
        const char* message;
    };
    // Neither the number of components nor the step between single value and vector may change:
    // V3f to V2f and V3f to V3fVector are both refused. In the message a known target appears by
    // name and an unknown one by its number, hence "99999" and "0".
    const Case cases[] = {
        {new StringData("1"), IntDataTypeId, "DataCastOp : cannot convert StringData to IntData."},
        {new IntData(1), StringDataTypeId, "DataCastOp : cannot convert IntData to StringData."},
        {new V3fData(), V2fDataTypeId, "DataCastOp : cannot convert V3fData to V2fData."},
        {new V3fData(), V3fVectorDataTypeId, "DataCastOp : cannot convert V3fData to V3fVectorData."},
        {new FloatVectorData(), FloatDataTypeId, "DataCastOp : cannot convert FloatVectorData to FloatData."},
        {new Color4fData(), Color3fDataTypeId, "DataCastOp : cannot convert Color4fData to Color3fData."},
        {new M33fData(), M44fDataTypeId, "DataCastOp : cannot convert M33fData to M44fData."},
        {new CompoundData(), IntDataTypeId, "DataCastOp : cannot convert CompoundData to IntData."},
        {new IntData(1), CompoundDataTypeId, "DataCastOp : cannot convert IntData to CompoundData."},
        {new IntData(1), 99999, "DataCastOp : cannot convert IntData to 99999."},
        {new IntData(1), InvalidTypeId, "DataCastOp : cannot convert IntData to 0."},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(castMessage(c.source, c.target), c.message);
    }
}

TEST(DataCastOpTest, ValuesOutsideTheTargetRangeThrow)
{
    struct Case
    {
        DataPtr source;
        TypeId target;
    };
    // One bad element or component condemns the whole value: {1, 300} fails for unsigned char
    // because of 300, and the V3f fails because of its y alone. For half the largest finite value
    // is 65504, so 70000 is refused.
    const Case cases[] = {
        {new DoubleData(1e20), IntDataTypeId},
        {new FloatData(std::numeric_limits<float>::quiet_NaN()), IntDataTypeId},
        {new FloatData(std::numeric_limits<float>::infinity()), Int64DataTypeId},
        {new IntData(-1), UIntDataTypeId},
        {new IntVectorData({1, 300}), UCharVectorDataTypeId},
        {new UInt64Data(std::numeric_limits<std::uint64_t>::max()), Int64DataTypeId},
        {new DoubleData(-1.0), UShortDataTypeId},
        {new V3fData(Imath::V3f(0, 1e10f, 0)), V3iDataTypeId},
        // Finite numbers beyond a narrower floating type would otherwise become infinite.
        {new DoubleData(1e300), FloatDataTypeId},
        {new DoubleVectorData({1.0, -1e39}), FloatVectorDataTypeId},
        {new V3dData(Imath::V3d(0, 0, 1e40)), V3fDataTypeId},
        {new FloatData(70000.0f), HalfDataTypeId},
        {new IntVectorData({-100000}), HalfVectorDataTypeId},
        {new DoubleData(1e300), HalfDataTypeId},
    };
    for (const Case& c : cases)
    {
        const std::string message = castMessage(c.source, c.target);
        EXPECT_NE(message.find("a value lies outside the range of the target type."), std::string::npos)
            << message;
    }
    // Truncation toward zero keeps values just inside the range.
    EXPECT_TRUE(cast(new DoubleData(-0.9), UIntDataTypeId)->isEqualTo(UIntDataPtr(new UIntData(0)).get()));
    // 127.9 is greater than 127 yet must pass, so the limit applies to the truncated number and
    // not to the source value.
    EXPECT_TRUE(cast(new DoubleData(127.9), CharDataTypeId)->isEqualTo(CharDataPtr(new CharData(127)).get()));

    // Between floating types the largest finite values and the non-finite ones carry over.
    const double infinity = std::numeric_limits<double>::infinity();
    // The largest float, widened to double, sits exactly on the limit and has to pass; minus
    // infinity was infinite before the cast, so it is no overflow.
    const ObjectPtr narrowed =
        cast(new DoubleVectorData({double(std::numeric_limits<float>::max()), -infinity, 65504.0}),
             FloatVectorDataTypeId);
    EXPECT_TRUE(narrowed->isEqualTo(
        FloatVectorDataPtr(new FloatVectorData({std::numeric_limits<float>::max(),
                                                -std::numeric_limits<float>::infinity(), 65504.0f}))
            .get()));
    const ObjectPtr halves = cast(new DoubleVectorData({65504.0, infinity}), HalfVectorDataTypeId);
    // The static cast relies on the target type requested just above. The named pointer keeps the
    // object alive while this reference is in use.
    const std::vector<half>& halfValues = static_cast<const HalfVectorData*>(halves.get())->readable();
    ASSERT_EQ(halfValues.size(), 2u);
    EXPECT_EQ(float(halfValues[0]), 65504.0f);
    EXPECT_TRUE(halfValues[1].isInfinity());
    // NaN is unequal to itself, so a comparison with an expected object could not succeed; the
    // value is tested with isnan instead.
    const ObjectPtr notANumber = cast(new DoubleData(std::nan("")), FloatDataTypeId);
    EXPECT_TRUE(std::isnan(static_cast<const FloatData*>(notANumber.get())->readable()));
}

TEST(DataCastOpTest, ParametersMustHoldData)
{
    // No parameter is set here, so operate() meets the default of "object" and must refuse it with
    // the parameter's own message before converting anything.
    DataCastOpPtr op = new DataCastOp;
    EXPECT_TRUE(op->isInstanceOf(OpTypeId));
    EXPECT_EQ(op->parameters()->orderedParameters().size(), 2u);
    try
    {
        op->operate();
        ADD_FAILURE();
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(), "Parameter \"object\" : Value is not an instance of \"Data\"");
    }
}
