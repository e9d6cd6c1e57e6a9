/*
 * Holds a named value together with its default, its presets and the rule for what counts as
 * valid. The plain setter stores without checking, while the validated accessors run valueValid
 * and turn a refusal into an exception that names the parameter. ObjectParameter builds on that
 * check with a type test, and Op reads its operands and stores its result through the validated
 * accessors.
 */
#include "Zedra/Parameter.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

namespace Zedra
{

namespace
{
const RunTimeTyped::TypeDescription<Parameter> g_typeDescription;
} // namespace

Parameter::Parameter(const std::string& name, const std::string& description, ConstObjectPtr defaultValue,
                     const PresetsContainer& presets, bool presetsOnly, ConstCompoundObjectPtr userData)
    : m_name(name), m_description(description), m_defaultValue(std::move(defaultValue)), m_presets(presets),
      m_presetsOnly(presetsOnly), m_userData(userData ? std::move(userData) : new CompoundObject)
{
    if (!m_defaultValue)
    {
        throw InvalidArgumentException(boost::str(
            boost::format("Parameter::Parameter : Parameter \"%s\" has no default value.") % name));
    }
    // The value is a copy, so changing it through the mutable getValue leaves the default as it
    // was.
    m_value = m_defaultValue->copy();
}

Parameter::~Parameter() = default;

const Object* Parameter::defaultValue() const
{
    return m_defaultValue.get();
}

const Parameter::PresetsContainer& Parameter::getPresets() const
{
    return m_presets;
}

void Parameter::setPresets(const PresetsContainer& presets)
{
    m_presets = presets;
}

bool Parameter::presetsOnly() const
{
    return m_presetsOnly;
}

// Presets are compared by content, so an equal object passes without being the same instance. Null
// presets are skipped, and with presetsOnly set and no presets every value is refused. The reason
// may be null and is written only on refusal.
bool Parameter::valueValid(const Object* value, std::string* reason) const
{
    if (!value)
    {
        if (reason)
        {
            *reason = "Value is null.";
        }
        return false;
    }
    if (!presetsOnly())
    {
        return true;
    }
    for (const Preset& preset : getPresets())
    {
        if (preset.second && preset.second->isEqualTo(value))
        {
            return true;
        }
    }
    if (reason)
    {
        *reason = "Value not present in presets.";
    }
    return false;
}

// Accepts anything, null included; a bad value shows up only at the next validation.
void Parameter::setValue(ObjectPtr value)
{
    m_value = std::move(value);
}

Object* Parameter::getValue()
{
    return m_value.get();
}

const Object* Parameter::getValue() const
{
    return m_value.get();
}

std::string Parameter::invalidValueMessage(const std::string& reason) const
{
    return boost::str(boost::format("Parameter \"%s\" : %s") % name() % reason);
}

void Parameter::validate() const
{
    std::string reason;
    if (!valueValid(getValue(), &reason))
    {
        throw Exception(invalidValueMessage(reason));
    }
}

void Parameter::setValidatedValue(ObjectPtr value)
{
    std::string reason;
    if (!valueValid(value.get(), &reason))
    {
        throw Exception(invalidValueMessage(reason));
    }
    // Stored only after the test, so a refused value leaves the current one in place.
    setValue(std::move(value));
}

Object* Parameter::getValidatedValue()
{
    validate();
    return getValue();
}

const Object* Parameter::getValidatedValue() const
{
    validate();
    return getValue();
}

} // namespace Zedra
