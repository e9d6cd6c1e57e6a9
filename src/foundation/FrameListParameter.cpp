/*
 * Makes a string parameter accept only text that parses as a frame list. Validation runs the
 * inherited string checks first, then parses the text and applies the empty-list rule. Reading the
 * value validates again and parses afresh, because the parsed list is not kept.
 */
#include "Zedra/FrameListParameter.h"

#include "Zedra/Exception.h"

namespace Zedra
{

namespace
{
const RunTimeTyped::TypeDescription<FrameListParameter> g_typeDescription;
} // namespace

FrameListParameter::FrameListParameter(const std::string& name, const std::string& description,
                                       const std::string& defaultValue, bool allowEmptyList,
                                       const ValuePresets& presets, bool presetsOnly,
                                       ConstCompoundObjectPtr userData)
    : StringParameter(name, description, defaultValue, presets, presetsOnly, std::move(userData)),
      m_allowEmptyList(allowEmptyList)
{
}

FrameListParameter::~FrameListParameter() = default;

bool FrameListParameter::valueValid(const Object* value, std::string* reason) const
{
    // The base check must come first: the cast and the dereference below rely on value being a
    // non-null StringData.
    if (!StringParameter::valueValid(value, reason))
    {
        return false;
    }
    std::string problem;
    FrameListPtr list = FrameList::parse(static_cast<const StringData*>(value)->readable(), &problem);
    if (!list)
    {
        if (reason)
        {
            *reason = problem;
        }
        return false;
    }
    // An empty list still parses to a non-null pointer, so it needs a test of its own.
    if (list->empty() && !m_allowEmptyList)
    {
        if (reason)
        {
            *reason = "The frame list must not be empty.";
        }
        return false;
    }
    return true;
}

FrameListPtr FrameListParameter::getFrameListValue() const
{
    validate();
    return FrameList::parse(getTypedValue());
}

} // namespace Zedra
