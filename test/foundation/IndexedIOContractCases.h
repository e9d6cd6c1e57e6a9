/*
 * Provides tables of cases and check functions that work on an IndexedIO reference, so a test
 * supplies the open store and the expectations stay the same. A round-trip row writes the entry
 * "v" and later reads it back, so it needs a place where "v" may be written. The openChild rows
 * rely on entries the caller has prepared, and some of them change the store. Results are reported
 * through gtest, where a failed ASSERT leaves just the function or lambda it stands in, so the
 * caller carries on.
 */
#pragma once

// Cases every store must pass, shared by the memory store's and the file store's tests so that
// both are held to the same behaviour.

#include "Zedra/Exception.h"
#include "Zedra/IndexedIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace IndexedIOContractCases
{

// Bit-exact, so that NaN, -0 and half patterns are compared as stored.
template <typename T> bool sameValue(const T& a, const T& b)
{
    // With ==, a NaN would differ from itself and -0 would equal 0. Strings take the other branch,
    // because their object bytes can hold pointers and lengths rather than just the text.
    if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, half>)
    {
        return std::memcmp(&a, &b, sizeof(T)) == 0;
    }
    else
    {
        return a == b;
    }
}

template <typename T> bool sameValues(const std::vector<T>& a, const std::vector<T>& b)
{
    // The sizes have to be compared first: std::equal is given no end for b and would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameValue<T>);
}

// One row of the round trip: writes one entry "v" and checks everything a reader sees of it.
struct RoundTripCase
{
    std::string label;
    std::function<void(Zedra::IndexedIO&)> write;
    // Takes its own handle, so it can also run on a store that was reopened after the write.
    std::function<void(const Zedra::IndexedIO&)> check;
};

// A scalar is expected to report length 0, just as an empty array does, so isArray is what tells
// the two apart.
inline void checkInfo(const Zedra::IndexedIO& io, Zedra::IndexedIO::DataType type, bool isArray,
                      std::uint64_t length)
{
    const Zedra::IndexedIO::Entry entry = io.entryInfo("v");
    EXPECT_EQ(entry.id(), "v");
    EXPECT_EQ(entry.entryType(), Zedra::IndexedIO::ValueEntry);
    EXPECT_EQ(entry.dataType(), type);
    EXPECT_EQ(entry.isArray(), isArray);
    EXPECT_EQ(entry.arrayLength(), length);
}

template <typename T> RoundTripCase scalarCase(const std::string& label, T value)
{
    // Both lambdas hold their own copy of the value, so the row can outlive this call.
    return {label, [value](Zedra::IndexedIO& io) { io.writeValue("v", value); },
            [value](const Zedra::IndexedIO& io)
            {
                checkInfo(io, Zedra::IndexedIO::dataTypeOf<T>(), false, 0);
                T read{};
                io.readValue("v", read);
                EXPECT_TRUE(sameValue(read, value));
            }};
}

template <typename T> RoundTripCase arrayCase(const std::string& label, std::vector<T> values)
{
    return {label, [values](Zedra::IndexedIO& io) { io.writeArray("v", values); },
            [values](const Zedra::IndexedIO& io)
            {
                checkInfo(io, Zedra::IndexedIO::dataTypeOf<T>(), true, values.size());
                // Starts with three elements so that readArray has to set the size itself, down to
                // 0 for the empty arrays and up for longer ones.
                std::vector<T> read(3);
                io.readArray("v", read);
                EXPECT_TRUE(sameValues(read, values));

                // Into the caller's buffer, and into a new one.
                std::vector<T> buffer(values.size() + 1);
                // A non-null pointer means the caller's buffer is filled, and a null one asks for
                // a new array. The spare element keeps data() non-null for an empty array, which
                // would otherwise turn this into the second form.
                T* into = buffer.data();
                io.readArray("v", into, values.size());
                EXPECT_TRUE(sameValues(std::vector<T>(buffer.begin(), buffer.end() - 1), values));
                T* fresh = nullptr;
                io.readArray("v", fresh, values.size());
                // Holds for zero elements too. The new array belongs to the caller and is released
                // with delete[].
                ASSERT_NE(fresh, nullptr);
                EXPECT_TRUE(sameValues(std::vector<T>(fresh, fresh + values.size()), values));
                delete[] fresh;
                std::vector<T> tooLong(values.size() + 1);
                T* tooLongBuffer = tooLong.data();
                // The buffer has room for the extra element, so the throw comes from the length,
                // which must match the stored one.
                EXPECT_THROW(io.readArray("v", tooLongBuffer, values.size() + 1), Zedra::IOException);
            }};
}

// Separate from arrayCase because std::vector<bool> packs its elements and has no data() pointer
// for the buffer reads.
inline RoundTripCase boolCase(std::size_t length)
{
    std::vector<bool> values(length);
    for (std::size_t i = 0; i < length; ++i)
    {
        // Gives 1,0,0,0,0,1,0,1 for the first eight, which differs when read backwards, so a
        // reversed bit order shows. The pattern repeats after 15 elements, not 8, so a shift by a
        // whole byte shows in the longer cases.
        values[i] = (i * 7 + i / 3) % 5 < 2;
    }
    return {"bool[" + std::to_string(length) + "]",
            [values](Zedra::IndexedIO& io) { io.writeArray("v", values); },
            [values](const Zedra::IndexedIO& io)
            {
                checkInfo(io, Zedra::IndexedIO::Bool, true, values.size());
                std::vector<bool> read(5, true);
                io.readArray("v", read);
                EXPECT_EQ(read, values);
            }};
}

/// Every element type, scalar and array, with the values most likely to be stored wrongly.
inline std::vector<RoundTripCase> roundTripCases()
{
    using namespace std::string_literals;
    using Zedra::InternedString;
    // The s suffix keeps all six characters; as a plain C string the text would end after "a".
    const std::string withZeros = "a\0b\0\0c"s;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Extremes expose a wrong width or sign: 250 read as a signed char is -6. 5e-324 is the
    // smallest double above zero and 65504 the largest finite half. Bool lengths 8 and 9 lie on
    // either side of a byte boundary.
    return {
        scalarCase("float", -0.0f),
        scalarCase("float NaN", nan),
        scalarCase("double", 1.0 / 3.0),
        scalarCase("half", half(0.1f)),
        scalarCase("int", std::numeric_limits<int>::min()),
        scalarCase("unsigned int", std::numeric_limits<unsigned int>::max()),
        scalarCase("char", char(-7)),
        scalarCase("unsigned char", (unsigned char)(250)),
        scalarCase("short", short(-32768)),
        scalarCase("unsigned short", (unsigned short)(65535)),
        scalarCase("int64", std::numeric_limits<std::int64_t>::min()),
        scalarCase("uint64", std::numeric_limits<std::uint64_t>::max()),
        scalarCase("string", "text"s),
        scalarCase("empty string", ""s),
        scalarCase("string with zero bytes", withZeros),
        scalarCase("interned string", InternedString("sceneInterface:link.fileName")),
        scalarCase("interned string with zero bytes", InternedString(withZeros)),
        arrayCase("float[]", std::vector<float>{1.5f, nan, -0.0f, std::numeric_limits<float>::infinity()}),
        arrayCase("empty float[]", std::vector<float>{}),
        arrayCase("double[]", std::vector<double>{0.0, -1e300, 5e-324}),
        arrayCase("half[]", std::vector<half>{half(1.0f), half(-2.5f), half(65504.0f)}),
        arrayCase("int[]", std::vector<int>{0, -1, std::numeric_limits<int>::max()}),
        arrayCase("empty int[]", std::vector<int>{}),
        arrayCase("unsigned int[]", std::vector<unsigned int>{1u, 0xffffffffu}),
        arrayCase("char[]", std::vector<char>{'a', '\0', char(-128)}),
        arrayCase("unsigned char[]", std::vector<unsigned char>{0, 255, 17}),
        arrayCase("short[]", std::vector<short>{-1, 2, 300}),
        arrayCase("unsigned short[]", std::vector<unsigned short>{1, 65535}),
        arrayCase("int64[]", std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max(), -5}),
        arrayCase("uint64[]", std::vector<std::uint64_t>{0, std::numeric_limits<std::uint64_t>::max()}),
        arrayCase("string[]", std::vector<std::string>{"one", "", withZeros, std::string(1000, 'x')}),
        arrayCase("empty string[]", std::vector<std::string>{}),
        arrayCase("interned string[]",
                  std::vector<InternedString>{"ObjectType:MeshPrimitive", "", withZeros}),
        arrayCase("empty interned string[]", std::vector<InternedString>{}),
        boolCase(0),
        boolCase(1),
        boolCase(8),
        boolCase(9),
        boolCase(1000),
    };
}

// What `openChild` does for each mode, missing behaviour and kind of existing entry. The store
// under test holds a directory "dir" (with a value "marker") and a value "value".
enum class Existing
{
    Absent,
    Directory,
    Value
};

enum class Outcome
{
    // An existing directory is returned with its contents intact, unlike Created, which stands for
    // a new and empty one.
    Opens,
    Null,
    Created,
    Throws
};

struct OpenChildCase
{
    // The mode the store itself has to be opened in; openChild takes no mode, and the child is
    // expected to report this one.
    Zedra::IndexedIO::OpenMode mode;
    Zedra::IndexedIO::MissingBehaviour missing;
    Existing existing;
    Outcome outcome;
};

inline std::vector<OpenChildCase> openChildCases()
{
    using Zedra::IndexedIO;
    const IndexedIO::OpenMode R = IndexedIO::Read, W = IndexedIO::Write, A = IndexedIO::Append;
    const IndexedIO::MissingBehaviour T = IndexedIO::ThrowIfMissing, N = IndexedIO::NullIfMissing,
                                      C = IndexedIO::CreateIfMissing;
    const Existing Absent = Existing::Absent, Directory = Existing::Directory, Value = Existing::Value;
    const Outcome Opens = Outcome::Opens, Null = Outcome::Null, Created = Outcome::Created,
                  Throws = Outcome::Throws;
    // In Read mode CreateIfMissing throws even if the directory exists. A value under the name
    // counts as missing for the other two behaviours, but CreateIfMissing throws instead of
    // replacing it. Write and Append have the same outcomes.
    return {
        {R, T, Directory, Opens}, {R, N, Directory, Opens}, {R, C, Directory, Throws},
        {R, T, Absent, Throws},   {R, N, Absent, Null},     {R, C, Absent, Throws},
        {R, T, Value, Throws},    {R, N, Value, Null},      {R, C, Value, Throws},
        {W, T, Directory, Opens}, {W, N, Directory, Opens}, {W, C, Directory, Opens},
        {W, T, Absent, Throws},   {W, N, Absent, Null},     {W, C, Absent, Created},
        {W, T, Value, Throws},    {W, N, Value, Null},      {W, C, Value, Throws},
        {A, T, Directory, Opens}, {A, N, Directory, Opens}, {A, C, Directory, Opens},
        {A, T, Absent, Throws},   {A, N, Absent, Null},     {A, C, Absent, Created},
        {A, T, Value, Throws},    {A, N, Value, Null},      {A, C, Value, Throws},
    };
}

inline ::testing::Message describe(const OpenChildCase& c, bool throughConst)
{
    return ::testing::Message() << "mode " << c.mode << " missing " << c.missing << " existing "
                                << int(c.existing) << (throughConst ? " const" : "");
}

/// Opens the case's entry of `io` (through a const handle if asked) and checks the outcome.
/// Returns the child it opened or created, null otherwise.
inline Zedra::ConstIndexedIOPtr checkOpenChild(Zedra::IndexedIO& io, const OpenChildCase& c,
                                               bool throughConst)
{
    const Zedra::IndexedIO::EntryID name = c.existing == Existing::Absent      ? "absent"
                                           : c.existing == Existing::Directory ? "dir"
                                                                               : "value";
    const auto open = [&]() -> Zedra::ConstIndexedIOPtr
    {
        if (throughConst)
        {
            return static_cast<const Zedra::IndexedIO&>(io).openChild(name, c.missing);
        }
        return io.openChild(name, c.missing);
    };
    if (c.outcome == Outcome::Throws)
    {
        EXPECT_THROW(open(), Zedra::IOException);
        // A refused call must leave the store as it was: no "absent" left half made, and an
        // existing entry still there.
        EXPECT_EQ(io.containsEntry(name), c.existing != Existing::Absent);
        return nullptr;
    }
    Zedra::ConstIndexedIOPtr child = open();
    if (c.outcome == Outcome::Null)
    {
        EXPECT_FALSE(child);
        return nullptr;
    }
    EXPECT_TRUE(child);
    // A plain return, since gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    if (!child)
    {
        return nullptr;
    }
    EXPECT_EQ(child->directoryName(), name);
    EXPECT_EQ(child->accessMode(), c.mode);
    // Tells an opened directory from a new one, and shows that opening in Write mode does not
    // empty it. After a Created row "absent" exists, so another Absent row needs a fresh store.
    EXPECT_EQ(child->containsEntry("marker"), c.outcome == Outcome::Opens);
    EXPECT_EQ(io.entryInfo(name).entryType(), Zedra::IndexedIO::DirectoryEntry);
    return child;
}

/// Location, name and parent of the root handle `root` and of "a/b" below it, which must exist.
inline void checkLocationsFromRoot(Zedra::IndexedIO& root)
{
    using Zedra::IndexedIO;
    // The stale name shows that locationPath replaces the list instead of adding to it.
    IndexedIO::EntryIDList location = {"stale"};
    root.locationPath(location);
    EXPECT_TRUE(location.empty());
    EXPECT_EQ(root.directoryName(), IndexedIO::rootName);
    EXPECT_THROW(root.openParent(), Zedra::IOException);
    EXPECT_THROW(static_cast<const IndexedIO&>(root).openParent(), Zedra::IOException);

    // The handle of "a" is a temporary that is gone after this statement, so b has to find its
    // path and parent without it.
    Zedra::IndexedIOPtr b = root.openChild("a")->openChild("b");
    b->locationPath(location);
    EXPECT_EQ(location, (IndexedIO::EntryIDList{"a", "b"}));
    EXPECT_EQ(b->directoryName(), "b");
    Zedra::IndexedIOPtr a = b->openParent();
    EXPECT_EQ(a->directoryName(), "a");
    Zedra::ConstIndexedIOPtr top = static_cast<const IndexedIO&>(*a).openParent();
    EXPECT_EQ(top->directoryName(), IndexedIO::rootName);
    top->locationPath(location);
    EXPECT_TRUE(location.empty());
}

/// Reads of arrays into new buffers from `io`, which holds the float array "floats" {1, 2, 3, 4}:
/// a wrong length or type throws `IOException` before anything is allocated, however large the
/// length asked, and leaves the pointer null.
inline void checkReadsIntoNewBuffers(const Zedra::IndexedIO& io)
{
    float* values = nullptr;
    io.readArray("floats", values, 4);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(std::vector<float>(values, values + 4), (std::vector<float>{1, 2, 3, 4}));
    delete[] values;

    // The largest count whose size in bytes, as doubles, still fits size_t. No such array can be
    // allocated, so allocating before checking would end in std::bad_alloc or a type derived from
    // it, not in IOException.
    const std::size_t huge = std::numeric_limits<std::size_t>::max() / sizeof(double);
    for (const std::size_t count : {std::size_t(0), std::size_t(3), std::size_t(5), huge})
    {
        SCOPED_TRACE(count);
        float* floats = nullptr;
        EXPECT_THROW(io.readArray("floats", floats, count), Zedra::IOException);
        EXPECT_EQ(floats, nullptr);
        double* doubles = nullptr;
        EXPECT_THROW(io.readArray("floats", doubles, count), Zedra::IOException);
        EXPECT_THROW(io.readArray("absent", doubles, count), Zedra::IOException);
        EXPECT_EQ(doubles, nullptr);
    }
}

/// Many entries in one directory, some removed, replaced and added again: every entry is still
/// found with its own value, and removed ones are gone. `io` must be writable and empty.
inline void checkLargeDirectoryAfterRemovals(Zedra::IndexedIO& io)
{
    constexpr int count = 1000;
    const auto name = [](int i) { return Zedra::InternedString("entry" + std::to_string(i)); };
    for (int i = 0; i < count; ++i)
    {
        if (i % 10 == 0)
        {
            io.makeChild(name(i));
        }
        else
        {
            io.writeArray(name(i), std::vector<int>{i, i});
        }
    }
    for (int i = 0; i < count; i += 3)
    {
        io.remove(name(i));
    }
    // Covers 1, 4, 7 and so on. Among them 10 was a directory, so a directory is replaced by a
    // value too, and 100 gets an empty string because 100 % 50 is 0.
    for (int i = 1; i < count; i += 3)
    {
        // Replaced by a value of another kind.
        io.writeValue(name(i), std::string(std::size_t(i % 50), 'x'));
    }
    // Restores every second removed name: 334 multiples of 3 were removed and 167 multiples of 6
    // come back, which leaves 833 entries.
    for (int i = 0; i < count; i += 6)
    {
        io.writeValue(name(i), i);
    }
    Zedra::IndexedIO::EntryIDList names;
    io.listEntries(names);
    std::size_t expected = 0;
    for (int i = 0; i < count; ++i)
    {
        SCOPED_TRACE(i);
        const bool removed = i % 3 == 0 && i % 6 != 0;
        expected += removed ? 0 : 1;
        // Ends the check on a mismatch, so the reads below don't run on an entry that is not
        // there.
        ASSERT_EQ(io.containsEntry(name(i)), !removed);
        // The order of the branches follows the last write to the name: 6 is an int again, 4 is a
        // string, 20 is still a directory, 2 still holds {2, 2}, and 3 is gone and matches no
        // branch.
        if (i % 6 == 0)
        {
            int value = -1;
            io.readValue(name(i), value);
            EXPECT_EQ(value, i);
        }
        else if (i % 3 == 1)
        {
            std::string text;
            io.readValue(name(i), text);
            EXPECT_EQ(text, std::string(std::size_t(i % 50), 'x'));
        }
        else if (!removed && i % 10 == 0)
        {
            EXPECT_EQ(io.entryInfo(name(i)).entryType(), Zedra::IndexedIO::DirectoryEntry);
        }
        else if (!removed)
        {
            std::vector<int> values;
            io.readArray(name(i), values);
            EXPECT_EQ(values, (std::vector<int>{i, i}));
        }
    }
    // The count also catches a replaced entry that is listed twice, which the lookups by name
    // would not notice.
    EXPECT_EQ(names.size(), expected);
}

} // namespace IndexedIOContractCases
