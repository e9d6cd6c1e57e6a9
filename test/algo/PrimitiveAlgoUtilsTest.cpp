/*
 * Checks the building blocks for deleting flagged primitives and for changing the interpolation of
 * a variable. A builder gathers chosen values and renumbers their indices; the functors for
 * Uniform, Vertex, Varying and FaceVarying data are constructed from a flag view, an invert switch
 * and, where needed, the layout of the primitives. Dispatching a data object to a functor returns
 * the kept values with optional indices, and for an indexed variable setIndices has to be called
 * before the dispatch. The remaining tests cover the mean of a vector, the repetition of a
 * Constant value and the test for one value per element.
 */
#include "ZedraScene/PrimitiveAlgoUtils.h"

#include "algo/Detail/PrimitiveAlgoUtils.h"

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/PointsPrimitive.h"

#include "support/SceneTestSupport.h"
#include "support/VectorDataSamples.h"

#include "Zedra/CompoundData.h"
#include "Zedra/DataAlgo.h"
#include "Zedra/DataDispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ZedraScene;
using namespace ZedraScene::PrimitiveVariableAlgos;
using ZedraSceneTest::expectMessage;
using ZedraSceneTest::floats;
using ZedraSceneTest::ints;
using ZedraSceneTest::sampleData;

namespace
{

// Serves as a flag value in the table of flag tests, where NaN counts as set.
const float nan = std::numeric_limits<float>::quiet_NaN();

// Returns {-99} when there is no index array. That is never a valid index, so a test can tell a
// missing array from an empty one.
std::vector<int> indicesOf(const IndexedData& result)
{
    return result.indices ? result.indices->readable() : std::vector<int>{-99};
}

// --- The builder --------------------------------------------------------------------------------

TEST(IndexedPrimitiveVariableBuilderTest, GathersAndCompactsIndexedValues)
{
    const auto values = floats({10, 11, 12, 13});
    const std::vector<int> indices = {3, 1, 3, 0, 1};
    // Through the indices the view reads 13, 11, 13, 10, 11. The value 12 is not referenced.
    const PrimitiveVariable::IndexedView<float> view(values->readable(), &indices);

    struct Case
    {
        std::vector<int> added;
        std::vector<float> values;
        std::vector<int> indices; // {-99}: no index array
    };
    // In the first row positions 0, 2, 3, 4 read 13, 13, 10, 11. Each source value is stored once,
    // at its first use, giving 13, 10, 11 and the indices 0, 0, 1, 2. The third row adds in
    // reverse, and the order of the values follows.
    const Case cases[] = {
        {{0, 2, 3, 4}, {13, 10, 11}, {0, 0, 1, 2}},
        {{0, 2}, {13}, {0, 0}},
        {{4, 3, 1, 0}, {11, 10, 13}, {0, 1, 0, 2}},
        {{}, {}, {-99}},
    };
    for (const Case& c : cases)
    {
        // 4 and 5 are the sizes of the source values and indices. Rows that add fewer elements
        // must not leave spare entries in the result.
        IndexedPrimitiveVariableBuilder<float, Zedra::TypedData> builder(4, 5, values.get());
        for (int i : c.added)
        {
            // The argument is a position in the view, not an index into the values; the builder
            // looks up the source index itself.
            builder.addIndexedValue(view, i);
        }
        const IndexedData result = builder.indexedData();
        const auto* data = Zedra::runTimeCast<const Zedra::FloatVectorData>(result.data.get());
        ASSERT_TRUE(data);
        EXPECT_EQ(data->readable(), c.values);
        EXPECT_EQ(indicesOf(result), c.indices);
        // The result must be a new object in each row, the row that adds nothing included, so that
        // writing to it cannot reach the source.
        EXPECT_NE(result.data.get(), values.get());
    }
}

TEST(IndexedPrimitiveVariableBuilderTest, KeepsInterpretationAndRefusesIndicesOutsideTheData)
{
    Zedra::V3fVectorDataPtr normals = sampleData<Zedra::V3fVectorData>({1, 2});
    normals->setInterpretation(Zedra::GeometricData::Normal);
    IndexedPrimitiveVariableBuilder<Imath::V3f, Zedra::GeometricTypedData> empty(2, 0, normals.get());
    // Nothing was added, yet the result is typed data that carries the interpretation of the
    // source, not null.
    const auto result = empty.indexedData();
    EXPECT_EQ(Zedra::runTimeCast<const Zedra::V3fVectorData>(result.data.get())->getInterpretation(),
              Zedra::GeometricData::Normal);
    EXPECT_FALSE(result.indices);

    // The two numbers just outside the valid range 0 to 1 of a source with two values.
    for (int bad : {-1, 2})
    {
        const std::vector<int> indices = {0, bad};
        const PrimitiveVariable::IndexedView<Imath::V3f> view(normals->readable(), &indices);
        IndexedPrimitiveVariableBuilder<Imath::V3f, Zedra::GeometricTypedData> builder(2, 2, normals.get());
        // The good index in front of the bad one is accepted, so the range is checked as each
        // element is added and not when the view is made.
        builder.addIndexedValue(view, 0);
        EXPECT_THROW(builder.addIndexedValue(view, 1), Zedra::Exception);
    }
}

// --- The flag test and the Uniform functor -------------------------------------------------------

template <typename F> std::vector<float> uniformKept(const std::vector<F>& flags, bool invert)
{
    const PrimitiveVariable::IndexedView<F> view(flags, nullptr);
    DeleteFlaggedUniformFunctor<F> functor(view, invert);
    std::vector<float> values;
    for (size_t i = 0; i < flags.size(); ++i)
    {
        // Each value is its own position, so the result lists the primitives that were kept.
        values.push_back(float(i));
    }
    const Zedra::FloatVectorDataPtr data = floats(values);
    const IndexedData result = Zedra::dispatch(static_cast<const Zedra::Data*>(data.get()), functor);
    // setIndices was not called, and unindexed input must not come back with an index array.
    EXPECT_FALSE(result.indices);
    return static_cast<const Zedra::FloatVectorData*>(result.data.get())->readable();
}

TEST(DeleteFlaggedTest, FlagTestTable)
{
    using V = std::vector<float>;
    EXPECT_EQ(uniformKept<int>({0, 1, -1, 7, 0}, false), (V{0, 4}));
    EXPECT_EQ(uniformKept<int>({0, 1, -1, 7, 0}, true), (V{1, 2, 3}));
    EXPECT_EQ(uniformKept<bool>({false, true, true}, false), (V{0}));
    EXPECT_EQ(uniformKept<bool>({false, true, true}, true), (V{1, 2}));
    // A flag is set when it is not equal to zero. -0.0 equals 0.0 and is unset, while 1e-30 is
    // tiny but not zero, and NaN is unequal to zero.
    EXPECT_EQ(uniformKept<float>({0.0f, -0.0f, nan, 1e-30f, 2.0f}, false), (V{0, 1}));
    EXPECT_EQ(uniformKept<float>({0.0f, -0.0f, nan, 1e-30f, 2.0f}, true), (V{2, 3, 4}));
    // No flags and no primitives is valid input and gives empty data; so does inverting when no
    // flag is set, as in the next line.
    EXPECT_EQ(uniformKept<int>({}, false), V{});
    EXPECT_EQ(uniformKept<int>({0, 0}, true), V{});
}

TEST(DeleteFlaggedTest, IndexedFlagsAndIndexedVariables)
{
    // Four primitives read two flags through the flag indices: 1 and 3 are deleted.
    const std::vector<int> flagData = {0, 1};
    const std::vector<int> flagIndices = {0, 1, 0, 1};
    const PrimitiveVariable::IndexedView<int> flags(flagData, &flagIndices);
    DeleteFlaggedUniformFunctor<int> functor(flags, false);

    // The kept primitives 0 and 2 refer to values 2 and 2: one value, both indices 0.
    const auto values = floats({10, 11, 12});
    const auto indices = ints({2, 0, 2, 1});
    // The functor receives a pointer to the index vector. The vector belongs to a named variable
    // here, so it is still alive when the dispatch reads it.
    functor.setIndices(&indices->readable());
    IndexedData result = Zedra::dispatch(static_cast<const Zedra::Data*>(values.get()), functor);
    EXPECT_EQ(static_cast<const Zedra::FloatVectorData*>(result.data.get())->readable(),
              (std::vector<float>{12}));
    EXPECT_EQ(indicesOf(result), (std::vector<int>{0, 0}));

    // The face counts of a mesh: [3, 4, 3] with the middle face deleted.
    const std::vector<int> faceFlags = {0, 1, 0};
    const PrimitiveVariable::IndexedView<int> faceView(faceFlags, nullptr);
    DeleteFlaggedUniformFunctor<int> counts(faceView, false);
    // Face counts are themselves a Uniform list with one number per face, so the same functor that
    // filters variables also shortens 3, 4, 3 to 3, 3.
    result = Zedra::dispatch(static_cast<const Zedra::Data*>(ints({3, 4, 3}).get()), counts);
    EXPECT_EQ(Zedra::runTimeCast<const Zedra::IntVectorData>(result.data.get())->readable(),
              (std::vector<int>{3, 3}));
}

// Flags that do not cover the primitives are bad arguments, as the deletion functions say of a
// flag variable that is too short.
TEST(DeleteFlaggedTest, RefusesFlagsThatDoNotCoverThePrimitives)
{
    const std::vector<int> flagData = {0, 1};
    const std::vector<int> badIndices = {0, 2};
    const PrimitiveVariable::IndexedView<int> outside(flagData, &badIndices);
    // Index 2 lies outside the two flags. The view alone is enough to see that, so the constructor
    // already throws.
    EXPECT_THROW(DeleteFlaggedUniformFunctor<int>(outside, false), Zedra::InvalidArgumentException);

    const PrimitiveVariable::IndexedView<int> shortFlags(flagData, nullptr);
    DeleteFlaggedUniformFunctor<int> functor(shortFlags, false);
    // The Uniform functor learns the number of primitives only from the data: constructing it with
    // two flags succeeds, and the three values are refused at dispatch.
    EXPECT_THROW(Zedra::dispatch(static_cast<const Zedra::Data*>(floats({1, 2, 3}).get()), functor),
                 Zedra::InvalidArgumentException);
    const auto counts = ints({3, 3, 3});
    // This functor and the Vertex one below get the face counts at construction, so three faces
    // against two flags are refused before there is any data.
    EXPECT_THROW(DeleteFlaggedFaceVaryingFunctor<int>(counts, shortFlags, false),
                 Zedra::InvalidArgumentException);
    EXPECT_THROW(DeleteFlaggedVertexFunctor<int>(9, nullptr, counts, shortFlags, false),
                 Zedra::InvalidArgumentException);
}

TEST(DeleteFlaggedTest, DispatchRoutesSingleValuesAndUnknownTypes)
{
    const std::vector<bool> flags = {false};
    const PrimitiveVariable::IndexedView<bool> view(flags, nullptr);
    DeleteFlaggedUniformFunctor<bool> uniform(view, false);
    const auto counts = ints({3});
    DeleteFlaggedFaceVaryingFunctor<bool> faceVarying(counts, view, false);
    DeleteFlaggedVertexFunctor<bool> vertex(3, ints({0, 1, 2}), counts, view, false);

    // Single values of types that dispatch knows. They reach the functor's fallback, which refuses
    // them, since only vectors can have elements removed.
    const Zedra::DataPtr single[] = {new Zedra::FloatData(1), new Zedra::BoolData(true), new Zedra::V3fData(),
                                     new Zedra::InternedStringData()};
    for (const Zedra::DataPtr& data : single)
    {
        const Zedra::Data* d = data.get();
        const std::string message = std::string("Unexpected Data: ") + data->typeName();
        expectMessage([&] { Zedra::dispatch(d, uniform); }, message);
        expectMessage([&] { Zedra::dispatch(d, faceVarying); }, message);
        expectMessage([&] { Zedra::dispatch(d, vertex); }, message);
    }
    const Zedra::CompoundDataPtr compound = new Zedra::CompoundData;
    // This type is turned away by the dispatch itself, with another message and as an
    // InvalidArgumentException.
    expectMessage<Zedra::InvalidArgumentException>(
        [&] { Zedra::dispatch(static_cast<const Zedra::Data*>(compound.get()), uniform); },
        "Data has unknown type '31' / 'CompoundData' ");
    // Null has no type name to report, so the message needs a text of its own.
    expectMessage([&] { throwUnexpectedData(nullptr); }, "Unexpected Data: nullptr");
}

// --- Every functor over every vector type --------------------------------------------------------

template <typename D> class DeletionOverVectorTypes : public ::testing::Test
{
};
// The typed test below is compiled and run once for each type in the list, which also shows that
// the functors build for each of them.
TYPED_TEST_SUITE(DeletionOverVectorTypes, ZedraSceneTest::AllVectorDataTypes);

// Seeds stand for the expected elements, so one call can serve element types that have no common
// literals. An expected index list of {-99} means no index array.
template <typename D>
void expectSamples(const IndexedData& result, const std::vector<int>& seeds, const std::vector<int>& indices,
                   Zedra::GeometricData::Interpretation i)
{
    const auto* data = Zedra::runTimeCast<const D>(result.data.get());
    // A fatal assertion needs a function that returns void, and it leaves only this helper: the
    // calling test goes on.
    ASSERT_TRUE(data);
    EXPECT_EQ(data->readable(), sampleData<D>(seeds)->readable());
    EXPECT_EQ(indicesOf(result), indices);
    // The check is made at compile time, because only geometric data has an interpretation to ask
    // for.
    if constexpr (Zedra::TypeTraits::IsGeometricTypedData<D>::value)
    {
        EXPECT_EQ(data->getInterpretation(), i);
    }
}

TYPED_TEST(DeletionOverVectorTypes, EachFunctorGathersTheKeptElements)
{
    using D = TypeParam;
    // Seeds 0 and 1 give the two bool values; the cases use only seeds that stay distinct.
    boost::intrusive_ptr<D> values = sampleData<D>({0, 1, 0, 1, 0});
    // The same deletions run on a vector of five elements and on two values with five indices.
    boost::intrusive_ptr<D> indexedValues = sampleData<D>({0, 1});
    auto interpretation = Zedra::GeometricData::None;
    if constexpr (Zedra::TypeTraits::IsGeometricTypedData<D>::value)
    {
        interpretation = Zedra::GeometricData::Point;
        values->setInterpretation(interpretation);
        indexedValues->setInterpretation(interpretation);
    }
    // Held as pointers to the base class, so that dispatch has to find the concrete type at run
    // time.
    const Zedra::Data* unindexed = values.get();
    const Zedra::Data* indexed = indexedValues.get();
    const auto indices = ints({1, 1, 0, 1, 0});

    // Five primitives, the middle one deleted; as faces, counts [2, 1, 2] over five face-vertices.
    const std::vector<float> flags = {0, 0, 1, 0, 0};
    const PrimitiveVariable::IndexedView<float> view(flags, nullptr);

    DeleteFlaggedUniformFunctor<float> uniform(view, false);
    // Removing element 2 from seeds 0, 1, 0, 1, 0 leaves 0, 1, 1, 0.
    expectSamples<D>(Zedra::dispatch(unindexed, uniform), {0, 1, 1, 0}, {-99}, interpretation);
    uniform.setIndices(&indices->readable());
    // Without element 2 the indices 1, 1, 0, 1, 0 become 1, 1, 1, 0. Seed 1 is met first and gets
    // index 0, seed 0 gets index 1, hence the swapped values and 0, 0, 0, 1.
    expectSamples<D>(Zedra::dispatch(indexed, uniform), {1, 0}, {0, 0, 0, 1}, interpretation);

    const std::vector<float> faceFlags = {0, 1, 0};
    const PrimitiveVariable::IndexedView<float> faceView(faceFlags, nullptr);
    // With face counts 2, 1, 2 the middle face owns only face-vertex 2, so the expected results
    // equal those of the Uniform case.
    DeleteFlaggedFaceVaryingFunctor<float> faceVarying(ints({2, 1, 2}), faceView, false);
    expectSamples<D>(Zedra::dispatch(unindexed, faceVarying), {0, 1, 1, 0}, {-99}, interpretation);
    faceVarying.setIndices(&indices->readable());
    expectSamples<D>(Zedra::dispatch(indexed, faceVarying), {1, 0}, {0, 0, 0, 1}, interpretation);

    // Faces (0 1) (2) (3 4) over vertex ids: the middle face deleted drops vertex 2.
    DeleteFlaggedVertexFunctor<float> vertex(5, ints({0, 1, 2, 3, 4}), ints({2, 1, 2}), faceView, false);
    expectSamples<D>(Zedra::dispatch(unindexed, vertex), {0, 1, 1, 0}, {-99}, interpretation);
    vertex.setIndices(&indices->readable());
    expectSamples<D>(Zedra::dispatch(indexed, vertex), {1, 0}, {0, 0, 0, 1}, interpretation);

    // Two linear curves of 2 and 3 vertices, the first deleted.
    CurvesPrimitivePtr curves = new CurvesPrimitive(ints({2, 3}));
    const std::vector<int> curveFlags = {1, 0};
    const PrimitiveVariable::IndexedView<int> curveView(curveFlags, nullptr);
    DeleteFlaggedVaryingFunctor<int> varying(curves.get(), curveView, false);
    // A linear curve has one Varying value per vertex. Deleting the curve of two leaves elements
    // 2, 3 and 4, which are seeds 0, 1, 0.
    expectSamples<D>(Zedra::dispatch(unindexed, varying), {0, 1, 0}, {-99}, interpretation);
    varying.setIndices(&indices->readable());
    expectSamples<D>(Zedra::dispatch(indexed, varying), {0, 1}, {0, 1, 0}, interpretation);

    // Deleting everything leaves empty data without indices, also for indexed data.
    const std::vector<float> allSet = {1, 1, 1, 1, 1};
    const PrimitiveVariable::IndexedView<float> allView(allSet, nullptr);
    DeleteFlaggedUniformFunctor<float> none(allView, false);
    // Indices are set although no element will survive: the result must drop them instead of
    // carrying an empty index array.
    none.setIndices(&indices->readable());
    expectSamples<D>(Zedra::dispatch(indexed, none), {}, {-99}, interpretation);
}

// --- Vertex, Varying and FaceVarying layouts -----------------------------------------------------

std::vector<int> intValues(const IndexedData& result)
{
    return Zedra::runTimeCast<const Zedra::IntVectorData>(result.data.get())->readable();
}

// The numbers 0 to n - 1. Used as data they make a result list the positions that were kept.
std::vector<int> range(int n)
{
    std::vector<int> values;
    for (int i = 0; i < n; ++i)
    {
        values.push_back(i);
    }
    return values;
}

TEST(DeleteFlaggedVertexFunctorTest, RemapsTheVerticesOfKeptPrimitives)
{
    // Curves of 4, 5 and 4 vertices with the middle one deleted.
    const std::vector<int> flags = {0, 1, 0};
    const PrimitiveVariable::IndexedView<int> view(flags, nullptr);
    // Without vertex ids the primitives take consecutive vertices, so the counts 4, 5 and 4 must
    // add up to the 13 vertices given.
    DeleteFlaggedVertexFunctor<int> curves(13, nullptr, ints({4, 5, 4}), view, false);
    // The remapping holds the new position of each old vertex, or -1 if it is dropped. Vertices 9
    // to 12 move up to 4 to 7.
    EXPECT_EQ(curves.remapping()->readable(), (std::vector<int>{0, 1, 2, 3, -1, -1, -1, -1, -1, 4, 5, 6, 7}));
    EXPECT_EQ(intValues(Zedra::dispatch(static_cast<const Zedra::Data*>(ints(range(13)).get()), curves)),
              (std::vector<int>{0, 1, 2, 3, 9, 10, 11, 12}));

    // Two triangles sharing vertices 1 and 2, vertex 4 unused: deleting the first keeps 1, 2, 3,
    // and with nothing deleted the unused vertex still goes.
    const std::vector<int> first = {1, 0};
    const PrimitiveVariable::IndexedView<int> firstView(first, nullptr);
    const auto ids = ints({0, 1, 2, 1, 3, 2});
    // The kept triangle names its vertices 1, 3, 2, but new numbers follow the old vertex order
    // and not the order of use: 1, 2, 3 become 0, 1, 2.
    DeleteFlaggedVertexFunctor<int> mesh(5, ids, ints({3, 3}), firstView, false);
    EXPECT_EQ(mesh.remapping()->readable(), (std::vector<int>{-1, 0, 1, 2, -1}));
    const std::vector<int> noFlags = {0, 0};
    const PrimitiveVariable::IndexedView<int> noView(noFlags, nullptr);
    DeleteFlaggedVertexFunctor<int> keepAll(5, ids, ints({3, 3}), noView, false);
    EXPECT_EQ(keepAll.remapping()->readable(), (std::vector<int>{0, 1, 2, 3, -1}));
    // No flag is set and the choice is inverted, so no face is kept and each of the five vertices
    // maps to -1.
    DeleteFlaggedVertexFunctor<int> deleteAll(5, ids, ints({3, 3}), noView, true);
    EXPECT_EQ(deleteAll.remapping()->readable(), (std::vector<int>(5, -1)));

    // An indexed Vertex variable on four vertices of which 0 and 2 survive.
    DeleteFlaggedVertexFunctor<int> pair(4, ints({0, 2, 1, 3}), ints({2, 2}), firstView, true);
    // Inverting the flags 1, 0 keeps the first face, with vertices 0 and 2. Their indices 1 and 0
    // read 6 and 5, which are stored in that order and renumbered 0, 1.
    const auto indices = ints({1, 1, 0, 1});
    pair.setIndices(&indices->readable());
    const IndexedData result = Zedra::dispatch(static_cast<const Zedra::Data*>(floats({5, 6}).get()), pair);
    EXPECT_EQ(static_cast<const Zedra::FloatVectorData*>(result.data.get())->readable(),
              (std::vector<float>{6, 5}));
    EXPECT_EQ(indicesOf(result), (std::vector<int>{0, 1}));
}

TEST(DeleteFlaggedVertexFunctorTest, RefusesIdsAndCountsOutsideTheVertices)
{
    const std::vector<int> flags = {0};
    const PrimitiveVariable::IndexedView<int> view(flags, nullptr);
    // Four bad layouts follow: an id equal to the vertex count, a negative id, fewer ids than the
    // counts ask for, and, without ids, counts that need more vertices than exist.
    EXPECT_THROW(DeleteFlaggedVertexFunctor<int>(3, ints({0, 1, 3}), ints({3}), view, false),
                 Zedra::Exception);
    EXPECT_THROW(DeleteFlaggedVertexFunctor<int>(3, ints({0, -1, 2}), ints({3}), view, false),
                 Zedra::Exception);
    EXPECT_THROW(DeleteFlaggedVertexFunctor<int>(3, ints({0, 1}), ints({3}), view, false), Zedra::Exception);
    EXPECT_THROW(DeleteFlaggedVertexFunctor<int>(2, nullptr, ints({3}), view, false), Zedra::Exception);
    DeleteFlaggedVertexFunctor<int> functor(3, nullptr, ints({3}), view, false);
    // The layout is valid here, so construction succeeds; the mismatch of four values for three
    // vertices appears only when data arrives.
    EXPECT_THROW(Zedra::dispatch(static_cast<const Zedra::Data*>(ints({1, 2, 3, 4}).get()), functor),
                 Zedra::Exception);
}

TEST(DeleteFlaggedVaryingFunctorTest, WalksTheVaryingSizesOfEachCurve)
{
    const Zedra::CubicBasisf bSpline = Zedra::CubicBasisf::bSpline();
    struct Case
    {
        const char* what;
        CurvesPrimitivePtr curves;
        std::vector<int> flags;
        std::vector<int> kept;
    };
    // Varying values are counted per curve by basis and periodicity. A cubic B-spline curve of 4
    // vertices has one segment and 2 Varying values, one of 5 vertices has 3, so deleting the
    // first keeps positions 2, 3, 4. The linear curves here have one per vertex.
    const Case cases[] = {
        {"linear, first deleted", new CurvesPrimitive(ints({2, 3})), {1, 0}, {2, 3, 4}},
        {"linear, second deleted", new CurvesPrimitive(ints({2, 3})), {0, 1}, {0, 1}},
        {"linear periodic, first deleted",
         new CurvesPrimitive(ints({3, 4}), Zedra::CubicBasisf::linear(), true),
         {1, 0},
         {3, 4, 5, 6}},
        {"linear periodic, second deleted",
         new CurvesPrimitive(ints({3, 4}), Zedra::CubicBasisf::linear(), true),
         {0, 1},
         {0, 1, 2}},
        {"cubic, first deleted", new CurvesPrimitive(ints({4, 5}), bSpline), {1, 0}, {2, 3, 4}},
        {"no curves", new CurvesPrimitive(ints({})), {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const PrimitiveVariable::IndexedView<int> view(c.flags, nullptr);
        DeleteFlaggedVaryingFunctor<int> functor(c.curves.get(), view, false);
        // The size comes from the curves, not from their vertex counts: the cubic row has 9
        // vertices but 5 Varying values.
        const int size = int(c.curves->variableSize(PrimitiveVariable::Varying));
        const IndexedData result =
            Zedra::dispatch(static_cast<const Zedra::Data*>(ints(range(size)).get()), functor);
        EXPECT_EQ(intValues(result), c.kept);
        EXPECT_FALSE(result.indices);
    }
}

TEST(DeleteFlaggedFaceVaryingFunctorTest, KeepsTheRunsOfKeptFaces)
{
    const auto letters = ints(range(10));
    const std::vector<int> flags = {0, 1, 0};
    const PrimitiveVariable::IndexedView<int> view(flags, nullptr);
    // The faces own the runs 0 to 2, 3 to 6 and 7 to 9, and a flag removes a whole run.
    DeleteFlaggedFaceVaryingFunctor<int> functor(ints({3, 4, 3}), view, false);
    EXPECT_EQ(intValues(Zedra::dispatch(static_cast<const Zedra::Data*>(letters.get()), functor)),
              (std::vector<int>{0, 1, 2, 7, 8, 9}));
    DeleteFlaggedFaceVaryingFunctor<int> inverted(ints({3, 4, 3}), view, true);
    EXPECT_EQ(intValues(Zedra::dispatch(static_cast<const Zedra::Data*>(letters.get()), inverted)),
              (std::vector<int>{3, 4, 5, 6}));

    // Indexed: counts [3, 3], indices [0, 1, 2, 2, 1, 3] over values a b c d.
    const auto values = ints({100, 101, 102, 103});
    const auto indices = ints({0, 1, 2, 2, 1, 3});
    struct Case
    {
        std::vector<int> flags;
        std::vector<int> values;
        std::vector<int> indices;
    };
    // Deleting the first face leaves the indices 2, 1, 3, that is 102, 101, 103, renumbered 0, 1,
    // 2. With nothing deleted the indices come out unchanged, because the values were already in
    // order of first use.
    const Case cases[] = {
        {{1, 0}, {102, 101, 103}, {0, 1, 2}},
        {{0, 1}, {100, 101, 102}, {0, 1, 2}},
        {{0, 0}, {100, 101, 102, 103}, {0, 1, 2, 2, 1, 3}},
        {{1, 1}, {}, {-99}},
    };
    for (const Case& c : cases)
    {
        const PrimitiveVariable::IndexedView<int> caseView(c.flags, nullptr);
        DeleteFlaggedFaceVaryingFunctor<int> indexed(ints({3, 3}), caseView, false);
        indexed.setIndices(&indices->readable());
        const IndexedData result = Zedra::dispatch(static_cast<const Zedra::Data*>(values.get()), indexed);
        EXPECT_EQ(intValues(result), c.values);
        EXPECT_EQ(indicesOf(result), c.indices);
    }

    // Too few values for the face-vertices is refused rather than read past.
    EXPECT_THROW(Zedra::dispatch(static_cast<const Zedra::Data*>(ints({1, 2}).get()), functor),
                 Zedra::Exception);
}

// --- Averaging and broadcasting -------------------------------------------------------------------

template <typename D> Zedra::DataPtr averageOf(std::vector<typename D::ValueType::value_type> values)
{
    boost::intrusive_ptr<D> data = new D(std::move(values));
    // Passes a pointer to non-const data, while the typed test further down passes const data, so
    // both forms of dispatch are covered. The result is null for an empty vector.
    return Zedra::dispatch(static_cast<Zedra::Data*>(data.get()), Detail::AverageValueFromVector());
}

// Returns the number by value, since the data object that holds it is released at the end of the
// call. It fits element types stored in plain TypedData; V3f goes through averageOf directly.
template <typename T> T averageValue(std::vector<T> values)
{
    using D = Zedra::TypedData<std::vector<T>>;
    const Zedra::DataPtr result = averageOf<D>(std::move(values));
    return static_cast<const Zedra::TypedData<T>*>(result.get())->readable();
}

TEST(AverageValueFromVectorTest, IntegersAndHalfAccumulateWide)
{
    // Integer means are truncated towards zero: 3 / 2 gives 1 and, two lines down, -3 / 2 gives -1
    // and not -2.
    EXPECT_EQ(averageValue<int>({1, 2}), 1);
    EXPECT_EQ(averageValue<int>({-1, -2, -3}), -2);
    EXPECT_EQ(averageValue<int>({-1, -2}), -1);
    EXPECT_EQ(averageValue<unsigned char>({200, 100}), 150);
    EXPECT_EQ(averageValue<char>({100, 100, 100}), 100);
    EXPECT_EQ(averageValue<short>({30000, 30000}), 30000);
    EXPECT_EQ(averageValue<unsigned short>({65535, 65535, 65533}), 65534);
    EXPECT_EQ(averageValue<int>({2147483647, 2147483647}), 2147483647);
    EXPECT_EQ(averageValue<unsigned int>({4294967295u, 4294967293u}), 4294967294u);
    // This sum does not fit 64 bits, so the accumulator for 64-bit integers has to be wider than
    // the element type. The mean is INT64_MAX - 1.
    EXPECT_EQ(averageValue<std::int64_t>({INT64_MAX, INT64_MAX - 2}), INT64_MAX - 1);
    EXPECT_EQ(averageValue<std::int64_t>({INT64_MIN, INT64_MIN}), INT64_MIN);
    EXPECT_EQ(averageValue<std::uint64_t>({UINT64_MAX, UINT64_MAX}), UINT64_MAX);
    // 2050 / 3 rounds to the nearest half, 683.5; 4096 ones do not stick at 2048.
    EXPECT_EQ(float(averageValue<Imath::half>({Imath::half(2048), Imath::half(1), Imath::half(1)})), 683.5f);
    EXPECT_EQ(float(averageValue<Imath::half>(std::vector<Imath::half>(4096, Imath::half(1)))), 1.0f);
    // 120000 is beyond the largest finite half, 65504. A sum kept in half would be infinite.
    EXPECT_EQ(float(averageValue<Imath::half>({Imath::half(60000), Imath::half(60000)})), 60000.0f);
    EXPECT_EQ(averageValue<float>({1, 2, 4}), 7.0f / 3.0f);
}

TEST(AverageValueFromVectorTest, LongFloatSumsKeepTheirDigits)
{
    // A float sum stops growing at 2^24 ones, and small values vanish beside a large one.
    EXPECT_EQ(averageValue<float>(std::vector<float>(20000000, 1.0f)), 1.0f);
    std::vector<float> floats(1000000, 1.0f);
    floats[0] = 1e8f;
    // The true mean is 100999999 / 1000000, close to 101. Floats near 1e8 are 8 apart, so adding 1
    // to a float sum would change nothing and the mean would come out as 100.
    const float expected = float((1e8 + 999999.0) / 1e6);
    EXPECT_EQ(averageValue<float>(floats), expected);
    std::vector<Imath::V3f> vectors(1000000, Imath::V3f(1.0f, -1.0f, 0.5f));
    vectors[0] = Imath::V3f(1e8f, -1e8f, 0.5f);
    // Each component needs its own wide sum. The third is 0.5 throughout and shows that the large
    // values do not spill over.
    EXPECT_EQ(static_cast<const Zedra::V3fData*>(averageOf<Zedra::V3fVectorData>(vectors).get())->readable(),
              Imath::V3f(expected, -expected, 0.5f));
    std::vector<Imath::Color3f> colours(1000000, Imath::Color3f(1.0f));
    colours[0] = Imath::Color3f(1e8f, 1.0f, 1e8f);
    EXPECT_EQ(averageValue<Imath::Color3f>(colours), Imath::Color3f(expected, 1.0f, expected));
}

template <typename D> class AverageOverArithmeticTypes : public ::testing::Test
{
};
using ArithmeticVectorTypes = ::testing::Types<
    Zedra::FloatVectorData, Zedra::DoubleVectorData, Zedra::HalfVectorData, Zedra::CharVectorData,
    Zedra::UCharVectorData, Zedra::ShortVectorData, Zedra::UShortVectorData, Zedra::IntVectorData,
    Zedra::UIntVectorData, Zedra::Int64VectorData, Zedra::UInt64VectorData, Zedra::V2fVectorData,
    Zedra::V2dVectorData, Zedra::V2iVectorData, Zedra::V3fVectorData, Zedra::V3dVectorData,
    Zedra::V3iVectorData, Zedra::Color3fVectorData, Zedra::Color4fVectorData, Zedra::M33fVectorData,
    Zedra::M33dVectorData, Zedra::M44fVectorData, Zedra::M44dVectorData>;
TYPED_TEST_SUITE(AverageOverArithmeticTypes, ArithmeticVectorTypes);

TYPED_TEST(AverageOverArithmeticTypes, TheMeanOfEqualValuesIsThatValue)
{
    using D = TypeParam;
    // A type added to the list above that the averaging code does not accept stops the build here,
    // instead of failing later at run time.
    static_assert(Detail::IsArithmeticVectorTypedData<D>::value);
    using T = typename D::ValueType::value_type;
    // Three equal elements must give back exactly that element, which can be asked of vectors,
    // colours and matrices alike without working out a mean for each.
    const T value = ZedraSceneTest::sampleElement<T>(99);
    boost::intrusive_ptr<D> data = new D(std::vector<T>(3, value));
    if constexpr (Zedra::TypeTraits::IsGeometricTypedData<D>::value)
    {
        data->setInterpretation(Zedra::GeometricData::Normal);
    }
    const Zedra::DataPtr result =
        Zedra::dispatch(static_cast<const Zedra::Data*>(data.get()), Detail::AverageValueFromVector());
    using Single = typename Zedra::TypeTraits::ValueType<D>::type;
    // The mean is of the single-value class that belongs to the vector class, for example V3fData
    // for V3fVectorData.
    const auto* single = Zedra::runTimeCast<const Single>(result.get());
    ASSERT_TRUE(single);
    EXPECT_EQ(single->readable(), value);
    if constexpr (Zedra::TypeTraits::IsGeometricTypedData<D>::value)
    {
        EXPECT_EQ(single->getInterpretation(), Zedra::GeometricData::Normal);
    }
    // An empty vector has no mean. The result is a null pointer and not an exception, so callers
    // have to test for it.
    EXPECT_FALSE(averageOf<D>({}));
}

TEST(AverageValueFromVectorTest, VectorsAndColoursAveragePerComponent)
{
    const Zedra::DataPtr v2i = averageOf<Zedra::V2iVectorData>({Imath::V2i(1, 2), Imath::V2i(2, 4)});
    // Components are averaged separately and truncated like plain integers: (1 + 2) / 2 = 1 and (2
    // + 4) / 2 = 3.
    EXPECT_EQ(static_cast<const Zedra::V2iData*>(v2i.get())->readable(), Imath::V2i(1, 3));
    const Zedra::DataPtr colour =
        averageOf<Zedra::Color4fVectorData>({Imath::Color4f(0, 1, 2, 0), Imath::Color4f(2, 3, 4, 1)});
    // Alpha is averaged like the colour channels, (0 + 1) / 2 = 0.5, and does not weight them.
    EXPECT_EQ(static_cast<const Zedra::Color4fData*>(colour.get())->readable(),
              Imath::Color4f(1, 2, 3, 0.5f));
}

TEST(AverageValueFromVectorTest, RefusesWhatDoesNotAverage)
{
    // Some of these vectors are empty. They are refused for their type all the same, where an
    // empty vector of an arithmetic type gives null.
    const Zedra::DataPtr refused[] = {new Zedra::Box3fVectorData(), new Zedra::QuatfVectorData(),
                                      new Zedra::BoolVectorData(std::vector<bool>{true}),
                                      new Zedra::StringVectorData(), new Zedra::FloatData(1)};
    for (const Zedra::DataPtr& data : refused)
    {
        expectMessage<Zedra::InvalidArgumentException>(
            [&] { Zedra::dispatch(data.get(), Detail::AverageValueFromVector()); },
            std::string(
                "PrimitiveAlgoUtils::AverageValueFromVector : Variable has unsupported data type \"") +
                data->typeName() + "\".");
    }
}

TEST(CreateArrayDataTest, BroadcastsConstantValues)
{
    // Two by two divisions give 4 faces, 9 vertices and 16 face-vertices, the sizes expected
    // below.
    MeshPrimitivePtr mesh =
        MeshPrimitive::createPlane(Imath::Box2f(Imath::V2f(0), Imath::V2f(1)), Imath::V2i(2, 2));
    PointsPrimitivePtr points = new PointsPrimitive(5);

    PrimitiveVariable constant(PrimitiveVariable::Constant, new Zedra::FloatData(2.5f));
    struct Case
    {
        const Primitive* primitive;
        PrimitiveVariable::Interpolation target;
        size_t size;
    };
    // The length comes from the primitive and the target interpolation. Invalid has size 0 and
    // gives an empty vector, not null.
    const Case cases[] = {
        {mesh.get(), PrimitiveVariable::Uniform, 4},      {mesh.get(), PrimitiveVariable::Constant, 1},
        {mesh.get(), PrimitiveVariable::FaceVarying, 16}, {mesh.get(), PrimitiveVariable::Invalid, 0},
        {points.get(), PrimitiveVariable::Uniform, 1},    {points.get(), PrimitiveVariable::Vertex, 5}};
    for (const Case& c : cases)
    {
        const Zedra::DataPtr result = Detail::createArrayData(constant, c.primitive, c.target);
        const auto* values = Zedra::runTimeCast<const Zedra::FloatVectorData>(result.get());
        ASSERT_TRUE(values);
        EXPECT_EQ(values->readable(), std::vector<float>(c.size, 2.5f));
    }

    PrimitiveVariable point(PrimitiveVariable::Constant,
                            new Zedra::V3fData(Imath::V3f(1, 2, 3), Zedra::GeometricData::Point));
    const Zedra::DataPtr points3 = Detail::createArrayData(point, mesh.get(), PrimitiveVariable::Vertex);
    const auto* v3 = Zedra::runTimeCast<const Zedra::V3fVectorData>(points3.get());
    ASSERT_TRUE(v3);
    EXPECT_EQ(v3->readable(), std::vector<Imath::V3f>(9, Imath::V3f(1, 2, 3)));
    EXPECT_EQ(v3->getInterpretation(), Zedra::GeometricData::Point);

    // Together with the float and V3f cases above, these are the types that a Constant can be
    // broadcast from.
    for (const Zedra::DataPtr& data :
         {Zedra::DataPtr(new Zedra::IntData(4)), Zedra::DataPtr(new Zedra::StringData("a")),
          Zedra::DataPtr(new Zedra::V2fData(Imath::V2f(1, 2), Zedra::GeometricData::UV)),
          Zedra::DataPtr(new Zedra::Color3fData(Imath::Color3f(1, 2, 3)))})
    {
        PrimitiveVariable variable(PrimitiveVariable::Constant, data);
        const Zedra::DataPtr result =
            Detail::createArrayData(variable, mesh.get(), PrimitiveVariable::Uniform);
        ASSERT_TRUE(result);
        EXPECT_EQ(Zedra::size(result.get()), 4u);
        EXPECT_EQ(Zedra::getGeometricInterpretation(result.get()),
                  Zedra::getGeometricInterpretation(data.get()));
    }

    PrimitiveVariable notBroadcast[] = {
        PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::DoubleData(1)),
        PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::M44fData()),
        PrimitiveVariable(PrimitiveVariable::Uniform, floats({1, 2, 3, 4})),
        PrimitiveVariable(PrimitiveVariable::Constant, nullptr)};
    for (PrimitiveVariable& variable : notBroadcast)
    {
        // What cannot be broadcast is reported by a null result: a double, a matrix, a variable
        // that is not Constant even though its four values match the faces, and one without data.
        EXPECT_FALSE(Detail::createArrayData(variable, mesh.get(), PrimitiveVariable::Uniform));
    }
}

TEST(HasOneValuePerElementTest, Table)
{
    struct Case
    {
        PrimitiveVariable variable;
        bool expected;
    };
    // Each row is asked about 3 elements. With indices it is their number that must be 3, and each
    // must lie within the values: one value with 0, 0, 0 passes, while an index of 1 or -1 fails.
    const Case cases[] = {
        {PrimitiveVariable(PrimitiveVariable::Uniform, floats({1, 2, 3})), true},
        {PrimitiveVariable(PrimitiveVariable::Uniform, floats({1, 2})), false},
        {PrimitiveVariable(PrimitiveVariable::Uniform, floats({1}), ints({0, 0, 0})), true},
        {PrimitiveVariable(PrimitiveVariable::Uniform, floats({1}), ints({0, 0})), false},
        {PrimitiveVariable(PrimitiveVariable::Uniform, floats({1}), ints({0, 1, 0})), false},
        {PrimitiveVariable(PrimitiveVariable::Uniform, floats({1}), ints({0, -1, 0})), false},
        {PrimitiveVariable(PrimitiveVariable::Uniform, nullptr), false},
        {PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::FloatData(1)), false},
        {PrimitiveVariable(PrimitiveVariable::Uniform, new Zedra::CompoundData), false},
    };
    for (const Case& c : cases)
    {
        // Missing data, a Constant and data that is no vector answer false without throwing, so
        // the check can run before anything is known about the variable.
        EXPECT_EQ(Detail::hasOneValuePerElement(c.variable, 3), c.expected);
    }
}

} // namespace
