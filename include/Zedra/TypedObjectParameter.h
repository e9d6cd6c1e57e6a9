#pragma once

#include "Zedra/Export.h"

#include "Zedra/ObjectParameter.h"

#include <string>
#include <utility>
#include <vector>

namespace Zedra
{

/// The run-time type of each instance of `TypedObjectParameter`: a library that instantiates the
/// template for one of its classes specialises this with a static constexpr `typeId` and a static
/// `typeName()`.
template <typename T> struct TypedObjectParameterTraits;

/// An object parameter whose value must be a `T` or of a class derived from it. It adds no data:
/// everything is held by `ObjectParameter`. Each instance is its own run-time type, a sibling of
/// the others under `ObjectParameter`; the library instantiating it registers the instance once,
/// at load, with `RunTimeTyped::TypeDescription`.
template <typename T> class ZEDRA_API TypedObjectParameter : public ObjectParameter
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED_DESCRIPTION(TypedObjectParameter, TypedObjectParameterTraits<T>::typeId,
                                           TypedObjectParameterTraits<T>::typeName(), ObjectParameter)

    using ObjectType = T;
    using ObjectTypePtr = boost::intrusive_ptr<T>;
    using ObjectPresetsContainer = std::vector<std::pair<std::string, ObjectTypePtr>>;

    TypedObjectParameter(const std::string& name, const std::string& description, ObjectTypePtr defaultValue,
                         const ObjectPresetsContainer& presets = ObjectPresetsContainer(),
                         bool presetsOnly = false, ConstCompoundObjectPtr userData = nullptr)
        : ObjectParameter(name, description, std::move(defaultValue), T::staticTypeId(), makePresets(presets),
                          presetsOnly, std::move(userData))
    {
    }

    ~TypedObjectParameter() override = default;

    /// The presets in their order, sharing their objects.
    static PresetsContainer makePresets(const ObjectPresetsContainer& presets)
    {
        PresetsContainer result;
        result.reserve(presets.size());
        for (const auto& [presetName, value] : presets)
        {
            result.emplace_back(presetName, value);
        }
        return result;
    }

    /// The base's tests, then: the value is a `T`. Never throws.
    bool valueValid(const Object* value, std::string* reason = nullptr) const override
    {
        if (!ObjectParameter::valueValid(value, reason))
        {
            return false;
        }
        if (value && value->isInstanceOf(T::staticTypeId()))
        {
            return true;
        }
        if (reason)
        {
            *reason = std::string("Value is not an instance of \"") + T::staticTypeName() + "\"";
        }
        return false;
    }
};

} // namespace Zedra
