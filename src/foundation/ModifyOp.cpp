/*
 * Produces a result by changing an input object, or a copy of it, through `modify`. The
 * constructor adds the input and the copy switch to the parameters, and `doOperation` settles both
 * values before it copies and modifies. With the switch off, the object returned is the input
 * itself, so everyone holding it sees the change.
 */
#include "Zedra/ModifyOp.h"

#include "Zedra/Exception.h"

namespace Zedra
{

namespace
{
const RunTimeTyped::TypeDescription<ModifyOp> g_typeDescription;
} // namespace

ModifyOp::ModifyOp(const std::string& description, ParameterPtr resultParameter, ParameterPtr inputParameter)
    : Op(description, std::move(resultParameter)), m_inputParameter(std::move(inputParameter)),
      m_copyParameter(new BoolParameter("copyInput",
                                        "When this is on, a copy of the input is modified and the input "
                                        "itself is left untouched; when it is off, the input is modified "
                                        "in place.",
                                        true))
{
    // Tests the member because the argument has already been moved from and would be null here.
    if (!m_inputParameter)
    {
        throw InvalidArgumentException("ModifyOp::ModifyOp : Input parameter is null.");
    }
    parameters()->addParameter(m_inputParameter);
    parameters()->addParameter(m_copyParameter);
}

ModifyOp::~ModifyOp() = default;

ObjectPtr ModifyOp::doOperation(const CompoundObject* operands)
{
    // Read from the operands when they carry the values, so that a caller-built operand set is
    // honoured; fall back to the parameters themselves otherwise.
    ObjectPtr object;
    // This value stands when the operands hold no BoolData under the switch's name.
    bool copyInput = m_copyParameter->getTypedValue();
    if (operands)
    {
        const auto input = operands->members().find(m_inputParameter->internedName());
        if (input != operands->members().end())
        {
            object = input->second;
        }
        if (const BoolData* copy = operands->member<BoolData>(m_copyParameter->internedName()))
        {
            copyInput = copy->readable();
        }
    }
    else
    {
        object = m_inputParameter->getValue();
    }
    // Operands without an entry for the input also end here: once operands are given, the input
    // parameter's own value is not consulted.
    if (!object)
    {
        throw Exception("ModifyOp::doOperation : The input is null.");
    }
    if (copyInput)
    {
        object = object->copy();
    }
    modify(object.get(), operands);
    return object;
}

} // namespace Zedra
