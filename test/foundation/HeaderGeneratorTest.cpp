/*
 * Checks that a header built by HeaderGenerator::header() carries the built-in entries, and that
 * registered generators add, replace or drop entries by name. Registration goes through static
 * calls, and a generator stays in force for later header() calls until its name is registered
 * again. The tests therefore depend on their order: RegisteredGenerators leaves "host" without a
 * value, so BuiltInEntries has to run before it in the same process.
 */
#include "Zedra/HeaderGenerator.h"

#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <cctype>

#include <ctime>
#include <stdexcept>
#include <string>

using namespace Zedra;

namespace
{

TEST(HeaderGeneratorTest, BuiltInEntries)
{
    const std::time_t before = std::time(nullptr);
    CompoundObjectPtr header = HeaderGenerator::header();
    ASSERT_TRUE(header);

    const StringData* version = header->member<StringData>("foundationVersion", true);
    EXPECT_FALSE(version->readable().empty());
    const StringData* host = header->member<StringData>("host", true);
    EXPECT_FALSE(host->readable().empty());

    const std::string time = header->member<StringData>("creationTime", true)->readable();
    // "2024-05-01T12:30:00Z": digits where the pattern has 'd', the rest literally.
    const std::string pattern = "dddd-dd-ddTdd:dd:ddZ";
    // The loop below indexes time by positions of the pattern, so unequal lengths have to end the
    // test here.
    ASSERT_EQ(time.size(), pattern.size()) << time;
    for (std::size_t i = 0; i < pattern.size(); ++i)
    {
        ASSERT_TRUE(pattern[i] == 'd' ? std::isdigit(static_cast<unsigned char>(time[i])) != 0
                                      : time[i] == pattern[i])
            << time;
    }
    // Zeroed first, because strptime sets just the fields its format names. timegm then reads them
    // as UTC, matching the Z; mktime would shift the result by the local time zone.
    std::tm parsed{};
    ASSERT_TRUE(strptime(time.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parsed));
    const std::time_t written = timegm(&parsed);
    // The text has whole seconds, so a header made within the same second gives equal times and
    // both bounds are inclusive.
    EXPECT_LE(before, written);
    EXPECT_LE(written, std::time(nullptr));

    // Every call makes a new header.
    EXPECT_NE(HeaderGenerator::header(), header);
}

TEST(HeaderGeneratorTest, RegisteredGenerators)
{
    HeaderGenerator::registerDataHeaderGenerator("testEntry", [] { return DataPtr(new IntData(3)); });
    HeaderGenerator::registerDataHeaderGenerator("testNothing", [] { return DataPtr(); });
    CompoundObjectPtr header = HeaderGenerator::header();
    EXPECT_EQ(header->member<IntData>("testEntry", true)->readable(), 3);
    EXPECT_EQ(header->members().count("testNothing"), 0u);

    // Registering a name again replaces its generator, built-in names included.
    HeaderGenerator::registerDataHeaderGenerator("testEntry", [] { return DataPtr(new IntData(4)); });
    HeaderGenerator::registerDataHeaderGenerator("host", [] { return DataPtr(new StringData("elsewhere")); });
    header = HeaderGenerator::header();
    EXPECT_EQ(header->member<IntData>("testEntry", true)->readable(), 4);
    EXPECT_EQ(header->member<StringData>("host", true)->readable(), "elsewhere");

    // A failing generator fails the header.
    HeaderGenerator::registerDataHeaderGenerator("testEntry",
                                                 []() -> DataPtr { throw std::runtime_error("no entry"); });
    // The exception arrives with its own type. header() would go on throwing until "testEntry" is
    // registered again, which the next step does.
    EXPECT_THROW(HeaderGenerator::header(), std::runtime_error);

    // A generator that gives null leaves its entry out, also where it replaced one that gave a
    // value, and also for a built-in name.
    HeaderGenerator::registerDataHeaderGenerator("testEntry", [] { return DataPtr(); });
    HeaderGenerator::registerDataHeaderGenerator("host", [] { return DataPtr(); });
    header = HeaderGenerator::header();
    EXPECT_EQ(header->members().count("testEntry"), 0u);
    EXPECT_EQ(header->members().count("host"), 0u);
    EXPECT_EQ(header->members().count("testNothing"), 0u);
    EXPECT_TRUE(header->member<StringData>("creationTime", false));
}

TEST(HeaderGeneratorTest, BadRegistrations)
{
    EXPECT_THROW(HeaderGenerator::registerDataHeaderGenerator("", [] { return DataPtr(); }),
                 InvalidArgumentException);
    // The name is valid here, so the default-constructed generator alone causes the throw.
    EXPECT_THROW(HeaderGenerator::registerDataHeaderGenerator("x", HeaderGenerator::DataHeaderGenerator()),
                 InvalidArgumentException);
}

} // namespace
