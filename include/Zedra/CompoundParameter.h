#pragma once

#include "Zedra/Export.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/Parameter.h"

#include <map>
#include <string>
#include <vector>

namespace Zedra
{

/// A parameter made of named child parameters, kept in the order they were added. Its value is a
/// `CompoundObject` holding each child's value under the child's name, shared; setting a value
/// sets the children named in it. A value is valid when every child's member is valid for it.
/// Like the operators that own them, a compound parameter is used by one thread at a time: asking
/// for its value rebuilds the compound.
class ZEDRA_API CompoundParameter : public Parameter
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(CompoundParameter, Parameter)

    using ParameterVector = std::vector<ParameterPtr>;

    explicit CompoundParameter(const std::string& name = "", const std::string& description = "",
                               ConstCompoundObjectPtr userData = nullptr);
    ~CompoundParameter() override;

    /// Appends a child. A null one throws `InvalidArgumentException`, a second child of the same
    /// name `Exception`.
    void addParameter(ParameterPtr parameter);
    void addParameters(const ParameterVector& parameters);

    /// The children in the order of addition.
    const ParameterVector& orderedParameters() const { return m_ordered; }
    /// The same list, under the name the operators' callers use.
    const ParameterVector& parameters() const { return m_ordered; }

    /// The child `name` as a `T`; null when absent or of another type.
    template <typename T = Parameter> T* parameter(const std::string& name);
    template <typename T = Parameter> const T* parameter(const std::string& name) const;

    /// Sets the value of the child `name`, untested; an absent child throws `Exception`.
    void setParameterValue(const std::string& name, ObjectPtr value);
    /// As above, tested by the child.
    void setValidatedParameterValue(const std::string& name, ObjectPtr value);

    /// A compound of the children's defaults, shared.
    const Object* defaultValue() const override;
    /// The value is a `CompoundObject` and every child accepts its member of the child's name (an
    /// absent member counts as null). The reason names the first child that refuses.
    bool valueValid(const Object* value, std::string* reason = nullptr) const override;
    /// Sets each child named in the compound to its member; other children keep their values.
    /// A value that is not a `CompoundObject` throws `InvalidArgumentException`.
    void setValue(ObjectPtr value) override;
    Object* getValue() override;
    const Object* getValue() const override;

private:
    Parameter* child(const std::string& name) const;
    void updateValue() const;

    ParameterVector m_ordered;
    std::map<InternedString, Parameter*> m_byName;
    // Rebuilt from the children whenever it is asked for.
    mutable CompoundObjectPtr m_compoundValue;
    mutable CompoundObjectPtr m_compoundDefault;
};

ZEDRA_DECLARE_PTR(CompoundParameter)

template <typename T> T* CompoundParameter::parameter(const std::string& name)
{
    return runTimeCast<T>(child(name));
}

template <typename T> const T* CompoundParameter::parameter(const std::string& name) const
{
    return runTimeCast<const T>(static_cast<const Parameter*>(child(name)));
}

} // namespace Zedra
