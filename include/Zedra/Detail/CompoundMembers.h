#pragma once

#include "Zedra/Export.h"

#include "Zedra/InternedString.h"
#include "Zedra/RunTimeTyped.h"

#include <type_traits>

namespace Zedra
{
namespace Detail
{

// Member look-up shared by `CompoundData` and `CompoundObject`; `owner` names the class in the
// messages ("CompoundObject has no child named ...").
[[noreturn]] ZEDRA_API void throwMissingCompoundMember(const char* owner, const InternedString& name);
[[noreturn]] ZEDRA_API void throwWrongCompoundMemberType(const char* owner, const InternedString& name,
                                                         const char* typeName);

/// The member `name` of `members` as a `T` (derived types pass): null when absent, null or of
/// another type, or with `throwExceptions` an `Exception` saying which.
template <typename T, typename Map>
T* compoundMember(const char* owner, const Map& members, const InternedString& name, bool throwExceptions)
{
    const auto it = members.find(name);
    if (it == members.end())
    {
        if (throwExceptions)
        {
            throwMissingCompoundMember(owner, name);
        }
        return nullptr;
    }
    T* result = runTimeCast<std::remove_const_t<T>>(it->second.get());
    if (!result && throwExceptions)
    {
        throwWrongCompoundMemberType(owner, name, std::remove_const_t<T>::staticTypeName());
    }
    return result;
}

/// As `compoundMember`, but an absent member is first set to a new `T` when `createIfMissing`.
template <typename T, typename Map>
T* compoundMember(const char* owner, Map& members, const InternedString& name, bool throwExceptions,
                  bool createIfMissing)
{
    if (createIfMissing && !members.count(name))
    {
        boost::intrusive_ptr<T> created = new T;
        members[name] = created;
        return created.get();
    }
    return compoundMember<T>(owner, members, name, throwExceptions);
}

} // namespace Detail
} // namespace Zedra
