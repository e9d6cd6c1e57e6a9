/*
 * Checks the behaviour shared by primitives: the bound, validity and lookup of variables, copying,
 * hashing, memory use and the stored form. Tables of small cases cover the query methods, and a
 * primitive with shared, indexed and blind data serves the copy and storage tests. To test old
 * files, the code saves a primitive, overwrites the stored version number and loads it again,
 * which sets off the conversion of old variable names. Whole-object loading and reading selected
 * variables are run on the same stores and must agree on results and on refusals.
 */
#include "ZedraScene/Primitive.h"

#include "support/SceneTestSupport.h"
#include "support/TestPrimitive.h"

#include "Zedra/CompoundData.h"
#include "Zedra/DataAlgo.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

using namespace ZedraScene;
using ZedraSceneTest::floats;
using ZedraSceneTest::ints;
using ZedraSceneTest::messageOf;
using ZedraSceneTest::TestPrimitive;
using ZedraSceneTest::TestPrimitivePtr;
using Interp = PrimitiveVariable::Interpolation;

namespace
{

Zedra::V3fVectorDataPtr points(std::vector<Imath::V3f> v)
{
    return new Zedra::V3fVectorData(std::move(v));
}

// Two faces, three vertices, six face-vertices.
TestPrimitivePtr smallPrimitive()
{
    return new TestPrimitive(2, 3, 6);
}

// A new store for each call, so nothing saved by one test or thread is seen by another.
Zedra::IndexedIOPtr store()
{
    return new Zedra::MemoryIndexedIO();
}

} // namespace

TEST(PrimitiveTest, BoundCoversPOfV3fDataOnly)
{
    // A default box is empty, with its minimum at the largest float and its maximum at the lowest.
    // Cases without a usable P must return exactly this box, which the last line of the test pins
    // down.
    const Imath::Box3f empty;
    struct Case
    {
        const char* what;
        Zedra::DataPtr p;
        Interp interpolation;
        Imath::Box3f expected;
    };
    // Double-precision positions count as no P at all, while the interpolation does not matter. In
    // the NaN case only the x component is skipped: y and z of that point still count, giving a
    // minimum of (1, 0, 0).
    const Case cases[] = {
        {"no P", nullptr, PrimitiveVariable::Vertex, empty},
        {"double P", new Zedra::V3dVectorData(std::vector<Imath::V3d>{{1, 1, 1}}), PrimitiveVariable::Vertex,
         empty},
        {"vertex P", points({{0, 0, 0}, {1, 2, 3}}), PrimitiveVariable::Vertex,
         Imath::Box3f({0, 0, 0}, {1, 2, 3})},
        {"uniform P", points({{1, 2, 3}, {0, 0, 0}}), PrimitiveVariable::Uniform,
         Imath::Box3f({0, 0, 0}, {1, 2, 3})},
        {"NaN component ignored", points({{std::nanf(""), 0, 0}, {1, 2, 3}}), PrimitiveVariable::Vertex,
         Imath::Box3f({1, 0, 0}, {1, 2, 3})},
    };
    for (const Case& c : cases)
    {
        TestPrimitivePtr p = smallPrimitive();
        // Without data no variable is added at all, so this case tests a primitive that lacks P
        // and not one with an empty P.
        if (c.p)
        {
            // Indices are ignored by the bound, even ones that would pick only one point.
            p->variables["P"] = PrimitiveVariable(c.interpolation, c.p, ints({0, 0, 0}));
        }
        const Imath::Box3f b = p->bound();
        EXPECT_EQ(b.min, c.expected.min) << c.what;
        EXPECT_EQ(b.max, c.expected.max) << c.what;
    }
    EXPECT_EQ(empty.min.x, std::numeric_limits<float>::max());
}

TEST(PrimitiveTest, BoundOfManyPointsIsTheBoxOfEveryPoint)
{
    // Sizes around the four points taken at once, with NaN and infinite components strewn in:
    // every point counts wherever it falls, and a NaN component never wins.
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    // A constant seed makes the points the same on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1000, 1000);
    // These sizes leave different remainders when split into fours, and include sizes below four
    // where no full group exists.
    for (const std::size_t size : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 13u, 100u, 1001u})
    {
        // The extremes at each of the four places of the first four points in turn, and points
        // of NaN at the same places four points later: no component of the first ones may be lost.
        for (std::size_t place = 0; place < std::min<std::size_t>(size, 4); ++place)
        {
            std::vector<Imath::V3f> v(size);
            for (Imath::V3f& point : v)
            {
                point = Imath::V3f(value(random), value(random), value(random));
            }
            // The random values stay within 1000 of zero, so -3000 and 3000 are certain to be the
            // extremes so far. Losing the component at that place would change the box.
            v[place] = Imath::V3f(-3000);
            // The second extreme goes to the next place, wrapping within the first four points.
            // With a single point it overwrites the first extreme, leaving 3000 as both corners.
            v[(place + 1) % std::min<std::size_t>(size, 4)] = Imath::V3f(3000);
            if (size >= 8)
            {
                // Overwrites points 4 to 7. A minimum or maximum that let NaN win would lose the
                // extremes collected from the first four points.
                std::fill(v.begin() + 4, v.begin() + 8, Imath::V3f(nan));
            }
            // For size 13 the infinities land in points 6 and 7, which are otherwise NaN, so a
            // good component beside NaN ones has to count. Size 9 is left out, which keeps one
            // with an ordinary point as its tail.
            if (size > 9)
            {
                v[size / 2].y = inf;
                v[size / 2 + 1].z = -inf;
                // And the tail, which takes the points the vector loop leaves.
                v.back() = Imath::V3f(4000, -4000, nan);
            }
            Imath::Box3f expected;
            for (const Imath::V3f& point : v)
            {
                // This plain loop is the reference: a comparison with NaN is false, so such a
                // component never replaces a corner.
                expected.extendBy(point);
            }
            TestPrimitivePtr p = smallPrimitive();
            p->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points(v));
            const Imath::Box3f b = p->bound();
            // Exact comparison is right here, since a bound only selects components and does no
            // arithmetic.
            EXPECT_EQ(b.min, expected.min) << size << " points, extremes at " << place;
            EXPECT_EQ(b.max, expected.max) << size << " points, extremes at " << place;
        }
    }
}

TEST(PrimitiveTest, VariableValidity)
{
    // Two faces, three vertices, six face-vertices.
    const TestPrimitivePtr p = smallPrimitive();
    // Zero faces make the uniform count 0, which is needed for the cases of empty and single
    // uniform values.
    const TestPrimitivePtr noFaces = new TestPrimitive(0, 3, 6);
    struct Case
    {
        const char* what;
        const Primitive* primitive;
        PrimitiveVariable variable;
        bool valid;
    };
    // Constant data may have any length; otherwise the length, or the number of indices, must
    // equal the element count. Indices must lie from 0 to one below the data length. Outside
    // Constant, a single value behaves like an array of length 0: refused for two faces, accepted
    // for none, and even index 0 into it is out of range.
    const Case cases[] = {
        {"no data", p.get(), PrimitiveVariable(PrimitiveVariable::Vertex, nullptr), false},
        {"invalid interpolation", p.get(), PrimitiveVariable(PrimitiveVariable::Invalid, floats({1})), false},
        {"constant compound", p.get(),
         PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::CompoundData), true},
        {"constant single float", p.get(),
         PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::FloatData(1)), true},
        {"constant long vector", p.get(), PrimitiveVariable(PrimitiveVariable::Constant, floats({1, 2, 3})),
         true},
        {"indexed constant", p.get(),
         PrimitiveVariable(PrimitiveVariable::Constant, floats({1, 2}), ints({1, 1, 1})), true},
        {"indexed constant out of range", p.get(),
         PrimitiveVariable(PrimitiveVariable::Constant, floats({1, 2}), ints({2})), false},
        {"uniform per face", p.get(), PrimitiveVariable(PrimitiveVariable::Uniform, floats({1, 2})), true},
        {"uniform single value", p.get(),
         PrimitiveVariable(PrimitiveVariable::Uniform, new Zedra::FloatData(1)), false},
        {"uniform single value without faces", noFaces.get(),
         PrimitiveVariable(PrimitiveVariable::Uniform, new Zedra::FloatData(1)), true},
        {"uniform empty without faces", noFaces.get(),
         PrimitiveVariable(PrimitiveVariable::Uniform, floats({})), true},
        {"uniform wrong length", p.get(), PrimitiveVariable(PrimitiveVariable::Uniform, floats({1, 2, 3})),
         false},
        {"bool vector counts bits", p.get(),
         PrimitiveVariable(PrimitiveVariable::Vertex,
                           new Zedra::BoolVectorData(std::vector<bool>{true, false, true})),
         true},
        {"indexed vertex", p.get(),
         PrimitiveVariable(PrimitiveVariable::Vertex, floats({5, 6}), ints({1, 0, 1})), true},
        {"indexed vertex negative index", p.get(),
         PrimitiveVariable(PrimitiveVariable::Vertex, floats({5, 6}), ints({1, -1, 1})), false},
        {"indexed vertex index past data", p.get(),
         PrimitiveVariable(PrimitiveVariable::Vertex, floats({5, 6}), ints({1, 2, 1})), false},
        {"indexed vertex too few indices", p.get(),
         PrimitiveVariable(PrimitiveVariable::Vertex, floats({5, 6}), ints({1, 0})), false},
        {"indexed vertex on a single value", p.get(),
         PrimitiveVariable(PrimitiveVariable::Vertex, new Zedra::FloatData(1), ints({0, 0, 0})), false},
        {"face-varying", p.get(),
         PrimitiveVariable(PrimitiveVariable::FaceVarying, floats({1, 2, 3, 4, 5, 6})), true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.primitive->isPrimitiveVariableValid(c.variable), c.valid) << c.what;
    }
}

TEST(PrimitiveTest, UnknownDataTypesThrowOnlyWhereTheTypeIsTested)
{
    const TestPrimitivePtr p = smallPrimitive();
    const Zedra::DataPtr compound = new Zedra::CompoundData;
    EXPECT_TRUE(p->isPrimitiveVariableValid(PrimitiveVariable(PrimitiveVariable::Constant, compound)));
    // A length is needed in both of these: to compare with the vertex count, or to check the range
    // of the index. Compound data has none, so asking throws instead of answering false.
    for (const PrimitiveVariable& v : {PrimitiveVariable(PrimitiveVariable::Vertex, compound),
                                       PrimitiveVariable(PrimitiveVariable::Constant, compound, ints({0}))})
    {
        EXPECT_EQ(messageOf<Zedra::InvalidArgumentException>([&] { p->isPrimitiveVariableValid(v); }),
                  "Data supplied is not of a known TypedData type.");
    }

    // The walk stops at the first invalid variable, in name order, so a later unknown type is
    // never reached; before it, it is.
    p->variables["a"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1}));
    // The type that cannot be measured goes under a later name than the wrong length in "a".
    p->variables["b"] = PrimitiveVariable(PrimitiveVariable::Vertex, compound);
    EXPECT_FALSE(p->arePrimitiveVariablesValid());
    // Three values for three vertices make "a" valid, so the walk now goes on to "b" and throws.
    p->variables["a"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2, 3}));
    EXPECT_THROW(p->arePrimitiveVariablesValid(), Zedra::InvalidArgumentException);
    p->variables.erase("b");
    EXPECT_TRUE(p->arePrimitiveVariablesValid());
    // A primitive without variables is valid.
    EXPECT_TRUE(smallPrimitive()->arePrimitiveVariablesValid());
}

TEST(PrimitiveTest, InferInterpolationTakesTheFirstMatchingCount)
{
    struct Case
    {
        // One count per interpolation, in the order of their numbers, with Invalid first and
        // FaceVarying last.
        TestPrimitive::Sizes sizes;
        size_t count;
        Interp expected;
    };
    // Counts are tried from Constant on, then Uniform, Vertex, Varying and FaceVarying. A tie goes
    // to the earlier one: with all counts at 1, a length of 1 means Constant. A length that fits
    // nowhere gives Invalid.
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5}, 1, PrimitiveVariable::Constant},
        {{0, 1, 2, 3, 4, 5}, 2, PrimitiveVariable::Uniform},
        {{0, 1, 2, 3, 4, 5}, 3, PrimitiveVariable::Vertex},
        {{0, 1, 2, 3, 4, 5}, 4, PrimitiveVariable::Varying},
        {{0, 1, 2, 3, 4, 5}, 5, PrimitiveVariable::FaceVarying},
        {{0, 1, 2, 3, 4, 5}, 0, PrimitiveVariable::Invalid},
        {{0, 1, 2, 3, 4, 5}, 6, PrimitiveVariable::Invalid},
        // As many faces as vertices: Uniform wins.
        {{0, 1, 4, 4, 4, 8}, 4, PrimitiveVariable::Uniform},
        {{0, 1, 1, 1, 1, 1}, 1, PrimitiveVariable::Constant},
    };
    for (const Case& c : cases)
    {
        const TestPrimitivePtr p = new TestPrimitive(c.sizes);
        EXPECT_EQ(p->inferInterpolation(c.count), c.expected) << c.count;
    }

    const TestPrimitivePtr p = new TestPrimitive(TestPrimitive::Sizes{0, 1, 2, 3, 4, 5});
    // Passing data instead of a number uses its length: three floats match the vertex count of 3.
    EXPECT_EQ(p->inferInterpolation(floats({1, 2, 3}).get()), PrimitiveVariable::Vertex);
    // A single value counts as one element here.
    EXPECT_EQ(p->inferInterpolation(Zedra::DataPtr(new Zedra::StringData("x")).get()),
              PrimitiveVariable::Constant);
    EXPECT_EQ(messageOf<Zedra::InvalidArgumentException>(
                  [&] { p->inferInterpolation(Zedra::DataPtr(new Zedra::CompoundData).get()); }),
              "Data supplied is not of a known TypedData type.");
}

TEST(PrimitiveTest, VariableData)
{
    TestPrimitivePtr p = smallPrimitive();
    const Zedra::V3fVectorDataPtr pData = points({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}});
    p->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, pData);
    p->variables["indexed"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1}), ints({0, 0, 0}));
    p->variables["empty"] = PrimitiveVariable(PrimitiveVariable::Vertex, nullptr);
    const Primitive* cp = p.get();

    EXPECT_EQ(p->variableData<Zedra::V3fVectorData>("P"), pData.get());
    EXPECT_EQ(cp->variableData<Zedra::V3fVectorData>("P", PrimitiveVariable::Vertex), pData.get());
    // Asking for the common base type accepts whatever is stored, so a caller can fetch data
    // without knowing its type.
    EXPECT_EQ(cp->variableData<Zedra::Data>("P"), pData.get());
    EXPECT_EQ(cp->variableData<Zedra::FloatVectorData>("P"), nullptr);
    // A wrong type, a wrong interpolation, an unknown name and null data all end in a null
    // pointer, so a caller cannot tell them apart.
    EXPECT_EQ(cp->variableData<Zedra::V3fVectorData>("P", PrimitiveVariable::Uniform), nullptr);
    EXPECT_EQ(cp->variableData<Zedra::V3fVectorData>("missing"), nullptr);
    EXPECT_EQ(cp->variableData<Zedra::Data>("empty"), nullptr);

    // Indexed variables throw whatever type is asked for, unless the interpolation rules them out first.
    const std::string indexedMessage =
        "Primitive::variableData() can only be used for non-indexed variables. Use "
        "Primitive::expandedVariableData() or access Primitive::variables directly. Primitive variable name: "
        "'indexed'";
    // The stored data is floats, so the requested type does not fit either. The exception still
    // comes, which shows that indices are checked before the type.
    EXPECT_EQ(messageOf<Zedra::Exception>([&] { cp->variableData<Zedra::StringData>("indexed"); }),
              indexedMessage);
    EXPECT_EQ(messageOf<Zedra::Exception>([&] { p->variableData<Zedra::FloatVectorData>("indexed"); }),
              indexedMessage);
    // The interpolation is compared first, so this mismatch returns null before the indices are
    // looked at.
    EXPECT_EQ(cp->variableData<Zedra::FloatVectorData>("indexed", PrimitiveVariable::FaceVarying), nullptr);
}

TEST(PrimitiveTest, VariableIndexedView)
{
    TestPrimitivePtr p = smallPrimitive();
    p->variables["uv"] = PrimitiveVariable(
        PrimitiveVariable::Vertex,
        new Zedra::V2fVectorData(std::vector<Imath::V2f>{{0, 0}, {1, 1}}, Zedra::GeometricData::UV),
        ints({1, 0, 1}));
    p->variables["w"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2, 3}));
    p->variables["none"] = PrimitiveVariable(PrimitiveVariable::Vertex, nullptr);

    auto uv = p->variableIndexedView<Zedra::V2fVectorData>("uv", PrimitiveVariable::Vertex, true);
    ASSERT_TRUE(uv);
    // Element 0 reads index 1, and data slot 1 holds (1, 1); element 1 reads index 0 and gets (0,
    // 0).
    EXPECT_EQ((*uv)[0], Imath::V2f(1, 1));
    EXPECT_EQ((*uv)[1], Imath::V2f(0, 0));
    ASSERT_NE(uv->indices(), nullptr);
    // The view points at the variable's own index array and makes no copy, so that array has to
    // outlive the view.
    EXPECT_EQ(uv->indices(), &p->variables["uv"].indices->readable());

    auto w = p->variableIndexedView<Zedra::FloatVectorData>("w");
    ASSERT_TRUE(w);
    // Null indices tell a caller that elements map directly to data slots.
    EXPECT_EQ(w->indices(), nullptr);
    EXPECT_EQ((*w)[2], 3.0f);

    struct Failure
    {
        const char* name;
        Interp required;
        std::string message;
    };
    // The checks run in the order name, interpolation, type, and Invalid as the requirement
    // accepts any interpolation. The middle case would also fail on its type, yet reports the
    // interpolation.
    const Failure failures[] = {
        {"missing", PrimitiveVariable::Invalid,
         "Primitive::variableIndexedView - No primvar named 'missing' found"},
        {"w", PrimitiveVariable::FaceVarying,
         "Primitive::variableIndexedView - PrimVar 'w' interpolation (3) doesn't match requiredInterpolation "
         "(5)"},
        {"w", PrimitiveVariable::Vertex,
         "Primitive::variableIndexedView - Unable to created indexed view for 'w' PrimVar, requested type: "
         "'" +
             std::string(Zedra::IntVectorData::baseTypeName()) + "', actual type: 'FloatVectorData'"},
    };
    for (const Failure& f : failures)
    {
        // The same request is made twice: without the throw flag it returns nothing, with it the
        // exception says why.
        EXPECT_FALSE(p->variableIndexedView<Zedra::IntVectorData>(f.name, f.required, false)) << f.message;
        EXPECT_EQ(messageOf<Zedra::InvalidArgumentException>(
                      [&] { p->variableIndexedView<Zedra::IntVectorData>(f.name, f.required, true); }),
                  f.message);
    }
    // A variable that exists but has null data fails in the same two ways as one that cannot be
    // viewed.
    EXPECT_FALSE(p->variableIndexedView<Zedra::FloatVectorData>("none"));
    EXPECT_THROW(p->variableIndexedView<Zedra::FloatVectorData>("none", PrimitiveVariable::Invalid, true),
                 Zedra::InvalidArgumentException);
}

namespace
{

// A primitive with each kind of member: variables sharing data, an indexed one, blind data.
TestPrimitivePtr richPrimitive()
{
    TestPrimitivePtr p = smallPrimitive();
    // One data object goes into both "a" and "b", so tests can check that sharing survives a copy
    // or a save. Three values suit the vertex count that both variables need.
    const Zedra::FloatVectorDataPtr shared = floats({1, 2, 3});
    p->variables["P"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    p->variables["a"] = PrimitiveVariable(PrimitiveVariable::Vertex, shared);
    p->variables["b"] = PrimitiveVariable(PrimitiveVariable::Varying, shared);
    p->variables["uv"] = PrimitiveVariable(
        PrimitiveVariable::FaceVarying,
        new Zedra::V2fVectorData(std::vector<Imath::V2f>{{0, 0}, {1, 0}, {0, 1}}, Zedra::GeometricData::UV),
        ints({0, 1, 2, 2, 1, 0}));
    p->blindData()->writable()["note"] = new Zedra::StringData("hello");
    return p;
}

} // namespace

TEST(PrimitiveTest, CopySharesNothingWithTheSourceButKeepsInnerSharing)
{
    const TestPrimitivePtr p = richPrimitive();
    const TestPrimitivePtr c = p->copy();
    EXPECT_TRUE(c->isEqualTo(p.get()));
    EXPECT_EQ(c->hash(), p->hash());
    for (const auto& [name, variable] : p->variables)
    {
        // Compares pointers, not values: the copy must own separate data objects.
        EXPECT_NE(c->variables[name].data, variable.data) << name;
    }
    EXPECT_NE(c->variables["uv"].indices, p->variables["uv"].indices);
    // The two variables that shared data in the source share one object in the copy too, so data
    // used twice is duplicated once.
    EXPECT_EQ(c->variables["a"].data, c->variables["b"].data);

    // Changing the copy leaves the source alone.
    Zedra::runTimeCast<Zedra::FloatVectorData>(c->variables["a"].data)->writable()[0] = 10;
    EXPECT_EQ(Zedra::runTimeCast<Zedra::FloatVectorData>(p->variables["a"].data)->readable()[0], 1.0f);
    EXPECT_FALSE(c->isEqualTo(p.get()));
}

TEST(PrimitiveTest, HashAndEqualityFollowEveryMember)
{
    using Change = std::function<void(TestPrimitive&)>;
    // The changes are small on purpose, such as one coordinate, one index or a renamed variable. A
    // hash or comparison that skipped that member would leave the two primitives equal.
    const std::pair<const char*, Change> changes[] = {
        {"rename a variable",
         [](TestPrimitive& p)
         {
             p.variables["z"] = p.variables["a"];
             p.variables.erase("a");
         }},
        {"change an interpolation",
         [](TestPrimitive& p) { p.variables["a"].interpolation = PrimitiveVariable::Varying; }},
        {"change a value",
         [](TestPrimitive& p) {
             p.variables["P"].data = points({{0, 0, 0}, {1, 0, 0}, {0, 1, 1}});
         }},
        {"add indices",
         [](TestPrimitive& p) {
             p.variables["a"].indices = ints({0, 1, 2});
         }},
        {"change one index",
         [](TestPrimitive& p) {
             p.variables["uv"].indices = ints({0, 1, 2, 2, 1, 1});
         }},
        {"drop indices", [](TestPrimitive& p) { p.variables["uv"].indices = nullptr; }},
        {"add a variable", [](TestPrimitive& p)
         { p.variables["c"] = PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::IntData(1)); }},
        {"remove a variable", [](TestPrimitive& p) { p.variables.erase("b"); }},
        {"change blind data",
         [](TestPrimitive& p) { p.blindData()->writable()["note"] = new Zedra::StringData("bye"); }},
        {"change topology",
         [](TestPrimitive& p)
         {
             p = TestPrimitive(3, 3, 6);
             p.variables = richPrimitive()->variables;
         }},
    };
    const TestPrimitivePtr reference = richPrimitive();
    for (const auto& [what, change] : changes)
    {
        TestPrimitivePtr changed = richPrimitive();
        // Two separately built primitives are equal before the change, so equality rests on values
        // and not on addresses, and the later difference must come from the change.
        EXPECT_TRUE(changed->isEqualTo(reference.get())) << what;
        change(*changed);
        EXPECT_FALSE(changed->isEqualTo(reference.get())) << what;
        // Asked in both directions, because a comparison that walked only one side's variables
        // could overlook an addition or a removal.
        EXPECT_FALSE(reference->isEqualTo(changed.get())) << what;
        EXPECT_NE(changed->hash(), reference->hash()) << what;
    }
}

TEST(PrimitiveTest, HashAppendsVariablesInNameOrderThenTopology)
{
    const TestPrimitivePtr p = smallPrimitive();
    // Added before "a" on purpose: the hash has to follow name order, not the order of insertion.
    p->variables["b"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2, 3}));
    p->variables["a"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, floats({1}), ints({0, 0, 0, 0, 0, 0}));

    Zedra::MurmurHash expected;
    // The sequence starts with the type id, so primitives of different types with equal contents
    // still hash differently.
    expected.append(int(p->typeId()));
    for (const char* name : {"a", "b"})
    {
        const PrimitiveVariable& v = p->variables[name];
        expected.append(std::string(name));
        // The value types matter as well as the order. For "a" the sequence is the name, 5 for
        // FaceVarying, the data and the indices; "b" adds its name, 3 for Vertex and its data.
        expected.append(std::int32_t(v.interpolation));
        v.data->hash(expected);
        // A variable without indices appends nothing in their place.
        if (v.indices)
        {
            v.indices->hash(expected);
        }
    }
    // Topology comes last. Moving it, or any step above, would change the hash of existing
    // primitives.
    p->topologyHash(expected);
    EXPECT_EQ(p->hash(), expected);
}

TEST(PrimitiveTest, MemoryCountsSharedDataOnce)
{
    const TestPrimitivePtr sharing = smallPrimitive();
    const Zedra::FloatVectorDataPtr data = floats(std::vector<float>(1000, 1.0f));
    sharing->variables["a"] = PrimitiveVariable(PrimitiveVariable::Vertex, data);
    sharing->variables["b"] = PrimitiveVariable(PrimitiveVariable::Vertex, data);

    const TestPrimitivePtr separate = smallPrimitive();
    separate->variables["a"] = PrimitiveVariable(PrimitiveVariable::Vertex, data);
    separate->variables["b"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, floats(std::vector<float>(1000, 1.0f)));

    const TestPrimitivePtr empty = smallPrimitive();
    // Bounds from below are used because the cost of the surrounding objects is not fixed. The
    // shared array of 1000 floats must add at least 4000 bytes.
    EXPECT_GE(sharing->memoryUsage(), empty->memoryUsage() + 1000 * sizeof(float));
    // The second separate array must add another 4000 bytes. If shared data were counted twice,
    // both primitives would come out about the same and this would fail.
    EXPECT_GE(separate->memoryUsage(), sharing->memoryUsage() + 1000 * sizeof(float));
}

TEST(PrimitiveTest, SaveWritesTheVersion2LayoutAndLoadsItBack)
{
    const TestPrimitivePtr p = richPrimitive();
    const Zedra::IndexedIOPtr io = store();
    p->save(io, "prim");

    const Zedra::ConstIndexedIOPtr data = io->openChild("prim")->openChild("data");
    // The base classes leave no containers of their own in the stored layout.
    EXPECT_FALSE(data->containsEntry("Renderable"));
    EXPECT_FALSE(data->containsEntry("VisibleRenderable"));
    const Zedra::ConstIndexedIOPtr container = data->openChild("Primitive");
    unsigned int version = 0;
    container->readValue("ioVersion", version);
    EXPECT_EQ(version, 2u);
    Zedra::IndexedIO::EntryIDList names;
    container->openChild("variables")->listEntries(names);
    // The four variables P, a, b and uv each get one entry.
    EXPECT_EQ(names.size(), 4u);
    const Zedra::ConstIndexedIOPtr a = container->openChild("variables")->openChild("a");
    int interpolation = 0;
    a->readValue("interpolation", interpolation);
    EXPECT_EQ(interpolation, int(PrimitiveVariable::Vertex));
    EXPECT_TRUE(a->containsEntry("data"));
    // Whether the entry exists is what marks a variable as indexed, so an unindexed one must not
    // write an empty array.
    EXPECT_FALSE(a->containsEntry("indices"));
    EXPECT_TRUE(container->openChild("variables")->openChild("uv")->containsEntry("indices"));

    const Zedra::ObjectPtr loaded = Zedra::Object::load(io, "prim");
    const TestPrimitivePtr l = Zedra::runTimeCast<TestPrimitive>(loaded);
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->isEqualTo(p.get()));
    EXPECT_EQ(l->hash(), p->hash());
    // The shared data object comes back as one object, not as two equal ones.
    EXPECT_EQ(l->variables["a"].data, l->variables["b"].data);
    // The meaning of the data is stored along with its values and must survive the round trip.
    EXPECT_EQ(Zedra::getGeometricInterpretation(l->variables["uv"].data.get()), Zedra::GeometricData::UV);
}

namespace
{

// Saves `p` and marks the stored primitive as written by an older version.
Zedra::IndexedIOPtr saveAsVersion(const Primitive* p, unsigned int version)
{
    const Zedra::IndexedIOPtr io = store();
    p->save(io, "prim");
    // Only the number changes, and the rest keeps the layout just written. The conversion must
    // therefore be chosen by this number alone and not by the shape of the contents.
    io->openChild("prim")->openChild("data")->openChild("Primitive")->writeValue("ioVersion", version);
    return io;
}

// The cast is not checked, so the variable must hold float vector data.
const std::vector<float>& floatValues(const PrimitiveVariable& v)
{
    return Zedra::runTimeCast<const Zedra::FloatVectorData>(v.data.get())->readable();
}

// As above, for pairs of floats; the reference stays valid only as long as the variable's data.
const std::vector<Imath::V2f>& uvValues(const PrimitiveVariable& v)
{
    return Zedra::runTimeCast<const Zedra::V2fVectorData>(v.data.get())->readable();
}

} // namespace

TEST(PrimitiveTest, LegacyTextureCoordinatesBecomeUV)
{
    const TestPrimitivePtr old = smallPrimitive();
    // In the old form s and t hold one value per index position, not per slot. Conversion writes
    // the pair (s, 1 - t) of position i into the slot named by index i.
    old->variables["s"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, floats({0.0f, 0.5f, 1.0f}));
    old->variables["t"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, floats({0.0f, 0.25f, 1.0f}));
    old->variables["stIndices"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, ints({1, 0, 1}));
    // Names ending in "_s" and "_t" join under their common prefix. Without indices the values
    // pair up directly, and 1 - 0.75 gives the (0.5, 0.25) expected for "map".
    old->variables["map_s"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({0.5f}));
    old->variables["map_t"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({0.75f}));
    old->variables["P"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, points({{1, 1, 1}, {2, 2, 2}}));
    // For other variables the partner called "PIndices" simply becomes the indices of "P", and its
    // own entry disappears.
    old->variables["PIndices"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, ints({0, 1, 1, 0, 0, 0}));
    // Version 2 files keep names as they are.
    const TestPrimitivePtr current =
        Zedra::runTimeCast<TestPrimitive>(Zedra::Object::load(saveAsVersion(old.get(), 2), "prim"));
    EXPECT_TRUE(current->isEqualTo(old.get()));

    // Both old versions take the same conversion path.
    for (unsigned int version : {0u, 1u})
    {
        const TestPrimitivePtr l =
            Zedra::runTimeCast<TestPrimitive>(Zedra::Object::load(saveAsVersion(old.get(), version), "prim"));
        ASSERT_TRUE(l);
        std::vector<std::string> names;
        for (const auto& entry : l->variables)
        {
            names.push_back(entry.first);
        }
        // Seven old variables shrink to three, so no source variable may be left behind.
        EXPECT_EQ(names, (std::vector<std::string>{"P", "map", "uv"}));

        const PrimitiveVariable& uv = l->variables["uv"];
        EXPECT_EQ(uv.interpolation, PrimitiveVariable::FaceVarying);
        ASSERT_TRUE(uv.indices);
        EXPECT_EQ(uv.indices->readable(), (std::vector<int>{1, 0, 1}));
        // Slot 1 is written by positions 0 and 2; the last one wins.
        EXPECT_EQ(uvValues(uv), (std::vector<Imath::V2f>{{0.5f, 0.75f}, {1.0f, 0.0f}}));
        EXPECT_EQ(Zedra::getGeometricInterpretation(uv.data.get()), Zedra::GeometricData::UV);

        const PrimitiveVariable& map = l->variables["map"];
        EXPECT_EQ(map.interpolation, PrimitiveVariable::Vertex);
        EXPECT_FALSE(map.indices);
        EXPECT_EQ(uvValues(map), (std::vector<Imath::V2f>{{0.5f, 0.25f}}));

        const PrimitiveVariable& p = l->variables["P"];
        ASSERT_TRUE(p.indices);
        EXPECT_EQ(p.indices->readable(), (std::vector<int>{0, 1, 1, 0, 0, 0}));
    }
}

TEST(PrimitiveTest, LegacyConversionCornerCases)
{
    // A t shared by two pairs is flipped once.
    {
        const TestPrimitivePtr old = smallPrimitive();
        // Flipping turns 0.25 into 0.75, and a second flip would turn it back into 0.25, so the
        // expected 0.75 in both pairs shows one flip only.
        const Zedra::FloatVectorDataPtr t = floats({0.25f});
        old->variables["a_s"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1}));
        old->variables["a_t"] = PrimitiveVariable(PrimitiveVariable::Vertex, t);
        old->variables["b_s"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({2}));
        old->variables["b_t"] = PrimitiveVariable(PrimitiveVariable::Vertex, t);
        const TestPrimitivePtr l =
            Zedra::runTimeCast<TestPrimitive>(Zedra::Object::load(saveAsVersion(old.get(), 1), "prim"));
        ASSERT_EQ(l->variables.size(), 2u);
        EXPECT_EQ(uvValues(l->variables["a"]), (std::vector<Imath::V2f>{{1, 0.75f}}));
        EXPECT_EQ(uvValues(l->variables["b"]), (std::vector<Imath::V2f>{{2, 0.75f}}));
    }
    // An s that is not float data leaves both in place, t flipped.
    {
        const TestPrimitivePtr old = smallPrimitive();
        old->variables["s"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({1}));
        old->variables["t"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({0.25f}));
        const TestPrimitivePtr l =
            Zedra::runTimeCast<TestPrimitive>(Zedra::Object::load(saveAsVersion(old.get(), 1), "prim"));
        // No "uv" can be formed from integers, so both names remain. The flip of t is not undone:
        // 1 - 0.25 = 0.75 stays in the result.
        ASSERT_EQ(l->variables.size(), 2u);
        EXPECT_EQ(floatValues(l->variables["t"]), (std::vector<float>{0.75f}));
        EXPECT_FALSE(l->variables.count("uv"));
    }
    // s and t of different interpolations stay apart; both take the "stIndices" partner.
    {
        const TestPrimitivePtr old = smallPrimitive();
        old->variables["s"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1}));
        old->variables["t"] = PrimitiveVariable(PrimitiveVariable::Varying, floats({0.25f}));
        // Given a third interpolation on purpose, so the loop below can show that s and t take
        // over the one stored with the indices.
        old->variables["stIndices"] = PrimitiveVariable(PrimitiveVariable::Uniform, ints({0, 0}));
        const TestPrimitivePtr l =
            Zedra::runTimeCast<TestPrimitive>(Zedra::Object::load(saveAsVersion(old.get(), 1), "prim"));
        ASSERT_EQ(l->variables.size(), 2u);
        // Here t keeps its stored 0.25, unlike the block above, where an unindexed t was flipped.
        EXPECT_EQ(floatValues(l->variables["t"]), (std::vector<float>{0.25f}));
        for (const char* name : {"s", "t"})
        {
            EXPECT_EQ(l->variables[name].interpolation, PrimitiveVariable::Uniform) << name;
            ASSERT_TRUE(l->variables[name].indices) << name;
        }
    }
    // Empty indices give empty data.
    {
        const TestPrimitivePtr old = smallPrimitive();
        old->variables["s"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({}));
        old->variables["t"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({}));
        old->variables["stIndices"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({}));
        const TestPrimitivePtr l =
            Zedra::runTimeCast<TestPrimitive>(Zedra::Object::load(saveAsVersion(old.get(), 1), "prim"));
        // Three empty arrays still make one "uv" variable, which exists but has no values.
        ASSERT_EQ(l->variables.size(), 1u);
        EXPECT_TRUE(uvValues(l->variables["uv"]).empty());
    }
}

TEST(PrimitiveTest, LegacyConversionRefusesArraysThatDoNotFit)
{
    struct Case
    {
        const char* what;
        std::vector<float> s, t;
        std::vector<int> indices;
        // Tells an empty index list apart from no indices at all.
        bool indexed;
    };
    // s, t and the indices must have equal lengths, and no index may be negative. The last index
    // would ask for more than 2^30 slots of eight bytes each, over 8 GiB, so it has to be refused
    // before any memory is taken.
    const Case cases[] = {
        {"t shorter than s", {1, 2, 3}, {1, 2}, {}, false},
        {"s shorter than t", {1}, {1, 2}, {}, false},
        {"fewer indices than values", {1, 2, 3}, {1, 2, 3}, {0, 1}, true},
        {"more indices than values", {1}, {1}, {0, 0}, true},
        {"negative index", {1, 2}, {1, 2}, {0, -1}, true},
        {"huge index", {1, 2}, {1, 2}, {0, 1 << 30}, true},
    };
    for (const Case& c : cases)
    {
        const TestPrimitivePtr old = smallPrimitive();
        old->variables["s"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, floats(c.s));
        old->variables["t"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, floats(c.t));
        if (c.indexed)
        {
            old->variables["stIndices"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, ints(c.indices));
        }
        const Zedra::IndexedIOPtr io = saveAsVersion(old.get(), 1);
        EXPECT_THROW(Zedra::Object::load(io, "prim"), Zedra::Exception) << c.what;
        // Reading just the named variable has to refuse the same input as loading the whole
        // primitive.
        EXPECT_THROW(Primitive::loadPrimitiveVariables(io.get(), "prim", {"uv"}), Zedra::Exception) << c.what;

        // A failed load leaves the variables it had.
        const TestPrimitivePtr target = richPrimitive();
        // Opening the stored data directly allows loading into an object that already has
        // variables, which loading by name cannot do because it makes a new one.
        const Zedra::Object::LoadContextPtr context =
            new Zedra::Object::LoadContext(io->openChild("prim")->openChild("data"));
        EXPECT_THROW(target->load(context), Zedra::Exception) << c.what;
        EXPECT_EQ(target->variables, richPrimitive()->variables) << c.what;
    }
}

TEST(PrimitiveTest, LegacyIndicesWithGapsLeaveTheUnnamedSlotsZero)
{
    // Indices 0 and 2 only: slot 1 is named by no position and must not be left unset.
    const TestPrimitivePtr old = new TestPrimitive(1, 3, 3);
    old->variables["s"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, floats({0.25f, 0.5f, 0.5f}));
    old->variables["t"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, floats({0.75f, 0.0f, 0.0f}));
    // Positions 1 and 2 both write slot 2, with equal values, so the order of writing does not
    // matter here.
    old->variables["stIndices"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, ints({0, 2, 2}));
    const Zedra::IndexedIOPtr io = saveAsVersion(old.get(), 1);

    const TestPrimitivePtr loaded = Zedra::runTimeCast<TestPrimitive>(Zedra::Object::load(io, "prim"));
    ASSERT_TRUE(loaded);
    // Slot 0 is (0.25, 1 - 0.75) and slot 2 is (0.5, 1 - 0). The unnamed slot is plain (0, 0), not
    // (0, 1), so the flip is not applied to it.
    const std::vector<Imath::V2f> expected = {{0.25f, 0.25f}, {0.0f, 0.0f}, {0.5f, 1.0f}};
    EXPECT_EQ(uvValues(loaded->variables.at("uv")), expected);
    EXPECT_EQ(uvValues(Primitive::loadPrimitiveVariables(io.get(), "prim", {"uv"}).at("uv")), expected);
}

TEST(PrimitiveTest, LoadRefusesAnUnknownInterpolation)
{
    // The enumeration's numbers run from 0 to 5, so -1 and 6 lie just outside on either side, and
    // the third is far beyond.
    for (int interpolation : {-1, 6, 1 << 30})
    {
        const TestPrimitivePtr p = richPrimitive();
        const Zedra::IndexedIOPtr io = store();
        p->save(io, "prim");
        // Overwrites the stored number of "a" only, so the other entries remain readable.
        io->openChild("prim")
            ->openChild("data")
            ->openChild("Primitive")
            ->openChild("variables")
            ->openChild("a")
            ->writeValue("interpolation", interpolation);

        EXPECT_EQ(messageOf<Zedra::IOException>([&] { Zedra::Object::load(io, "prim"); }),
                  "Primitive::load : Interpolation " + std::to_string(interpolation) +
                      " is not a known interpolation.");
        // The same refusal on the selective path, with that method's name in the message so the
        // two can be told apart.
        EXPECT_EQ(messageOf<Zedra::IOException>(
                      [&] { Primitive::loadPrimitiveVariables(io.get(), "prim", {"a"}); }),
                  "Primitive::loadPrimitiveVariables : Interpolation " + std::to_string(interpolation) +
                      " is not a known interpolation.");
        // The other variables still read.
        EXPECT_EQ(Primitive::loadPrimitiveVariables(io.get(), "prim", {"b"}).at("b"), p->variables.at("b"));
    }
}

TEST(PrimitiveTest, LoadPrimitiveVariablesReadsOnlyTheNamedOnes)
{
    const TestPrimitivePtr p = richPrimitive();
    const Zedra::IndexedIOPtr io = store();
    p->save(io, "prim");

    // An unknown name is skipped without an error and a repeated one counts once, so four names
    // give two entries.
    const PrimitiveVariableMap some =
        Primitive::loadPrimitiveVariables(io.get(), "prim", {"b", "uv", "missing", "b"});
    ASSERT_EQ(some.size(), 2u);
    EXPECT_EQ(some.at("b"), p->variables["b"]);
    EXPECT_EQ(some.at("uv"), p->variables["uv"]);

    // Shared data is found through the reference even when its first copy is not read.
    const PrimitiveVariableMap both = Primitive::loadPrimitiveVariables(io.get(), "prim", {"a", "b"});
    EXPECT_EQ(both.at("a").data, both.at("b").data);
    EXPECT_TRUE(Primitive::loadPrimitiveVariables(io.get(), "prim", {}).empty());

    // A missing object is an error, whereas a missing variable in an existing object is not.
    EXPECT_THROW(Primitive::loadPrimitiveVariables(io.get(), "absent", {"a"}), Zedra::IOException);
    // An object that is no primitive has no "Primitive" container.
    Zedra::DataPtr(new Zedra::IntData(1))->save(io, "notPrimitive");
    EXPECT_THROW(Primitive::loadPrimitiveVariables(io.get(), "notPrimitive", {"a"}), Zedra::Exception);
}

TEST(PrimitiveTest, LoadPrimitiveVariablesConvertsLegacyNames)
{
    const TestPrimitivePtr old = smallPrimitive();
    old->variables["s"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, floats({0.0f, 1.0f}));
    old->variables["t"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, floats({0.0f, 0.25f}));
    old->variables["stIndices"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, ints({0, 1}));
    old->variables["map_s"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({0.5f}));
    old->variables["map_t"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({0.5f}));
    old->variables["N"] = PrimitiveVariable(PrimitiveVariable::Vertex, points({{0, 0, 1}}));
    old->variables["NIndices"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({0, 0, 0}));
    const Zedra::IndexedIOPtr io = saveAsVersion(old.get(), 1);
    // The full load is the reference that the selective reads below are compared with.
    const TestPrimitivePtr full = Zedra::runTimeCast<TestPrimitive>(Zedra::Object::load(io, "prim"));

    // The file has no entry called "uv". The reader has to find s, t and their indices from the
    // new name and leave out everything else.
    const PrimitiveVariableMap uv = Primitive::loadPrimitiveVariables(io.get(), "prim", {"uv"});
    ASSERT_EQ(uv.size(), 1u);
    EXPECT_EQ(uv.at("uv"), full->variables["uv"]);
    // The values are (0, 1 - 0) and (1, 1 - 0.25), at the slots given by indices 0 and 1.
    EXPECT_EQ(uvValues(uv.at("uv")), (std::vector<Imath::V2f>{{0, 1}, {1, 0.75f}}));

    // A converted name and a plain one can be asked for together.
    const PrimitiveVariableMap map = Primitive::loadPrimitiveVariables(io.get(), "prim", {"map", "N"});
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("map"), full->variables["map"]);
    // "NIndices" is not asked for, so "N" comes back as stored.
    EXPECT_FALSE(map.at("N").indices);
}

TEST(PrimitiveTest, CancellationStopsLoadingBetweenVariables)
{
    const TestPrimitivePtr p = richPrimitive();
    const Zedra::IndexedIOPtr io = store();
    p->save(io, "prim");
    Zedra::Canceller canceller;
    // Cancelled before any loading starts, so the first poll throws and the test needs no timing.
    canceller.cancel();

    EXPECT_THROW(Zedra::Object::load(io, "prim", &canceller), Zedra::Cancelled);
    EXPECT_THROW(Primitive::loadPrimitiveVariables(io.get(), "prim", {"a"}, &canceller), Zedra::Cancelled);
    // A name the file lacks reads nothing, so there is nothing to cancel.
    EXPECT_TRUE(Primitive::loadPrimitiveVariables(io.get(), "prim", {"missing"}, &canceller).empty());

    // The base has loaded by the time the first variable is polled; the variables stay as they were.
    const TestPrimitivePtr target = smallPrimitive();
    target->variables["keep"] = PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::IntData(1));
    const Zedra::Object::LoadContextPtr context =
        new Zedra::Object::LoadContext(io->openChild("prim")->openChild("data"), &canceller);
    EXPECT_THROW(target->load(context), Zedra::Cancelled);
    // A cancelled load is not undone as a whole: the blind data already comes from the file, while
    // the variables are still the target's own. A caller cannot treat such an object as unchanged.
    EXPECT_TRUE(target->blindData()->isEqualTo(p->blindData()));
    EXPECT_EQ(target->variables.size(), 1u);
    EXPECT_TRUE(target->variables.count("keep"));
}

TEST(PrimitiveTest, LoadWithoutContainerThrows)
{
    const TestPrimitivePtr p = richPrimitive();
    const Zedra::IndexedIOPtr io = store();
    p->save(io, "prim");
    // Takes away the inner container first and tests the load, then the one around it, so each
    // missing level is shown to throw by itself.
    io->openChild("prim")->openChild("data")->openChild("Primitive")->remove("variables");
    EXPECT_THROW(Zedra::Object::load(io, "prim"), Zedra::IOException);
    io->openChild("prim")->openChild("data")->remove("Primitive");
    EXPECT_THROW(Zedra::Object::load(io, "prim"), Zedra::IOException);
}

TEST(PrimitiveTest, ConstQueriesRunConcurrently)
{
    const TestPrimitivePtr p = richPrimitive();
    // Worked out before the threads start, so they compare against a value from a single-threaded
    // call.
    const Zedra::MurmurHash expected = p->hash();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
    {
        // The threads use the same primitive and expected hash by reference, which is valid
        // because the test joins them before either goes out of scope.
        threads.emplace_back(
            [&]
            {
                for (int j = 0; j < 50; ++j)
                {
                    EXPECT_EQ(p->hash(), expected);
                    EXPECT_TRUE(p->arePrimitiveVariablesValid());
                    EXPECT_FALSE(p->bound().isEmpty());
                    EXPECT_TRUE(p->variableIndexedView<Zedra::V2fVectorData>("uv"));
                    // Each pass writes to its own store, so the primitive is the only object the
                    // threads share, and they only read it.
                    Zedra::IndexedIOPtr io = store();
                    p->save(io, "prim");
                }
            });
    }
    for (std::thread& t : threads)
    {
        // Required before the vector is destroyed, since destroying a thread that can still be
        // joined ends the program.
        t.join();
    }
}
