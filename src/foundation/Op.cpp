#include "Zedra/Op.h"

#include "Zedra/Exception.h"

namespace Zedra
{

namespace
{
const RunTimeTyped::TypeDescription<Op> g_typeDescription;
} // namespace

Op::Op(const std::string& description, ParameterPtr resultParameter)
    : Parameterised(description), m_resultParameter(std::move(resultParameter))
{
    if (!m_resultParameter)
    {
        throw InvalidArgumentException("Op::Op : Result parameter is null.");
    }
}

Op::~Op() = default;

ObjectPtr Op::operate()
{
    // Every parameter is tested before any operand is handed over, so that a refused value never
    // reaches `doOperation`; each message names the parameter itself.
    CompoundObjectPtr operands = new CompoundObject;
    for (const ParameterPtr& parameter : parameters()->orderedParameters())
    {
        operands->members()[parameter->internedName()] = parameter->getValidatedValue();
    }
    ObjectPtr result = doOperation(operands.get());
    m_resultParameter->setValidatedValue(result);
    return result;
}

} // namespace Zedra
