#include "Zedra/RunTimeTyped.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace Zedra
{

namespace
{

struct TypeRecord
{
    std::string name;
    TypeId baseId;
};

// Filled by static initialisers at load and read freely afterwards; the lock only matters for
// types registered later by plug-ins. Never destroyed, so late static destructors can still ask.
struct TypeRegistry
{
    std::shared_mutex mutex;
    std::unordered_map<int, TypeRecord> byId;
    std::unordered_map<std::string, TypeId> byName;
};

TypeRegistry& typeRegistry()
{
    static TypeRegistry* registry = new TypeRegistry;
    return *registry;
}

// Bounds the walks of the base chain, so that a registration mistake cannot make them loop.
constexpr int g_maxDepth = 1024;

TypeId baseOf(const TypeRegistry& registry, TypeId id)
{
    const auto it = registry.byId.find(id);
    return it == registry.byId.end() ? InvalidTypeId : it->second.baseId;
}

bool chainContains(const TypeRegistry& registry, TypeId type, TypeId ancestor)
{
    for (int depth = 0; type != InvalidTypeId && depth < g_maxDepth; ++depth)
    {
        if (type == ancestor)
        {
            return true;
        }
        type = baseOf(registry, type);
    }
    return false;
}

const RunTimeTyped::TypeDescription<RunTimeTyped> g_typeDescription;

} // namespace

RunTimeTyped::~RunTimeTyped() = default;

TypeId RunTimeTyped::typeId() const
{
    return staticTypeId();
}

const char* RunTimeTyped::typeName() const
{
    return staticTypeName();
}

bool RunTimeTyped::isInstanceOf(TypeId id) const
{
    if (id == staticTypeId())
    {
        return true;
    }
    TypeRegistry& registry = typeRegistry();
    std::shared_lock lock(registry.mutex);
    return chainContains(registry, typeId(), id);
}

bool RunTimeTyped::isInstanceOf(const char* name) const
{
    if (!name)
    {
        return false;
    }
    if (!std::strcmp(name, staticTypeName()))
    {
        return true;
    }
    const TypeId id = typeIdFromTypeName(name);
    return id != InvalidTypeId && isInstanceOf(id);
}

bool RunTimeTyped::inheritsFrom(TypeId type, TypeId baseType)
{
    TypeRegistry& registry = typeRegistry();
    std::shared_lock lock(registry.mutex);
    return chainContains(registry, baseOf(registry, type), baseType);
}

bool RunTimeTyped::inheritsFrom(const char* typeName, const char* baseTypeName)
{
    const TypeId type = typeIdFromTypeName(typeName);
    const TypeId base = typeIdFromTypeName(baseTypeName);
    return type != InvalidTypeId && base != InvalidTypeId && inheritsFrom(type, base);
}

void RunTimeTyped::registerType(TypeId id, const char* name, TypeId baseId)
{
    if (!name)
    {
        throw InvalidArgumentException(
            boost::str(boost::format("RunTimeTyped::registerType : Type %d has no name.") % int(id)));
    }
    TypeRegistry& registry = typeRegistry();
    std::unique_lock lock(registry.mutex);
    const auto existingId = registry.byId.find(id);
    const auto existingName = registry.byName.find(name);
    if (existingId != registry.byId.end() || existingName != registry.byName.end())
    {
        if (existingId != registry.byId.end() && existingId->second.name == name &&
            existingId->second.baseId == baseId)
        {
            return;
        }
        throw Exception(
            boost::str(boost::format("RunTimeTyped::registerType : Type \"%s\" (%d) conflicts with a "
                                     "registered type.") %
                       name % int(id)));
    }
    registry.byId.emplace(id, TypeRecord{name, baseId});
    registry.byName.emplace(name, id);
}

TypeId RunTimeTyped::typeIdFromTypeName(const char* name)
{
    if (!name)
    {
        return InvalidTypeId;
    }
    TypeRegistry& registry = typeRegistry();
    std::shared_lock lock(registry.mutex);
    const auto it = registry.byName.find(name);
    return it == registry.byName.end() ? InvalidTypeId : it->second;
}

const char* RunTimeTyped::typeNameFromTypeId(TypeId id)
{
    TypeRegistry& registry = typeRegistry();
    std::shared_lock lock(registry.mutex);
    const auto it = registry.byId.find(id);
    // Records are never removed and unordered_map nodes never move, so the text stays valid.
    return it == registry.byId.end() ? "" : it->second.name.c_str();
}

TypeId RunTimeTyped::registeredBaseTypeId(TypeId id)
{
    TypeRegistry& registry = typeRegistry();
    std::shared_lock lock(registry.mutex);
    return baseOf(registry, id);
}

} // namespace Zedra
