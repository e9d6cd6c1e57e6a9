#pragma once

#include "Zedra/Export.h"

#include "Zedra/CompoundParameter.h"
#include "Zedra/RunTimeTyped.h"

#include <string>

namespace Zedra
{

/// A class driven by a set of parameters: operators, readers and writers.
class ZEDRA_API Parameterised : public RunTimeTyped
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(Parameterised, RunTimeTyped)

    explicit Parameterised(const std::string& description);
    ~Parameterised() override;

    /// The parameters, in the order they were added. Never null.
    virtual CompoundParameter* parameters();
    virtual const CompoundParameter* parameters() const;

    const std::string& description() const { return m_description; }

private:
    std::string m_description;
    CompoundParameterPtr m_parameters;
};

ZEDRA_DECLARE_PTR(Parameterised)

} // namespace Zedra
