/*
 * Turns text such as `1-10x3,20` into inclusive ranges with a step, and counts or expands the
 * numbers they denote. `parse` cuts the text at commas and runs an `ItemReader` over each trimmed
 * item; the first bad item rejects the whole list. `size` adds up the counts of the ranges,
 * saturating instead of wrapping, and `frameNumbers` relies on that total to refuse a list that is
 * too long before it touches its output.
 */
#include "Zedra/FrameList.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <limits>

namespace Zedra
{

namespace
{

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A cursor over one item's text.
struct ItemReader
{
    const std::string& text;
    size_t position;
    size_t end;

    bool atEnd() const { return position == end; }
    // Moves on only if the character matches, so optional parts can be tried without having to
    // step back.
    bool next(char c)
    {
        if (!atEnd() && text[position] == c)
        {
            ++position;
            return true;
        }
        return false;
    }

    // An optionally negative decimal integer that fits 64 bits.
    bool number(std::int64_t& result, bool allowSign, std::string& reason)
    {
        const bool negative = allowSign && next('-');
        const size_t digitsStart = position;
        std::uint64_t magnitude = 0;
        // A negative number may be one larger in magnitude, because the lowest 64-bit value has no
        // positive counterpart.
        const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                             : std::uint64_t(std::numeric_limits<std::int64_t>::max());
        while (!atEnd() && text[position] >= '0' && text[position] <= '9')
        {
            const unsigned digit = unsigned(text[position] - '0');
            // Tests before multiplying, so `magnitude` cannot wrap. For positive numbers, after
            // 922337203685477580 a digit 7 still passes, while 8 lowers the bound to
            // 922337203685477579 and is refused.
            if (magnitude > (limit - digit) / 10)
            {
                reason = "number out of range";
                return false;
            }
            magnitude = magnitude * 10 + digit;
            ++position;
        }
        if (position == digitsStart)
        {
            reason = "expected a number";
            return false;
        }
        // Negates in unsigned arithmetic, since negating the lowest value as a signed number would
        // overflow.
        result = negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
        return true;
    }
};

} // namespace

FrameList::~FrameList() = default;

// Needs `start` not above `end` and a step of at least 1, as `parse` ensures. For `1-10x3` there
// are (10 - 1) / 3 = 3 steps, hence 4 numbers: 1, 4, 7 and 10.
std::uint64_t FrameList::Range::count() const
{
    // The whole 64-bit range in steps of 1 holds one number more than a uint64_t can count, so it
    // saturates; `size` and `frameNumbers` then refuse it instead of finding nothing.
    const std::uint64_t steps = (std::uint64_t(end) - std::uint64_t(start)) / std::uint64_t(step);
    return steps == std::numeric_limits<std::uint64_t>::max() ? steps : steps + 1;
}

FrameListPtr FrameList::parse(const std::string& text)
{
    std::string reason;
    FrameListPtr result = parse(text, &reason);
    if (!result)
    {
        throw Exception(boost::str(boost::format("FrameList::parse : %s") % reason));
    }
    return result;
}

// Returns null for bad text and explains it in `reason` if that is not null; on success `reason`
// is left alone.
FrameListPtr FrameList::parse(const std::string& text, std::string* reason)
{
    FrameListPtr result = new FrameList;
    result->m_text = text;

    size_t first = 0;
    while (first < text.size() && isBlank(text[first]))
    {
        ++first;
    }
    // Blank text is a valid list without ranges, although an empty item between commas is an
    // error.
    if (first == text.size())
    {
        return result;
    }

    size_t itemStart = 0;
    // The `<=` lets a trailing comma count as an empty last item: for `1,` the second pass starts
    // at 2, the size of the text, and is refused.
    while (itemStart <= text.size())
    {
        size_t itemEnd = text.find(',', itemStart);
        if (itemEnd == std::string::npos)
        {
            itemEnd = text.size();
        }
        size_t begin = itemStart, end = itemEnd;
        while (begin < end && isBlank(text[begin]))
        {
            ++begin;
        }
        while (end > begin && isBlank(text[end - 1]))
        {
            --end;
        }
        const std::string item = text.substr(begin, end - begin);

        std::string problem;
        ItemReader reader{text, begin, end};
        Range range{0, 0, 1};
        bool ok = begin != end || (problem = "empty item", false);
        ok = ok && reader.number(range.start, true, problem);
        range.end = range.start;
        // After the first number a `-` is the separator, and another one is a sign: `-5--2` runs
        // from -5 to -2.
        if (ok && reader.next('-'))
        {
            ok = reader.number(range.end, true, problem);
            // A step is only looked for after a range, so `5x2` ends as unexpected characters.
            if (ok && reader.next('x'))
            {
                ok = reader.number(range.step, false, problem);
                if (ok && range.step < 1)
                {
                    ok = false;
                    problem = "the step must be at least 1";
                }
            }
            if (ok && range.start > range.end)
            {
                ok = false;
                problem = "the start of a range must not be above its end";
            }
        }
        if (ok && !reader.atEnd())
        {
            ok = false;
            problem = "unexpected characters";
        }
        if (!ok)
        {
            if (reason)
            {
                *reason = boost::str(boost::format("\"%s\" is not a valid frame list: %s in item \"%s\".") %
                                     text % problem % item);
            }
            return nullptr;
        }
        result->m_ranges.push_back(range);
        itemStart = itemEnd + 1;
    }
    return result;
}

std::uint64_t FrameList::size() const
{
    std::uint64_t total = 0;
    for (const Range& range : m_ranges)
    {
        const std::uint64_t count = range.count();
        // Compares with the room left instead of adding first, as the sum itself could wrap.
        if (count > std::numeric_limits<std::uint64_t>::max() - total)
        {
            return std::numeric_limits<std::uint64_t>::max();
        }
        total += count;
    }
    return total;
}

void FrameList::frameNumbers(std::vector<std::int64_t>& frames) const
{
    // Checked before `frames` is cleared, so a refused list leaves the caller's vector unchanged.
    const std::uint64_t total = size();
    if (total > maxFrameCount)
    {
        throw Exception(boost::str(
            boost::format("FrameList::frameNumbers : \"%s\" denotes %d numbers, more than the %d allowed.") %
            m_text % total % maxFrameCount));
    }
    frames.clear();
    frames.reserve(total);
    // Numbers come in the order written and repeats are kept: `3,1-3` gives 3, 1, 2, 3.
    for (const Range& range : m_ranges)
    {
        const std::uint64_t count = range.count();
        for (std::uint64_t i = 0; i < count; ++i)
        {
            // Unsigned arithmetic: every value lies between start and end, so nothing overflows.
            frames.push_back(std::int64_t(std::uint64_t(range.start) + i * std::uint64_t(range.step)));
        }
    }
}

} // namespace Zedra
