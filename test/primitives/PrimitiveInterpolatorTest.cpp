/*
 * Checks what linear interpolation between two primitives produces and which messages it reports
 * on the way. A small struct runs the interpolation in its constructor and keeps both the result
 * and the captured messages, so the tests can examine them together. The tests separate four
 * outcomes: values are blended, the first primitive's variable is kept, the nearer primitive's
 * variable is taken whole, or there is no result because the element counts differ. Values are
 * chosen so that the expected numbers come out exact or a buffer address can be compared instead.
 */
#include "ZedraScene/Primitive.h"

#include "support/TestPrimitive.h"

#include "Zedra/CompoundData.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/ObjectInterpolator.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ZedraScene;
using ZedraSceneTest::TestPrimitive;
using ZedraSceneTest::TestPrimitivePtr;

namespace
{

Zedra::FloatVectorDataPtr floats(std::vector<float> v)
{
    return new Zedra::FloatVectorData(std::move(v));
}

Zedra::IntVectorDataPtr ints(std::vector<int> v)
{
    return new Zedra::IntVectorData(std::move(v));
}

// Needs a variable of that name holding float vector data: a missing name throws, and another type
// would give a null pointer that is dereferenced here. The returned reference points into the
// data, so the primitive has to outlive its use.
const std::vector<float>& values(const Primitive* p, const std::string& name)
{
    return Zedra::runTimeCast<const Zedra::FloatVectorData>(p->variables.at(name).data.get())->readable();
}

// Interpolates under a capturing message handler.
struct Interpolation
{
    // Initialised before the constructor body runs, so the handler exists when the scope installs
    // it.
    std::shared_ptr<Zedra::CapturingMessageHandler> handler =
        std::make_shared<Zedra::CapturingMessageHandler>();
    PrimitivePtr result;

    // The scope ends with the constructor, so messages holds only what the interpolation itself
    // reported. The result is null when the primitives cannot be interpolated.
    Interpolation(const Primitive* y0, const Primitive* y1, double x)
    {
        Zedra::MessageHandler::Scope scope(handler);
        result = Zedra::runTimeCast<Primitive>(Zedra::linearObjectInterpolation(y0, y1, x));
    }
};

} // namespace

TEST(PrimitiveInterpolatorTest, BlendsMatchingVariablesAndKeepsTheRestOfTheFirst)
{
    // One face, two vertices and four face-vertices. These counts fit the two-element vertex data
    // and the four indices used below.
    const TestPrimitivePtr y0 = new TestPrimitive(1, 2, 4);
    const TestPrimitivePtr y1 = new TestPrimitive(1, 2, 4);
    // Only the first P is marked as points. The check further down shows that the result takes its
    // interpretation from the first primitive.
    y0->variables["P"] = PrimitiveVariable(
        PrimitiveVariable::Vertex,
        new Zedra::V3fVectorData(std::vector<Imath::V3f>{{0, 0, 0}, {2, 2, 2}}, Zedra::GeometricData::Point));
    y1->variables["P"] = PrimitiveVariable(
        PrimitiveVariable::Vertex, new Zedra::V3fVectorData(std::vector<Imath::V3f>{{2, 4, 6}, {0, 0, 0}}));
    // The two data values are blended slot by slot, not per face-vertex: halfway, 0 and 1 give
    // 0.5, and 1 and 3 give 2. This works because both sides have equal indices.
    y0->variables["w"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, floats({0, 1}), ints({0, 1, 1, 0}));
    y1->variables["w"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, floats({1, 3}), ints({0, 1, 1, 0}));
    y0->variables["id"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({1, 2}));
    y1->variables["id"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({3, 4}));
    // A variable found only in the second primitive is left out of the result.
    y1->variables["onlyInY1"] = PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::FloatData(1));
    y0->blindData()->writable()["f"] = new Zedra::FloatData(0);
    // Blind data takes part in the blend as well: halfway between 0 and 4 is 2.
    y1->blindData()->writable()["f"] = new Zedra::FloatData(4);

    const Interpolation half(y0.get(), y1.get(), 0.5);
    ASSERT_TRUE(half.result);
    EXPECT_EQ(half.result->typeId(), y0->typeId());
    // Neither the integer variable, which cannot blend, nor the one found only in y1 is reported
    // as an error.
    EXPECT_TRUE(half.handler->messages().empty());
    const auto& p = Zedra::runTimeCast<const Zedra::V3fVectorData>(half.result->variables["P"].data.get());
    EXPECT_EQ(p->readable(), (std::vector<Imath::V3f>{{1, 2, 3}, {1, 1, 1}}));
    EXPECT_EQ(p->getInterpretation(), Zedra::GeometricData::Point);
    EXPECT_EQ(values(half.result.get(), "w"), (std::vector<float>{0.5f, 2}));
    // The indices and interpolation stay y0's.
    EXPECT_EQ(half.result->variables["w"].indices->readable(), (std::vector<int>{0, 1, 1, 0}));
    EXPECT_EQ(half.result->variables["w"].interpolation, PrimitiveVariable::FaceVarying);
    // Integers do not blend.
    EXPECT_EQ(half.result->variables["id"], y0->variables["id"]);
    EXPECT_FALSE(half.result->variables.count("onlyInY1"));
    EXPECT_EQ(
        Zedra::runTimeCast<const Zedra::FloatData>(half.result->blindData()->readable().at("f"))->readable(),
        2.0f);
    // The result is new: y0 is untouched.
    EXPECT_NE(half.result->variables["id"].data, y0->variables["id"].data);
    EXPECT_EQ(values(y0.get(), "w"), (std::vector<float>{0, 1}));

    // Compound data has no element count but blends member by member, without a message.
    y0->variables["c"] =
        PrimitiveVariable(PrimitiveVariable::Constant,
                          new Zedra::CompoundData(Zedra::CompoundDataMap{{"f", new Zedra::FloatData(0)}}));
    y1->variables["c"] =
        PrimitiveVariable(PrimitiveVariable::Constant,
                          new Zedra::CompoundData(Zedra::CompoundDataMap{{"f", new Zedra::FloatData(1)}}));
    const Interpolation withCompound(y0.get(), y1.get(), 0.5);
    EXPECT_TRUE(withCompound.handler->messages().empty());
    const auto* c =
        Zedra::runTimeCast<const Zedra::CompoundData>(withCompound.result->variables["c"].data.get());
    // Stops the test on a failed cast, since the next line dereferences the pointer.
    ASSERT_TRUE(c);
    EXPECT_EQ(Zedra::runTimeCast<const Zedra::FloatData>(c->readable().at("f"))->readable(), 0.5f);

    // Ends and extrapolation: x is not clamped.
    EXPECT_TRUE(Interpolation(y0.get(), y1.get(), 0).result->isEqualTo(y0.get()));
    // At x = 2 the values run past the second primitive: 0 + 2 * (1 - 0) = 2 and 1 + 2 * (3 - 1) =
    // 5. The temporary lives until the end of the statement, so the reference into it stays valid.
    EXPECT_EQ(values(Interpolation(y0.get(), y1.get(), 2).result.get(), "w"), (std::vector<float>{2, 5}));
}

TEST(PrimitiveInterpolatorTest, DifferentCountsGiveNull)
{
    // The position in this list is the interpolation's number, from Invalid at 0 to FaceVarying at
    // 5. Distinct counts make sure that a change in one place cannot be mistaken for another.
    const TestPrimitive::Sizes base{0, 1, 2, 3, 4, 5};
    for (size_t changed : {2, 3, 4, 5})
    {
        TestPrimitive::Sizes other = base;
        // Raises one count at a time, so each of the four varying interpolations has to be
        // compared for the result to be null.
        ++other[changed];
        const Interpolation i(TestPrimitivePtr(new TestPrimitive(base)).get(),
                              TestPrimitivePtr(new TestPrimitive(other)).get(), 0.5);
        EXPECT_FALSE(i.result) << changed;
        // A difference in counts shows only as the null result, and callers get no message about
        // it.
        EXPECT_TRUE(i.handler->messages().empty());
    }
    // Neither Constant nor Invalid counts are compared.
    TestPrimitive::Sizes other = base;
    other[0] = 7;
    other[1] = 7;
    EXPECT_TRUE(Interpolation(TestPrimitivePtr(new TestPrimitive(base)).get(),
                              TestPrimitivePtr(new TestPrimitive(other)).get(), 0.5)
                    .result);
}

TEST(PrimitiveInterpolatorTest, MismatchedVariablesKeepTheFirstsValues)
{
    struct Case
    {
        const char* what;
        PrimitiveVariable v0, v1;
        std::string message; // empty: none expected
    };
    // Each pair differs in one way that rules out blending by value. Only a changed array size and
    // a changed use of indices count as errors; the other cases fall back silently.
    const Case cases[] = {
        {"types differ", PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 0})),
         PrimitiveVariable(PrimitiveVariable::Vertex,
                           new Zedra::V3fVectorData(std::vector<Imath::V3f>{{1, 1, 1}, {1, 1, 1}})),
         ""},
        {"interpolations differ", PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 0})),
         PrimitiveVariable(PrimitiveVariable::Varying, floats({1, 1})), ""},
        {"size changes", PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 0}), ints({0, 1})),
         PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 1, 1}), ints({0, 1})),
         "primitive variable 'v' data array size changes between primitives. ( primitive0 size: 2, "
         "primitive1 size: "
         "3, alpha: 0.250000 )"},
        {"indexing changes", PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 0}), ints({0, 1})),
         PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 1})),
         "primitive variable 'v' indexing changes between primitives"},
        // Valid data, so no message: the nearer primitive's variable is taken whole.
        {"index ordering changes", PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 0}), ints({0, 1})),
         PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 1}), ints({1, 0})), ""},
        {"not interpolable", PrimitiveVariable(PrimitiveVariable::Vertex, new Zedra::StringData("a")),
         PrimitiveVariable(PrimitiveVariable::Vertex, new Zedra::StringData("b")), ""},
    };
    for (const Case& c : cases)
    {
        const TestPrimitivePtr y0 = new TestPrimitive(1, 2, 4);
        const TestPrimitivePtr y1 = new TestPrimitive(1, 2, 4);
        y0->variables["v"] = c.v0;
        y1->variables["v"] = c.v1;
        // At 0.25 the first primitive is the nearer one. The reordered indices would yield the
        // second variable from 0.5 on, so the shared expectation of v0 depends on this value.
        const Interpolation i(y0.get(), y1.get(), 0.25);
        ASSERT_TRUE(i.result) << c.what;
        // Compares the whole variable, so interpolation and indices must be the first primitive's
        // too, not just the data.
        EXPECT_EQ(i.result->variables["v"], c.v0) << c.what;
        const auto messages = i.handler->messages();
        if (c.message.empty())
        {
            EXPECT_TRUE(messages.empty()) << c.what;
        }
        else
        {
            // Exactly one message per mismatch, and the test stops otherwise because the first
            // message is indexed next.
            ASSERT_EQ(messages.size(), 1u) << c.what;
            EXPECT_EQ(messages[0].level, Zedra::MessageHandler::Error);
            EXPECT_EQ(messages[0].context, "interpolatePrimitive");
            EXPECT_EQ(messages[0].message, c.message);
        }
    }
}

TEST(PrimitiveInterpolatorTest, ReindexedVariablesTakeTheNearerPrimitivesWhole)
{
    const TestPrimitivePtr y0 = new TestPrimitive(1, 2, 4);
    const TestPrimitivePtr y1 = new TestPrimitive(1, 2, 4);
    // Read through the indices, the first gives 0, 1, 1, 0 and the second 3, 2, 2, 3. Blending the
    // data arrays slot by slot would pair 0 with 2, values that belong to different face-vertices.
    y0->variables["v"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, floats({0, 1}), ints({0, 1, 1, 0}));
    y1->variables["v"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, floats({2, 3}), ints({1, 0, 0, 1}));
    // The switch happens at exactly 0.5, which already picks the second primitive. Values beyond 1
    // stay with the second as well.
    for (double x : {0.0, 0.49, 0.5, 1.0, 2.0})
    {
        const Interpolation i(y0.get(), y1.get(), x);
        ASSERT_TRUE(i.result) << x;
        EXPECT_EQ(i.result->variables["v"], (x < 0.5 ? y0 : y1)->variables["v"]) << x;
        EXPECT_TRUE(i.handler->messages().empty()) << x;
    }
    // Taken as a copy: the result does not share y1's data objects.
    const Interpolation late(y0.get(), y1.get(), 0.75);
    EXPECT_NE(late.result->variables["v"].data, y1->variables["v"].data);
    EXPECT_NE(late.result->variables["v"].indices, y1->variables["v"].indices);
}

TEST(PrimitiveInterpolatorTest, VariablesEqualInBothAreKeptAsTheyAre)
{
    // Values that a*(1-x) + b*x moves by a rounding step even where a == b.
    std::vector<float> awkward;
    for (int i = 1; i <= 64; ++i)
    {
        // A small fraction added to a large whole number fills the float's digits, so scaling and
        // adding again is likely to round.
        awkward.push_back(1.0f / float(i) + 1e3f * float(i));
    }
    // Sixty-four face-vertices match the sixty-four unindexed values.
    const TestPrimitivePtr y0 = new TestPrimitive(1, 2, 64);
    const TestPrimitivePtr y1 = new TestPrimitive(1, 2, 64);
    const Zedra::FloatVectorDataPtr shared = floats(awkward);
    // "shared" puts one data object into both primitives, while "equal" uses two objects with the
    // same values, so identity and value equality are both covered.
    y0->variables["shared"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, shared);
    y1->variables["shared"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, shared);
    y0->variables["equal"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, floats(awkward));
    y1->variables["equal"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, floats(awkward));

    // Neither 0.37 nor its complement is exact in binary, so a blend that was actually computed
    // would show up as rounding differences.
    const Interpolation blend(y0.get(), y1.get(), 0.37);
    ASSERT_TRUE(blend.result);
    EXPECT_EQ(values(blend.result.get(), "shared"), awkward);
    EXPECT_EQ(values(blend.result.get(), "equal"), awkward);
    // Kept, not rebuilt: the result shares the first's buffer, copy-on-write.
    EXPECT_EQ(values(blend.result.get(), "shared").data(), shared->readable().data());

    // Copies sharing one buffer are kept without their values being compared, even where those
    // values hold NaN, which no comparison finds equal to itself.
    std::vector<float> withNaN = awkward;
    withNaN[5] = std::numeric_limits<float>::quiet_NaN();
    const Zedra::FloatVectorDataPtr first = floats(withNaN);
    y0->variables["copies"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, first);
    y1->variables["copies"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, first->copy());
    const Interpolation copies(y0.get(), y1.get(), 0.37);
    ASSERT_TRUE(copies.result);
    // Comparing addresses is the only usable check here, because comparing the values would fail
    // on the NaN even when nothing had changed.
    EXPECT_EQ(values(copies.result.get(), "copies").data(), first->readable().data());
}
