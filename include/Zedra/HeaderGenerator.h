#pragma once

#include "Zedra/Export.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/Data.h"

#include <functional>
#include <string>

namespace Zedra
{

/// Makes the header data written at the start of every new file: a `CompoundObject` holding
/// "foundationVersion", "creationTime" (UTC, ISO 8601: "2024-05-01T12:30:00Z") and "host", each
/// a `StringData`, and one entry per registered generator.
class ZEDRA_API HeaderGenerator
{
public:
    /// Gives the value of one header entry; a null result leaves the entry out of the header.
    using DataHeaderGenerator = std::function<DataPtr()>;

    /// A new header, made now. Errors of registered generators pass to the caller.
    static CompoundObjectPtr header();

    /// Adds an entry to every later header. Registering a name again replaces its generator; a
    /// registered name replaces a built-in entry of that name. An empty name or generator throws
    /// `InvalidArgumentException`.
    static void registerDataHeaderGenerator(const std::string& name, DataHeaderGenerator generator);
};

} // namespace Zedra
