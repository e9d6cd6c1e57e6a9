#pragma once

// The object protocol of a map of named members, shared by `CompoundData` and `CompoundObject`.
// Each function takes the owning class's name for its messages.

#include "Zedra/Exception.h"
#include "Zedra/Object.h"

#include <boost/format.hpp>

#include <algorithm>
#include <vector>

namespace Zedra
{
namespace Detail
{

inline const IndexedIO::EntryID& compoundMembersEntry()
{
    static const IndexedIO::EntryID key("members");
    return key;
}

template <typename Map> bool compoundMembersEqual(const Map& members, const Map& otherMembers)
{
    if (members.size() != otherMembers.size())
    {
        return false;
    }
    // Both maps are ordered by handle, so equal key sets line up.
    for (auto a = members.begin(), b = otherMembers.begin(); a != members.end(); ++a, ++b)
    {
        if (a->first != b->first)
        {
            return false;
        }
        // Members are compared even when shared, so that data holding a NaN is unequal here too.
        if (a->second ? !a->second->isEqualTo(b->second.get()) : b->second != nullptr)
        {
            return false;
        }
    }
    return true;
}

template <typename Map> void hashCompoundMembers(const Map& members, MurmurHash& h)
{
    // By the names' bytes rather than by handle, whose order changes between runs.
    std::vector<const typename Map::value_type*> sorted;
    sorted.reserve(members.size());
    for (const auto& member : members)
    {
        sorted.push_back(&member);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->first.string() < b->first.string(); });
    for (const auto* member : sorted)
    {
        h.append(member->first);
        if (member->second)
        {
            member->second->hash(h);
        }
    }
}

template <typename Map>
void copyCompoundMembers(Map& members, const Map& source, Object::CopyContext* context)
{
    using Member = typename Map::mapped_type::element_type;
    Map copied;
    for (const auto& [name, member] : source)
    {
        copied.emplace_hint(copied.end(), name, context->copy<Member>(member.get()));
    }
    members.swap(copied);
}

template <typename Map>
void saveCompoundMembers(const char* owner, const Map& members, Object::SaveContext* context)
{
    // Checked before anything is written, so a refused save leaves no partial container.
    for (const auto& [name, member] : members)
    {
        if (!member)
        {
            throw Exception(
                boost::str(boost::format("%s::save : Member \"%s\" is null.") % owner % name.string()));
        }
    }
    IndexedIO* container = context->container(owner, 0);
    IndexedIOPtr membersDirectory = container->makeChild(compoundMembersEntry());
    for (const auto& [name, member] : members)
    {
        context->save(member.get(), membersDirectory.get(), name);
    }
}

template <typename Map>
void loadCompoundMembers(const char* owner, Map& members, const Object::LoadContextPtr& context)
{
    using Member = typename Map::mapped_type::element_type;
    unsigned int ioVersion = 0;
    ConstIndexedIOPtr container = context->container(owner, ioVersion);
    ConstIndexedIOPtr membersDirectory = container->openChild(compoundMembersEntry());
    IndexedIO::EntryIDList names;
    membersDirectory->listEntries(names);
    Map loaded;
    for (const auto& name : names)
    {
        // Every listed entry gives an object or throws, so only the type needs checking.
        ObjectPtr object = context->loadObjectOrReference(membersDirectory.get(), name);
        boost::intrusive_ptr<Member> member = runTimeCast<Member>(object);
        if (!member)
        {
            throw IOException(
                boost::str(boost::format("%s::load : Member \"%s\" is a \"%s\", not a \"%s\".") % owner %
                           name.string() % (object ? object->typeName() : "") % Member::staticTypeName()));
        }
        loaded.emplace(name, std::move(member));
    }
    members.swap(loaded);
}

template <typename Map>
void accumulateCompoundMembers(const Map& members, Object::MemoryAccumulator& accumulator)
{
    for (const auto& member : members)
    {
        accumulator.accumulate(member.second.get());
    }
}

} // namespace Detail
} // namespace Zedra
