/*
 * Passes the constructor arguments of a file name parameter on to `StringParameter`, adding no
 * checks of its own here, and defines the static type description for the class.
 */
#include "Zedra/FileNameParameter.h"

namespace Zedra
{

namespace
{
const RunTimeTyped::TypeDescription<FileNameParameter> g_typeDescription;
} // namespace

FileNameParameter::FileNameParameter(const std::string& name, const std::string& description,
                                     const std::string& defaultValue, const ValuePresets& presets,
                                     bool presetsOnly, ConstCompoundObjectPtr userData)
    : StringParameter(name, description, defaultValue, presets, presetsOnly, std::move(userData))
{
}

FileNameParameter::~FileNameParameter() = default;

} // namespace Zedra
