/*
 * Implements parameters whose value has one fixed data type, on top of a base that stores plain
 * objects. Values of T are wrapped in ObjectType on the way in, by the first constructor and
 * setTypedValue, and unwrapped on the way out through typedValue, which checks the type id before
 * it casts. The template bodies live in this source file, so the macro at the end has to
 * instantiate the class for each type in the list.
 */
#include "Zedra/TypedParameter.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

namespace Zedra
{

template <typename T>
TypedParameter<T>::TypedParameter(const std::string& name, const std::string& description,
                                  const T& defaultValue, const ValuePresets& presets, bool presetsOnly,
                                  ConstCompoundObjectPtr userData)
    : Parameter(name, description, new ObjectType(defaultValue), dataPresets(presets), presetsOnly,
                std::move(userData))
{
}

// The tag selects this overload, which passes ready-made data objects on without wrapping them. A
// default can thus carry more than its bare T, such as the interpretation of a geometric type.
template <typename T>
TypedParameter<T>::TypedParameter(DataDefault, const std::string& name, const std::string& description,
                                  ConstObjectTypePtr defaultValue, const PresetsContainer& presets,
                                  bool presetsOnly, ConstCompoundObjectPtr userData)
    : Parameter(name, description, std::move(defaultValue), presets, presetsOnly, std::move(userData))
{
}

template <typename T> TypedParameter<T>::~TypedParameter() = default;

// Runs in a constructor's initialiser list, before the base exists, so it must read no member
// state. Names and order of the presets are kept.
template <typename T>
typename TypedParameter<T>::PresetsContainer TypedParameter<T>::dataPresets(const ValuePresets& presets)
{
    PresetsContainer result;
    result.reserve(presets.size());
    for (const auto& preset : presets)
    {
        result.emplace_back(preset.first, new ObjectType(preset.second));
    }
    return result;
}

template <typename T> bool TypedParameter<T>::valueValid(const Object* value, std::string* reason) const
{
    if (!Parameter::valueValid(value, reason))
    {
        return false;
    }
    // The ids must be equal: nothing is converted, so float data is refused by an int parameter.
    if (value->typeId() != ObjectType::staticTypeId())
    {
        if (reason)
        {
            *reason = boost::str(boost::format("Value is of type \"%s\", not \"%s\".") % value->typeName() %
                                 ObjectType::staticTypeName());
        }
        return false;
    }
    return true;
}

template <typename T> const typename TypedParameter<T>::ObjectType* TypedParameter<T>::typedValue() const
{
    const Object* value = getValue();
    // The static_cast below checks nothing itself, so null and foreign types have to be stopped
    // here.
    if (!value || value->typeId() != ObjectType::staticTypeId())
    {
        throw Exception(invalidValueMessage(boost::str(boost::format("Value is of type \"%s\", not \"%s\".") %
                                                       (value ? value->typeName() : "null") %
                                                       ObjectType::staticTypeName())));
    }
    return static_cast<const ObjectType*>(value);
}

template <typename T> const T& TypedParameter<T>::getTypedValue() const
{
    return typedValue()->readable();
}

// Overload resolution picks this version on a non-const parameter even for a plain read. Writes
// through the reference do not pass through setValue.
template <typename T> T& TypedParameter<T>::getTypedValue()
{
    return const_cast<ObjectType*>(typedValue())->writable();
}

template <typename T> void TypedParameter<T>::setTypedValue(const T& value)
{
    boost::intrusive_ptr<ObjectType> data = new ObjectType(value);
    if constexpr (Detail::TypedDataTraits<T>::isGeometric)
    {
        // Only the value is replaced: what the vectors stand for stays.
        const Object* held = getValue();
        // With no held value, or one of another type, the new data keeps the interpretation it was
        // built with.
        if (held && held->typeId() == ObjectType::staticTypeId())
        {
            data->setInterpretation(static_cast<const ObjectType*>(held)->getInterpretation());
        }
    }
    setValue(data);
}

#define ZEDRA_DEFINE_TYPED_PARAMETER(NAME, VALUE)                                                            \
    template class TypedParameter<VALUE>;                                                                    \
    namespace                                                                                                \
    {                                                                                                        \
    const RunTimeTyped::TypeDescription<NAME> g_##NAME##Description;                                         \
    }
ZEDRA_TYPED_PARAMETER_TYPES(ZEDRA_DEFINE_TYPED_PARAMETER)
#undef ZEDRA_DEFINE_TYPED_PARAMETER

} // namespace Zedra
