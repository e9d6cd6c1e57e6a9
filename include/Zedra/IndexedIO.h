#pragma once

#include "Zedra/Export.h"

#include "Zedra/InternedString.h"
#include "Zedra/RunTimeTyped.h"

#include <Imath/half.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Zedra
{

ZEDRA_FORWARD_DECLARE(IndexedIO)
class ZEDRA_API CompoundData;

/// A handle to one directory of a hierarchical store. A directory holds named child directories
/// and value entries (scalars or arrays). Names are atoms: the store has no path syntax, so a name
/// may hold any bytes. Handles are reference counted, keep the whole store open, and stay usable
/// while the store grows. Every store failure is an `IOException`.
///
/// The typed reads and writes below are non-virtual front ends over `writeRaw` and `readRaw`, so a
/// store implements one pair of functions for every element type. Types are strict: a value is
/// read back only as the type and shape (scalar or array) it was written with.
class ZEDRA_API IndexedIO : public RunTimeTyped
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(IndexedIO, RunTimeTyped)

    enum OpenModeFlags : unsigned
    {
        Read = 1,
        Write = 2,
        Append = 4,
    };
    using OpenMode = unsigned;

    enum MissingBehaviour
    {
        ThrowIfMissing = 0,
        NullIfMissing = 1,
        CreateIfMissing = 2,
    };

    enum EntryType
    {
        DirectoryEntry = 0,
        ValueEntry = 1,
        /// A listing filter only: entries of either kind.
        AnyEntry = 2,
    };

    /// The element type of a value entry. The numbers are stored in files; never renumber them.
    enum DataType : std::uint8_t
    {
        InvalidDataType = 0,
        Float = 1,
        Double = 2,
        Half = 3,
        Int = 4,
        UInt = 5,
        Char = 6,
        UChar = 7,
        Short = 8,
        UShort = 9,
        Int64 = 10,
        UInt64 = 11,
        String = 12,
        InternedString = 13,
        /// Bit-packed booleans; the array length counts bits. Arrays only.
        Bool = 14,
    };

    using EntryID = Zedra::InternedString;
    using EntryIDList = std::vector<EntryID>;

    /// What `entryInfo` reports of one entry.
    class Entry
    {
    public:
        Entry() = default;
        Entry(const EntryID& id, EntryType entryType, DataType dataType, bool isArray,
              std::uint64_t arrayLength)
            : m_id(id), m_entryType(entryType), m_dataType(dataType), m_isArray(isArray),
              m_arrayLength(arrayLength)
        {
        }

        const EntryID& id() const { return m_id; }
        EntryType entryType() const { return m_entryType; }
        /// `InvalidDataType` for directories.
        DataType dataType() const { return m_dataType; }
        bool isArray() const { return m_isArray; }
        /// The element count of an array (bits for `Bool`); 0 for scalars and directories.
        std::uint64_t arrayLength() const { return m_arrayLength; }

    private:
        EntryID m_id;
        EntryType m_entryType = DirectoryEntry;
        DataType m_dataType = InvalidDataType;
        bool m_isArray = false;
        std::uint64_t m_arrayLength = 0;
    };

    /// The name the store root reports ("/") and the path that names it (empty).
    static const EntryID rootName;
    static const EntryIDList rootPath;

    using CreatorFn = std::function<IndexedIOPtr(const std::string& path, const EntryIDList& root,
                                                 OpenMode mode, const CompoundData* options)>;

    /// Opens the store registered for the path's extension (matched lower-cased, with its dot) and
    /// returns the handle of the directory `root`. With `Write` or `Append` a missing `root` is made.
    static IndexedIOPtr create(const std::string& path, const EntryIDList& root, OpenMode mode,
                               const CompoundData* options = nullptr);
    /// Registers a store for an extension such as ".zio". Registering an extension again replaces it.
    static void registerCreator(const std::string& extension, CreatorFn creator);
    static void supportedExtensions(std::vector<std::string>& extensions);

    ~IndexedIO() override;

    /// The mode bits the store was opened with.
    virtual OpenMode accessMode() const = 0;
    /// The names from the store root to this directory; empty at the root.
    virtual void locationPath(EntryIDList& path) const = 0;
    /// This directory's own name (`rootName` at the root).
    virtual const EntryID& directoryName() const = 0;

    virtual bool containsEntry(const EntryID& name) const = 0;
    /// Throws `IOException` when there is no such entry.
    virtual Entry entryInfo(const EntryID& name) const = 0;
    /// Replaces `names` with the entries of the kind asked, in byte order of their names.
    virtual void listEntries(EntryIDList& names, EntryType filter = AnyEntry) const = 0;

    /// The child directory. A value entry of that name counts as absent for `NullIfMissing` and is
    /// an error otherwise. `CreateIfMissing` needs a writable store.
    virtual IndexedIOPtr openChild(const EntryID& name, MissingBehaviour missing = ThrowIfMissing) = 0;
    virtual ConstIndexedIOPtr openChild(const EntryID& name,
                                        MissingBehaviour missing = ThrowIfMissing) const = 0;
    /// Makes a new child directory; throws when the name exists.
    virtual IndexedIOPtr makeChild(const EntryID& name) = 0;
    /// Throws at the store root.
    virtual IndexedIOPtr openParent() = 0;
    virtual ConstIndexedIOPtr openParent() const = 0;

    /// Removes one entry (a directory with everything below it). Throws when absent.
    virtual void remove(const EntryID& name) = 0;
    /// Removes every entry of this directory.
    virtual void clearEntries() = 0;
    /// Writes everything out now; failures throw. Closing does the same but can only log them.
    virtual void flush() = 0;

    // Scalars. Writing an existing name replaces the entry.
    void writeValue(const EntryID& name, float v) { writeScalar(name, Float, &v); }
    void writeValue(const EntryID& name, double v) { writeScalar(name, Double, &v); }
    void writeValue(const EntryID& name, half v) { writeScalar(name, Half, &v); }
    void writeValue(const EntryID& name, int v) { writeScalar(name, Int, &v); }
    void writeValue(const EntryID& name, unsigned int v) { writeScalar(name, UInt, &v); }
    void writeValue(const EntryID& name, char v) { writeScalar(name, Char, &v); }
    void writeValue(const EntryID& name, unsigned char v) { writeScalar(name, UChar, &v); }
    void writeValue(const EntryID& name, short v) { writeScalar(name, Short, &v); }
    void writeValue(const EntryID& name, unsigned short v) { writeScalar(name, UShort, &v); }
    void writeValue(const EntryID& name, std::int64_t v) { writeScalar(name, Int64, &v); }
    void writeValue(const EntryID& name, std::uint64_t v) { writeScalar(name, UInt64, &v); }
    void writeValue(const EntryID& name, const std::string& v) { writeScalar(name, String, &v); }
    void writeValue(const EntryID& name, const char* v) { writeValue(name, std::string(v)); }
    void writeValue(const EntryID& name, const EntryID& v) { writeScalar(name, InternedString, &v); }

    void readValue(const EntryID& name, float& v) const { readScalar(name, Float, &v); }
    void readValue(const EntryID& name, double& v) const { readScalar(name, Double, &v); }
    void readValue(const EntryID& name, half& v) const { readScalar(name, Half, &v); }
    void readValue(const EntryID& name, int& v) const { readScalar(name, Int, &v); }
    void readValue(const EntryID& name, unsigned int& v) const { readScalar(name, UInt, &v); }
    void readValue(const EntryID& name, char& v) const { readScalar(name, Char, &v); }
    void readValue(const EntryID& name, unsigned char& v) const { readScalar(name, UChar, &v); }
    void readValue(const EntryID& name, short& v) const { readScalar(name, Short, &v); }
    void readValue(const EntryID& name, unsigned short& v) const { readScalar(name, UShort, &v); }
    void readValue(const EntryID& name, std::int64_t& v) const { readScalar(name, Int64, &v); }
    void readValue(const EntryID& name, std::uint64_t& v) const { readScalar(name, UInt64, &v); }
    void readValue(const EntryID& name, std::string& v) const { readScalar(name, String, &v); }
    void readValue(const EntryID& name, EntryID& v) const { readScalar(name, InternedString, &v); }

    // Arrays. `readArray` into a pointer reads exactly `count` elements, the stored length, into the
    // caller's buffer, or into a new `new[]` buffer when the pointer is null; that buffer is made
    // only after the entry has been found to hold `count` elements of the type asked.
    template <typename T> void writeArray(const EntryID& name, const T* values, std::size_t count)
    {
        writeRaw(name, dataTypeOf<T>(), values, count, true);
    }
    template <typename T> void writeArray(const EntryID& name, const std::vector<T>& values)
    {
        writeArray(name, values.data(), values.size());
    }
    void writeArray(const EntryID& name, const std::vector<bool>& values);

    /// Writes an array whose elements are held by `owner`, a copy-on-write holder whose contents
    /// never change while anyone else holds a reference to it (the buffer of a typed data). A
    /// store may keep a reference to it while it is open and, when the same holder comes again
    /// with the same type and length, refer to the bytes it stored then without reading them
    /// again. Otherwise as `writeArray`.
    template <typename T>
    void writeSharedArray(const EntryID& name, const T* values, std::size_t count, const RefCounted& owner)
    {
        writeRawShared(name, dataTypeOf<T>(), values, count, owner);
    }

    template <typename T> void readArray(const EntryID& name, T*& values, std::size_t count) const;
    template <typename T> void readArray(const EntryID& name, std::vector<T>& values) const;
    void readArray(const EntryID& name, std::vector<bool>& values) const;

    /// Receives an array as it is read, in pieces, so that a caller can grow its own container
    /// while the bytes are still in cache and write each byte once. Each `next(n)` returns room
    /// for the next `n` elements; the pieces come in order and add up to the stored length. A
    /// store calls `next` only after checking the entry's type, shape and length, and may give
    /// the whole array as one piece. When the read throws, what was received is to be discarded.
    class ArraySink
    {
    public:
        virtual void* next(std::size_t count) = 0;

    protected:
        ~ArraySink() = default;
    };
    /// Reads the array `name`, which must hold `count` elements of `T`, into `sink`.
    template <typename T> void readArray(const EntryID& name, ArraySink& sink, std::size_t count) const
    {
        readRawInto(name, dataTypeOf<T>(), count, sink);
    }

    template <typename T> static constexpr DataType dataTypeOf();

    /// Names the bytes an array entry, or a single text, holds in a store that cannot change
    /// under its reader, so that a reader may keep what it decoded and hand it out again for any
    /// entry of the same identity. `store` is unique to one opening of one store for the life of
    /// the process.
    struct PayloadIdentity
    {
        std::uint64_t store = 0;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::uint64_t checksum = 0;
        std::uint64_t count = 0;
        DataType dataType = InvalidDataType;

        bool operator==(const PayloadIdentity& other) const
        {
            return store == other.store && offset == other.offset && size == other.size &&
                   checksum == other.checksum && count == other.count && dataType == other.dataType;
        }
    };
    /// Fills `identity` and returns true for an array entry or a single text of a store that is
    /// open for reading only; false otherwise (no such entry, another kind of entry, or a store
    /// that may still change).
    virtual bool payloadIdentity(const EntryID& name, PayloadIdentity& identity) const;

protected:
    /// Stores `count` elements of `type` (one for a scalar) under `name`, replacing any entry of
    /// that name. `String` data is a `const std::string*`, `InternedString` data a
    /// `const EntryID*`, and `Bool` data one byte of packed bits per 8 elements, low bit first.
    virtual void writeRaw(const EntryID& name, DataType type, const void* data, std::size_t count,
                          bool isArray) = 0;
    /// `writeSharedArray`; by default `writeRaw`, ignoring the owner.
    virtual void writeRawShared(const EntryID& name, DataType type, const void* data, std::size_t count,
                                const RefCounted& owner);
    /// Reads the entry into `data`, which has room for `count` elements, after checking that the
    /// entry exists and has this type, shape and length.
    virtual void readRaw(const EntryID& name, DataType type, void* data, std::size_t count,
                         bool isArray) const = 0;
    /// Reads the array entry into `sink`, after the checks of `readRaw`.
    virtual void readRawInto(const EntryID& name, DataType type, std::size_t count,
                             ArraySink& sink) const = 0;

private:
    void writeScalar(const EntryID& name, DataType type, const void* v) { writeRaw(name, type, v, 1, false); }
    void readScalar(const EntryID& name, DataType type, void* v) const { readRaw(name, type, v, 1, false); }
};

template <typename T> constexpr IndexedIO::DataType IndexedIO::dataTypeOf()
{
    if constexpr (std::is_same_v<T, float>)
        return Float;
    else if constexpr (std::is_same_v<T, double>)
        return Double;
    else if constexpr (std::is_same_v<T, half>)
        return Half;
    else if constexpr (std::is_same_v<T, int>)
        return Int;
    else if constexpr (std::is_same_v<T, unsigned int>)
        return UInt;
    else if constexpr (std::is_same_v<T, char>)
        return Char;
    else if constexpr (std::is_same_v<T, unsigned char>)
        return UChar;
    else if constexpr (std::is_same_v<T, short>)
        return Short;
    else if constexpr (std::is_same_v<T, unsigned short>)
        return UShort;
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return Int64;
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return UInt64;
    else if constexpr (std::is_same_v<T, std::string>)
        return String;
    else if constexpr (std::is_same_v<T, EntryID>)
        return InternedString;
    else
        static_assert(sizeof(T) == 0, "IndexedIO has no element type for T");
}

namespace Detail
{

/// Asks the system to back a large array that has just been allocated, and not yet touched,
/// with huge pages where it can: the first touch of fresh memory is then a fraction of its cost.
ZEDRA_API void adviseFreshArray(void* data, std::size_t bytes) noexcept;

/// An `IndexedIO::ArraySink` that grows a vector of `E` as the pieces come, each `E` made of
/// `components` elements of the stored type `B`. The vector is reserved in full first, so that it
/// never moves, and grown piece by piece, so that each new element is written while in cache.
template <typename E, typename B> class VectorArraySink final : public IndexedIO::ArraySink
{
public:
    VectorArraySink(std::vector<E>& values, std::size_t count, std::size_t components)
        : m_values(values), m_components(components)
    {
        m_values.clear();
        const std::size_t elements = count / components + (count % components ? 1 : 0);
        m_values.reserve(elements);
        adviseFreshArray(m_values.data(), m_values.capacity() * sizeof(E));
    }

    void* next(std::size_t count) override
    {
        const std::size_t begin = m_received;
        m_received += count;
        const std::size_t elements = m_received / m_components + (m_received % m_components ? 1 : 0);
        if (elements > m_values.size())
        {
            // Within the reserved capacity: nothing moves. An element split between two pieces is
            // completed by the next one.
            m_values.resize(elements);
        }
        return m_values.empty() ? static_cast<void*>(&m_none) : reinterpret_cast<B*>(m_values.data()) + begin;
    }

private:
    std::vector<E>& m_values;
    const std::size_t m_components;
    std::size_t m_received = 0;
    B m_none{};
};

} // namespace Detail

template <typename T> void IndexedIO::readArray(const EntryID& name, T*& values, std::size_t count) const
{
    if (values)
    {
        readRaw(name, dataTypeOf<T>(), values, count, true);
        return;
    }
    // The store checks the stored length against `count` before asking for room, so a wrong
    // count never sizes an allocation.
    class NewBufferSink final : public ArraySink
    {
    public:
        explicit NewBufferSink(std::size_t count) : m_count(count) {}
        ~NewBufferSink() { delete[] m_buffer; }
        void* next(std::size_t pieceCount) override
        {
            if (!m_buffer)
            {
                m_buffer = new T[m_count];
            }
            T* piece = m_buffer + m_received;
            m_received += pieceCount;
            return piece;
        }
        T* release()
        {
            T* result = m_buffer ? m_buffer : new T[m_count];
            m_buffer = nullptr;
            return result;
        }

    private:
        const std::size_t m_count;
        std::size_t m_received = 0;
        T* m_buffer = nullptr;
    };
    NewBufferSink sink(count);
    readRawInto(name, dataTypeOf<T>(), count, sink);
    values = sink.release();
}

template <typename T> void IndexedIO::readArray(const EntryID& name, std::vector<T>& values) const
{
    const Entry entry = entryInfo(name);
    // Reserved only when the entry is what is asked for, so a mismatch throws before allocating.
    const bool matches = entry.isArray() && entry.dataType() == dataTypeOf<T>();
    const std::size_t count = matches ? std::size_t(entry.arrayLength()) : 0;
    std::vector<T> result;
    Detail::VectorArraySink<T, T> sink(result, count, 1);
    // The store checks type, shape and length again, so a scalar or a mismatch still throws.
    readRawInto(name, dataTypeOf<T>(), count, sink);
    values.swap(result);
}

} // namespace Zedra
