#pragma once

#include "Zedra/Export.h"

#include "Zedra/Detail/CompoundMembers.h"
#include "Zedra/Object.h"

#include <map>
#include <type_traits>

namespace Zedra
{

/// A named collection of objects of any type. Copies are deep, and the protocol follows
/// `CompoundData`'s: the hash visits the members in byte order of their names, and saving a null
/// member throws `Exception`.
class ZEDRA_API CompoundObject : public Object
{
public:
    ZEDRA_DECLARE_OBJECT(CompoundObject, Object)

    /// Members by name, iterating in the order of the interned handles (not of the texts).
    using ObjectMap = std::map<InternedString, ObjectPtr>;

    CompoundObject() = default;
    explicit CompoundObject(const ObjectMap& members) : m_members(members) {}
    ~CompoundObject() override;

    const ObjectMap& members() const { return m_members; }
    ObjectMap& members() { return m_members; }

    /// The member `name` as a `T` (derived types pass). Absent: null, or with `throwExceptions` an
    /// `Exception` "CompoundObject has no child named ...". Null or of another type: null, or with
    /// `throwExceptions` an `Exception` "CompoundObject child ... is not of type ...".
    template <typename T> const T* member(const InternedString& name, bool throwExceptions = false) const;
    template <typename T> T* member(const InternedString& name, bool throwExceptions = false);
    /// As above, but an absent member is first set to a new `T` when `createIfMissing` is true.
    template <typename T> T* member(const InternedString& name, bool throwExceptions, bool createIfMissing);

private:
    ObjectMap m_members;
};

ZEDRA_DECLARE_PTR(CompoundObject)

template <typename T> const T* CompoundObject::member(const InternedString& name, bool throwExceptions) const
{
    return Detail::compoundMember<const T>(staticTypeName(), m_members, name, throwExceptions);
}

template <typename T> T* CompoundObject::member(const InternedString& name, bool throwExceptions)
{
    return Detail::compoundMember<T>(staticTypeName(), m_members, name, throwExceptions);
}

template <typename T>
T* CompoundObject::member(const InternedString& name, bool throwExceptions, bool createIfMissing)
{
    return Detail::compoundMember<T>(staticTypeName(), m_members, name, throwExceptions, createIfMissing);
}

} // namespace Zedra
