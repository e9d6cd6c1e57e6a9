#pragma once

#include "Zedra/Export.h"

#include "Zedra/RefCounted.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zedra
{

class ZEDRA_API FrameList;
ZEDRA_DECLARE_PTR(FrameList)

/// A list of integers (frames, indices) written as text: an empty text is the empty list;
/// otherwise a comma-separated list of items, each a number `n`, an inclusive range `a-b` with
/// a <= b, or a stepped range `a-bxS` with S >= 1 (b itself is included only when the steps reach
/// it). Numbers may be negative ("-3", "-5--1") and blanks around items are ignored.
class ZEDRA_API FrameList : public RefCounted
{
public:
    /// Throws `Exception` "FrameList::parse : ..." for text outside the syntax.
    static FrameListPtr parse(const std::string& text);
    /// As `parse`, but answers null and writes the reason instead of throwing.
    static FrameListPtr parse(const std::string& text, std::string* reason);

    FrameList() = default;
    ~FrameList() override;

    /// Replaces the contents of `frames` with the numbers denoted, in order, repeats included. A
    /// list of more than `maxFrameCount` numbers throws `Exception` rather than exhaust memory.
    void frameNumbers(std::vector<std::int64_t>& frames) const;
    /// The count of numbers denoted, saturating at the largest `uint64_t`.
    std::uint64_t size() const;
    bool empty() const { return m_ranges.empty(); }

    /// The text the list was parsed from.
    const std::string& asString() const { return m_text; }

    static constexpr std::uint64_t maxFrameCount = std::uint64_t(1) << 28;

private:
    struct Range
    {
        std::int64_t start;
        std::int64_t end;
        std::int64_t step;
        std::uint64_t count() const;
    };

    std::string m_text;
    std::vector<Range> m_ranges;
};

} // namespace Zedra
