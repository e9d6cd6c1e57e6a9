/*
 * Implements an ordered list of object members in which null is a legal member. Comparison,
 * hashing, copying and memory accounting do the base class's part first and then go through the
 * members under a nesting guard. Saving writes the member count and then the members under their
 * indices, and loading rebuilds the list from those entries. Copying and loading both fill a local
 * container and swap it in at the end.
 */
#include "Zedra/ObjectVector.h"

#include "Detail/NestedMembers.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <cstdint>
#include <limits>

namespace Zedra
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(ObjectVector)

namespace
{

// These two entries can sit beside the members in the container, so load has to skip them before
// it reads names as indices.
const IndexedIO::EntryID g_sizeEntry("size");
const IndexedIO::EntryID g_ioVersionEntry("ioVersion");

// Null members are stored as nothing but the size, so a stored size is checked against the
// entries only loosely: it may exceed them by this many members before the file is taken to be
// damaged, which keeps a corrupt size from driving a huge allocation.
constexpr std::uint64_t g_maxUnstoredMembers = std::uint64_t(1) << 20;

// The index an entry name stands for, when it is a canonical decimal number below `size`.
bool memberIndex(const IndexedIO::EntryID& name, std::uint64_t size, std::uint64_t& index)
{
    const std::string& text = name.string();
    // Ten digits are enough for any 32-bit size and cannot overflow the 64-bit sum. Refusing a
    // leading zero leaves each index one spelling, so "07" cannot stand in for "7".
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0'))
    {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
        // For "42" the value goes from 4 to 4 * 10 + 2 = 42.
        value = value * 10 + std::uint64_t(c - '0');
    }
    if (value >= size)
    {
        return false;
    }
    index = value;
    return true;
}

} // namespace

ObjectVector::~ObjectVector()
{
    Detail::releaseMembers(m_members);
}

bool ObjectVector::isEqualTo(const Object* other) const
{
    const Detail::NestingGuard guard("ObjectVector::isEqualTo");
    // The cast below relies on this having refused null and objects of another type.
    if (!Object::isEqualTo(other))
    {
        return false;
    }
    const MemberContainer& otherMembers = static_cast<const ObjectVector*>(other)->m_members;
    if (m_members.size() != otherMembers.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < m_members.size(); ++i)
    {
        const Object* a = m_members[i].get();
        const Object* b = otherMembers[i].get();
        // Members are compared even when shared, so that data holding a NaN is unequal here too.
        if (a ? !a->isEqualTo(b) : b != nullptr)
        {
            return false;
        }
    }
    return true;
}

void ObjectVector::hash(MurmurHash& h) const
{
    const Detail::NestingGuard guard("ObjectVector::hash");
    Object::hash(h);
    // The count goes in ahead of the members, so that the point where a nested vector ends affects
    // the hash.
    h.append(std::uint64_t(m_members.size()));
    for (const auto& member : m_members)
    {
        if (member)
        {
            member->hash(h);
        }
        else
        {
            // No object hashes as the invalid type id.
            h.append(int(InvalidTypeId));
        }
    }
}

void ObjectVector::copyFrom(const Object* other, CopyContext* context)
{
    const Detail::NestingGuard guard("ObjectVector::copyFrom");
    Object::copyFrom(other, context);
    const MemberContainer& otherMembers = static_cast<const ObjectVector*>(other)->m_members;
    MemberContainer members;
    members.reserve(otherMembers.size());
    for (const auto& member : otherMembers)
    {
        members.push_back(context->copy<Object>(member.get()));
    }
    // Swapped in only once every member is copied, so an exception on the way leaves the old
    // members in place.
    m_members.swap(members);
}

void ObjectVector::save(SaveContext* context) const
{
    Object::save(context);
    // Tested before the container is requested, since the cast below would silently cut a larger
    // count down to 32 bits.
    if (m_members.size() > std::numeric_limits<unsigned int>::max())
    {
        throw Exception(
            boost::str(boost::format("ObjectVector::save : %d members are more than can be stored.") %
                       m_members.size()));
    }
    IndexedIO* container = context->container(staticTypeName(), 0);
    container->writeValue(g_sizeEntry, static_cast<unsigned int>(m_members.size()));
    for (std::size_t i = 0; i < m_members.size(); ++i)
    {
        // The index is the entry name. For the members a, null, b the size is 3 and only "0" and
        // "2" appear, which is how load knows the middle one is null.
        context->save(m_members[i].get(), container, IndexedIO::EntryID(std::uint64_t(i)));
    }
}

void ObjectVector::load(LoadContextPtr context)
{
    Object::load(context);
    unsigned int ioVersion = 0;
    ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    unsigned int storedSize = 0;
    container->readValue(g_sizeEntry, storedSize);
    const std::uint64_t size = storedSize;

    IndexedIO::EntryIDList names;
    container->listEntries(names);
    // With 5 entries listed, sizes up to 5 + 1048576 = 1048581 are accepted.
    if (size > names.size() + g_maxUnstoredMembers)
    {
        throw IOException(
            boost::str(boost::format("ObjectVector::load : Stored size %d is implausible for %d "
                                     "entries.") %
                       size % names.size()));
    }

    // All members start as null, and those without an entry stay that way.
    MemberContainer members(static_cast<std::size_t>(size));
    for (const auto& name : names)
    {
        if (name == g_sizeEntry || name == g_ioVersionEntry)
        {
            continue;
        }
        std::uint64_t index = 0;
        // With a size of 3, the names "0" to "2" pass, while "3" or "x" fails the whole load.
        if (!memberIndex(name, size, index))
        {
            throw IOException(
                boost::str(boost::format("ObjectVector::load : Entry \"%s\" is not a member index "
                                         "below %d.") %
                           name.string() % size));
        }
        // Placed by index rather than appended, so the order in which entries are listed does not
        // matter.
        members[index] = context->loadObjectOrReference(container.get(), name);
    }
    // Reached only when every entry has loaded; a failure above keeps the previous members.
    m_members.swap(members);
}

void ObjectVector::memoryUsage(MemoryAccumulator& accumulator) const
{
    const Detail::NestingGuard guard("ObjectVector::memoryUsage");
    Object::memoryUsage(accumulator);
    for (const auto& member : m_members)
    {
        accumulator.accumulate(member.get());
    }
}

} // namespace Zedra
