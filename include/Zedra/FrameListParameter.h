#pragma once

#include "Zedra/Export.h"

#include "Zedra/FrameList.h"
#include "Zedra/TypedParameter.h"

namespace Zedra
{

/// A string parameter whose text is a `FrameList`. The text must parse; an empty one is allowed
/// only when the parameter was made so.
class ZEDRA_API FrameListParameter : public StringParameter
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(FrameListParameter, StringParameter)

    FrameListParameter(const std::string& name, const std::string& description,
                       const std::string& defaultValue = "", bool allowEmptyList = true,
                       const ValuePresets& presets = ValuePresets(), bool presetsOnly = false,
                       ConstCompoundObjectPtr userData = nullptr);
    ~FrameListParameter() override;

    /// The string parameter's tests, then: the text parses and is not empty unless allowed.
    bool valueValid(const Object* value, std::string* reason = nullptr) const override;

    /// The list of the held text; a refused value throws `Exception` "Parameter "<name>" : ...".
    FrameListPtr getFrameListValue() const;

    bool allowEmptyList() const { return m_allowEmptyList; }

private:
    bool m_allowEmptyList;
};

ZEDRA_DECLARE_PTR(FrameListParameter)

} // namespace Zedra
