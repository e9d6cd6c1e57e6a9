/*
 * Implements an object that holds members, using the same helpers as CompoundData but with Object
 * as its base. Each operation runs the base class step first and then works through the members.
 * The destructor passes the members to a release helper before they are destroyed.
 */
#include "Zedra/CompoundObject.h"

#include "Detail/NestedMembers.h"

#include "Detail/CompoundProtocol.h"

namespace Zedra
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(CompoundObject)

CompoundObject::~CompoundObject()
{
    Detail::releaseMembers(m_members);
}

bool CompoundObject::isEqualTo(const Object* other) const
{
    const Detail::NestingGuard guard("CompoundObject::isEqualTo");
    return Object::isEqualTo(other) &&
           Detail::compoundMembersEqual(m_members, static_cast<const CompoundObject*>(other)->m_members);
}

void CompoundObject::hash(MurmurHash& h) const
{
    const Detail::NestingGuard guard("CompoundObject::hash");
    Object::hash(h);
    Detail::hashCompoundMembers(m_members, h);
}

void CompoundObject::copyFrom(const Object* other, CopyContext* context)
{
    // Lives until the function returns, so it spans the copying of the members, where a nested
    // compound enters this function again.
    const Detail::NestingGuard guard("CompoundObject::copyFrom");
    Object::copyFrom(other, context);
    Detail::copyCompoundMembers(m_members, static_cast<const CompoundObject*>(other)->m_members, context);
}

void CompoundObject::save(SaveContext* context) const
{
    Object::save(context);
    Detail::saveCompoundMembers(staticTypeName(), m_members, context);
}

void CompoundObject::load(LoadContextPtr context)
{
    Object::load(context);
    Detail::loadCompoundMembers(staticTypeName(), m_members, context);
}

void CompoundObject::memoryUsage(MemoryAccumulator& accumulator) const
{
    const Detail::NestingGuard guard("CompoundObject::memoryUsage");
    Object::memoryUsage(accumulator);
    Detail::accumulateCompoundMembers(m_members, accumulator);
}

} // namespace Zedra
