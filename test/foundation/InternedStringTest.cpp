/*
 * Checks that equal texts share one interned record, whichever constructor made the handle: C
 * string, pointer and length, string, string view or number. The tests compare handles, and in
 * places the addresses of the strings behind them, since one address per text is what makes
 * comparing handles enough. The last test has several threads intern the same texts at once and
 * then looks for any text that ended up with two records.
 */
#include "Zedra/InternedString.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_set>

using namespace Zedra;

TEST(InternedString, EqualTextsGiveEqualHandles)
{
    const InternedString a("points");
    const InternedString b(std::string("points"));
    // The length stops before the X, so the text need not end in a zero byte there.
    const InternedString c("pointsX", 6);
    const InternedString d(std::string_view("points"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a, d);
    EXPECT_EQ(&a.string(), &b.string());
    EXPECT_NE(a, InternedString("Points"));
    EXPECT_EQ(a.string(), "points");
    EXPECT_STREQ(a.c_str(), "points");
    EXPECT_EQ(a.size(), 6u);
    EXPECT_TRUE(a == "points");
    // Texts with embedded zero bytes are their own strings.
    EXPECT_NE(InternedString(std::string("a\0b", 3)), InternedString("a"));
    EXPECT_EQ(InternedString(std::string("a\0b", 3)).size(), 3u);
}

TEST(InternedString, DefaultIsTheInternedEmptyString)
{
    const InternedString empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty, InternedString(""));
    // The cast selects the C string constructor; a null pointer counts as the empty text.
    EXPECT_EQ(empty, InternedString(static_cast<const char*>(nullptr)));
    EXPECT_EQ(empty, InternedString(std::string()));
}

TEST(InternedString, NumbersHaveDecimalHandles)
{
    struct Case
    {
        std::int64_t number;
        const char* text;
    };
    for (const Case& c : {Case{0, "0"}, Case{7, "7"}, Case{10, "10"}, Case{9999, "9999"},
                          Case{10000, "10000"}, Case{-3, "-3"}, Case{INT64_MAX, "9223372036854775807"}})
    {
        EXPECT_EQ(InternedString::numberString(c.number), InternedString(c.text)) << c.text;
        EXPECT_EQ(InternedString(c.number).string(), c.text);
    }
    EXPECT_EQ(InternedString(5u), InternedString("5"));
    EXPECT_EQ(InternedString(short(-12)), InternedString("-12"));
    // Unsigned numbers above the signed 64-bit range keep their own value.
    EXPECT_EQ(InternedString(UINT64_MAX).string(), "18446744073709551615");
}

TEST(InternedString, OrdersByHandleAndWorksAsAKey)
{
    const InternedString a("alpha"), b("beta");
    // Only a strict order between different handles is checked, not an alphabetical one.
    EXPECT_NE(a < b, b < a);
    EXPECT_FALSE(a < a);
    std::map<InternedString, int> byHandle{{a, 1}, {b, 2}};
    // A failed lookup would insert 0 here, so the 2 proves that a fresh handle finds the old key.
    EXPECT_EQ(byHandle[InternedString("beta")], 2);
    std::unordered_set<InternedString> set{a, b, InternedString("alpha")};
    EXPECT_EQ(set.size(), 2u);
    std::ostringstream stream;
    stream << a << "/" << b;
    EXPECT_EQ(stream.str(), "alpha/beta");
}

TEST(InternedString, InterningFromManyThreadsGivesOneHandlePerText)
{
    constexpr int numThreads = 8;
    constexpr int numStrings = 2000;
    const std::size_t before = InternedString::numUniqueStrings();
    // Sized before the threads start, so each thread appends to its own inner vector without a
    // lock and the outer one never moves.
    std::vector<std::vector<const std::string*>> seen(numThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
    {
        threads.emplace_back(
            [t, &seen]
            {
                // Each thread walks the names in its own order, so the threads race on the same texts.
                for (int i = 0; i < numStrings; ++i)
                {
                    // 7919 shares no factor with 2000, so each thread meets every n exactly once.
                    // For i = 1, thread 0 gets 1919 and thread 1 gets 8050 % 2000 = 50.
                    const int n = (i * 7919 + t * 131) % numStrings;
                    const InternedString s("threaded/name" + std::to_string(n));
                    seen[t].push_back(&s.string());
                    const InternedString number(n);
                    EXPECT_EQ(number.string(), std::to_string(n));
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    std::map<std::string, const std::string*> handles;
    for (const auto& list : seen)
    {
        for (const std::string* record : list)
        {
            // emplace keeps the first address seen for a text, so a second record for the same
            // text shows up as a mismatch.
            const auto inserted = handles.emplace(*record, record);
            EXPECT_EQ(inserted.first->second, record) << *record;
        }
    }
    EXPECT_EQ(handles.size(), std::size_t(numStrings));
    // A lower bound, because the plain numbers interned by the threads may add records too.
    EXPECT_GE(InternedString::numUniqueStrings(), before + numStrings);
}
