#pragma once

#include "Zedra/Export.h"

#include "Zedra/Data.h"
#include "Zedra/Detail/CompoundMembers.h"

#include <map>
#include <type_traits>

namespace Zedra
{

/// Members by name, iterating in the order of the interned handles (not of the texts).
using CompoundDataMap = std::map<InternedString, DataPtr>;

/// A named collection of data. Members must not be null: saving a null member throws `Exception`.
/// Copies are deep. The hash visits the members in byte order of their names, so it does not
/// depend on the order in which the names were interned and is stable between runs.
class ZEDRA_API CompoundData : public Data
{
public:
    ZEDRA_DECLARE_OBJECT(CompoundData, Data)

    CompoundData() = default;
    explicit CompoundData(const CompoundDataMap& members) : m_members(members) {}
    ~CompoundData() override;

    const CompoundDataMap& readable() const { return m_members; }
    CompoundDataMap& writable() { return m_members; }

    /// The member `name` as a `T` (derived types pass). Absent, null or of another type: null, or
    /// with `throwExceptions` an `Exception`.
    template <typename T> const T* member(const InternedString& name, bool throwExceptions = false) const;
    template <typename T> T* member(const InternedString& name, bool throwExceptions = false);
    /// As above, but an absent member is first set to a new `T` when `createIfMissing` is true.
    template <typename T> T* member(const InternedString& name, bool throwExceptions, bool createIfMissing);

private:
    CompoundDataMap m_members;
};

ZEDRA_DECLARE_PTR(CompoundData)

template <typename T> const T* CompoundData::member(const InternedString& name, bool throwExceptions) const
{
    static_assert(std::is_base_of_v<Data, T>, "CompoundData members are Data");
    return Detail::compoundMember<const T>(staticTypeName(), m_members, name, throwExceptions);
}

template <typename T> T* CompoundData::member(const InternedString& name, bool throwExceptions)
{
    static_assert(std::is_base_of_v<Data, T>, "CompoundData members are Data");
    return Detail::compoundMember<T>(staticTypeName(), m_members, name, throwExceptions);
}

template <typename T>
T* CompoundData::member(const InternedString& name, bool throwExceptions, bool createIfMissing)
{
    static_assert(std::is_base_of_v<Data, T>, "CompoundData members are Data");
    return Detail::compoundMember<T>(staticTypeName(), m_members, name, throwExceptions, createIfMissing);
}

} // namespace Zedra
