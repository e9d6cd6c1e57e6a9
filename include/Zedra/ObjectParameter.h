#pragma once

#include "Zedra/Export.h"

#include "Zedra/Parameter.h"

#include <set>

namespace Zedra
{

/// A parameter whose value is an object of one of a set of accepted types (derived types pass).
/// Accepting `ObjectTypeId` allows any object, `DataTypeId` any data.
class ZEDRA_API ObjectParameter : public Parameter
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(ObjectParameter, Parameter)

    using TypeIdSet = std::set<TypeId>;

    ObjectParameter(const std::string& name, const std::string& description, ConstObjectPtr defaultValue,
                    TypeId type, const PresetsContainer& presets = PresetsContainer(),
                    bool presetsOnly = false, ConstCompoundObjectPtr userData = nullptr);
    /// An empty set of types throws `InvalidArgumentException`.
    ObjectParameter(const std::string& name, const std::string& description, ConstObjectPtr defaultValue,
                    const TypeIdSet& types, const PresetsContainer& presets = PresetsContainer(),
                    bool presetsOnly = false, ConstCompoundObjectPtr userData = nullptr);
    ~ObjectParameter() override;

    /// The base's tests, then: the value is an instance of one of the accepted types.
    bool valueValid(const Object* value, std::string* reason = nullptr) const override;

    const TypeIdSet& validTypes() const { return m_validTypes; }

private:
    TypeIdSet m_validTypes;
};

ZEDRA_DECLARE_PTR(ObjectParameter)

} // namespace Zedra
