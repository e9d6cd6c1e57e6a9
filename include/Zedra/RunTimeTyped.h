#pragma once

#include "Zedra/Export.h"

#include "Zedra/RefCounted.h"
#include "Zedra/TypeIds.h"

#include <cstring>
#include <type_traits>

/// Declares the run-time type queries of a class: the four virtual queries, the statics and the
/// `inheritsFrom` tests. `TYPEID` and `NAME` may be any constant expressions, so templates can use
/// traits. `isInstanceOf` answers the class's own id and name and then asks its base, which ends
/// in `RunTimeTyped`'s walk of the registered base chain.
#define ZEDRA_DECLARE_RUNTIMETYPED_DESCRIPTION(TYPE, TYPEID, NAME, BASE)                                     \
public:                                                                                                      \
    using BaseClass = BASE;                                                                                  \
    Zedra::TypeId typeId() const override                                                                    \
    {                                                                                                        \
        return staticTypeId();                                                                               \
    }                                                                                                        \
    const char* typeName() const override                                                                    \
    {                                                                                                        \
        return staticTypeName();                                                                             \
    }                                                                                                        \
    bool isInstanceOf(Zedra::TypeId id) const override                                                       \
    {                                                                                                        \
        return id == staticTypeId() || BaseClass::isInstanceOf(id);                                          \
    }                                                                                                        \
    bool isInstanceOf(const char* name) const override                                                       \
    {                                                                                                        \
        return name && (!std::strcmp(name, staticTypeName()) || BaseClass::isInstanceOf(name));              \
    }                                                                                                        \
    static constexpr Zedra::TypeId staticTypeId()                                                            \
    {                                                                                                        \
        return Zedra::TypeId(TYPEID);                                                                        \
    }                                                                                                        \
    static const char* staticTypeName()                                                                      \
    {                                                                                                        \
        return NAME;                                                                                         \
    }                                                                                                        \
    static constexpr Zedra::TypeId baseTypeId()                                                              \
    {                                                                                                        \
        return BaseClass::staticTypeId();                                                                    \
    }                                                                                                        \
    static const char* baseTypeName()                                                                        \
    {                                                                                                        \
        return BaseClass::staticTypeName();                                                                  \
    }                                                                                                        \
    using BaseClass::inheritsFrom;                                                                           \
    static bool inheritsFrom(Zedra::TypeId id)                                                               \
    {                                                                                                        \
        return BaseClass::staticTypeId() == id || BaseClass::inheritsFrom(id);                               \
    }                                                                                                        \
    static bool inheritsFrom(const char* name)                                                               \
    {                                                                                                        \
        return name && (!std::strcmp(BaseClass::staticTypeName(), name) || BaseClass::inheritsFrom(name));   \
    }

/// The common form: the id is `TYPE##TypeId` and the name is the class name.
#define ZEDRA_DECLARE_RUNTIMETYPED(TYPE, BASE)                                                               \
    ZEDRA_DECLARE_RUNTIMETYPED_DESCRIPTION(TYPE, TYPE##TypeId, #TYPE, BASE)

namespace Zedra
{

/// The root of every run-time typed class.
class ZEDRA_API RunTimeTyped : public RefCounted
{
public:
    ~RunTimeTyped() override;

    virtual TypeId typeId() const;
    virtual const char* typeName() const;
    /// True for the object's own type and every registered ancestor of it.
    virtual bool isInstanceOf(TypeId id) const;
    virtual bool isInstanceOf(const char* name) const;

    static constexpr TypeId staticTypeId() { return RunTimeTypedTypeId; }
    static const char* staticTypeName() { return "RunTimeTyped"; }
    static constexpr TypeId baseTypeId() { return InvalidTypeId; }
    static const char* baseTypeName() { return ""; }

    static bool inheritsFrom(TypeId) { return false; }
    static bool inheritsFrom(const char*) { return false; }
    /// Whether `baseType` is a registered ancestor of `type` (a type does not inherit from itself).
    static bool inheritsFrom(TypeId type, TypeId baseType);
    static bool inheritsFrom(const char* typeName, const char* baseTypeName);

    /// Records a type. A class may register before its base. Registering the same triple again
    /// does nothing; a conflicting one throws `Exception`, a null name `InvalidArgumentException`.
    static void registerType(TypeId id, const char* name, TypeId baseId);

    /// `InvalidTypeId` when the name is unknown or null.
    static TypeId typeIdFromTypeName(const char* name);
    /// The empty string when the id is unknown.
    static const char* typeNameFromTypeId(TypeId id);
    /// `InvalidTypeId` when the id is unknown or has no registered base.
    static TypeId registeredBaseTypeId(TypeId id);

    /// Registers a class that is not an object. Constructed as a static member at load.
    template <typename T> struct TypeDescription
    {
        TypeDescription() { registerType(T::staticTypeId(), T::staticTypeName(), T::baseTypeId()); }
    };
};

ZEDRA_DECLARE_PTR(RunTimeTyped)

namespace Detail
{
template <typename T, typename S>
using CastResult = std::conditional_t<std::is_const_v<S>, const std::remove_const_t<T>, T>;
} // namespace Detail

/// The object as a `T` when it is an instance of `T`'s type, null otherwise (also for null).
template <typename T, typename S> inline Detail::CastResult<T, S>* runTimeCast(S* source)
{
    using Result = Detail::CastResult<T, S>;
    if (!source || !source->isInstanceOf(std::remove_const_t<T>::staticTypeId()))
    {
        return nullptr;
    }
    if constexpr (std::is_base_of_v<std::remove_const_t<S>, std::remove_const_t<T>>)
    {
        return static_cast<Result*>(source);
    }
    else
    {
        return dynamic_cast<Result*>(source);
    }
}

template <typename T, typename S>
inline boost::intrusive_ptr<Detail::CastResult<T, S>> runTimeCast(const boost::intrusive_ptr<S>& source)
{
    return boost::intrusive_ptr<Detail::CastResult<T, S>>(runTimeCast<T>(source.get()));
}

} // namespace Zedra
