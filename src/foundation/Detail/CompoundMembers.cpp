/*
 * Formats and throws the exceptions for failed lookups of a compound's named members. Neither
 * function returns normally, so a caller needs no path after the call, and both messages begin
 * with the owner.
 */
#include "Zedra/Detail/CompoundMembers.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

namespace Zedra
{
namespace Detail
{

void throwMissingCompoundMember(const char* owner, const InternedString& name)
{
    throw Exception(boost::str(boost::format("%s has no child named \"%s\".") % owner % name.string()));
}

void throwWrongCompoundMemberType(const char* owner, const InternedString& name, const char* typeName)
{
    throw Exception(boost::str(boost::format("%s child \"%s\" is not of type \"%s\".") % owner %
                               name.string() % typeName));
}

} // namespace Detail
} // namespace Zedra
