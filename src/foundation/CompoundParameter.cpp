/*
 * Groups child parameters and presents them as one parameter whose value is a CompoundObject keyed
 * by child name. The children hold the real values: setValue hands each member to the child of
 * that name, while getValue and defaultValue gather from the children into two compounds kept for
 * reuse. m_ordered fixes the order of the children and holds the references to them; m_byName
 * holds raw pointers to the same children for lookup, so both must change together.
 */
#include "Zedra/CompoundParameter.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

namespace Zedra
{

namespace
{
const RunTimeTyped::TypeDescription<CompoundParameter> g_typeDescription;
} // namespace

CompoundParameter::CompoundParameter(const std::string& name, const std::string& description,
                                     ConstCompoundObjectPtr userData)
    : Parameter(name, description, new CompoundObject, PresetsContainer(), false, std::move(userData)),
      m_compoundValue(new CompoundObject), m_compoundDefault(new CompoundObject)
{
}

CompoundParameter::~CompoundParameter() = default;

void CompoundParameter::addParameter(ParameterPtr parameter)
{
    if (!parameter)
    {
        throw InvalidArgumentException("CompoundParameter::addParameter : Parameter is null.");
    }
    const InternedString& childName = parameter->internedName();
    // Checked before either container changes, so a refused duplicate leaves the existing children
    // as they were.
    if (m_byName.count(childName))
    {
        throw Exception(boost::str(
            boost::format("CompoundParameter::addParameter : Parameter \"%s\" already exists in \"%s\".") %
            childName.string() % name()));
    }
    // The raw pointer has to be taken before the push_back below, which moves from parameter.
    m_byName[childName] = parameter.get();
    m_ordered.push_back(std::move(parameter));
}

// Stops at the first refused parameter; those added before it stay.
void CompoundParameter::addParameters(const ParameterVector& parameters)
{
    for (const ParameterPtr& parameter : parameters)
    {
        addParameter(parameter);
    }
}

Parameter* CompoundParameter::child(const std::string& childName) const
{
    const auto it = m_byName.find(InternedString(childName));
    return it == m_byName.end() ? nullptr : it->second;
}

void CompoundParameter::setParameterValue(const std::string& childName, ObjectPtr value)
{
    Parameter* parameter = child(childName);
    if (!parameter)
    {
        throw Exception(boost::str(
            boost::format("CompoundParameter::setParameterValue : No parameter \"%s\".") % childName));
    }
    parameter->setValue(std::move(value));
}

void CompoundParameter::setValidatedParameterValue(const std::string& childName, ObjectPtr value)
{
    Parameter* parameter = child(childName);
    if (!parameter)
    {
        throw Exception(
            boost::str(boost::format("CompoundParameter::setValidatedParameterValue : No parameter \"%s\".") %
                       childName));
    }
    parameter->setValidatedValue(std::move(value));
}

// Refills the same compound on every call, so a pointer from an earlier call shows the new
// contents as well.
const Object* CompoundParameter::defaultValue() const
{
    CompoundObject::ObjectMap& members = m_compoundDefault->members();
    members.clear();
    for (const ParameterPtr& parameter : m_ordered)
    {
        // The defaults are never written through this compound; it only gathers them.
        members[parameter->internedName()] = const_cast<Object*>(parameter->defaultValue());
    }
    return m_compoundDefault.get();
}

bool CompoundParameter::valueValid(const Object* value, std::string* reason) const
{
    if (!Parameter::valueValid(value, reason))
    {
        return false;
    }
    const CompoundObject* compound = runTimeCast<const CompoundObject>(value);
    if (!compound)
    {
        if (reason)
        {
            *reason = boost::str(boost::format("Value is of type \"%s\", not \"CompoundObject\".") %
                                 value->typeName());
        }
        return false;
    }
    std::string childReason;
    // A child absent from the value is checked as null, so that child's own rule decides whether
    // it may be missing. Members with no matching child are not looked at.
    for (const ParameterPtr& parameter : m_ordered)
    {
        const auto it = compound->members().find(parameter->internedName());
        const Object* member = it == compound->members().end() ? nullptr : it->second.get();
        if (!parameter->valueValid(member, reason ? &childReason : nullptr))
        {
            if (reason)
            {
                *reason =
                    boost::str(boost::format("Parameter \"%s\" : %s") % parameter->name() % childReason);
            }
            return false;
        }
    }
    return true;
}

// Applies only members that match a child: with children a and b, a value holding a and c sets a,
// leaves b as it is and ignores c. The type check precedes the first assignment, so a value that
// is not a CompoundObject changes nothing.
void CompoundParameter::setValue(ObjectPtr value)
{
    CompoundObjectPtr compound = runTimeCast<CompoundObject>(value);
    if (!compound)
    {
        throw InvalidArgumentException(boost::str(
            boost::format(
                "CompoundParameter::setValue : Value of \"%s\" is of type \"%s\", not \"CompoundObject\".") %
            name() % (value ? value->typeName() : "null")));
    }
    for (const auto& member : compound->members())
    {
        const auto it = m_byName.find(member.first);
        if (it != m_byName.end())
        {
            it->second->setValue(member.second);
        }
    }
}

// Can be const because only the contents of the compound change, not the pointer to it. Clearing
// first drops members a caller may have added to the compound returned earlier.
void CompoundParameter::updateValue() const
{
    CompoundObject::ObjectMap& members = m_compoundValue->members();
    members.clear();
    for (const ParameterPtr& parameter : m_ordered)
    {
        members[parameter->internedName()] = parameter->getValue();
    }
}

Object* CompoundParameter::getValue()
{
    updateValue();
    return m_compoundValue.get();
}

const Object* CompoundParameter::getValue() const
{
    updateValue();
    return m_compoundValue.get();
}

} // namespace Zedra
