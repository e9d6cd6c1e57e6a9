/*
 * Limits a parameter to instances of a non-empty set of types. The single-type constructor wraps
 * its type in a set and delegates, so the emptiness test in the other constructor serves both. A
 * value goes through the base checks first and the type test second, and whichever refuses it
 * supplies the reason.
 */
#include "Zedra/ObjectParameter.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

namespace Zedra
{

namespace
{

const RunTimeTyped::TypeDescription<ObjectParameter> g_typeDescription;

// Falls back to the bare number when the type has no name, so a nameless id of 42 reads as 42
// without quotes.
std::string quotedTypeName(TypeId id)
{
    const char* name = RunTimeTyped::typeNameFromTypeId(id);
    if (name && *name)
    {
        return std::string("\"") + name + "\"";
    }
    return std::to_string(static_cast<int>(id));
}

} // namespace

ObjectParameter::ObjectParameter(const std::string& name, const std::string& description,
                                 ConstObjectPtr defaultValue, TypeId type, const PresetsContainer& presets,
                                 bool presetsOnly, ConstCompoundObjectPtr userData)
    : ObjectParameter(name, description, std::move(defaultValue), TypeIdSet{type}, presets, presetsOnly,
                      std::move(userData))
{
}

ObjectParameter::ObjectParameter(const std::string& name, const std::string& description,
                                 ConstObjectPtr defaultValue, const TypeIdSet& types,
                                 const PresetsContainer& presets, bool presetsOnly,
                                 ConstCompoundObjectPtr userData)
    : Parameter(name, description, std::move(defaultValue), presets, presetsOnly, std::move(userData)),
      m_validTypes(types)
{
    if (m_validTypes.empty())
    {
        throw InvalidArgumentException(boost::str(
            boost::format("ObjectParameter::ObjectParameter : Parameter \"%s\" accepts no type.") % name));
    }
}

ObjectParameter::~ObjectParameter() = default;

bool ObjectParameter::valueValid(const Object* value, std::string* reason) const
{
    // Has to come first: the base refuses null, and the loop below dereferences the value.
    if (!Parameter::valueValid(value, reason))
    {
        return false;
    }
    // One matching type is enough.
    for (TypeId id : m_validTypes)
    {
        if (value->isInstanceOf(id))
        {
            return true;
        }
    }
    if (reason)
    {
        std::string accepted;
        for (TypeId id : m_validTypes)
        {
            // The separator is left out only while the list is still empty, so two types read as
            // "A", "B".
            accepted += (accepted.empty() ? "" : ", ") + quotedTypeName(id);
        }
        // The same words as the typed object parameters use, so a refusal reads alike from either.
        *reason = boost::str(boost::format("Value is not an instance of %s%s") %
                             (m_validTypes.size() > 1 ? "any of " : "") % accepted);
    }
    return false;
}

} // namespace Zedra
