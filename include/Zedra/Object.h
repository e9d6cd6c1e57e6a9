#pragma once

#include "Zedra/Export.h"

#include "Zedra/Canceller.h"
#include "Zedra/IndexedIO.h"
#include "Zedra/MurmurHash.h"
#include "Zedra/RunTimeTyped.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

/// Declares the run-time type queries and the object protocol of a class. The class defines the
/// six protocol functions in its source file, each calling its base class's first, and defines
/// its registration there with `ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION`.
#define ZEDRA_DECLARE_OBJECT_DESCRIPTION(TYPE, TYPEID, NAME, BASE)                                           \
    ZEDRA_DECLARE_RUNTIMETYPED_DESCRIPTION(TYPE, TYPEID, NAME, BASE)                                         \
    /** A deep copy of the object, of its own pointer type. */                                               \
    boost::intrusive_ptr<TYPE> copy() const                                                                  \
    {                                                                                                        \
        return boost::static_pointer_cast<TYPE>(Zedra::Object::copy());                                      \
    }                                                                                                        \
    bool isEqualTo(const Zedra::Object* other) const override;                                               \
    void hash(Zedra::MurmurHash& h) const override;                                                          \
    void copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context) override;                 \
    void save(Zedra::Object::SaveContext* context) const override;                                           \
    void load(Zedra::Object::LoadContextPtr context) override;                                               \
    void memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const override;                          \
    using Zedra::Object::hash;                                                                               \
    using Zedra::Object::memoryUsage;                                                                        \
    using Zedra::Object::save;                                                                               \
                                                                                                             \
private:                                                                                                     \
    static const Zedra::Object::TypeDescription<TYPE> m_typeDescription;                                     \
                                                                                                             \
public:

#define ZEDRA_DECLARE_OBJECT(TYPE, BASE) ZEDRA_DECLARE_OBJECT_DESCRIPTION(TYPE, TYPE##TypeId, #TYPE, BASE)

/// Registers a class declared with `ZEDRA_DECLARE_OBJECT` as a run-time type and an object type,
/// from the static initialiser of its source file. Abstract classes get an empty creator.
#define ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(TYPE)                                                           \
    const Zedra::Object::TypeDescription<TYPE> TYPE::m_typeDescription;
/// The same for a class that is abstract in the registry although C++ could construct it.
#define ZEDRA_DEFINE_ABSTRACT_OBJECT_TYPE_DESCRIPTION(TYPE)                                                  \
    const Zedra::Object::TypeDescription<TYPE> TYPE::m_typeDescription(true);

/// Defines the six protocol functions of a class that has no members of its own: each calls its
/// base class's, and the class opens no container.
#define ZEDRA_DEFINE_OBJECT_WITHOUT_MEMBERS(TYPE)                                                            \
    bool TYPE::isEqualTo(const Zedra::Object* other) const                                                   \
    {                                                                                                        \
        return BaseClass::isEqualTo(other);                                                                  \
    }                                                                                                        \
    void TYPE::hash(Zedra::MurmurHash& h) const                                                              \
    {                                                                                                        \
        BaseClass::hash(h);                                                                                  \
    }                                                                                                        \
    void TYPE::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)                     \
    {                                                                                                        \
        BaseClass::copyFrom(other, context);                                                                 \
    }                                                                                                        \
    void TYPE::save(Zedra::Object::SaveContext* context) const                                               \
    {                                                                                                        \
        BaseClass::save(context);                                                                            \
    }                                                                                                        \
    void TYPE::load(Zedra::Object::LoadContextPtr context)                                                   \
    {                                                                                                        \
        BaseClass::load(context);                                                                            \
    }                                                                                                        \
    void TYPE::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const                              \
    {                                                                                                        \
        BaseClass::memoryUsage(accumulator);                                                                 \
    }

namespace Zedra
{

ZEDRA_FORWARD_DECLARE(Object)

/// The root of everything that can be copied, compared, hashed, measured and saved.
///
/// A saved object is a directory `<name>` holding a string value "type" (the type name) and a
/// directory "data", the root of its save context. Each class saves its members into a container
/// named after it, directly inside "data", holding an unsigned value "ioVersion" and the members.
/// A member object is an object entry of the same shape inside its container; an object reached
/// twice within one save is stored once, and later uses are directories holding only an
/// interned-string array "reference", the path of the first copy relative to the top-level "data".
/// Saving and loading recurse once per level of nesting, so both refuse member objects nested more
/// than 1000 levels below the top-level one: saving with `Exception`, loading with `IOException`.
/// For the same reason the hash, equality, copy and memory walks of the containers
/// (`CompoundData`, `CompoundObject`, `ObjectVector`) refuse containers nested more than 1000
/// levels below the outermost with `Exception`; containers of any depth are released safely.
class ZEDRA_API Object : public RunTimeTyped
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(Object, RunTimeTyped)

    class CopyContext;
    class SaveContext;
    class LoadContext;
    class MemoryAccumulator;
    using LoadContextPtr = boost::intrusive_ptr<LoadContext>;

    ~Object() override;

    /// True when the types are equal; subclasses add their members.
    virtual bool isEqualTo(const Object* other) const;
    virtual bool isNotEqualTo(const Object* other) const;
    /// Appends the type id as a 32-bit integer; subclasses append their members.
    virtual void hash(MurmurHash& h) const;
    virtual void copyFrom(const Object* other, CopyContext* context);
    virtual void save(SaveContext* context) const;
    virtual void load(LoadContextPtr context);
    virtual void memoryUsage(MemoryAccumulator& accumulator) const;

    /// A deep copy. Members shared within the object stay shared within the copy.
    ObjectPtr copy() const;
    MurmurHash hash() const;
    /// Bytes used, counting a block shared by several members once.
    std::size_t memoryUsage() const;

    bool operator==(const Object& other) const { return isEqualTo(&other); }
    bool operator!=(const Object& other) const { return isNotEqualTo(&other); }

    /// Writes the object as the entry `name` of `directory`, replacing an entry of that name.
    void save(IndexedIO* directory, const IndexedIO::EntryID& name) const;
    void save(const IndexedIOPtr& directory, const IndexedIO::EntryID& name) const
    {
        save(directory.get(), name);
    }
    /// Creates the object by its stored type name and loads it. A missing entry throws
    /// `IOException`; an unknown type name throws `Exception`.
    static ObjectPtr load(const ConstIndexedIOPtr& directory, const IndexedIO::EntryID& name,
                          const Canceller* canceller = nullptr);

    using CreatorFn = ObjectPtr (*)();

    static bool isType(TypeId id);
    static bool isType(const std::string& typeName);
    static bool isAbstractType(TypeId id);
    static bool isAbstractType(const std::string& typeName);
    /// A new default instance. Unknown and abstract types throw `Exception`.
    static ObjectPtr create(TypeId id);
    static ObjectPtr create(const std::string& typeName);
    /// Records an object type; a null creator marks it abstract.
    static void registerType(TypeId id, const std::string& typeName, CreatorFn creator);

    /// Registers `T` as a run-time type and an object type when constructed, at load.
    template <typename T> struct TypeDescription : public RunTimeTyped::TypeDescription<T>
    {
        /// C++-abstract classes are always registered abstract; `abstract` marks others so.
        explicit TypeDescription(bool abstract = false);
    };

    /// Copies objects for `copyFrom`, each source once, so that shared members stay shared.
    class CopyContext
    {
    public:
        template <typename T> boost::intrusive_ptr<T> copy(const T* toCopy)
        {
            return boost::static_pointer_cast<T>(copyInternal(toCopy));
        }

        /// For classes that copy nested objects of their own kind without recursing, because the
        /// nesting may be deeper than the stack: the copy this context has made of `source`, or
        /// null, and the recording of a copy that the caller fills in itself.
        ObjectPtr existingCopy(const Object* source) const;
        void recordCopy(const Object* source, ObjectPtr copy);

    private:
        ObjectPtr copyInternal(const Object* toCopy);
        ObjectPtr* find(const Object* source);
        // The first copies are searched in place, so that copying an object of a few members
        // allocates nothing here; the map holds them all once there are more.
        static constexpr std::size_t inlineCapacity = 8;
        std::pair<const Object*, ObjectPtr> m_inline[inlineCapacity];
        std::size_t m_inlineCount = 0;
        std::unordered_map<const Object*, ObjectPtr> m_copies;
    };

    /// Handed to `save`: one per object being saved, all of one save sharing their records.
    class SaveContext
    {
    public:
        /// Makes the class's container in this object's "data" directory, writes the version into
        /// it and returns it.
        IndexedIO* container(const std::string& typeName, unsigned int ioVersion);
        /// Writes a member object as the entry `name` of `container`, or a reference to it when
        /// this save has already stored it. A null object writes nothing.
        void save(const Object* toSave, IndexedIO* container, const IndexedIO::EntryID& name);

    private:
        friend class Object;
        struct Shared;
        SaveContext(IndexedIOPtr dataDirectory, std::shared_ptr<Shared> shared);

        IndexedIOPtr m_dataDirectory;
        std::shared_ptr<Shared> m_shared;
        std::vector<IndexedIOPtr> m_containers;
    };

    /// Handed to `load`; mirrors `SaveContext`.
    class LoadContext : public RefCounted
    {
    public:
        /// A context on an object's "data" directory (the root of a top-level load).
        explicit LoadContext(const ConstIndexedIOPtr& dataDirectory, const Canceller* canceller = nullptr);
        ~LoadContext() override;

        /// The class's container, with `ioVersion` set to the stored version. A missing container
        /// throws `IOException`, or gives null when `throwIfMissing` is false.
        ConstIndexedIOPtr container(const std::string& typeName, unsigned int& ioVersion,
                                    bool throwIfMissing = true);

        /// The member object `name` of `container` as a `T`: null when absent or of another type.
        template <typename T>
        boost::intrusive_ptr<T> load(const IndexedIO* container, const IndexedIO::EntryID& name)
        {
            return runTimeCast<T>(loadObjectOrReference(container, name));
        }
        /// The member object `name` of `container`, resolving references to the object already
        /// loaded; null when absent.
        ObjectPtr loadObjectOrReference(const IndexedIO* container, const IndexedIO::EntryID& name);

        const Canceller* canceller() const { return m_canceller; }

        // A load makes and releases a context per object it reads, so each thread keeps a few
        // spare blocks rather than going to the allocator every time.
        static void* operator new(std::size_t size);
        static void operator delete(void* block, std::size_t size) noexcept;

    private:
        friend class Object;
        struct Shared;
        LoadContext(const ConstIndexedIOPtr& dataDirectory, boost::intrusive_ptr<Shared> shared,
                    const Canceller* canceller);
        /// `containerName` names the directory holding the entry, or is empty for the target of
        /// a reference.
        ObjectPtr loadEntry(const ConstIndexedIOPtr& entry, const IndexedIO::EntryID& containerName);

        ConstIndexedIOPtr m_dataDirectory;
        boost::intrusive_ptr<Shared> m_shared;
        const Canceller* m_canceller;
    };

    /// Sums memory, counting each object and each shared block once.
    class MemoryAccumulator
    {
    public:
        void accumulate(std::size_t bytes) { m_total += bytes; }
        /// Adds the object's own usage unless it was counted already.
        void accumulate(const Object* object);
        /// Adds a block of `bytes` unless a block at this address was counted already.
        void accumulate(const void* block, std::size_t bytes);
        /// For classes that count nested objects of their own kind without recursing, because the
        /// nesting may be deeper than the stack: marks the object counted and tells whether it
        /// was new, in which case the caller counts its members itself.
        bool markCounted(const Object* object);
        std::size_t total() const { return m_total; }

    private:
        /// Whether the address was seen before; remembers it if not.
        bool firstSight(const void* address);

        // The first addresses are kept in place, in a small open-addressed table: an object of a
        // few members is then measured without allocating, which matters to caches that measure
        // everything they keep, and without comparing every address with every other.
        static constexpr std::size_t inlineSlots = 32;
        static constexpr std::size_t inlineCapacity = 24;
        const void* m_inline[inlineSlots] = {};
        std::size_t m_inlineCount = 0;
        std::unique_ptr<std::unordered_set<const void*>> m_more;
        std::size_t m_total = 0;
    };
};

namespace Detail
{
template <typename T> ObjectPtr objectCreator()
{
    return new T;
}
} // namespace Detail

template <typename T>
Object::TypeDescription<T>::TypeDescription(bool abstract) : RunTimeTyped::TypeDescription<T>()
{
    CreatorFn creator = nullptr;
    if constexpr (!std::is_abstract_v<T>)
    {
        creator = abstract ? nullptr : &Detail::objectCreator<T>;
    }
    Object::registerType(T::staticTypeId(), T::staticTypeName(), creator);
}

} // namespace Zedra
