#pragma once

#include "Zedra/Export.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/Object.h"
#include "Zedra/RunTimeTyped.h"

#include <string>
#include <utility>
#include <vector>

namespace Zedra
{

/// A named, described value that an operator or another parameterised class is driven by. It holds
/// a default, an optional list of named presets (optionally the only values allowed) and free-form
/// user data. Parameters are run-time typed but not objects: they are never saved.
///
/// A new parameter's value is a copy of its default, so that two parameters built from one default
/// object never share a value. `setValue` stores without a test; `setValidatedValue` and
/// `getValidatedValue` test with `valueValid` first and throw `Exception`
/// "Parameter "<name>" : <reason>" when the value is refused.
class ZEDRA_API Parameter : public RunTimeTyped
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(Parameter, RunTimeTyped)

    using Preset = std::pair<std::string, ObjectPtr>;
    /// Presets in the order given; their objects are shared, not copied.
    using PresetsContainer = std::vector<Preset>;

    /// A null default throws `InvalidArgumentException`. Null user data stands for none.
    Parameter(const std::string& name, const std::string& description, ConstObjectPtr defaultValue,
              const PresetsContainer& presets = PresetsContainer(), bool presetsOnly = false,
              ConstCompoundObjectPtr userData = nullptr);
    ~Parameter() override;

    const std::string& name() const { return m_name.string(); }
    const InternedString& internedName() const { return m_name; }
    const std::string& description() const { return m_description; }
    /// Never null: an empty compound when none was given.
    const CompoundObject* userData() const { return m_userData.get(); }

    virtual const Object* defaultValue() const;
    virtual const PresetsContainer& getPresets() const;
    virtual void setPresets(const PresetsContainer& presets);
    virtual bool presetsOnly() const;
    /// True when `value` is acceptable. The base rule: the value is not null and, when the
    /// parameter is restricted to its presets, equal to one of them. When `reason` is given and
    /// the value is refused, it receives the reason; it is left alone otherwise.
    virtual bool valueValid(const Object* value, std::string* reason = nullptr) const;
    /// Stores the value, shared and untested.
    virtual void setValue(ObjectPtr value);
    /// The held value, shared.
    virtual Object* getValue();
    virtual const Object* getValue() const;

    /// Throws `Exception` "Parameter "<name>" : <reason>" unless the held value is valid.
    void validate() const;
    /// Tests `value` as `validate` does, then stores it.
    void setValidatedValue(ObjectPtr value);
    /// The held value after `validate`.
    Object* getValidatedValue();
    const Object* getValidatedValue() const;

protected:
    /// The message of a refused value, for the derived classes that throw one.
    std::string invalidValueMessage(const std::string& reason) const;

private:
    InternedString m_name;
    std::string m_description;
    ConstObjectPtr m_defaultValue;
    PresetsContainer m_presets;
    bool m_presetsOnly;
    ConstCompoundObjectPtr m_userData;
    ObjectPtr m_value;
};

ZEDRA_DECLARE_PTR(Parameter)

} // namespace Zedra
