/*
 * Tests parameters, which pair a name and a default with a current value and a rule for what that
 * value may be. The plain kind checks for null and, if asked, for membership in its presets; the
 * object, typed and numeric kinds add rules on type and range. Storing a value is separate from
 * validating it, so many tests store something unacceptable first and then check that the
 * validating or typed getter refuses it. The tables of cases pair a parameter with a candidate
 * value and the expected verdict, and the exact wording of the reasons is checked too.
 */
#include "Zedra/Parameter.h"

#include "Zedra/CompoundData.h"
#include "Zedra/Exception.h"
#include "Zedra/FileNameParameter.h"
#include "Zedra/NullObject.h"
#include "Zedra/NumericParameter.h"
#include "Zedra/ObjectParameter.h"
#include "Zedra/TypedParameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace Zedra;

namespace
{

// The message of the `Exception` (of exactly that kind) that `f` throws.
template <typename F> std::string exceptionMessage(F&& f)
{
    // Returns the text so that callers can compare it whole. If nothing is thrown, a failure is
    // recorded and the empty string returned will not match the expected message either.
    try
    {
        f();
    }
    catch (const Exception& e)
    {
        // A derived exception would be caught here too, so the type name is compared to rule it
        // out.
        EXPECT_STREQ(e.type(), "Exception");
        return e.what();
    }
    ADD_FAILURE() << "nothing thrown";
    return "";
}

// The presets hold 1 and 2, which makes 3 and 5 the values outside them in the tests below.
Parameter::PresetsContainer intPresets()
{
    return {{"one", new IntData(1)}, {"two", new IntData(2)}};
}

} // namespace

TEST(ParameterTest, ValueStartsAsACopyOfTheDefault)
{
    // One default is shared by two parameters on purpose, to show that their current values are
    // still separate objects.
    IntDataPtr defaultValue = new IntData(7);
    Parameter first("a", "first", defaultValue);
    Parameter second("b", "second", defaultValue);
    // The default is kept as the very object passed in, whereas the current value is a copy of it.
    // Editing a value in place therefore changes neither the default nor the other parameter.
    EXPECT_EQ(first.defaultValue(), defaultValue.get());
    EXPECT_NE(first.getValue(), defaultValue.get());
    EXPECT_NE(first.getValue(), second.getValue());
    EXPECT_TRUE(first.getValue()->isEqualTo(defaultValue.get()));
    EXPECT_EQ(first.name(), "a");
    EXPECT_EQ(first.description(), "first");
    // User data starts as an empty compound and not as null, so it can be used without a check.
    ASSERT_NE(first.userData(), nullptr);
    EXPECT_TRUE(first.userData()->members().empty());

    EXPECT_THROW(Parameter("c", "no default", nullptr), InvalidArgumentException);
}

TEST(ParameterTest, ValueValidityAndReasons)
{
    // The default 0 is not among the presets, which is fine here because this parameter is not
    // restricted to them.
    Parameter free("free", "", new IntData(0), intPresets(), false);
    Parameter restricted("restricted", "", new IntData(1), intPresets(), true);
    // This 2 is a different object from the one inside the presets, so the restricted parameter
    // must match by content and not by pointer.
    IntDataPtr two = new IntData(2), three = new IntData(3);

    struct Case
    {
        const Parameter* parameter;
        const Object* value;
        bool valid;
        const char* reason;
    };
    const Case cases[] = {
        {&free, three.get(), true, "untouched"},
        {&free, nullptr, false, "Value is null."},
        {&restricted, two.get(), true, "untouched"},
        {&restricted, three.get(), false, "Value not present in presets."},
        {&restricted, nullptr, false, "Value is null."},
    };
    for (const Case& c : cases)
    {
        // The marker shows whether the reason was written: an accepted value must leave the string
        // alone, and a refused one must replace it.
        std::string reason = "untouched";
        EXPECT_EQ(c.parameter->valueValid(c.value, &reason), c.valid) << c.parameter->name();
        EXPECT_EQ(reason, c.reason) << c.parameter->name();
        // The reason is optional, and leaving it out must not change the verdict.
        EXPECT_EQ(c.parameter->valueValid(c.value), c.valid);
    }
}

TEST(ParameterTest, ValidatedAccessThrowsNamingTheParameterAndKeepsTheValue)
{
    Parameter parameter("count", "", new IntData(1), intPresets(), true);
    // Remembers the object itself, since a refused value must leave the parameter holding the same
    // pointer and not merely an equal value.
    Object* before = parameter.getValue();
    EXPECT_EQ(exceptionMessage([&] { parameter.setValidatedValue(new IntData(5)); }),
              "Parameter \"count\" : Value not present in presets.");
    EXPECT_EQ(parameter.getValue(), before);

    IntDataPtr two = new IntData(2);
    parameter.setValidatedValue(two);
    // An accepted value is stored as passed, without a copy.
    EXPECT_EQ(parameter.getValidatedValue(), two.get());

    // setValue stores without a test; the validated getter refuses afterwards.
    parameter.setValue(nullptr);
    EXPECT_EQ(parameter.getValue(), nullptr);
    EXPECT_EQ(exceptionMessage([&] { parameter.getValidatedValue(); }),
              "Parameter \"count\" : Value is null.");
}

TEST(ObjectParameterTest, AcceptsInstancesOfTheAcceptedTypes)
{
    // Accepting a base type accepts what derives from it, so the integer and compound data below
    // both pass as "Data".
    ObjectParameter anyData("data", "", NullObject::defaultNullObject(), DataTypeId);
    ObjectParameter twoTypes("two", "", new IntData(0),
                             ObjectParameter::TypeIdSet{IntDataTypeId, FloatDataTypeId});

    // The default need not be valid: operators start with a null object in their input.
    std::string reason;
    EXPECT_FALSE(anyData.valueValid(anyData.getValue(), &reason));
    EXPECT_EQ(reason, "Value is not an instance of \"Data\"");

    // The temporary smart pointer owns the new object until the statement ends, which is long
    // enough for the check.
    EXPECT_TRUE(anyData.valueValid(CompoundDataPtr(new CompoundData).get()));
    EXPECT_TRUE(anyData.valueValid(IntDataPtr(new IntData).get()));
    EXPECT_TRUE(twoTypes.valueValid(FloatDataPtr(new FloatData).get()));
    EXPECT_FALSE(twoTypes.valueValid(DoubleDataPtr(new DoubleData).get(), &reason));
    // The set was written with the integer type first, yet the message names "FloatData" first, so
    // the text does not follow the order of construction.
    EXPECT_EQ(reason, "Value is not an instance of any of \"FloatData\", \"IntData\"");
    EXPECT_FALSE(twoTypes.valueValid(nullptr, &reason));
    EXPECT_EQ(reason, "Value is null.");

    // A parameter with no accepted type could never hold a valid value, so it is refused at
    // construction.
    EXPECT_THROW(ObjectParameter("none", "", new IntData, ObjectParameter::TypeIdSet{}),
                 InvalidArgumentException);
    EXPECT_TRUE(anyData.isInstanceOf(ParameterTypeId));
    EXPECT_TRUE(anyData.isInstanceOf("ObjectParameter"));
}

TEST(TypedParameterTest, InstancesAreRegisteredUnderTheirOwnNames)
{
    struct Case
    {
        ParameterPtr parameter;
        TypeId id;
        const char* name;
    };
    const Case cases[] = {
        {new BoolParameter("b", "", true), BoolParameterTypeId, "BoolParameter"},
        {new StringParameter("s", "", "text"), StringParameterTypeId, "StringParameter"},
        {new V3iParameter("v", "", Imath::V3i(0, 1, 2)), V3iParameterTypeId, "V3iParameter"},
        {new Box3fParameter("box", "", Imath::Box3f()), Box3fParameterTypeId, "Box3fParameter"},
        {new M44fVectorParameter("m", "", {}), M44fVectorParameterTypeId, "M44fVectorParameter"},
        {new V3fVectorParameter("p", "", {}), V3fVectorParameterTypeId, "V3fVectorParameter"},
        {new IntParameter("i", ""), IntParameterTypeId, "IntParameter"},
        {new FloatParameter("f", ""), FloatParameterTypeId, "FloatParameter"},
        {new DoubleParameter("d", ""), DoubleParameterTypeId, "DoubleParameter"},
        {new FileNameParameter("fileName", ""), FileNameParameterTypeId, "FileNameParameter"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.parameter->typeId(), c.id);
        EXPECT_STREQ(c.parameter->typeName(), c.name);
        EXPECT_STREQ(RunTimeTyped::typeNameFromTypeId(c.id), c.name);
        // In this table the file name parameter is the one exception: it is registered beneath the
        // string parameter, and the others directly beneath the base parameter.
        EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(c.id),
                  c.id == FileNameParameterTypeId ? StringParameterTypeId : ParameterTypeId)
            << c.name;
        EXPECT_TRUE(c.parameter->isInstanceOf(ParameterTypeId));
        // Typed parameters are not a kind of object parameter, so code that tests for
        // ObjectParameterTypeId will not find them.
        EXPECT_FALSE(c.parameter->isInstanceOf(ObjectParameterTypeId));
    }
    EXPECT_TRUE(FileNameParameter("f", "").isInstanceOf("StringParameter"));
}

TEST(TypedParameterTest, AcceptsExactlyItsDataType)
{
    StringParameter text("text", "", "P");
    V3fParameter point("p", "", Imath::V3f(0));
    struct Case
    {
        const Parameter* parameter;
        ObjectPtr value;
        bool valid;
    };
    // Unlike the object parameter, a typed one wants its exact data type. Interned strings are
    // refused for a string, and double vectors and colours for a float vector, although they hold
    // similar content. The interpretation is not part of the type, so a V3fData marked as a point
    // passes.
    const Case cases[] = {
        {&text, new StringData("N"), true},
        {&text, new InternedStringData(InternedString("N")), false},
        {&text, new StringVectorData(), false},
        {&point, new V3fData(Imath::V3f(1), GeometricData::Point), true},
        {&point, new V3dData(Imath::V3d(1)), false},
        {&point, new Color3fData(Imath::Color3f(1)), false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.parameter->valueValid(c.value.get()), c.valid) << c.value->typeName();
    }
    std::string reason;
    // The verdict was already checked in the loop; this call is made for the reason alone.
    text.valueValid(cases[1].value.get(), &reason);
    EXPECT_EQ(reason, "Value is of type \"InternedStringData\", not \"StringData\".");
}

TEST(TypedParameterTest, TypedValueAccess)
{
    BoolVectorParameter locks("influenceLocks", "", {true, false});
    EXPECT_EQ(locks.getTypedValue(), (std::vector<bool>{true, false}));

    // Editing in place never writes through to data shared with someone else.
    ObjectPtr shared = locks.getValue();
    // A separate data object made before the edit. The assignment below replaces {true, false}
    // with three true values in the parameter, and this copy must still read {true, false}.
    ConstBoolVectorDataPtr sharedCopy = runTimeCast<BoolVectorData>(shared)->copy();
    // getTypedValue() returns a reference that can be written through, so this changes the
    // parameter's own value.
    locks.getTypedValue().assign(3, true);
    EXPECT_EQ(locks.getTypedValue(), (std::vector<bool>(3, true)));
    EXPECT_EQ(sharedCopy->readable(), (std::vector<bool>{true, false}));

    // The default is given as a data object and not as a bare vector, because the data carries the
    // Normal interpretation.
    V3fParameter normal("n", "", new V3fData(Imath::V3f(0, 0, 1), GeometricData::Normal));
    normal.setTypedValue(Imath::V3f(1, 0, 0));
    const V3fData* held = runTimeCast<V3fData>(normal.getValue());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->readable(), Imath::V3f(1, 0, 0));
    // Setting the typed value replaces the vector but keeps the interpretation that came with the
    // default.
    EXPECT_EQ(held->getInterpretation(), GeometricData::Normal);

    StringParameter text("pPrimVarName", "", "P");
    // setValue() accepts the wrong type without complaint; the mismatch surfaces when the typed
    // getter is called.
    text.setValue(new IntData(3));
    EXPECT_EQ(exceptionMessage([&] { text.getTypedValue(); }),
              "Parameter \"pPrimVarName\" : Value is of type \"IntData\", not \"StringData\".");
    text.setValue(nullptr);
    EXPECT_THROW(text.getTypedValue(), Exception);
}

TEST(TypedParameterTest, ValuePresetsRestrictWhenAsked)
{
    // Each preset is a label followed by a value. The restriction looks at the value, so "b"
    // passes as the value behind the label "B".
    StringParameter mode("mode", "", "a", {{"A", "a"}, {"B", "b"}}, true);
    ASSERT_EQ(mode.getPresets().size(), 2u);
    // Presets keep the order in which they were given.
    EXPECT_EQ(mode.getPresets()[1].first, "B");
    EXPECT_TRUE(mode.valueValid(StringDataPtr(new StringData("b")).get()));
    EXPECT_FALSE(mode.valueValid(StringDataPtr(new StringData("c")).get()));
}

TEST(NumericParameterTest, RangeTypeAndPresets)
{
    FloatParameter percentage("percentage", "", 100.0f, 0.0f, 100.0f);
    IntParameter interpolation("interpolation", "", 3, {{"Vertex", 3}, {"Uniform", 2}});
    // Both rules apply to this one: the range 0 to 2 and the three presets. The value 3 breaks
    // both.
    IntParameter realType("realType", "", 1, 0, 2, {{"native", 0}, {"float", 1}, {"double", 2}}, true);
    FloatParameter unbounded("tolerance", "", 0.5f);
    // A single bound after the default is the minimum; the maximum is left open.
    FloatParameter atLeastZero("maxDistance", "", 1.0f, 0.0f);
    DoubleParameter weight("weight", "", 0.0, {{"none", 0.0}});
    const float infinity = std::numeric_limits<float>::infinity();

    struct Case
    {
        const Parameter* parameter;
        ObjectPtr value;
        bool valid;
    };
    // Both bounds are inclusive, so 0 and 100 pass for the percentage while 100.5 and -0.1 do not.
    // NaN needs its own care: it compares false with everything, so a test for "below the minimum
    // or above the maximum" would let it through. A DoubleData or IntData of 50 lies within the
    // range but is refused for its type, since no conversion takes place.
    const Case cases[] = {
        {&percentage, new FloatData(0.0f), true},
        {&percentage, new FloatData(100.0f), true},
        {&percentage, new FloatData(100.5f), false},
        {&percentage, new FloatData(-0.1f), false},
        {&percentage, new FloatData(std::numeric_limits<float>::quiet_NaN()), false},
        {&percentage, new DoubleData(50.0), false},
        {&percentage, new IntData(50), false},
        // Presets without bounds name values but do not restrict to them.
        {&interpolation, new IntData(7), true},
        {&interpolation, new IntData(std::numeric_limits<int>::lowest()), true},
        {&realType, new IntData(2), true},
        {&realType, new IntData(3), false},
        // A side without a bound is open: infinities pass there, never NaN.
        {&unbounded, new FloatData(infinity), true},
        {&unbounded, new FloatData(-infinity), true},
        {&unbounded, new FloatData(std::numeric_limits<float>::quiet_NaN()), false},
        {&atLeastZero, new FloatData(infinity), true},
        {&atLeastZero, new FloatData(-infinity), false},
        {&percentage, new FloatData(infinity), false},
        {&weight, new DoubleData(-std::numeric_limits<double>::infinity()), true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.parameter->valueValid(c.value.get()), c.valid)
            << c.parameter->name() << " " << c.value->typeName();
    }

    std::string reason;
    EXPECT_FALSE(percentage.valueValid(FloatDataPtr(new FloatData(101)).get(), &reason));
    // The numbers appear without a decimal part: 101.0f is written as "101".
    EXPECT_EQ(reason, "Value 101 is not in the range [0, 100].");
    EXPECT_FALSE(interpolation.presetsOnly());
    // With no bounds given there is no minimum to report, and the lowest int was accepted above.
    EXPECT_FALSE(interpolation.hasMinValue());
    EXPECT_TRUE(percentage.hasMaxValue());
    EXPECT_EQ(percentage.minValue(), 0.0f);

    // A minimum of 5 above a maximum of 1 leaves no valid value, so construction fails.
    EXPECT_THROW(IntParameter("bad", "", 0, 5, 1), InvalidArgumentException);
}

TEST(NumericParameterTest, NumericValueAccess)
{
    IntParameter targetType("targetType", "", 0);
    // A type id is an ordinary number to this parameter: it goes in as an int and is held as
    // IntData.
    targetType.setNumericValue(DoubleVectorDataTypeId);
    EXPECT_EQ(targetType.getNumericValue(), DoubleVectorDataTypeId);
    const IntData* held = runTimeCast<IntData>(targetType.getValue());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->readable(), DoubleVectorDataTypeId);

    // Replaces the IntData with another numeric type; the getter must refuse it and not convert
    // 1.0 to 1.
    targetType.setValue(new FloatData(1));
    EXPECT_EQ(exceptionMessage([&] { targetType.getNumericValue(); }),
              "Parameter \"targetType\" : Value is of type \"FloatData\", not \"IntData\".");
}
