/*
 * Gives an object a description and its own set of parameters, created with it and reached through
 * pointers that the object keeps alive.
 */
#include "Zedra/Parameterised.h"

namespace Zedra
{

namespace
{
const RunTimeTyped::TypeDescription<Parameterised> g_typeDescription;
} // namespace

Parameterised::Parameterised(const std::string& description)
    : m_description(description), m_parameters(new CompoundParameter)
{
}

Parameterised::~Parameterised() = default;

CompoundParameter* Parameterised::parameters()
{
    return m_parameters.get();
}

const CompoundParameter* Parameterised::parameters() const
{
    return m_parameters.get();
}

} // namespace Zedra
