#pragma once

#include "Zedra/Export.h"

#include "Zedra/Parameter.h"
#include "Zedra/TypedData.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace Zedra
{

namespace Detail
{
template <typename T> struct NumericParameterTraits;
template <> struct NumericParameterTraits<int>
{
    static constexpr TypeId typeId = IntParameterTypeId;
    static constexpr const char* typeName = "IntParameter";
};
template <> struct NumericParameterTraits<float>
{
    static constexpr TypeId typeId = FloatParameterTypeId;
    static constexpr const char* typeName = "FloatParameter";
};
template <> struct NumericParameterTraits<double>
{
    static constexpr TypeId typeId = DoubleParameterTypeId;
    static constexpr const char* typeName = "DoubleParameter";
};
} // namespace Detail

/// A parameter holding one number, `TypedData<T>` of exactly that type, within an inclusive range.
/// Instances: `IntParameter`, `FloatParameter` and `DoubleParameter`.
template <typename T> class ZEDRA_API NumericParameter : public Parameter
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED_DESCRIPTION(NumericParameter, Detail::NumericParameterTraits<T>::typeId,
                                           Detail::NumericParameterTraits<T>::typeName, Parameter)

    using ValueType = T;
    using ObjectType = TypedData<T>;
    using ValuePresets = std::vector<std::pair<std::string, T>>;

    /// A minimum above the maximum throws `InvalidArgumentException`.
    NumericParameter(const std::string& name, const std::string& description, T defaultValue = T(0),
                     T minValue = std::numeric_limits<T>::lowest(),
                     T maxValue = std::numeric_limits<T>::max(), const ValuePresets& presets = ValuePresets(),
                     bool presetsOnly = false, ConstCompoundObjectPtr userData = nullptr);
    /// The full range, and presets that name some values without restricting the value to them.
    NumericParameter(const std::string& name, const std::string& description, T defaultValue,
                     const ValuePresets& presets, ConstCompoundObjectPtr userData = nullptr);
    ~NumericParameter() override;

    /// The base's tests, then: the value is exactly `ObjectType` and lies in [min, max] (NaN does
    /// not). A bound left at the type's limit is open: without bounds, infinities pass.
    bool valueValid(const Object* value, std::string* reason = nullptr) const override;

    T minValue() const { return m_min; }
    T maxValue() const { return m_max; }
    bool hasMinValue() const { return m_min != std::numeric_limits<T>::lowest(); }
    bool hasMaxValue() const { return m_max != std::numeric_limits<T>::max(); }

    /// The held number; a held value of another type throws `Exception` "Parameter "<name>" : ...".
    T getNumericValue() const;
    /// Holds new data with `value`, untested like `setValue`.
    void setNumericValue(T value);

private:
    T m_min;
    T m_max;
};

using IntParameter = NumericParameter<int>;
using FloatParameter = NumericParameter<float>;
using DoubleParameter = NumericParameter<double>;
ZEDRA_DECLARE_PTR(IntParameter)
ZEDRA_DECLARE_PTR(FloatParameter)
ZEDRA_DECLARE_PTR(DoubleParameter)

extern template class ZEDRA_API NumericParameter<int>;
extern template class ZEDRA_API NumericParameter<float>;
extern template class ZEDRA_API NumericParameter<double>;

} // namespace Zedra
