#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Zedra::Detail
{

// Byte-order helpers for file formats that store 4- and 8-byte numbers in a fixed order.

constexpr bool machineIsBigEndian()
{
    return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
}

/// `value` with its bytes reversed; for 4- and 8-byte arithmetic types.
template <typename T> T byteSwapped(T value)
{
    static_assert(std::is_arithmetic_v<T> && (sizeof(T) == 4 || sizeof(T) == 8), "4- or 8-byte numbers only");
    if constexpr (sizeof(T) == 4)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, 4);
        bits = __builtin_bswap32(bits);
        std::memcpy(&value, &bits, 4);
    }
    else
    {
        std::uint64_t bits;
        std::memcpy(&bits, &value, 8);
        bits = __builtin_bswap64(bits);
        std::memcpy(&value, &bits, 8);
    }
    return value;
}

/// Reverses the bytes of each of the `count` numbers at `values`, in place.
template <typename T> void byteSwapInPlace(T* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        values[i] = byteSwapped(values[i]);
    }
}

/// Puts `count` big-endian numbers into the machine's order, in place.
template <typename T> void fromBigEndianInPlace(T* values, std::size_t count)
{
    if constexpr (!machineIsBigEndian())
    {
        byteSwapInPlace(values, count);
    }
}

/// Copies `count` numbers from `source` to `destination`, big-endian.
template <typename T> void copyBigEndian(const T* source, T* destination, std::size_t count)
{
    if constexpr (machineIsBigEndian())
    {
        std::memcpy(destination, source, count * sizeof(T));
    }
    else
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            destination[i] = byteSwapped(source[i]);
        }
    }
}

} // namespace Zedra::Detail
