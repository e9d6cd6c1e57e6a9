/*
 * Checks how an operation validates its parameters, runs, and validates what it returns. Two small
 * operators stand in for real ones: one modifies an integer vector and records what it was called
 * with, the other returns whatever object a test gave it. Control goes from operate() through the
 * parameter checks to the operator's own method, and then through the result check. The recorded
 * call count and pointers let the tests tell a refusal before the run from one after it.
 */
#include "Zedra/ModifyOp.h"

#include "Zedra/Exception.h"
#include "Zedra/NullObject.h"
#include "Zedra/NumericParameter.h"
#include "Zedra/ObjectParameter.h"
#include "Zedra/Op.h"

#include <gtest/gtest.h>

using namespace Zedra;

namespace
{

// Appends "amount" to the input's integers, reading the amount from the operands.
class AppendOp : public ModifyOp
{
public:
    // Result and input both accept IntVectorData, and both default to the null object. That
    // default is not an accepted type, so an operator whose input was never set refuses to run.
    AppendOp()
        : ModifyOp("Appends a number.",
                   new ObjectParameter("result", "The result", NullObject::defaultNullObject(),
                                       IntVectorDataTypeId),
                   new ObjectParameter("input", "The numbers to modify", NullObject::defaultNullObject(),
                                       IntVectorDataTypeId))
    {
        // Default 1, allowed range 0 to 100; the tests use 9 as a good value and 101 as one just
        // too large.
        parameters()->addParameter(new IntParameter("amount", "What to append", 1, 0, 100));
    }

    void modify(Object* object, const CompoundObject* operands) override
    {
        ++calls;
        // A bare pointer, kept for identity checks and never dereferenced; it does not keep the
        // object alive.
        lastObject = object;
        // The operands live only while the operation runs; keep what the tests look at.
        operandCount = operands->members().size();
        operandInput = operands->members().at(InternedString("input")).get();
        // The unchecked cast relies on the input having been validated as IntVectorData before
        // this method is reached.
        static_cast<IntVectorData*>(object)->writable().push_back(
            operands->member<IntData>(InternedString("amount"), true)->readable());
    }

    int calls = 0;
    const Object* lastObject = nullptr;
    size_t operandCount = 0;
    const Object* operandInput = nullptr;
};

// An operation whose result is whatever it was told to return.
class ReturnOp : public Op
{
public:
    ReturnOp()
        : Op("Returns its object.",
             new ObjectParameter("result", "The result", NullObject::defaultNullObject(), FloatDataTypeId))
    {
    }
    ObjectPtr doOperation(const CompoundObject*) override { return toReturn; }
    ObjectPtr toReturn;
};

// Runs the operator, expecting a failure, and returns the message. Without a throw it records a
// test failure and returns an empty string, so the caller's comparison fails as well.
std::string operateMessage(Op& op)
{
    try
    {
        op.operate();
    }
    catch (const Exception& e)
    {
        // The handler also catches derived exceptions, so the type name is compared to insist on
        // the base class itself.
        EXPECT_STREQ(e.type(), "Exception");
        return e.what();
    }
    ADD_FAILURE() << "operate did not throw";
    return "";
}

} // namespace

TEST(OpTest, TypesAndParameters)
{
    AppendOp op;
    EXPECT_TRUE(op.isInstanceOf(ModifyOpTypeId));
    EXPECT_TRUE(op.isInstanceOf(OpTypeId));
    EXPECT_TRUE(op.isInstanceOf("Parameterised"));
    EXPECT_STREQ(RunTimeTyped::typeNameFromTypeId(ModifyOpTypeId), "ModifyOp");
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(ModifyOpTypeId), OpTypeId);
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(OpTypeId), ParameterisedTypeId);
    EXPECT_EQ(op.description(), "Appends a number.");

    // The input first, then the copy switch, then the operator's own; the result is not listed.
    const CompoundParameter::ParameterVector& parameters = op.parameters()->orderedParameters();
    ASSERT_EQ(parameters.size(), 3u);
    EXPECT_EQ(parameters[0], op.inputParameter());
    EXPECT_EQ(parameters[1], op.copyParameter());
    EXPECT_EQ(parameters[1]->name(), "copyInput");
    EXPECT_EQ(parameters[2]->name(), "amount");
    EXPECT_TRUE(op.copyParameter()->getTypedValue());
    // The result parameter can be reached through resultParameter() but not by a lookup among the
    // inputs.
    EXPECT_EQ(op.parameters()->parameter("result"), nullptr);
    EXPECT_EQ(op.resultParameter()->name(), "result");
}

TEST(OpTest, CopySwitchDecidesWhetherTheInputChanges)
{
    // A fresh operator and input for each setting keep the call count at 1 and the input at {1, 2}
    // before each run.
    for (const bool copyInput : {true, false})
    {
        AppendOp op;
        IntVectorDataPtr input = new IntVectorData({1, 2});
        op.inputParameter()->setValue(input);
        op.copyParameter()->setTypedValue(copyInput);
        op.parameters()->setParameterValue("amount", new IntData(9));

        const ObjectPtr result = op.operate();
        ASSERT_EQ(op.calls, 1);
        // The object handed to modify() is the very one that is returned and stored in the result
        // parameter; no further copy is made afterwards.
        EXPECT_EQ(op.lastObject, result.get());
        EXPECT_EQ(op.resultParameter()->getValue(), result.get());
        EXPECT_EQ(runTimeCast<IntVectorData>(result)->readable(), (std::vector<int>{1, 2, 9}));

        // The operands hold every parameter's value, shared, under its name.
        EXPECT_EQ(op.operandCount, 3u);
        // Holds for both settings: even when a copy is modified, the operands still refer to the
        // caller's original.
        EXPECT_EQ(op.operandInput, input.get());

        if (copyInput)
        {
            EXPECT_NE(result.get(), input.get());
            EXPECT_EQ(input->readable(), (std::vector<int>{1, 2}));
        }
        else
        {
            EXPECT_EQ(result.get(), input.get());
            EXPECT_EQ(input->readable(), (std::vector<int>{1, 2, 9}));
        }
    }
}

TEST(OpTest, RefusedParametersStopBeforeTheOperation)
{
    struct Case
    {
        const char* name;
        ObjectPtr value;
        const char* message;
    };
    const Case cases[] = {
        {"input", nullptr, "Parameter \"input\" : Value is null."},
        {"input", new FloatVectorData(),
         "Parameter \"input\" : Value is not an instance of \"IntVectorData\""},
        {"amount", new IntData(101), "Parameter \"amount\" : Value 101 is not in the range [0, 100]."},
        {"copyInput", new IntData(0),
         "Parameter \"copyInput\" : Value is of type \"IntData\", not \"BoolData\"."},
    };
    // The operator starts with an acceptable input, and then one parameter is spoiled. Setting it
    // does not throw; the refusal comes from operate(). For the "input" cases the bad value
    // replaces the good one set just before.
    for (const Case& c : cases)
    {
        AppendOp op;
        IntVectorDataPtr input = new IntVectorData({1});
        op.inputParameter()->setValue(input);
        op.parameters()->setParameterValue(c.name, c.value);
        EXPECT_EQ(operateMessage(op), c.message);
        EXPECT_EQ(op.calls, 0) << c.name;
        // An unchanged {1} shows that nothing was appended before the refusal.
        EXPECT_EQ(input->readable(), std::vector<int>{1});
    }

    // A new operator's input is its default, which the input parameter does not accept.
    AppendOp fresh;
    // The default is a null object, not a null pointer, hence the complaint about its type and not
    // "Value is null."
    EXPECT_EQ(operateMessage(fresh), "Parameter \"input\" : Value is not an instance of \"IntVectorData\"");
}

TEST(OpTest, ResultIsValidated)
{
    ReturnOp op;
    op.toReturn = new FloatData(2);
    EXPECT_EQ(op.operate(), op.toReturn);
    EXPECT_EQ(op.resultParameter()->getValue(), op.toReturn.get());

    // Holds on to the accepted result, since toReturn is overwritten below and the final
    // comparison needs the object alive.
    const ObjectPtr previous = op.toReturn;
    op.toReturn = new IntData(1);
    EXPECT_EQ(operateMessage(op), "Parameter \"result\" : Value is not an instance of \"FloatData\"");
    op.toReturn = nullptr;
    EXPECT_EQ(operateMessage(op), "Parameter \"result\" : Value is null.");
    // Neither refused result was stored, so the parameter still holds the last accepted one.
    EXPECT_EQ(op.resultParameter()->getValue(), previous.get());
}

TEST(OpTest, ConstructionRefusesNullParameters)
{
    struct NullResultOp : public Op
    {
        NullResultOp() : Op("", nullptr) {}
        ObjectPtr doOperation(const CompoundObject*) override { return nullptr; }
    };
    // The exception comes from the base constructor, so doOperation() is never reached.
    EXPECT_THROW(NullResultOp(), InvalidArgumentException);
}
