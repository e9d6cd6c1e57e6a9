#include "Zedra/Object.h"

#include "Zedra/Exception.h"

#include "Detail/PublishedIndex.h"
#include "Detail/SpareBlocks.h"

#include <boost/container/small_vector.hpp>
#include <boost/format.hpp>
#include <boost/functional/hash.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Zedra
{

namespace
{

struct ObjectTypeRecord
{
    ObjectTypeRecord(TypeId id, std::string name, Object::CreatorFn creator)
        : id(id), name(std::move(name)), creator(creator)
    {
    }

    const TypeId id;
    const std::string name;
    const Object::CreatorFn creator;
};

// Every copy and every load creates its objects through this from whichever thread runs it, so
// reads take no lock (see `PublishedIndex`); the mutex only orders registrations. Never
// destroyed, so late static destructors can still ask.
struct ObjectTypeRegistry
{
    std::mutex writeMutex;
    std::deque<ObjectTypeRecord> records;
    Detail::PublishedIndex<TypeId, ObjectTypeRecord, Detail::KeyMember<&ObjectTypeRecord::id>> byId;
    Detail::PublishedIndex<std::string_view, ObjectTypeRecord, Detail::KeyMember<&ObjectTypeRecord::name>>
        byName;
};

ObjectTypeRegistry& objectTypeRegistry()
{
    static ObjectTypeRegistry* registry = new ObjectTypeRegistry;
    return *registry;
}

// Object uses the plain run-time type macro, so it registers itself by hand.
struct ObjectRegistration
{
    ObjectRegistration()
    {
        RunTimeTyped::registerType(ObjectTypeId, "Object", RunTimeTypedTypeId);
        Object::registerType(ObjectTypeId, "Object", nullptr);
    }
};

const ObjectRegistration g_objectRegistration;

const IndexedIO::EntryID g_typeEntry("type");
const IndexedIO::EntryID g_dataEntry("data");
const IndexedIO::EntryID g_ioVersionEntry("ioVersion");
const IndexedIO::EntryID g_referenceEntry("reference");

// Nesting deeper than this in a stored object is taken as damage: it would otherwise be able to
// exhaust the stack, since every level of loading recurses through the classes' `load`. Saving
// refuses the same depth, so that whatever is written can be read back.
constexpr int g_maxLoadDepth = 1000;

std::string pathText(const IndexedIO::EntryIDList& path)
{
    std::string result;
    for (const auto& name : path)
    {
        result += "/";
        result += name.string();
    }
    return result.empty() ? std::string("/") : result;
}

std::string locationText(const IndexedIO* directory)
{
    IndexedIO::EntryIDList path;
    directory->locationPath(path);
    return pathText(path);
}

// The path of `directory` below `root`, or false when it does not lie below it.
bool relativePath(const IndexedIO::EntryIDList& root, const IndexedIO* directory,
                  IndexedIO::EntryIDList& result)
{
    IndexedIO::EntryIDList path;
    directory->locationPath(path);
    if (path.size() < root.size() || !std::equal(root.begin(), root.end(), path.begin()))
    {
        return false;
    }
    result.assign(path.begin() + std::ptrdiff_t(root.size()), path.end());
    return true;
}

// Makes the entry `name` of `parent` with its "type" value and returns its "data" directory.
IndexedIOPtr makeObjectEntry(IndexedIO* parent, const IndexedIO::EntryID& name, const Object* object,
                             IndexedIOPtr* entry = nullptr)
{
    IndexedIOPtr objectEntry = parent->makeChild(name);
    objectEntry->writeValue(g_typeEntry, std::string(object->typeName()));
    IndexedIOPtr data = objectEntry->makeChild(g_dataEntry);
    if (entry)
    {
        *entry = objectEntry;
    }
    return data;
}

// The record of a type that can be created, or the error that `Object::create` gives.
const ObjectTypeRecord& creatableType(const std::string& typeName)
{
    const ObjectTypeRecord* record = objectTypeRegistry().byName.find(typeName);
    if (!record)
    {
        throw Exception(boost::str(boost::format("Type \"%s\" is not a registered Object type.") % typeName));
    }
    if (!record->creator)
    {
        throw Exception(boost::str(boost::format("Object::create : Type \"%s\" is abstract.") % typeName));
    }
    return *record;
}

// This thread's `T`. Reached through a call that is not inlined, so that the compiler takes its
// address once: inlined, it looked the address up again at every use in a loop.
template <typename T> [[gnu::noinline]] T& threadLocal()
{
    thread_local T value;
    return value;
}

// The values of the last few keys a thread looked up, replaced in turn: loads ask for the same
// few again and again, and finding them here is cheaper than the look-up.
template <typename Key, typename Value, std::size_t Count> class RecentValues
{
public:
    const Value* find(const Key& key) const
    {
        for (const Slot& slot : m_slots)
        {
            if (slot.used && slot.key == key)
            {
                return &slot.value;
            }
        }
        return nullptr;
    }
    const Value& remember(const Key& key, Value value)
    {
        Slot& slot = m_slots[m_next];
        m_next = (m_next + 1) % Count;
        slot.key = key;
        slot.value = std::move(value);
        slot.used = true;
        return slot.value;
    }

private:
    struct Slot
    {
        Key key{};
        Value value{};
        bool used = false;
    };
    std::array<Slot, Count> m_slots;
    std::size_t m_next = 0;
};

// Creates the object an entry names and finds its "data" directory, checking the layout.
ObjectPtr createFromEntry(const IndexedIO* entry, ConstIndexedIOPtr& data)
{
    // A store keeps each text once, so a thread remembers the types of the last type names it
    // read by the stored text's identity: loading an object then neither decodes its type name
    // again nor looks it up by text. The identity names one opening of one store, in which the
    // text was read (and checked) before.
    auto& knownTypes = threadLocal<RecentValues<IndexedIO::PayloadIdentity, const ObjectTypeRecord*, 8>>();
    IndexedIO::PayloadIdentity identity;
    const bool identified =
        entry->payloadIdentity(g_typeEntry, identity) && identity.dataType == IndexedIO::String;
    const ObjectTypeRecord* const* known = identified ? knownTypes.find(identity) : nullptr;
    const ObjectTypeRecord* record = known ? *known : nullptr;
    std::string typeName;
    if (!record)
    {
        try
        {
            entry->readValue(g_typeEntry, typeName);
        }
        catch (const IOException&)
        {
            // Looked for only on failure, which saves a look-up on every object loaded.
            if (entry->containsEntry(g_typeEntry))
            {
                throw;
            }
            throw IOException(boost::str(boost::format("Object::load : Entry \"%s\" has no \"type\".") %
                                         locationText(entry)));
        }
    }
    data = entry->openChild(g_dataEntry, IndexedIO::NullIfMissing);
    if (!data)
    {
        throw IOException(boost::str(boost::format("Object::load : Entry \"%s\" has no \"data\" directory.") %
                                     locationText(entry)));
    }
    if (!record)
    {
        record = &creatableType(typeName);
        if (identified)
        {
            knownTypes.remember(identity, record);
        }
    }
    return record->creator();
}

} // namespace

// ------------------------------------------------------------------------------------------------
// Registry
// ------------------------------------------------------------------------------------------------

bool Object::isType(TypeId id)
{
    return objectTypeRegistry().byId.find(id) != nullptr;
}

bool Object::isType(const std::string& typeName)
{
    return objectTypeRegistry().byName.find(typeName) != nullptr;
}

bool Object::isAbstractType(TypeId id)
{
    const ObjectTypeRecord* record = objectTypeRegistry().byId.find(id);
    return record && !record->creator;
}

bool Object::isAbstractType(const std::string& typeName)
{
    const ObjectTypeRecord* record = objectTypeRegistry().byName.find(typeName);
    return record && !record->creator;
}

ObjectPtr Object::create(TypeId id)
{
    const ObjectTypeRecord* record = objectTypeRegistry().byId.find(id);
    if (!record)
    {
        throw Exception(boost::str(boost::format("Type %d is not a registered Object type.") % int(id)));
    }
    if (!record->creator)
    {
        throw Exception(
            boost::str(boost::format("Object::create : Type \"%s\" is abstract.") % record->name));
    }
    return record->creator();
}

ObjectPtr Object::create(const std::string& typeName)
{
    return creatableType(typeName).creator();
}

void Object::registerType(TypeId id, const std::string& typeName, CreatorFn creator)
{
    ObjectTypeRegistry& registry = objectTypeRegistry();
    std::lock_guard lock(registry.writeMutex);
    const ObjectTypeRecord* existingId = registry.byId.find(id);
    if (existingId || registry.byName.find(typeName))
    {
        if (existingId && existingId->name == typeName)
        {
            return;
        }
        throw Exception(boost::str(boost::format("Object::registerType : Type \"%s\" (%d) conflicts with a "
                                                 "registered Object type.") %
                                   typeName % int(id)));
    }
    const ObjectTypeRecord& record = registry.records.emplace_back(id, typeName, creator);
    registry.byId.insert(&record);
    registry.byName.insert(&record);
}

// ------------------------------------------------------------------------------------------------
// Base protocol
// ------------------------------------------------------------------------------------------------

Object::~Object() = default;

bool Object::isEqualTo(const Object* other) const
{
    return other && other->typeId() == typeId();
}

bool Object::isNotEqualTo(const Object* other) const
{
    return !isEqualTo(other);
}

void Object::hash(MurmurHash& h) const
{
    h.append(int(typeId()));
}

void Object::copyFrom(const Object*, CopyContext*) {}

void Object::save(SaveContext*) const {}

void Object::load(LoadContextPtr) {}

void Object::memoryUsage(MemoryAccumulator&) const {}

ObjectPtr Object::copy() const
{
    CopyContext context;
    return context.copy<Object>(this);
}

MurmurHash Object::hash() const
{
    MurmurHash h;
    hash(h);
    return h;
}

std::size_t Object::memoryUsage() const
{
    MemoryAccumulator accumulator;
    accumulator.accumulate(this);
    return accumulator.total();
}

// ------------------------------------------------------------------------------------------------
// Copying
// ------------------------------------------------------------------------------------------------

ObjectPtr* Object::CopyContext::find(const Object* source)
{
    if (m_copies.empty())
    {
        for (std::size_t i = 0; i < m_inlineCount; ++i)
        {
            if (m_inline[i].first == source)
            {
                return &m_inline[i].second;
            }
        }
        return nullptr;
    }
    const auto it = m_copies.find(source);
    return it == m_copies.end() ? nullptr : &it->second;
}

ObjectPtr Object::CopyContext::copyInternal(const Object* toCopy)
{
    if (!toCopy)
    {
        return nullptr;
    }
    if (ObjectPtr* existing = find(toCopy))
    {
        return *existing;
    }
    ObjectPtr result = Object::create(toCopy->typeId());
    // Remembered before copying the members, so that a cycle meets this copy instead of recursing.
    recordCopy(toCopy, result);
    result->copyFrom(toCopy, this);
    return result;
}

ObjectPtr Object::CopyContext::existingCopy(const Object* source) const
{
    ObjectPtr* existing = const_cast<CopyContext*>(this)->find(source);
    return existing ? *existing : nullptr;
}

void Object::CopyContext::recordCopy(const Object* source, ObjectPtr copy)
{
    if (ObjectPtr* existing = find(source))
    {
        *existing = std::move(copy);
        return;
    }
    if (m_copies.empty() && m_inlineCount < inlineCapacity)
    {
        m_inline[m_inlineCount++] = {source, std::move(copy)};
        return;
    }
    if (m_copies.empty())
    {
        for (std::size_t i = 0; i < m_inlineCount; ++i)
        {
            m_copies.emplace(m_inline[i].first, std::move(m_inline[i].second));
        }
        m_inlineCount = 0;
    }
    m_copies.emplace(source, std::move(copy));
}

// ------------------------------------------------------------------------------------------------
// Saving
// ------------------------------------------------------------------------------------------------

struct Object::SaveContext::Shared
{
    struct Record
    {
        // The entry, whose path is only worked out when a reference to it is written: taking the
        // path of every member would make saving cost the depth of the store at every member.
        IndexedIOPtr entry;
        // Held so that a temporary object cannot be freed and its address reused within one save.
        ConstObjectPtr object;
        bool located = false;
        // Whether the entry lies below the root, and then its path from there.
        bool below = false;
        IndexedIO::EntryIDList path;
    };

    // Where the save began, the root that references are relative to; its path is taken when
    // the first reference is written.
    IndexedIOPtr root;
    bool rootLocated = false;
    IndexedIO::EntryIDList rootPath;

    // The objects saved, by address: in a list searched in turn while there are a few (an object
    // has a few members, and a map node for each made saving allocate at every one), and indexed
    // by a map beyond that.
    static constexpr std::size_t searchedLimit = 8;
    std::vector<std::pair<const Object*, Record>> saved;
    std::unordered_map<const Object*, std::size_t> savedIndex;

    Record* findSaved(const Object* object)
    {
        if (saved.size() <= searchedLimit)
        {
            for (auto& [address, record] : saved)
            {
                if (address == object)
                {
                    return &record;
                }
            }
            return nullptr;
        }
        const auto it = savedIndex.find(object);
        return it == savedIndex.end() ? nullptr : &saved[it->second].second;
    }
    void addSaved(const Object* object, Record&& record)
    {
        if (saved.empty())
        {
            saved.reserve(searchedLimit);
        }
        saved.emplace_back(object, std::move(record));
        if (saved.size() == searchedLimit + 1)
        {
            for (std::size_t i = 0; i < saved.size(); ++i)
            {
                savedIndex.emplace(saved[i].first, i);
            }
        }
        else if (saved.size() > searchedLimit + 1)
        {
            savedIndex.emplace(object, saved.size() - 1);
        }
    }

    // Whether a reference to the record can be written, with its path worked out the first time.
    bool referable(Record& record)
    {
        if (!record.located)
        {
            if (!rootLocated)
            {
                root->locationPath(rootPath);
                rootLocated = true;
            }
            try
            {
                record.below = relativePath(rootPath, record.entry.get(), record.path);
            }
            catch (const IOException&)
            {
                // The first entry has since been removed (replaced by a later member of the same
                // name): there is nothing to refer to, so the object is saved again in full.
                record.below = false;
            }
            record.located = true;
        }
        return record.below;
    }
    // The objects whose save is under way, outermost first: meeting one again means the object
    // contains itself. A stack rather than a set, since it is as deep as the nesting (a few levels,
    // at most the depth loading accepts) and changes at every member saved.
    std::vector<const Object*> inProgress;
};

namespace
{

// Marks an object's save as under way for as long as it lasts.
class InProgress
{
public:
    InProgress(std::vector<const Object*>& stack, const Object* object) : m_stack(stack)
    {
        m_stack.push_back(object);
    }
    ~InProgress() { m_stack.pop_back(); }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;

private:
    std::vector<const Object*>& m_stack;
};

// Defined with loading, which asks for the same few class names.
IndexedIO::EntryID containerName(const std::string& typeName);

} // namespace

Object::SaveContext::SaveContext(IndexedIOPtr dataDirectory, std::shared_ptr<Shared> shared)
    : m_dataDirectory(std::move(dataDirectory)), m_shared(std::move(shared))
{
}

IndexedIO* Object::SaveContext::container(const std::string& typeName, unsigned int ioVersion)
{
    IndexedIOPtr result = m_dataDirectory->makeChild(containerName(typeName));
    result->writeValue(g_ioVersionEntry, ioVersion);
    if (m_containers.empty())
    {
        // Room for a class and a few of its bases at once: most objects have no more containers.
        m_containers.reserve(4);
    }
    m_containers.push_back(std::move(result));
    return m_containers.back().get();
}

void Object::SaveContext::save(const Object* toSave, IndexedIO* container, const IndexedIO::EntryID& name)
{
    if (!toSave)
    {
        return;
    }
    if (!container)
    {
        throw InvalidArgumentException("SaveContext::save : No container given.");
    }
    // Hashing, comparing or loading a cycle could never end, so none is written.
    const std::vector<const Object*>& enclosing = m_shared->inProgress;
    if (std::find(enclosing.begin(), enclosing.end(), toSave) != enclosing.end())
    {
        throw Exception(
            boost::str(boost::format("SaveContext::save : Member \"%s\" contains the object being "
                                     "saved, which would make a cycle.") %
                       name.string()));
    }
    // Each level of saving recurses through the classes' `save`, and a file nested deeper than
    // loading accepts could not be read back, so such an object is refused before anything is
    // written. `inProgress` holds exactly the objects whose saves enclose this one.
    if (enclosing.size() > std::size_t(g_maxLoadDepth))
    {
        throw Exception(boost::str(boost::format("SaveContext::save : Member \"%s\" is nested deeper than %d "
                                                 "levels, which could not be loaded again.") %
                                   name.string() % g_maxLoadDepth));
    }
    if (container->containsEntry(name))
    {
        container->remove(name);
    }

    Shared::Record* saved = m_shared->findSaved(toSave);
    if (saved && m_shared->referable(*saved))
    {
        IndexedIOPtr reference = container->makeChild(name);
        reference->writeArray(g_referenceEntry, saved->path);
        return;
    }

    IndexedIOPtr entry;
    IndexedIOPtr data = makeObjectEntry(container, name, toSave, &entry);
    if (!saved)
    {
        Shared::Record record;
        record.entry = std::move(entry);
        // A count of zero means nobody owns the object (it lives on the stack); holding it would
        // delete it when the record goes.
        record.object = toSave->refCount() ? toSave : nullptr;
        m_shared->addSaved(toSave, std::move(record));
    }
    SaveContext child(data, m_shared);
    const InProgress inProgress(m_shared->inProgress, toSave);
    toSave->save(&child);
}

void Object::save(IndexedIO* directory, const IndexedIO::EntryID& name) const
{
    if (!directory)
    {
        throw InvalidArgumentException("Object::save : No directory given.");
    }
    if (directory->containsEntry(name))
    {
        directory->remove(name);
    }
    try
    {
        IndexedIOPtr data = makeObjectEntry(directory, name, this);
        // The contexts of one save live no longer than this call, so they share state kept here
        // through a pointer that owns nothing: no allocation and no count to keep per member.
        SaveContext::Shared state;
        state.root = data;
        state.inProgress.reserve(8);
        const std::shared_ptr<SaveContext::Shared> shared(std::shared_ptr<void>(), &state);
        SaveContext context(data, shared);
        const InProgress inProgress(state.inProgress, this);
        save(&context);
    }
    catch (...)
    {
        // Leave no half-written object behind; the original failure is what the caller hears of.
        try
        {
            if (directory->containsEntry(name))
            {
                directory->remove(name);
            }
        }
        catch (const Exception&)
        {
        }
        throw;
    }
}

// ------------------------------------------------------------------------------------------------
// Loading
// ------------------------------------------------------------------------------------------------

struct Object::LoadContext::Shared : public RefCounted
{
    // Made once per object loaded with members, as its contexts are.
    static void* operator new(std::size_t size) { return Detail::SpareBlocks<Shared, 16>::take(size); }
    static void operator delete(void* block, std::size_t size) noexcept
    {
        Detail::SpareBlocks<Shared, 16>::give(block, size);
    }

    ConstIndexedIOPtr root;
    // Every object entry loaded so far, and whether its load has finished: a reference to an
    // unfinished one is a cycle. Entries are told apart by their name and their container's
    // name, and by their paths only when those agree or once a reference is met: taking the path
    // of every member would make loading cost the depth of the store at every member.
    struct Loaded
    {
        ConstIndexedIOPtr entry;
        IndexedIO::EntryID containerName;
        ObjectPtr object;
        bool complete;
    };
    // The records by their names, kept once there are too many to search in place.
    static constexpr std::size_t searchedInPlace = 16;
    // Most loads are of an object of a few members, which then need no allocation here.
    boost::container::small_vector<Loaded, 4> loaded;
    std::unordered_multimap<std::pair<const void*, const void*>, std::size_t,
                            boost::hash<std::pair<const void*, const void*>>>
        byNames;
    // Built at the first reference: the loaded objects by their entry's path below the root, so
    // that references, and later loads of an entry a reference reached first, give the same object.
    bool indexed = false;
    IndexedIO::EntryIDList rootPath;
    std::map<IndexedIO::EntryIDList, std::size_t> byPath;
    int depth = 0;

    static std::pair<const void*, const void*> names(const IndexedIO* entry,
                                                     const IndexedIO::EntryID& container)
    {
        return {entry->directoryName().string().data(), container.string().data()};
    }

    void index()
    {
        if (indexed)
        {
            return;
        }
        root->locationPath(rootPath);
        for (std::size_t i = 0; i < loaded.size(); ++i)
        {
            IndexedIO::EntryIDList path;
            if (relativePath(rootPath, loaded[i].entry.get(), path))
            {
                byPath.emplace(std::move(path), i);
            }
        }
        indexed = true;
    }

    // The record of an entry loaded before with these names, found by comparing paths.
    std::size_t findByNames(const IndexedIO* entry, const IndexedIO::EntryID& containerName) const
    {
        const auto key = names(entry, containerName);
        IndexedIO::EntryIDList path, other;
        bool located = false;
        auto same = [&](std::size_t i)
        {
            const Loaded& record = loaded[i];
            if (names(record.entry.get(), record.containerName) != key)
            {
                return false;
            }
            if (!located)
            {
                entry->locationPath(path);
                located = true;
            }
            record.entry->locationPath(other);
            return other == path;
        };
        if (loaded.size() <= searchedInPlace)
        {
            for (std::size_t i = 0; i < loaded.size(); ++i)
            {
                if (same(i))
                {
                    return i;
                }
            }
            return notFound;
        }
        const auto range = byNames.equal_range(key);
        for (auto it = range.first; it != range.second; ++it)
        {
            if (same(it->second))
            {
                return it->second;
            }
        }
        return notFound;
    }

    void add(Loaded record)
    {
        loaded.push_back(std::move(record));
        if (loaded.size() > searchedInPlace)
        {
            if (byNames.empty())
            {
                for (std::size_t i = 0; i + 1 < loaded.size(); ++i)
                {
                    byNames.emplace(names(loaded[i].entry.get(), loaded[i].containerName), i);
                }
            }
            byNames.emplace(names(loaded.back().entry.get(), loaded.back().containerName), loaded.size() - 1);
        }
    }

    static constexpr std::size_t notFound = std::size_t(-1);
};

Object::LoadContext::LoadContext(const ConstIndexedIOPtr& dataDirectory, const Canceller* canceller)
    : m_dataDirectory(dataDirectory), m_canceller(canceller)
{
    if (!dataDirectory)
    {
        throw InvalidArgumentException("LoadContext : No directory given.");
    }
    // What the load's objects share is made at the first member: most data have none.
}

Object::LoadContext::LoadContext(const ConstIndexedIOPtr& dataDirectory, boost::intrusive_ptr<Shared> shared,
                                 const Canceller* canceller)
    : m_dataDirectory(dataDirectory), m_shared(std::move(shared)), m_canceller(canceller)
{
}

Object::LoadContext::~LoadContext() = default;

void* Object::LoadContext::operator new(std::size_t size)
{
    return Detail::SpareBlocks<LoadContext>::take(size);
}

void Object::LoadContext::operator delete(void* block, std::size_t size) noexcept
{
    Detail::SpareBlocks<LoadContext>::give(block, size);
}

namespace
{

// The entry name of a class's container. Loads ask for the same few class names over and over,
// so each thread keeps the last ones it interned: interning again would hash the text and take a
// lock shared by every thread.
IndexedIO::EntryID containerName(const std::string& typeName)
{
    auto& names = threadLocal<RecentValues<std::string, IndexedIO::EntryID, 16>>();
    if (const IndexedIO::EntryID* name = names.find(typeName))
    {
        return *name;
    }
    return names.remember(typeName, IndexedIO::EntryID(typeName));
}

} // namespace

ConstIndexedIOPtr Object::LoadContext::container(const std::string& typeName, unsigned int& ioVersion,
                                                 bool throwIfMissing)
{
    ConstIndexedIOPtr result = m_dataDirectory->openChild(containerName(typeName), IndexedIO::NullIfMissing);
    if (!result)
    {
        if (!throwIfMissing)
        {
            return nullptr;
        }
        throw IOException(
            boost::str(boost::format("LoadContext::container : No container \"%s\" in \"%s\".") % typeName %
                       locationText(m_dataDirectory.get())));
    }
    result->readValue(g_ioVersionEntry, ioVersion);
    return result;
}

ObjectPtr Object::LoadContext::loadObjectOrReference(const IndexedIO* container,
                                                     const IndexedIO::EntryID& name)
{
    if (!container)
    {
        return nullptr;
    }
    if (!m_shared)
    {
        m_shared = new Shared;
        m_shared->root = m_dataDirectory;
    }
    // One look-up for what is nearly always there: only its absence needs telling apart from a
    // value entry of that name.
    ConstIndexedIOPtr entry = container->openChild(name, IndexedIO::NullIfMissing);
    if (!entry)
    {
        if (!container->containsEntry(name))
        {
            return nullptr;
        }
        throw IOException(
            boost::str(boost::format("LoadContext::load : Entry \"%s\" in \"%s\" is not an object.") %
                       name.string() % locationText(container)));
    }
    if (!entry->containsEntry(g_referenceEntry))
    {
        return loadEntry(entry, container->directoryName());
    }

    IndexedIO::EntryIDList path;
    entry->readArray(g_referenceEntry, path);
    ConstIndexedIOPtr target = m_shared->root;
    for (const auto& step : path)
    {
        target = target->openChild(step, IndexedIO::NullIfMissing);
        if (!target)
        {
            throw IOException(
                boost::str(boost::format("LoadContext::load : Reference \"%s\" in \"%s\" points to "
                                         "no entry.") %
                           pathText(path) % locationText(entry.get())));
        }
    }
    // Only an object entry may be referred to, which rules out chains and loops of references.
    if (path.empty() || target->containsEntry(g_referenceEntry) || !target->containsEntry(g_typeEntry))
    {
        throw IOException(
            boost::str(boost::format("LoadContext::load : Reference \"%s\" in \"%s\" does not point "
                                     "to an object.") %
                       pathText(path) % locationText(entry.get())));
    }
    m_shared->index();
    return loadEntry(target, IndexedIO::EntryID());
}

ObjectPtr Object::LoadContext::loadEntry(const ConstIndexedIOPtr& entry,
                                         const IndexedIO::EntryID& containerName)
{
    // An entry loaded before gives the object it gave then.
    IndexedIO::EntryIDList path;
    const bool byPath = m_shared->indexed && relativePath(m_shared->rootPath, entry.get(), path);
    std::size_t found = Shared::notFound;
    if (byPath)
    {
        const auto it = m_shared->byPath.find(path);
        found = it == m_shared->byPath.end() ? Shared::notFound : it->second;
    }
    else if (!m_shared->indexed)
    {
        found = m_shared->findByNames(entry.get(), containerName);
    }
    if (found != Shared::notFound)
    {
        const Shared::Loaded& record = m_shared->loaded[found];
        if (!record.complete)
        {
            throw IOException(boost::str(boost::format("LoadContext::load : The object at \"%s\" refers to "
                                                       "an object that contains it.") %
                                         locationText(entry.get())));
        }
        return record.object;
    }
    if (m_shared->depth >= g_maxLoadDepth)
    {
        throw IOException(
            boost::str(boost::format("LoadContext::load : Objects nested deeper than %d levels at "
                                     "\"%s\".") %
                       g_maxLoadDepth % locationText(entry.get())));
    }

    ConstIndexedIOPtr data;
    ObjectPtr result = createFromEntry(entry.get(), data);
    // Remembered before loading the members, so that a reference back to it is seen as a cycle.
    // By number: the members' loads add records of their own.
    const std::size_t record = m_shared->loaded.size();
    m_shared->add(Shared::Loaded{entry, containerName, result, false});
    if (byPath)
    {
        m_shared->byPath.emplace(std::move(path), record);
    }
    struct DepthGuard
    {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(m_shared->depth);
    result->load(new LoadContext(data, m_shared, m_canceller));
    m_shared->loaded[record].complete = true;
    return result;
}

ObjectPtr Object::load(const ConstIndexedIOPtr& directory, const IndexedIO::EntryID& name,
                       const Canceller* canceller)
{
    if (!directory)
    {
        throw InvalidArgumentException("Object::load : No directory given.");
    }
    ConstIndexedIOPtr entry = directory->openChild(name, IndexedIO::NullIfMissing);
    if (!entry)
    {
        throw IOException(boost::str(boost::format("Object::load : No object \"%s\" in \"%s\".") %
                                     name.string() % locationText(directory.get())));
    }
    ConstIndexedIOPtr data;
    ObjectPtr result = createFromEntry(entry.get(), data);
    result->load(new LoadContext(data, canceller));
    return result;
}

// ------------------------------------------------------------------------------------------------
// Memory
// ------------------------------------------------------------------------------------------------

bool Object::MemoryAccumulator::firstSight(const void* address)
{
    // Null is an address like any other here, but marks empty slots below.
    static const char nullAddress = 0;
    if (!address)
    {
        address = &nullAddress;
    }
    if (m_more)
    {
        return m_more->insert(address).second;
    }
    // Addresses are aligned, so their low bits say little; a multiplicative hash spreads them.
    const std::uint64_t hashed =
        std::uint64_t(reinterpret_cast<std::uintptr_t>(address)) * 0x9e3779b97f4a7c15ull;
    std::size_t slot = std::size_t(hashed >> 59) & (inlineSlots - 1);
    while (m_inline[slot])
    {
        if (m_inline[slot] == address)
        {
            return false;
        }
        slot = (slot + 1) & (inlineSlots - 1);
    }
    if (m_inlineCount < inlineCapacity)
    {
        m_inline[slot] = address;
        ++m_inlineCount;
        return true;
    }
    m_more = std::make_unique<std::unordered_set<const void*>>();
    for (const void* held : m_inline)
    {
        if (held)
        {
            m_more->insert(held);
        }
    }
    return m_more->insert(address).second;
}

void Object::MemoryAccumulator::accumulate(const Object* object)
{
    if (object && firstSight(object))
    {
        object->memoryUsage(*this);
    }
}

bool Object::MemoryAccumulator::markCounted(const Object* object)
{
    return object && firstSight(object);
}

void Object::MemoryAccumulator::accumulate(const void* block, std::size_t bytes)
{
    if (firstSight(block))
    {
        m_total += bytes;
    }
}

} // namespace Zedra
