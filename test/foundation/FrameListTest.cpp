/*
 * Checks how text such as "1-10x3, 7" turns into frame numbers, first through FrameList::parse and
 * then through a parameter that holds the text. A parsed list reports its size and writes its
 * numbers into a caller's vector, and the cases compare both with expected values. Bad text is
 * tried with and without a place for the reason, since that decides between a null result and an
 * exception. The remaining cases sit at the limits of 64-bit numbers and counts.
 */
#include "Zedra/FrameList.h"

#include "Zedra/Exception.h"
#include "Zedra/FrameListParameter.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Zedra;

TEST(FrameListTest, FrameNumbersInOrderWithRepeats)
{
    const std::int64_t maxInt = std::numeric_limits<std::int64_t>::max();
    const std::int64_t minInt = std::numeric_limits<std::int64_t>::min();
    struct Case
    {
        std::string text;
        std::vector<std::int64_t> frames;
    };
    // A dash after a number separates the range, and one before a number is its sign, so "-5--3"
    // runs from -5 to -3. The step counts from the start and may miss the end: "1-9x3" stops at 7
    // because 10 is above 9. In the cases near maxInt, adding the step once more after the last
    // number would overflow.
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"7", {7}},
        {"-3", {-3}},
        {"1-4", {1, 2, 3, 4}},
        {"2-2", {2}},
        {"-5--3", {-5, -4, -3}},
        {"-1-1", {-1, 0, 1}},
        {"1-10x3", {1, 4, 7, 10}},
        {"1-9x3", {1, 4, 7}},
        {"0-2x5", {0}},
        {" 3 , 1-2,3 ", {3, 1, 2, 3}},
        {"10,5,10", {10, 5, 10}},
        {std::to_string(maxInt - 1) + "-" + std::to_string(maxInt), {maxInt - 1, maxInt}},
        {std::to_string(minInt) + "-" + std::to_string(minInt + 2) + "x2", {minInt, minInt + 2}},
        {std::to_string(maxInt - 2) + "-" + std::to_string(maxInt) + "x" + std::to_string(maxInt),
         {maxInt - 2}},
    };
    for (const Case& c : cases)
    {
        // The leftover 99 shows that frameNumbers replaces the vector's contents instead of
        // appending.
        std::vector<std::int64_t> frames = {99};
        FrameList::parse(c.text)->frameNumbers(frames);
        EXPECT_EQ(frames, c.frames) << "\"" << c.text << "\"";
        EXPECT_EQ(FrameList::parse(c.text)->size(), c.frames.size());
    }
}

TEST(FrameListTest, InvalidTextIsRefusedWithAReason)
{
    // Spaces may surround an item but not split it, a step needs a range before it, and the last
    // two numbers lie one past either 64-bit limit.
    const char* texts[] = {"a",
                           "1,",
                           ",1",
                           "1,,2",
                           "1-",
                           "1-x2",
                           "1-5x0",
                           "1-5x-1",
                           "5-1",
                           "1 2",
                           "1 - 2",
                           "--1",
                           "1.5",
                           "1-5x2x3",
                           "0x5",
                           "9223372036854775808",
                           "-9223372036854775809"};
    for (const char* text : texts)
    {
        std::string reason;
        EXPECT_EQ(FrameList::parse(text, &reason), nullptr) << text;
        EXPECT_NE(reason.find("is not a valid frame list"), std::string::npos) << text;
        EXPECT_THROW(FrameList::parse(text), Exception) << text;
    }
    try
    {
        FrameList::parse("1, 5-1");
        ADD_FAILURE();
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(),
                     "FrameList::parse : \"1, 5-1\" is not a valid frame list: the start of a range must "
                     "not be above its end in item \"5-1\".");
    }
}

TEST(FrameListTest, HugeListsThrowRatherThanExhaustMemory)
{
    // The ranges hold 2^63 and 2^63 + 1 numbers. Their sum, 2^64 + 1, would wrap to 1, so size()
    // stays at the largest count instead.
    const FrameListPtr huge = FrameList::parse("0-9223372036854775807,-9223372036854775808-0");
    EXPECT_EQ(huge->size(), std::numeric_limits<std::uint64_t>::max());
    std::vector<std::int64_t> frames = {1};
    EXPECT_THROW(huge->frameNumbers(frames), Exception);
    // A refused expansion leaves the caller's vector as it was.
    EXPECT_EQ(frames, std::vector<std::int64_t>{1});

    // One range over every 64-bit number holds 2^64 numbers, one more than a count can hold; it
    // must still read as huge, never as empty.
    for (const char* text :
         {"-9223372036854775808-9223372036854775807", "-9223372036854775808-9223372036854775807x1",
          "0-1,-9223372036854775808-9223372036854775807"})
    {
        const FrameListPtr whole = FrameList::parse(text);
        EXPECT_EQ(whole->size(), std::numeric_limits<std::uint64_t>::max()) << text;
        EXPECT_FALSE(whole->empty()) << text;
        EXPECT_THROW(whole->frameNumbers(frames), Exception) << text;
        EXPECT_EQ(frames, std::vector<std::int64_t>{1}) << text;
    }
}

TEST(FrameListParameterTest, ValidationAndListValue)
{
    FrameListParameter vertexIndices("vertexIndices", "The indices.", "", true);
    FrameListParameter required("frames", "", "1", false);
    EXPECT_TRUE(vertexIndices.isInstanceOf(StringParameterTypeId));
    EXPECT_TRUE(vertexIndices.valueValid(vertexIndices.getValue()));

    std::vector<std::int64_t> frames;
    vertexIndices.getFrameListValue()->frameNumbers(frames);
    EXPECT_TRUE(frames.empty());

    vertexIndices.setTypedValue("4, 0-2");
    vertexIndices.getFrameListValue()->frameNumbers(frames);
    EXPECT_EQ(frames, (std::vector<std::int64_t>{4, 0, 1, 2}));

    std::string reason;
    EXPECT_FALSE(required.valueValid(StringDataPtr(new StringData("")).get(), &reason));
    EXPECT_EQ(reason, "The frame list must not be empty.");

    // Setting malformed text succeeds; the error appears only when the list is requested, and then
    // names the parameter.
    vertexIndices.setTypedValue("1-");
    try
    {
        vertexIndices.getFrameListValue();
        ADD_FAILURE();
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(),
                     "Parameter \"vertexIndices\" : \"1-\" is not a valid frame list: expected a number in "
                     "item \"1-\".");
    }
    // A value of another type can also be set, and likewise fails on reading.
    vertexIndices.setValue(new IntData(1));
    EXPECT_THROW(vertexIndices.getFrameListValue(), Exception);
}
