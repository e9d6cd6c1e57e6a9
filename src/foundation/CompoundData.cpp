/*
 * Implements a data type that holds a collection of members by passing that collection to helpers
 * which do the work member by member. In each operation the base class goes first and the members
 * follow. The destructor hands the members to a release helper before they are destroyed.
 */
#include "Zedra/CompoundData.h"

#include "Detail/NestedMembers.h"

#include "Detail/CompoundProtocol.h"

namespace Zedra
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(CompoundData)

CompoundData::~CompoundData()
{
    Detail::releaseMembers(m_members);
}

bool CompoundData::isEqualTo(const Object* other) const
{
    // Declared first so that it stays in scope while nested compounds recurse. The static_cast
    // relies on the base comparison having succeeded, which the order of the && ensures.
    const Detail::NestingGuard guard("CompoundData::isEqualTo");
    return Data::isEqualTo(other) &&
           Detail::compoundMembersEqual(m_members, static_cast<const CompoundData*>(other)->m_members);
}

void CompoundData::hash(MurmurHash& h) const
{
    const Detail::NestingGuard guard("CompoundData::hash");
    Data::hash(h);
    Detail::hashCompoundMembers(m_members, h);
}

void CompoundData::copyFrom(const Object* other, CopyContext* context)
{
    const Detail::NestingGuard guard("CompoundData::copyFrom");
    Data::copyFrom(other, context);
    Detail::copyCompoundMembers(m_members, static_cast<const CompoundData*>(other)->m_members, context);
}

void CompoundData::save(SaveContext* context) const
{
    Data::save(context);
    Detail::saveCompoundMembers(staticTypeName(), m_members, context);
}

void CompoundData::load(LoadContextPtr context)
{
    Data::load(context);
    Detail::loadCompoundMembers(staticTypeName(), m_members, context);
}

void CompoundData::memoryUsage(MemoryAccumulator& accumulator) const
{
    const Detail::NestingGuard guard("CompoundData::memoryUsage");
    Data::memoryUsage(accumulator);
    Detail::accumulateCompoundMembers(m_members, accumulator);
}

} // namespace Zedra
