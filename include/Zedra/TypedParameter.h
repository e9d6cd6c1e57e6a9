#pragma once

#include "Zedra/Export.h"

#include "Zedra/Parameter.h"
#include "Zedra/TypedData.h"

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

/// The instances of `TypedParameter`, as (alias, held value type). Type ids and registered type
/// names come from the alias: `BoolParameter` is `BoolParameterTypeId` and "BoolParameter".
#define ZEDRA_TYPED_PARAMETER_TYPES(X)                                                                       \
    X(BoolParameter, bool)                                                                                   \
    X(StringParameter, std::string)                                                                          \
    X(V2iParameter, Imath::V2i)                                                                              \
    X(V3iParameter, Imath::V3i)                                                                              \
    X(V2fParameter, Imath::V2f)                                                                              \
    X(V3fParameter, Imath::V3f)                                                                              \
    X(V2dParameter, Imath::V2d)                                                                              \
    X(V3dParameter, Imath::V3d)                                                                              \
    X(Color3fParameter, Imath::Color3f)                                                                      \
    X(Color4fParameter, Imath::Color4f)                                                                      \
    X(M33fParameter, Imath::M33f)                                                                            \
    X(M44fParameter, Imath::M44f)                                                                            \
    X(Box2iParameter, Imath::Box2i)                                                                          \
    X(Box2fParameter, Imath::Box2f)                                                                          \
    X(Box3fParameter, Imath::Box3f)                                                                          \
    X(Box3dParameter, Imath::Box3d)                                                                          \
    X(IntVectorParameter, std::vector<int>)                                                                  \
    X(FloatVectorParameter, std::vector<float>)                                                              \
    X(DoubleVectorParameter, std::vector<double>)                                                            \
    X(StringVectorParameter, std::vector<std::string>)                                                       \
    X(BoolVectorParameter, std::vector<bool>)                                                                \
    X(V2fVectorParameter, std::vector<Imath::V2f>)                                                           \
    X(V3fVectorParameter, std::vector<Imath::V3f>)                                                           \
    X(M44fVectorParameter, std::vector<Imath::M44f>)

namespace Zedra
{

template <typename T> class TypedParameter;

namespace Detail
{

/// The data class that holds a `T`: `GeometricTypedData` for 2- and 3-vectors, else `TypedData`.
template <typename T>
using DataClassOf = std::conditional_t<TypedDataTraits<T>::isGeometric, GeometricTypedData<T>, TypedData<T>>;

template <typename T> struct TypedParameterTraits;

#define ZEDRA_TYPED_PARAMETER_TRAITS(NAME, VALUE)                                                            \
    template <> struct TypedParameterTraits<VALUE>                                                           \
    {                                                                                                        \
        static constexpr TypeId typeId = NAME##TypeId;                                                       \
        static constexpr const char* typeName = #NAME;                                                       \
    };
ZEDRA_TYPED_PARAMETER_TYPES(ZEDRA_TYPED_PARAMETER_TRAITS)
#undef ZEDRA_TYPED_PARAMETER_TRAITS

} // namespace Detail

/// A parameter whose value is data of exactly one type, `TypedData<T>` (or `GeometricTypedData<T>`
/// for 2- and 3-vectors). The instances are the aliases of `ZEDRA_TYPED_PARAMETER_TYPES`.
template <typename T> class ZEDRA_API TypedParameter : public Parameter
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED_DESCRIPTION(TypedParameter, Detail::TypedParameterTraits<T>::typeId,
                                           Detail::TypedParameterTraits<T>::typeName, Parameter)

    using ValueType = T;
    using ObjectType = Detail::DataClassOf<T>;
    using ObjectTypePtr = boost::intrusive_ptr<ObjectType>;
    using ConstObjectTypePtr = boost::intrusive_ptr<const ObjectType>;
    /// Presets as plain values, in order.
    using ValuePresets = std::vector<std::pair<std::string, T>>;

    TypedParameter(const std::string& name, const std::string& description, const T& defaultValue,
                   const ValuePresets& presets = ValuePresets(), bool presetsOnly = false,
                   ConstCompoundObjectPtr userData = nullptr);
    /// The default given as data (`ObjectType*` or a pointer to it), shared, with presets as data;
    /// for defaults that carry a geometric interpretation. A template, so that a braced default
    /// such as `{}` always means a value.
    template <typename Pointer, std::enable_if_t<std::is_convertible_v<Pointer, ConstObjectTypePtr> &&
                                                     !std::is_convertible_v<Pointer, const T&>,
                                                 int> = 0>
    TypedParameter(const std::string& name, const std::string& description, Pointer defaultValue,
                   const PresetsContainer& presets = PresetsContainer(), bool presetsOnly = false,
                   ConstCompoundObjectPtr userData = nullptr)
        : TypedParameter(DataDefault(), name, description, ConstObjectTypePtr(defaultValue), presets,
                         presetsOnly, std::move(userData))
    {
    }
    ~TypedParameter() override;

    /// The base's tests, then: the value's type is exactly `ObjectType`.
    bool valueValid(const Object* value, std::string* reason = nullptr) const override;

    /// The held value. The non-const form is for editing in place; it unshares the data first.
    /// A held value of another type throws `Exception` "Parameter "<name>" : ...".
    const T& getTypedValue() const;
    T& getTypedValue();
    /// Holds new data with `value`, keeping the geometric interpretation of the held data.
    void setTypedValue(const T& value);

private:
    struct DataDefault
    {
    };
    TypedParameter(DataDefault, const std::string& name, const std::string& description,
                   ConstObjectTypePtr defaultValue, const PresetsContainer& presets, bool presetsOnly,
                   ConstCompoundObjectPtr userData);

    const ObjectType* typedValue() const;
    static PresetsContainer dataPresets(const ValuePresets& presets);
};

#define ZEDRA_DECLARE_TYPED_PARAMETER(NAME, VALUE)                                                           \
    using NAME = TypedParameter<VALUE>;                                                                      \
    ZEDRA_DECLARE_PTR(NAME)                                                                                  \
    extern template class ZEDRA_API TypedParameter<VALUE>;
ZEDRA_TYPED_PARAMETER_TYPES(ZEDRA_DECLARE_TYPED_PARAMETER)
#undef ZEDRA_DECLARE_TYPED_PARAMETER

} // namespace Zedra
