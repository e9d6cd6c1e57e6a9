/*
 * Exercises PrimitiveVariable, which pairs a value container with an interpolation and an optional
 * list of integer indices into that container. The tests cover comparison by content, shallow
 * against deep copying, flattening through the indices with expandedData(), and typed element
 * access through IndexedView. Several of them drive a local table of cases through one loop, and
 * the case's label is streamed into each failure message. Refusals are checked by exception type
 * and, where the wording matters, by the exact message.
 */
#include "ZedraScene/PrimitiveVariable.h"

#include "support/SceneTestSupport.h"

#include "Zedra/CompoundData.h"
#include "Zedra/DataAlgo.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

using namespace ZedraScene;
using ZedraSceneTest::floats;
using ZedraSceneTest::ints;
using ZedraSceneTest::messageOf;

TEST(PrimitiveVariableTest, Equality)
{
    // Shared left-hand side for the unindexed cases, so each of those rows differs from it in one
    // respect at most.
    const PrimitiveVariable vertex(PrimitiveVariable::Vertex, floats({1, 2}));
    struct Case
    {
        const char* what;
        PrimitiveVariable a, b;
        bool equal;
    };
    // Equality covers interpolation, data and indices, and compares contents rather than pointers.
    // It does not compare expanded results: {1, 2} with indices {0, 1} would expand to {1, 2}, yet
    // it is unequal to the same data without indices.
    const Case cases[] = {
        {"defaults", PrimitiveVariable(), PrimitiveVariable(), true},
        {"data against none", vertex, PrimitiveVariable(PrimitiveVariable::Vertex, nullptr), false},
        {"equal contents in different objects", vertex,
         PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2})), true},
        {"different contents", vertex, PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 3})), false},
        {"different interpolation", vertex, PrimitiveVariable(PrimitiveVariable::Varying, floats({1, 2})),
         false},
        {"with and without indices", vertex,
         PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2}), ints({0, 1})), false},
        {"equal indices", PrimitiveVariable(PrimitiveVariable::Vertex, floats({1}), ints({0, 0})),
         PrimitiveVariable(PrimitiveVariable::Vertex, floats({1}), ints({0, 0})), true},
        {"different indices", PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2}), ints({0, 1})),
         PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2}), ints({1, 0})), false},
        {"null indices count as none", PrimitiveVariable(PrimitiveVariable::Vertex, floats({1}), nullptr),
         PrimitiveVariable(PrimitiveVariable::Vertex, floats({1})), true},
    };
    for (const Case& c : cases)
    {
        // Both operand orders are tried because one side may hold null data or indices and the
        // other not; != must be the exact negation of ==.
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
        EXPECT_EQ(c.b == c.a, c.equal) << c.what;
        EXPECT_EQ(c.a != c.b, !c.equal) << c.what;
    }
}

TEST(PrimitiveVariableTest, CopiesShareAndDeepCopiesDoNot)
{
    const PrimitiveVariable original(PrimitiveVariable::FaceVarying, floats({1, 2}), ints({0, 1, 1}));
    const PrimitiveVariable shallow(original);
    const PrimitiveVariable flagged(original, false);
    PrimitiveVariable assigned;
    assigned = original;
    // The cast gives the braced list a single element type: assigned is not const, so its address
    // would otherwise be a different pointer type and the list would not deduce.
    for (const PrimitiveVariable* v : {&shallow, &flagged, static_cast<const PrimitiveVariable*>(&assigned)})
    {
        EXPECT_EQ(v->interpolation, PrimitiveVariable::FaceVarying);
        EXPECT_EQ(v->data, original.data);
        EXPECT_EQ(v->indices, original.indices);
    }

    // The deep copy equals the original by content while both of its containers are separate
    // objects.
    const PrimitiveVariable deep(original, true);
    EXPECT_EQ(deep, original);
    EXPECT_NE(deep.data, original.data);
    EXPECT_NE(deep.indices, original.indices);

    // A change through the shared container shows through every shallow copy, not the deep one.
    Zedra::runTimeCast<Zedra::FloatVectorData>(shallow.data)->writable()[0] = 5;
    // The write of 5 went in through shallow, so original reads 5 while deep keeps the 1 it was
    // copied with.
    EXPECT_EQ(Zedra::runTimeCast<Zedra::FloatVectorData>(original.data)->readable()[0], 5.0f);
    EXPECT_EQ(Zedra::runTimeCast<Zedra::FloatVectorData>(deep.data)->readable()[0], 1.0f);

    // Deep copying has to tolerate absent members: null indices stay null, and so does null data
    // in a default variable.
    const PrimitiveVariable deepUnindexed(PrimitiveVariable(PrimitiveVariable::Vertex, floats({1})), true);
    EXPECT_FALSE(deepUnindexed.indices);
    const PrimitiveVariable deepEmpty(PrimitiveVariable(), true);
    EXPECT_FALSE(deepEmpty.data);
    EXPECT_EQ(deepEmpty.interpolation, PrimitiveVariable::Invalid);
}

TEST(PrimitiveVariableTest, ExpandedDataFollowsTheIndices)
{
    // Repeats and reorders elements, and is longer than the three-element inputs, so the output
    // size must come from the indices: {1, 2, 3} becomes {3, 1, 3, 2}.
    const std::vector<int> order{2, 0, 2, 1};
    struct Case
    {
        const char* what;
        Zedra::DataPtr data, expected;
    };
    const Case cases[] = {
        {"float", floats({1, 2, 3}), floats({3, 1, 3, 2})},
        {"string", new Zedra::StringVectorData({"a", "b", "c"}),
         new Zedra::StringVectorData({"c", "a", "c", "b"})},
        {"bool", new Zedra::BoolVectorData({true, false, false}),
         new Zedra::BoolVectorData({false, true, false, false})},
        {"normals", new Zedra::V3fVectorData({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, Zedra::GeometricData::Normal),
         new Zedra::V3fVectorData({{0, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                                  Zedra::GeometricData::Normal)},
    };
    for (const Case& c : cases)
    {
        const PrimitiveVariable v(PrimitiveVariable::FaceVarying, c.data, ints(order));
        const Zedra::DataPtr expanded = v.expandedData();
        EXPECT_TRUE(expanded->isEqualTo(c.expected.get())) << c.what;
        // The geometric interpretation has to survive expansion, so normals are still marked as
        // normals. It is checked against the source data, separately from the contents.
        EXPECT_EQ(Zedra::getGeometricInterpretation(expanded.get()),
                  Zedra::getGeometricInterpretation(c.data.get()))
            << c.what;

        // An empty index list is not the same as no indices: it selects nothing and yields an
        // empty container of the source's type.
        const Zedra::DataPtr none =
            PrimitiveVariable(PrimitiveVariable::FaceVarying, c.data, ints({})).expandedData();
        EXPECT_EQ(none->typeId(), c.data->typeId()) << c.what;
        EXPECT_EQ(Zedra::size(none.get()), 0u) << c.what;

        // Without indices every element is kept, but in a new object, so changing the result
        // leaves the variable's own data alone.
        const Zedra::DataPtr copy = PrimitiveVariable(PrimitiveVariable::Vertex, c.data).expandedData();
        EXPECT_NE(copy, c.data) << c.what;
        EXPECT_TRUE(copy->isEqualTo(c.data.get())) << c.what;
    }
}

TEST(PrimitiveVariableTest, ExpandedDataRefusesWhatItCannotExpand)
{
    // A single FloatData has no elements to pick from, so even the index 0 is refused.
    EXPECT_EQ(messageOf<Zedra::InvalidArgumentException>(
                  [] {
                      PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::FloatData(1), ints({0}))
                          .expandedData();
                  }),
              "Can only expand VectorTypedData");
    const Zedra::DataPtr compound = new Zedra::CompoundData;
    // The type number is taken from the object at run time rather than written out. The whole
    // message is compared, including its trailing space.
    EXPECT_EQ(messageOf<Zedra::InvalidArgumentException>(
                  [&]
                  { PrimitiveVariable(PrimitiveVariable::Constant, compound, ints({0})).expandedData(); }),
              "Data has unknown type '" + std::to_string(int(compound->typeId())) + "' / 'CompoundData' ");
    // Indices outside the data and missing data are refused rather than read past.
    EXPECT_THROW(PrimitiveVariable(PrimitiveVariable::Vertex, floats({1}), ints({1})).expandedData(),
                 Zedra::Exception);
    // With one element only index 0 is valid; 1 tests the upper bound and -1 the lower.
    EXPECT_THROW(PrimitiveVariable(PrimitiveVariable::Vertex, floats({1}), ints({-1})).expandedData(),
                 Zedra::Exception);
    EXPECT_THROW(PrimitiveVariable(PrimitiveVariable::Vertex, nullptr).expandedData(),
                 Zedra::InvalidArgumentException);
}

TEST(PrimitiveVariableTest, IndexedViewChecksTheType)
{
    // The indices {1, 1, 0} over {10, 20} read as 20, 20, 10.
    const PrimitiveVariable indexed(PrimitiveVariable::Vertex, new Zedra::IntVectorData({10, 20}),
                                    ints({1, 1, 0}));
    const PrimitiveVariable::IndexedView<int> view(indexed);
    EXPECT_EQ(view[0], 20);
    EXPECT_EQ(view[2], 10);
    // Comparing addresses shows that the view refers to the variable's own storage instead of
    // copying it, so that storage must outlive the view.
    EXPECT_EQ(&view.data(), &Zedra::runTimeCast<const Zedra::IntVectorData>(indexed.data.get())->readable());
    EXPECT_EQ(view.indices(), &indexed.indices->readable());

    const PrimitiveVariable plain(PrimitiveVariable::Vertex, floats({1, 2}));
    // A null indices() marks an unindexed variable, and operator[] then reads the data directly.
    EXPECT_EQ(PrimitiveVariable::IndexedView<float>(plain).indices(), nullptr);
    EXPECT_EQ(PrimitiveVariable::IndexedView<float>(plain)[1], 2.0f);

    const std::string notInt = "PrimitiveVariable does not contain IntVectorData";
    EXPECT_EQ(messageOf<Zedra::Exception>([&] { PrimitiveVariable::IndexedView<int>::data(plain); }), notInt);
    EXPECT_EQ(messageOf<Zedra::Exception>(
                  [&] {
                      // Null data is reported with the same message as data of the wrong type.
                      PrimitiveVariable::IndexedView<int>::data(
                          PrimitiveVariable(PrimitiveVariable::Vertex, nullptr));
                  }),
              notInt);
    // Constructing a view makes the same type check as the static data() call.
    EXPECT_EQ(messageOf<Zedra::Exception>([&] { PrimitiveVariable::IndexedView<int> v(plain); }), notInt);

    // Geometric data passes as its plain vector type.
    const PrimitiveVariable uv(PrimitiveVariable::Vertex,
                               new Zedra::V2fVectorData({{1, 2}}, Zedra::GeometricData::UV));
    EXPECT_EQ(PrimitiveVariable::IndexedView<Imath::V2f>(uv)[0], Imath::V2f(1, 2));
}

TEST(PrimitiveVariableTest, IndexedViewOfBoolsReadsValuesThroughTheIndices)
{
    // Bool vectors hand out proxies, not references: the view must return the values themselves.
    const PrimitiveVariable flags(PrimitiveVariable::Vertex, new Zedra::BoolVectorData({true, false}),
                                  ints({1, 0, 1, 0}));
    // Data {true, false} read through {1, 0, 1, 0} gives false, true, false, true; ignoring the
    // indices would already fail at position 0.
    const PrimitiveVariable::IndexedView<bool> view(flags);
    const std::vector<bool> expected = {false, true, false, true};
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(view[i], expected[i]) << i;
    }
    // The unindexed path needs its own check for bools: position 1 holds the only true value.
    const PrimitiveVariable plain(PrimitiveVariable::Vertex, new Zedra::BoolVectorData({false, true}));
    EXPECT_TRUE(PrimitiveVariable::IndexedView<bool>(plain)[1]);
}
