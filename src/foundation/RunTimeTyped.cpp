#include "Zedra/RunTimeTyped.h"

#include "Zedra/Exception.h"

#include "Detail/PublishedIndex.h"

#include <boost/format.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace Zedra
{

namespace
{

struct TypeRecord
{
    TypeRecord(TypeId id, std::string name, TypeId baseId) : id(id), name(std::move(name)), baseId(baseId) {}

    const TypeId id;
    const std::string name;
    const TypeId baseId;
    // The base's record, found on the first walk after the base has registered. Records never
    // change once published, so every thread that fills this in stores the same pointer.
    mutable std::atomic<const TypeRecord*> base{nullptr};
};

// Every cast that fails, and every look-up by name, reads this from whichever thread asks, so
// reads take no lock (see `PublishedIndex`). The mutex only orders registrations. Never
// destroyed, so late static destructors can still ask.
struct TypeRegistry
{
    std::mutex writeMutex;
    std::deque<TypeRecord> records;
    Detail::PublishedIndex<TypeId, TypeRecord, Detail::KeyMember<&TypeRecord::id>> byId;
    Detail::PublishedIndex<std::string_view, TypeRecord, Detail::KeyMember<&TypeRecord::name>> byName;
};

TypeRegistry& typeRegistry()
{
    static TypeRegistry* registry = new TypeRegistry;
    return *registry;
}

// Bounds the walks of the base chain, so that a registration mistake cannot make them loop.
constexpr int g_maxDepth = 1024;

const TypeRecord* baseRecord(const TypeRecord& record)
{
    const TypeRecord* base = record.base.load(std::memory_order_acquire);
    if (!base && record.baseId != InvalidTypeId)
    {
        base = typeRegistry().byId.find(record.baseId);
        if (base)
        {
            record.base.store(base, std::memory_order_release);
        }
    }
    return base;
}

bool chainContains(const TypeRecord* record, TypeId ancestor)
{
    for (int depth = 0; record && depth < g_maxDepth; ++depth)
    {
        if (record->id == ancestor)
        {
            return true;
        }
        record = baseRecord(*record);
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
    return chainContains(typeRegistry().byId.find(typeId()), id);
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
    const TypeRecord* record = typeRegistry().byId.find(type);
    return record && chainContains(baseRecord(*record), baseType);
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
    std::lock_guard lock(registry.writeMutex);
    const TypeRecord* existingId = registry.byId.find(id);
    if (existingId || registry.byName.find(name))
    {
        if (existingId && existingId->name == name && existingId->baseId == baseId)
        {
            return;
        }
        throw Exception(
            boost::str(boost::format("RunTimeTyped::registerType : Type \"%s\" (%d) conflicts with a "
                                     "registered type.") %
                       name % int(id)));
    }
    const TypeRecord& record = registry.records.emplace_back(id, name, baseId);
    registry.byId.insert(&record);
    registry.byName.insert(&record);
}

TypeId RunTimeTyped::typeIdFromTypeName(const char* name)
{
    if (!name)
    {
        return InvalidTypeId;
    }
    const TypeRecord* record = typeRegistry().byName.find(name);
    return record ? record->id : InvalidTypeId;
}

const char* RunTimeTyped::typeNameFromTypeId(TypeId id)
{
    const TypeRecord* record = typeRegistry().byId.find(id);
    // Records are never removed and never move, so the text stays valid.
    return record ? record->name.c_str() : "";
}

TypeId RunTimeTyped::registeredBaseTypeId(TypeId id)
{
    const TypeRecord* record = typeRegistry().byId.find(id);
    return record ? record->baseId : InvalidTypeId;
}

} // namespace Zedra
