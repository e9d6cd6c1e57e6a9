#include "Zedra/CompoundData.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <vector>

namespace Zedra
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(CompoundData)

namespace
{

const IndexedIO::EntryID& membersEntry()
{
    static const IndexedIO::EntryID key("members");
    return key;
}

} // namespace

CompoundData::~CompoundData() = default;

void CompoundData::throwMissingMember(const InternedString& name)
{
    throw Exception(boost::str(boost::format("CompoundData has no child named \"%s\".") % name.string()));
}

void CompoundData::throwWrongMemberType(const InternedString& name, const char* typeName)
{
    throw Exception(boost::str(boost::format("CompoundData child \"%s\" is not of type \"%s\".") %
                               name.string() % typeName));
}

bool CompoundData::isEqualTo(const Object* other) const
{
    if (!Data::isEqualTo(other))
    {
        return false;
    }
    const CompoundDataMap& otherMembers = static_cast<const CompoundData*>(other)->m_members;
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

void CompoundData::hash(MurmurHash& h) const
{
    Data::hash(h);
    // By the names' bytes rather than by handle, whose order changes between runs.
    std::vector<const CompoundDataMap::value_type*> sorted;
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

void CompoundData::copyFrom(const Object* other, CopyContext* context)
{
    Data::copyFrom(other, context);
    CompoundDataMap members;
    for (const auto& [name, member] : static_cast<const CompoundData*>(other)->m_members)
    {
        members.emplace_hint(members.end(), name, context->copy<Data>(member.get()));
    }
    m_members.swap(members);
}

void CompoundData::save(SaveContext* context) const
{
    Data::save(context);
    for (const auto& [name, member] : m_members)
    {
        if (!member)
        {
            throw Exception(
                boost::str(boost::format("CompoundData::save : Member \"%s\" is null.") % name.string()));
        }
    }
    IndexedIO* container = context->container(staticTypeName(), 0);
    IndexedIOPtr membersDirectory = container->makeChild(membersEntry());
    for (const auto& [name, member] : m_members)
    {
        context->save(member.get(), membersDirectory.get(), name);
    }
}

void CompoundData::load(LoadContextPtr context)
{
    Data::load(context);
    unsigned int ioVersion = 0;
    ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    ConstIndexedIOPtr membersDirectory = container->openChild(membersEntry());
    IndexedIO::EntryIDList names;
    membersDirectory->listEntries(names);
    CompoundDataMap loaded;
    for (const auto& name : names)
    {
        ObjectPtr object = context->loadObjectOrReference(membersDirectory.get(), name);
        DataPtr member = runTimeCast<Data>(object);
        if (!member)
        {
            throw IOException(
                boost::str(boost::format("CompoundData::load : Member \"%s\" is a \"%s\", not data.") %
                           name.string() % (object ? object->typeName() : "")));
        }
        loaded.emplace(name, std::move(member));
    }
    m_members.swap(loaded);
}

void CompoundData::memoryUsage(MemoryAccumulator& accumulator) const
{
    Data::memoryUsage(accumulator);
    for (const auto& member : m_members)
    {
        accumulator.accumulate(member.second.get());
    }
}

} // namespace Zedra
