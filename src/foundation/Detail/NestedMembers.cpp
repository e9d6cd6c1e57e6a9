/*
 * Tears down nested containers with a work list in place of the call stack: each container popped
 * from the vector pushes its own members back onto it, so deep nesting costs heap entries, not
 * stack frames.
 */
#include "NestedMembers.h"

#include "Zedra/CompoundData.h"
#include "Zedra/CompoundObject.h"
#include "Zedra/ObjectVector.h"

#include <utility>

namespace Zedra
{
namespace Detail
{

namespace
{

template <typename Map> void takeMapMembers(Map& members, std::vector<ObjectPtr>& released)
{
    for (auto& member : members)
    {
        released.push_back(std::move(member.second));
    }
    // Emptied here so that when the container's destructor looks through its members, it finds
    // nothing left to hand over.
    members.clear();
}

} // namespace

void releaseNestedMembers(std::vector<ObjectPtr> released)
{
    while (!released.empty())
    {
        // Moved out and popped before any member is pushed, since a push may reallocate the vector
        // and invalidate references into it.
        ObjectPtr object = std::move(released.back());
        released.pop_back();
        // Only a container that is about to go gives its members up; one still held elsewhere
        // keeps them.
        if (!object || object->isShared())
        {
            continue;
        }
        switch (object->typeId())
        {
        case CompoundObjectTypeId:
            takeMapMembers(static_cast<CompoundObject*>(object.get())->members(), released);
            break;
        case CompoundDataTypeId:
            takeMapMembers(static_cast<CompoundData*>(object.get())->writable(), released);
            break;
        case ObjectVectorTypeId:
        {
            ObjectVector::MemberContainer& members = static_cast<ObjectVector*>(object.get())->members();
            for (ObjectPtr& member : members)
            {
                released.push_back(std::move(member));
            }
            members.clear();
            break;
        }
        default:
            break;
        }
    }
}

} // namespace Detail
} // namespace Zedra
