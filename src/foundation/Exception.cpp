/*
 * Defines the exception classes' destructors out of line, each with the default behaviour.
 */
#include "Zedra/Exception.h"

namespace Zedra
{

Exception::~Exception() = default;
InvalidArgumentException::~InvalidArgumentException() = default;
NotImplementedException::~NotImplementedException() = default;
IOException::~IOException() = default;

} // namespace Zedra
