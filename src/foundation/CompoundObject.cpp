#include "Zedra/CompoundObject.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <vector>

namespace Zedra
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(CompoundObject)

namespace
{

const IndexedIO::EntryID& membersEntry()
{
    static const IndexedIO::EntryID key("members");
    return key;
}

} // namespace

CompoundObject::~CompoundObject() = default;

void CompoundObject::throwMissingMember(const InternedString& name)
{
    throw Exception(boost::str(boost::format("CompoundObject has no child named \"%s\".") % name.string()));
}

void CompoundObject::throwWrongMemberType(const InternedString& name, const char* typeName)
{
    throw Exception(boost::str(boost::format("CompoundObject child \"%s\" is not of type \"%s\".") %
                               name.string() % typeName));
}

bool CompoundObject::isEqualTo(const Object* other) const
{
    if (!Object::isEqualTo(other))
    {
        return false;
    }
    const ObjectMap& otherMembers = static_cast<const CompoundObject*>(other)->m_members;
    if (m_members.size() != otherMembers.size())
    {
        return false;
    }
    // Both maps are ordered by handle, so equal key sets line up.
    for (auto a = m_members.begin(), b = otherMembers.begin(); a != m_members.end(); ++a, ++b)
    {
        if (a->first != b->first)
        {
            return false;
        }
        if (a->second.get() == b->second.get())
        {
            continue;
        }
        if (!a->second || !b->second || !a->second->isEqualTo(b->second.get()))
        {
            return false;
        }
    }
    return true;
}

void CompoundObject::hash(MurmurHash& h) const
{
    Object::hash(h);
    // By the names' bytes rather than by handle, whose order changes between runs.
    std::vector<const ObjectMap::value_type*> sorted;
    sorted.reserve(m_members.size());
    for (const auto& member : m_members)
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

void CompoundObject::copyFrom(const Object* other, CopyContext* context)
{
    Object::copyFrom(other, context);
    ObjectMap members;
    for (const auto& [name, member] : static_cast<const CompoundObject*>(other)->m_members)
    {
        members.emplace_hint(members.end(), name, context->copy<Object>(member.get()));
    }
    m_members.swap(members);
}

void CompoundObject::save(SaveContext* context) const
{
    Object::save(context);
    for (const auto& [name, member] : m_members)
    {
        if (!member)
        {
            throw Exception(
                boost::str(boost::format("CompoundObject::save : Member \"%s\" is null.") % name.string()));
        }
    }
    IndexedIO* container = context->container(staticTypeName(), 0);
    IndexedIOPtr membersDirectory = container->makeChild(membersEntry());
    for (const auto& [name, member] : m_members)
    {
        context->save(member.get(), membersDirectory.get(), name);
    }
}

void CompoundObject::load(LoadContextPtr context)
{
    Object::load(context);
    unsigned int ioVersion = 0;
    ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    ConstIndexedIOPtr membersDirectory = container->openChild(membersEntry());
    IndexedIO::EntryIDList names;
    membersDirectory->listEntries(names);
    ObjectMap loaded;
    for (const auto& name : names)
    {
        // Every listed entry gives an object or throws, so no member comes back null.
        ObjectPtr member = context->loadObjectOrReference(membersDirectory.get(), name);
        loaded.emplace(name, std::move(member));
    }
    m_members.swap(loaded);
}

void CompoundObject::memoryUsage(MemoryAccumulator& accumulator) const
{
    Object::memoryUsage(accumulator);
    for (const auto& member : m_members)
    {
        accumulator.accumulate(member.second.get());
    }
}

} // namespace Zedra
