#pragma once

// Containers of objects (`CompoundData`, `CompoundObject`, `ObjectVector`) nest as deep as their
// callers make them, and their walks recurse once per level. Two guards keep that from
// exhausting the stack: destruction hands the members of every container about to go to one
// list instead of recursing, and the other walks refuse nesting past the depth that saving and
// loading accept.

#include "Zedra/Exception.h"
#include "Zedra/Object.h"

#include <boost/format.hpp>

#include <type_traits>
#include <utility>
#include <vector>

namespace Zedra
{
namespace Detail
{

/// The nesting that the walks accept: 1000 levels of members below the outermost object, as
/// saving and loading.
constexpr int g_maxMemberNesting = 1000;

/// Counts the container walks under way on this thread; past the limit, the walk throws
/// `Exception` "<function> : Objects nested deeper than 1000 levels.".
class NestingGuard
{
public:
    explicit NestingGuard(const char* function)
    {
        if (t_depth > g_maxMemberNesting)
        {
            throw Exception(boost::str(boost::format("%s : Objects nested deeper than %d levels.") %
                                       function % g_maxMemberNesting));
        }
        ++t_depth;
    }
    ~NestingGuard() { --t_depth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    static inline thread_local int t_depth = 0;
};

/// Whether the object is one of the containers whose members `releaseNestedMembers` takes over.
inline bool isMemberContainer(const Object* object)
{
    if (!object)
    {
        return false;
    }
    const TypeId type = object->typeId();
    return type == CompoundObjectTypeId || type == CompoundDataTypeId || type == ObjectVectorTypeId;
}

/// Releases the objects, and the members of every container among them that nobody else holds,
/// without recursing once per level. The destructors of the containers call it with their
/// members.
void releaseNestedMembers(std::vector<ObjectPtr> released);

/// For the destructors: releases the members without recursing when one of them is a container,
/// and otherwise leaves them to the destructor of `members` (a map or a vector).
template <typename Members> void releaseMembers(Members& members)
{
    const auto objectOf = [](auto& member) -> auto&
    {
        if constexpr (std::is_same_v<std::decay_t<decltype(member)>, ObjectPtr>)
        {
            return member;
        }
        else
        {
            return member.second;
        }
    };
    bool nested = false;
    for (auto& member : members)
    {
        if (isMemberContainer(objectOf(member).get()))
        {
            nested = true;
            break;
        }
    }
    if (!nested)
    {
        return;
    }
    std::vector<ObjectPtr> released;
    released.reserve(members.size());
    for (auto& member : members)
    {
        released.push_back(std::move(objectOf(member)));
    }
    members.clear();
    releaseNestedMembers(std::move(released));
}

} // namespace Detail
} // namespace Zedra
