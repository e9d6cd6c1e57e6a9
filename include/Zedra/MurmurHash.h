#pragma once

#include "Zedra/Export.h"

#include "Zedra/InternedString.h"

#include <Imath/ImathBox.h>
#include <Imath/ImathColor.h>
#include <Imath/ImathMatrix.h>
#include <Imath/ImathQuat.h>
#include <Imath/ImathVec.h>
#include <Imath/half.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace Zedra
{

/// A 128-bit hash built by appending values. Every `append` hashes its bytes as one block with
/// MurmurHash3 x64-128, the two lanes starting from the current state, so appending an array in
/// one call differs from appending its elements one at a time.
class ZEDRA_API MurmurHash
{
public:
    MurmurHash() noexcept : m_h1(0), m_h2(0) {}
    MurmurHash(std::uint64_t h1, std::uint64_t h2) noexcept : m_h1(h1), m_h2(h2) {}

    std::uint64_t h1() const noexcept { return m_h1; }
    std::uint64_t h2() const noexcept { return m_h2; }

    /// Hashes `size` raw bytes as one block.
    MurmurHash& appendBytes(const void* bytes, std::size_t size) noexcept;

    // Scalars, as their native bytes.
    MurmurHash& append(bool v) noexcept { return appendValue(v); }
    MurmurHash& append(char v) noexcept { return appendValue(v); }
    MurmurHash& append(signed char v) noexcept { return appendValue(v); }
    MurmurHash& append(unsigned char v) noexcept { return appendValue(v); }
    MurmurHash& append(short v) noexcept { return appendValue(v); }
    MurmurHash& append(unsigned short v) noexcept { return appendValue(v); }
    MurmurHash& append(int v) noexcept { return appendValue(v); }
    MurmurHash& append(unsigned int v) noexcept { return appendValue(v); }
    MurmurHash& append(long v) noexcept { return appendValue(v); }
    MurmurHash& append(unsigned long v) noexcept { return appendValue(v); }
    MurmurHash& append(long long v) noexcept { return appendValue(v); }
    MurmurHash& append(unsigned long long v) noexcept { return appendValue(v); }
    MurmurHash& append(half v) noexcept { return appendValue(v.bits()); }
    MurmurHash& append(float v) noexcept { return appendValue(v); }
    MurmurHash& append(double v) noexcept { return appendValue(v); }

    /// Texts are hashed with their terminating zero byte.
    /// A null text hashes as the empty one.
    MurmurHash& append(const char* v) noexcept
    {
        return v ? appendBytes(v, std::strlen(v) + 1) : appendBytes("", 1);
    }
    MurmurHash& append(const std::string& v) noexcept { return appendBytes(v.c_str(), v.size() + 1); }
    MurmurHash& append(const InternedString& v) noexcept { return append(v.string()); }

    /// Another hash, as its two words.
    MurmurHash& append(const MurmurHash& v) noexcept
    {
        const std::uint64_t words[2] = {v.m_h1, v.m_h2};
        return appendBytes(words, sizeof(words));
    }

    // Imath values, as their component bytes in one block.
    template <typename T> MurmurHash& append(const Imath::Vec2<T>& v) noexcept { return appendValue(v); }
    template <typename T> MurmurHash& append(const Imath::Vec3<T>& v) noexcept { return appendValue(v); }
    template <typename T> MurmurHash& append(const Imath::Vec4<T>& v) noexcept { return appendValue(v); }
    template <typename T> MurmurHash& append(const Imath::Color3<T>& v) noexcept { return appendValue(v); }
    template <typename T> MurmurHash& append(const Imath::Color4<T>& v) noexcept { return appendValue(v); }
    template <typename T> MurmurHash& append(const Imath::Box<T>& v) noexcept { return appendValue(v); }
    template <typename T> MurmurHash& append(const Imath::Matrix33<T>& v) noexcept { return appendValue(v); }
    template <typename T> MurmurHash& append(const Imath::Matrix44<T>& v) noexcept { return appendValue(v); }
    template <typename T> MurmurHash& append(const Imath::Quat<T>& v) noexcept { return appendValue(v); }

    /// Arrays of plain values, as one block of all their elements.
    template <typename T> MurmurHash& append(const T* data, std::size_t count) noexcept
    {
        static_assert(isPlainValue<T>, "only plain values are hashed as raw bytes");
        return appendBytes(data, count * sizeof(T));
    }
    /// Arrays of texts, as one block of each text followed by its zero byte.
    MurmurHash& append(const std::string* data, std::size_t count);
    MurmurHash& append(const InternedString* data, std::size_t count);

    template <typename T> MurmurHash& append(const std::vector<T>& v) { return append(v.data(), v.size()); }
    /// Bit-packed bools, as one block of one byte per element.
    MurmurHash& append(const std::vector<bool>& v);

    /// 32 hexadecimal digits, h1 then h2.
    std::string toString() const;

    bool operator==(const MurmurHash& other) const noexcept
    {
        return m_h1 == other.m_h1 && m_h2 == other.m_h2;
    }
    bool operator!=(const MurmurHash& other) const noexcept { return !(*this == other); }
    bool operator<(const MurmurHash& other) const noexcept
    {
        return m_h1 < other.m_h1 || (m_h1 == other.m_h1 && m_h2 < other.m_h2);
    }

private:
    // Imath's values have user-written copy constructors, so "trivially copyable" is too strict;
    // what matters is that the bytes are the components and nothing is owned elsewhere.
    template <typename T>
    static constexpr bool isPlainValue =
        std::is_standard_layout_v<T>&& std::is_trivially_destructible_v<T> && !std::is_pointer_v<T>;

    template <typename T> MurmurHash& appendValue(const T& v) noexcept
    {
        static_assert(isPlainValue<T>, "only plain values are hashed as raw bytes");
        return appendBytes(&v, sizeof(T));
    }

    std::uint64_t m_h1;
    std::uint64_t m_h2;
};

inline std::size_t hash_value(const MurmurHash& h) noexcept
{
    return static_cast<std::size_t>(h.h1() ^ h.h2());
}

} // namespace Zedra

namespace std
{
template <> struct hash<Zedra::MurmurHash>
{
    std::size_t operator()(const Zedra::MurmurHash& h) const noexcept { return Zedra::hash_value(h); }
};
} // namespace std
