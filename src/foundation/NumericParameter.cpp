/*
 * Implements a parameter that holds one number within an inclusive range, for int, float and
 * double. Numbers are wrapped in ObjectType objects for the Parameter base, both as default and
 * presets at construction and later in `setNumericValue`. `valueValid` adds a type check and then
 * a range check to those of the base, while `getNumericValue` checks only the type before
 * unwrapping the number.
 */
#include "Zedra/NumericParameter.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

namespace Zedra
{

template <typename T>
NumericParameter<T>::NumericParameter(const std::string& name, const std::string& description, T defaultValue,
                                      T minValue, T maxValue, const ValuePresets& presets, bool presetsOnly,
                                      ConstCompoundObjectPtr userData)
    : Parameter(
          name, description, new ObjectType(defaultValue),
          [&presets]
          {
              // The lambda is called on the spot, before the base is constructed, so it uses only
              // the `presets` argument and no members.
              PresetsContainer result;
              result.reserve(presets.size());
              for (const auto& preset : presets)
              {
                  result.emplace_back(preset.first, new ObjectType(preset.second));
              }
              return result;
          }(),
          presetsOnly, std::move(userData)),
      m_min(minValue), m_max(maxValue)
{
    // Written as a negation so that a NaN bound is refused too, as every ordering comparison with
    // NaN is false. Equal bounds pass and leave a single permitted number.
    if (!(m_min <= m_max))
    {
        throw InvalidArgumentException(boost::str(
            boost::format(
                "NumericParameter::NumericParameter : Parameter \"%s\" has minimum %s above maximum %s.") %
            name % m_min % m_max));
    }
}

// Leaves both sides open. The lower limit is `lowest()` because `min()` of a floating-point type
// is its smallest positive normal number, which would shut out zero and negatives.
template <typename T>
NumericParameter<T>::NumericParameter(const std::string& name, const std::string& description, T defaultValue,
                                      const ValuePresets& presets, ConstCompoundObjectPtr userData)
    : NumericParameter(name, description, defaultValue, std::numeric_limits<T>::lowest(),
                       std::numeric_limits<T>::max(), presets, false, std::move(userData))
{
}

template <typename T> NumericParameter<T>::~NumericParameter() = default;

template <typename T> bool NumericParameter<T>::valueValid(const Object* value, std::string* reason) const
{
    if (!Parameter::valueValid(value, reason))
    {
        return false;
    }
    // Compares for the exact type, so an object of a derived type is refused as well. The
    // static_cast below depends on this.
    if (value->typeId() != ObjectType::staticTypeId())
    {
        if (reason)
        {
            *reason = boost::str(boost::format("Value is of type \"%s\", not \"%s\".") % value->typeName() %
                                 ObjectType::staticTypeName());
        }
        return false;
    }
    const T number = static_cast<const ObjectType*>(value)->readable();
    // A side left at the type's limit is open, so that a parameter without bounds takes every
    // number, infinities included; NaN lies in no range.
    const bool aboveMin = !hasMinValue() ? number == number : number >= m_min;
    // For a double with no minimum and a maximum of 10, 10 and minus infinity pass while plus
    // infinity fails. NaN fails on either side, as it does not equal itself.
    const bool belowMax = !hasMaxValue() ? number == number : number <= m_max;
    if (!(aboveMin && belowMax))
    {
        if (reason)
        {
            *reason =
                boost::str(boost::format("Value %s is not in the range [%s, %s].") % number % m_min % m_max);
        }
        return false;
    }
    return true;
}

template <typename T> T NumericParameter<T>::getNumericValue() const
{
    const Object* value = getValue();
    // Both a null value and one of another type raise the exception, so no default number is ever
    // substituted.
    if (!value || value->typeId() != ObjectType::staticTypeId())
    {
        throw Exception(invalidValueMessage(boost::str(boost::format("Value is of type \"%s\", not \"%s\".") %
                                                       (value ? value->typeName() : "null") %
                                                       ObjectType::staticTypeName())));
    }
    return static_cast<const ObjectType*>(value)->readable();
}

template <typename T> void NumericParameter<T>::setNumericValue(T value)
{
    // Wraps the number in a new object instead of writing into the current one, so whoever holds
    // the earlier value object keeps its number.
    setValue(new ObjectType(value));
}

// The template bodies are defined in this source file, so a further number type needs its own line
// here to link elsewhere.
template class NumericParameter<int>;
template class NumericParameter<float>;
template class NumericParameter<double>;

namespace
{
const RunTimeTyped::TypeDescription<IntParameter> g_intDescription;
const RunTimeTyped::TypeDescription<FloatParameter> g_floatDescription;
const RunTimeTyped::TypeDescription<DoubleParameter> g_doubleDescription;
} // namespace

} // namespace Zedra
