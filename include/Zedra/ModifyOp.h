#pragma once

#include "Zedra/Export.h"

#include "Zedra/Op.h"
#include "Zedra/TypedParameter.h"

#include <string>

namespace Zedra
{

/// An operation that changes an object rather than building a new one. Its parameters begin with
/// the input parameter and the copy switch "copyInput" (a `BoolParameter`, on by default). While the
/// switch is on, a copy of the input is modified and the caller's object stays as it was; while it
/// is off, the input object itself is changed. Either way the modified object is the result.
class ZEDRA_API ModifyOp : public Op
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(ModifyOp, Op)

    /// Null parameters throw `InvalidArgumentException`.
    ModifyOp(const std::string& description, ParameterPtr resultParameter, ParameterPtr inputParameter);
    ~ModifyOp() override;

    Parameter* inputParameter() { return m_inputParameter.get(); }
    const Parameter* inputParameter() const { return m_inputParameter.get(); }
    BoolParameter* copyParameter() { return m_copyParameter.get(); }
    const BoolParameter* copyParameter() const { return m_copyParameter.get(); }

    /// Takes the input operand, copies it while the switch is on, hands it to `modify` and
    /// returns it.
    ObjectPtr doOperation(const CompoundObject* operands) override;

    /// Changes `object` in place; `operands` are those of `doOperation`.
    virtual void modify(Object* object, const CompoundObject* operands) = 0;

private:
    ParameterPtr m_inputParameter;
    BoolParameterPtr m_copyParameter;
};

ZEDRA_DECLARE_PTR(ModifyOp)

} // namespace Zedra
