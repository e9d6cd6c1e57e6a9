/*
 * Checks how a ParticleReader turns a format's attributes into a PointsPrimitive and how it thins
 * particles by percentage. An in-memory reader supplies names, data and a particle count, so the
 * tests set its fields and parameters and then either run a whole read or call the filter
 * directly. Expected selections come from two helpers that draw from Imath's Rand48 themselves,
 * one by element index and one by particle id. Results are compared by pointer where data must
 * pass through uncopied and by value where it is filtered or converted. Tests that expect warnings
 * install a capturing message handler before the read or filter call.
 */
#include "support/SceneTestSupport.h"

#include "ZedraScene/ParticleReader.h"
#include "ZedraScene/PointsPrimitive.h"

#include "Zedra/CompoundData.h"
#include "Zedra/MessageHandler.h"

#include <gtest/gtest.h>

#include <Imath/ImathRandom.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>

using namespace ZedraScene;
using ZedraSceneTest::floats;
using ZedraSceneTest::ints;

namespace
{

/// A particle format held in memory: the names in insertion order, each with the data it gives.
class MemoryParticleReader : public ParticleReader
{
public:
    MemoryParticleReader() : ParticleReader("Reads particles from memory.") {}

    // Matters only when no array is loaded: with 7 here and arrays of two elements, the points
    // primitive still has two points.
    size_t numParticles() override { return particles; }
    void attributeNames(std::vector<std::string>& names) override
    {
        // The caller's vector may already hold names, so it is emptied and the result is replaced
        // rather than extended.
        names.clear();
        for (const auto& [name, data] : attributes)
        {
            names.push_back(name);
        }
    }
    Zedra::DataPtr readAttribute(const std::string& name) override
    {
        // Exact, case-sensitive match in insertion order. If a name were listed twice, the first
        // entry would be returned.
        for (const auto& [attributeName, data] : attributes)
        {
            if (attributeName == name)
            {
                // Hands out the stored object itself, not a copy, which lets tests prove by
                // pointer that the reader passed it through.
                return data;
            }
        }
        return nullptr;
    }
    // Deliberately different from "P", so a test can tell whether the position attribute was
    // renamed.
    std::string positionPrimVarName() override { return "cloud_position"; }

    using ParticleReader::filterAttr;

    size_t particles = 0;
    // A vector of pairs rather than a map, because the order of the attributes decides the order
    // of names and warnings and which variable takes a contested name.
    std::vector<std::pair<std::string, Zedra::DataPtr>> attributes;
};

PointsPrimitivePtr readPoints(MemoryParticleReader& reader)
{
    return Zedra::runTimeCast<PointsPrimitive>(reader.read());
}

/// The elements the index filter keeps: one generator for the array.
std::vector<size_t> indexSelection(int seed, float percentage, size_t n)
{
    // Going through long sign-extends a negative seed before it becomes unsigned, so where long
    // has 64 bits, -3 seeds the generator with 2^64 - 3.
    Imath::Rand48 generator(static_cast<unsigned long>(static_cast<long>(seed)));
    // The division is rounded to float before widening. For 30 percent the threshold is about
    // 0.30000001192, not the double 0.3, and a draw between the two would be judged differently.
    const double fraction = static_cast<float>(percentage / 100.0f);
    std::vector<size_t> kept;
    for (size_t i = 0; i < n; ++i)
    {
        // One draw is spent on every element, kept or not, so the choice for element i depends
        // only on the seed, the percentage and i, never on the data. A draw equal to the threshold
        // is kept.
        if (generator.nextf() <= fraction)
        {
            kept.push_back(i);
        }
    }
    return kept;
}

// Seeds a fresh generator for each id and uses its first draw, so a particle's fate does not
// depend on its place in the array or on the other ids.
bool idSelected(int seed, int id, float percentage)
{
    // The sum is taken in unsigned 32-bit arithmetic so that it wraps instead of overflowing a
    // signed int, then goes back to signed before the widening. Seed 11 with id -4 gives 7; a
    // negative sum is sign-extended as in the index case.
    Imath::Rand48 generator(static_cast<unsigned long>(static_cast<long>(
        static_cast<std::int32_t>(static_cast<std::uint32_t>(seed) + static_cast<std::uint32_t>(id)))));
    return generator.nextf() <= static_cast<double>(static_cast<float>(percentage / 100.0f));
}

} // namespace

TEST(ParticleReaderTest, TypeAndParameters)
{
    MemoryParticleReader reader;
    EXPECT_TRUE(reader.isInstanceOf(ParticleReader::staticTypeId()));
    EXPECT_TRUE(reader.isInstanceOf("Reader"));
    EXPECT_TRUE(reader.isInstanceOf("Parameterised"));
    EXPECT_EQ(ParticleReader::staticTypeId(), 108009);
    EXPECT_EQ(std::string(Zedra::RunTimeTyped::typeNameFromTypeId(Zedra::TypeId(108009))), "ParticleReader");

    // The order is part of what is checked, so adding or moving a parameter in the reader makes
    // this comparison fail.
    const std::vector<std::string> expectedOrder = {"fileName",   "percentage", "percentageSeed",
                                                    "attributes", "realType",   "convertPrimVarNames"};
    std::vector<std::string> names;
    for (const auto& parameter : reader.parameters()->orderedParameters())
    {
        names.push_back(parameter->name());
    }
    EXPECT_EQ(names, expectedOrder);
    EXPECT_EQ(
        reader.percentageSeedParameter()->description(),
        "Used to control which particles are loaded when percentage is not 100. Different seeds give \t\t"
        "different sets of particles.");
    EXPECT_EQ(reader.particlePercentage(), 100.0f);
    EXPECT_EQ(reader.particlePercentageSeed(), 0);
    EXPECT_EQ(reader.realType(), 1);
    EXPECT_TRUE(reader.convertPrimVarNames());
    EXPECT_TRUE(reader.realTypeParameter()->presetsOnly());
    EXPECT_EQ(reader.realTypeParameter()->getPresets().size(), 3u);
}

TEST(ParticleReaderTest, ChoosesRequestedAttributesInRequestOrder)
{
    MemoryParticleReader reader;
    reader.attributes = {{"b", ints({1})}, {"a", ints({2})}, {"c", ints({3})}};
    struct Case
    {
        std::vector<std::string> requested;
        std::vector<std::string> expected;
    };
    // An empty request means everything, in the format's order. Otherwise the request sets the
    // order, a repeated name is returned twice, and names the format lacks are dropped. "A" does
    // not match "a", so the last request yields nothing.
    const std::vector<Case> cases = {
        {{}, {"b", "a", "c"}},
        {{"c", "a"}, {"c", "a"}},
        {{"a", "missing", "a"}, {"a", "a"}},
        {{"A", "missing"}, {}},
    };
    for (const Case& c : cases)
    {
        reader.attributesParameter()->setTypedValue(c.requested);
        // The leftover entry shows that the output vector is replaced, not appended to.
        std::vector<std::string> names = {"stale"};
        reader.particleAttributes(names);
        EXPECT_EQ(names, c.expected);
    }
}

TEST(ParticleReaderTest, BuildsPointsFromVectorsAndConstants)
{
    MemoryParticleReader reader;
    reader.particles = 7;
    Zedra::V3fVectorDataPtr positions = new Zedra::V3fVectorData({Imath::V3f(1), Imath::V3f(2)});
    Zedra::FloatVectorDataPtr mass = floats({0.5f, 0.25f});
    // One entry for each outcome: a renamed position array, a matching array, null data that is
    // skipped without a warning, arrays of three and one elements against a count of two, and a
    // single value.
    reader.attributes = {
        {"cloud_position", positions}, {"mass", mass},
        {"unreadable", nullptr},       {"long", floats({1, 2, 3})},
        {"short", ints({1})},          {"gravity", new Zedra::V3fData(Imath::V3f(0, -9, 0))},
    };
    // The shared_ptr made on the next line takes ownership, so this raw pointer must not be
    // deleted here. It is kept only to reach messages(), and the scope has to be in place before
    // the read.
    Zedra::CapturingMessageHandler* messages = new Zedra::CapturingMessageHandler;
    Zedra::MessageHandler::Scope scope{std::shared_ptr<Zedra::MessageHandler>(messages)};

    PointsPrimitivePtr points = readPoints(reader);
    ASSERT_TRUE(points);
    // The first vector attribute sets the count, whatever numParticles said.
    EXPECT_EQ(points->getNumPoints(), 2u);
    // P, mass and gravity remain; the null attribute and the two arrays of the wrong length do
    // not.
    EXPECT_EQ(points->variables.size(), 3u);
    // With the default parameters nothing is filtered or converted, so the primitive shares the
    // reader's own data.
    EXPECT_EQ(points->variables.at("P").data.get(), positions.get());
    EXPECT_EQ(points->variables.at("P").interpolation, PrimitiveVariable::Vertex);
    EXPECT_EQ(points->variables.at("mass").data.get(), mass.get());
    EXPECT_EQ(points->variables.at("gravity").interpolation, PrimitiveVariable::Constant);
    // Since the primitive holds this same object, setting an interpretation during the read would
    // alter the source data too.
    EXPECT_EQ(positions->getInterpretation(), Zedra::GeometricData::None);

    const auto warnings = messages->messages();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].context, "ParticleReader::doOperation");
    // The longer array and the shorter one are both rejected with the same wording, in attribute
    // order.
    EXPECT_EQ(warnings[0].message,
              "Ignoring attribute \"long\" due to insufficient elements (expected 2 but found 3).");
    EXPECT_EQ(warnings[1].message,
              "Ignoring attribute \"short\" due to insufficient elements (expected 2 but found 1).");
}

TEST(ParticleReaderTest, PositionNameConversion)
{
    MemoryParticleReader reader;
    Zedra::V3fVectorDataPtr explicitP = new Zedra::V3fVectorData({Imath::V3f(5)});
    Zedra::V3fVectorDataPtr positions = new Zedra::V3fVectorData({Imath::V3f(1)});
    // Both entries want the name "P": the first as it stands, the second through conversion.
    reader.attributes = {{"P", explicitP}, {"cloud_position", positions}};

    // The first variable under a name stays.
    PointsPrimitivePtr points = readPoints(reader);
    EXPECT_EQ(points->variables.size(), 1u);
    EXPECT_EQ(points->variables.at("P").data.get(), explicitP.get());

    // Without conversion the two names no longer clash, so both variables survive.
    reader.convertPrimVarNamesParameter()->setTypedValue(false);
    points = readPoints(reader);
    EXPECT_EQ(points->variables.size(), 2u);
    EXPECT_EQ(points->variables.at("cloud_position").data.get(), positions.get());

    // A single value keeps the format's name.
    reader.convertPrimVarNamesParameter()->setTypedValue(true);
    reader.attributes = {{"cloud_position", new Zedra::V3fData(Imath::V3f(1))}};
    points = readPoints(reader);
    EXPECT_EQ(points->variables.count("cloud_position"), 1u);
}

TEST(ParticleReaderTest, NoAttributesKeepTheParticleCount)
{
    MemoryParticleReader reader;
    reader.particles = 5;
    EXPECT_EQ(readPoints(reader)->getNumPoints(), 5u);
    reader.attributes = {{"mass", floats({1})}};
    // The request matches nothing, so mass is not loaded and its single element must not replace
    // the count of 5.
    reader.attributesParameter()->setTypedValue({"other"});
    PointsPrimitivePtr points = readPoints(reader);
    EXPECT_EQ(points->getNumPoints(), 5u);
    EXPECT_TRUE(points->variables.empty());
}

TEST(ParticleReaderTest, DataOfNoKnownKindThrows)
{
    MemoryParticleReader reader;
    // CompoundData is neither an array nor a single typed value, so the reader cannot pick an
    // interpolation for it and throws instead of skipping it.
    reader.attributes = {{"compound", new Zedra::CompoundData}};
    ZedraSceneTest::expectMessage<Zedra::InvalidArgumentException>(
        [&] { reader.read(); }, "Data supplied is not of a known TypedData type.");
}

TEST(ParticleReaderTest, IndexFilterMatchesTheGeneratorSequence)
{
    MemoryParticleReader reader;
    std::vector<double> values(200);
    for (size_t i = 0; i < values.size(); ++i)
    {
        // The added 0.1 makes the values inexact in float, so the comparison below also shows that
        // the kept values were converted.
        values[i] = double(i) + 0.1;
    }
    Zedra::DoubleVectorDataPtr data = new Zedra::DoubleVectorData(values);
    // The negative seed covers the sign extension that indexSelection reproduces.
    for (int seed : {0, 7, -3})
    {
        reader.percentageSeedParameter()->setNumericValue(seed);
        const auto kept = indexSelection(seed, 30.0f, values.size());
        // The template argument is the result type, not the input type: doubles go in, floats come
        // out. Null ids select the filter by index.
        auto filtered = reader.filterAttr<Zedra::FloatVectorData>(data.get(), 30.0f, nullptr);
        ASSERT_EQ(filtered->readable().size(), kept.size());
        for (size_t i = 0; i < kept.size(); ++i)
        {
            EXPECT_EQ(filtered->readable()[i], static_cast<float>(values[kept[i]]));
        }
        // Every array of one length gets the same selection.
        auto again = reader.filterAttr<Zedra::DoubleVectorData>(data.get(), 30.0f, nullptr);
        EXPECT_EQ(again->readable().size(), kept.size());
    }
    // Percentage 0 keeps only draws of exactly 0.
    EXPECT_EQ(reader.filterAttr<Zedra::DoubleVectorData>(data.get(), 0.0f, nullptr)->readable().size(),
              indexSelection(-3, 0.0f, values.size()).size());
}

TEST(ParticleReaderTest, UnfilteredDataComesBackItselfOrConverted)
{
    MemoryParticleReader reader;
    Zedra::V3dVectorDataPtr data = new Zedra::V3dVectorData({Imath::V3d(0.1, 0.2, 0.3)});
    EXPECT_EQ(reader.filterAttr<Zedra::V3dVectorData>(data.get(), 100.0f, nullptr).get(), data.get());
    // A NaN percentage turns filtering off, so the same object comes back.
    EXPECT_EQ(reader.filterAttr<Zedra::V3dVectorData>(data.get(), std::nanf(""), nullptr).get(), data.get());
    // Asking for another type forces a new array even when nothing is filtered.
    auto converted = reader.filterAttr<Zedra::V3fVectorData>(data.get(), 100.0f, nullptr);
    ASSERT_EQ(converted->readable().size(), 1u);
    EXPECT_EQ(converted->readable()[0], Imath::V3f(0.1f, 0.2f, 0.3f));
}

TEST(ParticleReaderTest, IdFilterDependsOnlyOnIdAndSeed)
{
    MemoryParticleReader reader;
    // Unsorted and partly negative, so a filter working by position or by sorted order would keep
    // different elements.
    const std::vector<int> idValues = {5, 900, -4, 12, 77, 3, 1000, 64, 2, 31};
    std::vector<int> values(idValues.size());
    for (size_t i = 0; i < values.size(); ++i)
    {
        // Each value is its own index, so the result shows directly which elements were kept.
        values[i] = int(i);
    }
    Zedra::IntVectorDataPtr data = ints(values);
    Zedra::IntVectorDataPtr ids = ints(idValues);
    reader.percentageSeedParameter()->setNumericValue(11);
    auto filtered = reader.filterAttr<Zedra::IntVectorData>(data.get(), 50.0f, ids.get());
    std::vector<int> expected;
    for (size_t i = 0; i < idValues.size(); ++i)
    {
        if (idSelected(11, idValues[i], 50.0f))
        {
            expected.push_back(values[i]);
        }
    }
    EXPECT_EQ(filtered->readable(), expected);

    // Double ids truncate toward zero; NaN counts as 0 and out-of-range values clamp.
    struct Case
    {
        double id;
        int asInt;
    };
    const std::vector<Case> cases = {{7.9, 7},
                                     {-7.9, -7},
                                     {std::nan(""), 0},
                                     {1e300, std::numeric_limits<int>::max()},
                                     {-1e300, std::numeric_limits<int>::lowest()}};
    for (const Case& c : cases)
    {
        Zedra::DoubleVectorDataPtr doubleIds = new Zedra::DoubleVectorData({c.id});
        Zedra::IntVectorDataPtr intIds = ints({c.asInt});
        Zedra::IntVectorDataPtr one = ints({1});
        // A single element is either kept or dropped, so two different ids agree by chance about
        // half the time at 50 percent. Twenty seeds make such an accident very unlikely.
        for (int seed = 0; seed < 20; ++seed)
        {
            reader.percentageSeedParameter()->setNumericValue(seed);
            EXPECT_EQ(reader.filterAttr<Zedra::IntVectorData>(one.get(), 50.0f, doubleIds.get())->readable(),
                      reader.filterAttr<Zedra::IntVectorData>(one.get(), 50.0f, intIds.get())->readable())
                << c.id;
        }
    }

    ZedraSceneTest::expectMessage<Zedra::InvalidArgumentException>(
        [&] {
            // The temporary id array lives until the end of this full expression, so the raw
            // pointer stays valid during the call.
            reader.filterAttr<Zedra::IntVectorData>(data.get(), 50.0f, ints({1, 2}).get());
        },
        "ParticleReader::filterAttr : 2 ids for an attribute of 10 elements.");
}

TEST(ParticleReaderTest, UnrecognisedIdTypeDisablesTheFilter)
{
    MemoryParticleReader reader;
    reader.fileNameParameter()->setTypedValue("cloud.pdc");
    Zedra::DoubleVectorDataPtr data = new Zedra::DoubleVectorData({1, 2, 3, 4});
    Zedra::CapturingMessageHandler* messages = new Zedra::CapturingMessageHandler;
    Zedra::MessageHandler::Scope scope{std::shared_ptr<Zedra::MessageHandler>(messages)};
    // Float ids are not accepted as ids. All four elements come back despite the 50 percent, still
    // converted to the requested float type.
    auto result = reader.filterAttr<Zedra::FloatVectorData>(data.get(), 50.0f, floats({1, 2, 3, 4}).get());
    EXPECT_EQ(result->readable(), (std::vector<float>{1, 2, 3, 4}));
    ASSERT_EQ(messages->messages().size(), 1u);
    EXPECT_EQ(messages->messages()[0].context, "ParticleReader::filterAttr");
    EXPECT_EQ(messages->messages()[0].message,
              "Unrecognized id data type in file \"cloud.pdc\"! Disabling filtering.");
}

TEST(ParticleReaderTest, KeptIdSelectionFollowsSeedAndPercentage)
{
    MemoryParticleReader reader;
    std::vector<int> idValues(50);
    for (size_t i = 0; i < idValues.size(); ++i)
    {
        // Ids 0, 7, 14 up to 343, used as the data too, so the filtered output is the list of kept
        // ids.
        idValues[i] = int(i * 7);
    }
    Zedra::IntVectorDataPtr ids = ints(idValues);
    Zedra::IntVectorDataPtr data = ints(idValues);
    auto expected = [&](int seed, float percentage)
    {
        std::vector<int> kept;
        for (int id : idValues)
        {
            if (idSelected(seed, id, percentage))
            {
                kept.push_back(id);
            }
        }
        return kept;
    };
    struct Step
    {
        int seed;
        float percentage;
    };
    // One reader runs all the steps: a repeat, a change of percentage alone, of seed alone, then a
    // higher percentage. A selection carried over from the previous step would show up. Going from
    // 25 to 75 with seed 2 must bring back ids dropped just before, since each id's draw is
    // unchanged and only the threshold rises.
    for (const Step& step : std::vector<Step>{{1, 50}, {1, 50}, {1, 25}, {2, 25}, {2, 75}})
    {
        reader.percentageSeedParameter()->setNumericValue(step.seed);
        EXPECT_EQ(reader.filterAttr<Zedra::IntVectorData>(data.get(), step.percentage, ids.get())->readable(),
                  expected(step.seed, step.percentage))
            << step.seed << " " << step.percentage;
    }
}
