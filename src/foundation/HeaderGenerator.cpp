#include "Zedra/HeaderGenerator.h"

#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits.h>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

// ZEDRA_VERSION is the project version, passed by the build.

namespace Zedra
{

namespace
{

struct Registry
{
    std::mutex mutex;
    std::map<std::string, HeaderGenerator::DataHeaderGenerator> generators;
};

Registry& registry()
{
    static Registry r;
    return r;
}

std::string creationTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (now == std::time_t(-1) || !gmtime_r(&now, &utc))
    {
        throw Exception("HeaderGenerator::header : Cannot read the current time.");
    }
    char text[32];
    const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

std::string hostName()
{
    char name[HOST_NAME_MAX + 1];
    if (gethostname(name, sizeof(name)) != 0)
    {
        throw Exception(std::string("HeaderGenerator::header : Cannot read the host name: ") +
                        std::strerror(errno));
    }
    // POSIX leaves termination open when the name was truncated.
    name[HOST_NAME_MAX] = '\0';
    return name;
}

} // namespace

CompoundObjectPtr HeaderGenerator::header()
{
    CompoundObjectPtr result = new CompoundObject;
    CompoundObject::ObjectMap& members = result->members();
    members["foundationVersion"] = new StringData(ZEDRA_VERSION);
    members["creationTime"] = new StringData(creationTime());
    members["host"] = new StringData(hostName());

    // Called outside the lock, so that a generator may itself make a header or register.
    std::vector<std::pair<std::string, DataHeaderGenerator>> generators;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        generators.assign(r.generators.begin(), r.generators.end());
    }
    for (const auto& [name, generator] : generators)
    {
        // A generator that gives nothing leaves its entry out, a built-in one of its name included.
        if (DataPtr value = generator())
        {
            members[name] = value;
        }
        else
        {
            members.erase(name);
        }
    }
    return result;
}

void HeaderGenerator::registerDataHeaderGenerator(const std::string& name, DataHeaderGenerator generator)
{
    if (name.empty())
    {
        throw InvalidArgumentException("HeaderGenerator::registerDataHeaderGenerator : Empty name.");
    }
    if (!generator)
    {
        throw InvalidArgumentException(
            "HeaderGenerator::registerDataHeaderGenerator : Empty generator for \"" + name + "\".");
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.generators[name] = std::move(generator);
}

} // namespace Zedra
