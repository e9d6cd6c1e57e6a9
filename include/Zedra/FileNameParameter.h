#pragma once

#include "Zedra/Export.h"

#include "Zedra/TypedParameter.h"

namespace Zedra
{

/// A string parameter naming a file, such as the "fileName" of readers and writers. It accepts
/// any text; whether the file exists is for its user to find out.
class ZEDRA_API FileNameParameter : public StringParameter
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(FileNameParameter, StringParameter)

    FileNameParameter(const std::string& name, const std::string& description,
                      const std::string& defaultValue = "", const ValuePresets& presets = ValuePresets(),
                      bool presetsOnly = false, ConstCompoundObjectPtr userData = nullptr);
    ~FileNameParameter() override;
};

ZEDRA_DECLARE_PTR(FileNameParameter)

} // namespace Zedra
