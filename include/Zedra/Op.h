#pragma once

#include "Zedra/Export.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/Parameterised.h"

#include <string>

namespace Zedra
{

/// An operation that computes a result object from its parameters.
///
/// `operate` validates every parameter (a refused value throws `Exception`
/// "Parameter "<name>" : <reason>"), collects the operands (a `CompoundObject` with one member per
/// parameter, keyed by its name, holding the parameter's value shared), calls `doOperation`, stores
/// the result in the result parameter, validated, and returns it. The result parameter is not among
/// `parameters()`.
class ZEDRA_API Op : public Parameterised
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(Op, Parameterised)

    /// A null result parameter throws `InvalidArgumentException`.
    Op(const std::string& description, ParameterPtr resultParameter);
    ~Op() override;

    ObjectPtr operate();

    Parameter* resultParameter() { return m_resultParameter.get(); }
    const Parameter* resultParameter() const { return m_resultParameter.get(); }

    /// The operation itself, called by `operate` with operands that every parameter accepted.
    virtual ObjectPtr doOperation(const CompoundObject* operands) = 0;

private:
    ParameterPtr m_resultParameter;
};

ZEDRA_DECLARE_PTR(Op)

} // namespace Zedra
