/*
 * Checks how a compound parameter keeps its children in order, finds them by name and type, and
 * moves whole values to and from them. GoogleTest builds a fresh fixture for each test, so changes
 * to a child stay inside one test. The fixture keeps its own pointers to the children, which lets
 * the tests compare identity and see the effect of calls made on the compound. Error texts are
 * compared in full, so rewording a message in the library breaks these tests.
 */
#include "Zedra/CompoundParameter.h"

#include "Zedra/Exception.h"
#include "Zedra/NumericParameter.h"
#include "Zedra/TypedParameter.h"

#include <gtest/gtest.h>

using namespace Zedra;

namespace
{

// A compound of a string, an int in [0, 10] and a bool, added in that order.
struct CompoundFixture : public ::testing::Test
{
    CompoundFixture() : compound(new CompoundParameter("settings", "The settings."))
    {
        name = new StringParameter("name", "", "P");
        count = new IntParameter("count", "", 1, 0, 10);
        enabled = new BoolParameter("enabled", "", true);
        compound->addParameters({name, count, enabled});
    }

    CompoundParameterPtr compound;
    StringParameterPtr name;
    IntParameterPtr count;
    BoolParameterPtr enabled;
};

} // namespace

TEST_F(CompoundFixture, KeepsOrderAndRefusesDuplicatesAndNull)
{
    // The size is asserted first because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(compound->orderedParameters().size(), 3u);
    EXPECT_EQ(compound->orderedParameters()[0], name);
    EXPECT_EQ(compound->orderedParameters()[2], enabled);
    EXPECT_EQ(compound->parameters(), (CompoundParameter::ParameterVector{name, count, enabled}));

    try
    {
        // The new child differs from the existing "count" in its limits and in being another
        // object, so the refusal goes by name alone.
        compound->addParameter(new IntParameter("count", ""));
        ADD_FAILURE() << "duplicate accepted";
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(),
                     "CompoundParameter::addParameter : Parameter \"count\" already exists in \"settings\".");
    }
    // A refused add leaves the list as it was, which the size check after it confirms for both the
    // duplicate and the null.
    EXPECT_THROW(compound->addParameter(nullptr), InvalidArgumentException);
    EXPECT_EQ(compound->orderedParameters().size(), 3u);
}

TEST_F(CompoundFixture, TypedLookUp)
{
    EXPECT_EQ(compound->parameter<IntParameter>("count"), count.get());
    EXPECT_EQ(compound->parameter("enabled"), enabled.get());
    // A child that exists under the name but has another type gives null, just as a missing name
    // does, so a caller can't tell the two apart.
    EXPECT_EQ(compound->parameter<StringParameter>("count"), nullptr);
    EXPECT_EQ(compound->parameter<IntParameter>("missing"), nullptr);
    const CompoundParameter& constCompound = *compound;
    EXPECT_EQ(constCompound.parameter<BoolParameter>("enabled"), enabled.get());
}

TEST_F(CompoundFixture, ValueSharesTheChildValues)
{
    const CompoundObject* value = runTimeCast<CompoundObject>(compound->getValue());
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(value->members().size(), 3u);
    // Pointers are compared, not numbers: the compound's value holds the child's own value object
    // rather than a copy of it.
    EXPECT_EQ(value->members().at(InternedString("count")).get(), count->getValue());

    // Setting a value sets the children it names and leaves the others alone.
    CompoundObjectPtr newValue = new CompoundObject;
    // A pointer to the new value is kept so that the child can be shown to hold this very object
    // afterwards.
    IntDataPtr five = new IntData(5);
    newValue->members()[InternedString("count")] = five;
    // A member that matches no child is passed over without an exception, unlike the unknown name
    // given to setParameterValue() below.
    newValue->members()[InternedString("unknown")] = new IntData(1);
    compound->setValue(newValue);
    EXPECT_EQ(count->getValue(), five.get());
    EXPECT_EQ(name->getTypedValue(), "P");
    EXPECT_THROW(compound->setValue(new IntData(1)), InvalidArgumentException);

    compound->setParameterValue("enabled", new BoolData(false));
    EXPECT_FALSE(enabled->getTypedValue());
    EXPECT_THROW(compound->setParameterValue("missing", new BoolData(false)), Exception);
    // 11 is above the maximum of 10, so the validated setter throws, and the child still holds the
    // 5 set through the compound.
    EXPECT_THROW(compound->setValidatedParameterValue("count", new IntData(11)), Exception);
    EXPECT_EQ(count->getNumericValue(), 5);

    const CompoundObject* defaults = runTimeCast<const CompoundObject>(compound->defaultValue());
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults->members().at(InternedString("count")).get(), count->defaultValue());
}

TEST_F(CompoundFixture, ValidationNamesTheFirstRefusingChild)
{
    std::string reason;
    EXPECT_TRUE(compound->valueValid(compound->getValue(), &reason));

    // Both plain setValue() calls accept values that validation refuses: 12 is above the maximum
    // and an IntData is no string. "name" was added before "count", so it is the one named in the
    // reason, although its bad value is set second.
    count->setValue(new IntData(12));
    name->setValue(new IntData(0));
    EXPECT_FALSE(compound->valueValid(compound->getValue(), &reason));
    EXPECT_EQ(reason, "Parameter \"name\" : Value is of type \"IntData\", not \"StringData\".");

    // A compound that lacks a member gives the child a null value.
    CompoundObjectPtr partial = new CompoundObject;
    partial->members()[InternedString("name")] = new StringData("x");
    // "name" now has a good value, so the check moves on to "count". The reason is replaced, not
    // appended to the text of the earlier failure.
    EXPECT_FALSE(compound->valueValid(partial.get(), &reason));
    EXPECT_EQ(reason, "Parameter \"count\" : Value is null.");
    EXPECT_FALSE(compound->valueValid(IntDataPtr(new IntData).get(), &reason));
    EXPECT_EQ(reason, "Value is of type \"IntData\", not \"CompoundObject\".");

    try
    {
        // With no argument the current value is checked, in which "name" still holds an IntData.
        // The message puts the compound's own name before the child's reason.
        compound->validate();
        ADD_FAILURE() << "invalid compound accepted";
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(),
                     "Parameter \"settings\" : Parameter \"name\" : Value is of type \"IntData\", not "
                     "\"StringData\".");
    }
}
