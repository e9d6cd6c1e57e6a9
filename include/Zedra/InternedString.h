#pragma once

#include "Zedra/Export.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Zedra
{

/// A handle to a unique, immutable string: equal texts give equal handles, so comparing two is
/// one pointer comparison. Interned strings live for the whole process. Interning is thread-safe.
/// Ordering compares handles, not texts, so it is fast but may differ between runs.
class ZEDRA_API InternedString
{
public:
    InternedString() noexcept : m_value(emptyString()) {}
    InternedString(const std::string& value) : m_value(internedString(value)) {}
    InternedString(std::string_view value) : m_value(internedString(value)) {}
    InternedString(const char* value)
        : m_value(internedString(value ? std::string_view(value) : std::string_view()))
    {
    }
    InternedString(const char* value, std::size_t length)
        : m_value(internedString(std::string_view(value, length)))
    {
    }

    /// The decimal text of a number: `InternedString(10)` is "10".
    template <typename Integer,
              typename = std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, bool> &&
                                          !std::is_same_v<Integer, char>>>
    explicit InternedString(Integer number)
        : m_value(std::is_unsigned_v<Integer> && std::uint64_t(number) > std::uint64_t(INT64_MAX)
                      ? internedString(std::to_string(number))
                      : numberValue(static_cast<std::int64_t>(number)))
    {
    }

    /// The decimal text of a number, with no leading zeros ("0", "10", "-3").
    static InternedString numberString(std::int64_t number);

    const std::string& string() const noexcept { return *m_value; }
    operator const std::string&() const noexcept { return *m_value; }
    const char* c_str() const noexcept { return m_value->c_str(); }
    std::size_t size() const noexcept { return m_value->size(); }
    bool empty() const noexcept { return m_value->empty(); }

    bool operator==(const InternedString& other) const noexcept { return m_value == other.m_value; }
    bool operator!=(const InternedString& other) const noexcept { return m_value != other.m_value; }
    bool operator<(const InternedString& other) const noexcept { return m_value < other.m_value; }

    /// Text comparisons, for the rare places that compare against plain strings.
    bool operator==(const std::string& other) const { return *m_value == other; }
    bool operator!=(const std::string& other) const { return *m_value != other; }
    bool operator==(const char* other) const { return *m_value == other; }
    bool operator!=(const char* other) const { return *m_value != other; }

    /// The number of distinct strings interned so far.
    static std::size_t numUniqueStrings();

    struct Hash
    {
        std::size_t operator()(const InternedString& s) const noexcept
        {
            return std::hash<const void*>()(s.m_value);
        }
    };

private:
    static const std::string* emptyString() noexcept;
    static const std::string* internedString(std::string_view value);
    static const std::string* numberValue(std::int64_t number);

    const std::string* m_value;
};

ZEDRA_API std::ostream& operator<<(std::ostream& stream, const InternedString& s);

} // namespace Zedra

namespace std
{
template <> struct hash<Zedra::InternedString> : Zedra::InternedString::Hash
{
};
} // namespace std
