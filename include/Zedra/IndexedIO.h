#pragma once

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
class CompoundData;

/// A handle to one directory of a hierarchical store. A directory holds named child directories
/// and value entries (scalars or arrays). Names are atoms: the store has no path syntax, so a name
/// may hold any bytes. Handles are reference counted, keep the whole store open, and stay usable
/// while the store grows. Every store failure is an `IOException`.
///
/// The typed reads and writes below are non-virtual front ends over `writeRaw` and `readRaw`, so a
/// store implements one pair of functions for every element type. Types are strict: a value is
/// read back only as the type and shape (scalar or array) it was written with.
class IndexedIO : public RunTimeTyped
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
    // caller's buffer, or into a new `new[]` buffer when the pointer is null.
    template <typename T> void writeArray(const EntryID& name, const T* values, std::size_t count)
    {
        writeRaw(name, dataTypeOf<T>(), values, count, true);
    }
    template <typename T> void writeArray(const EntryID& name, const std::vector<T>& values)
    {
        writeArray(name, values.data(), values.size());
    }
    void writeArray(const EntryID& name, const std::vector<bool>& values);

    template <typename T> void readArray(const EntryID& name, T*& values, std::size_t count) const;
    template <typename T> void readArray(const EntryID& name, std::vector<T>& values) const;
    void readArray(const EntryID& name, std::vector<bool>& values) const;

    template <typename T> static constexpr DataType dataTypeOf();

protected:
    /// Stores `count` elements of `type` (one for a scalar) under `name`, replacing any entry of
    /// that name. `String` data is a `const std::string*`, `InternedString` data a
    /// `const EntryID*`, and `Bool` data one byte of packed bits per 8 elements, low bit first.
    virtual void writeRaw(const EntryID& name, DataType type, const void* data, std::size_t count,
                          bool isArray) = 0;
    /// Reads the entry into `data`, which has room for `count` elements, after checking that the
    /// entry exists and has this type, shape and length.
    virtual void readRaw(const EntryID& name, DataType type, void* data, std::size_t count,
                         bool isArray) const = 0;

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

template <typename T> void IndexedIO::readArray(const EntryID& name, T*& values, std::size_t count) const
{
    if (values)
    {
        readRaw(name, dataTypeOf<T>(), values, count, true);
        return;
    }
    T* buffer = new T[count];
    try
    {
        readRaw(name, dataTypeOf<T>(), buffer, count, true);
    }
    catch (...)
    {
        delete[] buffer;
        throw;
    }
    values = buffer;
}

template <typename T> void IndexedIO::readArray(const EntryID& name, std::vector<T>& values) const
{
    const Entry entry = entryInfo(name);
    // Sized only when the entry is what is asked for, so a mismatch throws before allocating.
    const bool matches = entry.isArray() && entry.dataType() == dataTypeOf<T>();
    std::vector<T> result(matches ? std::size_t(entry.arrayLength()) : 0);
    // readRaw checks type, shape and length again, so a scalar or a mismatch still throws.
    readRaw(name, dataTypeOf<T>(), result.data(), result.size(), true);
    values.swap(result);
}

} // namespace Zedra
