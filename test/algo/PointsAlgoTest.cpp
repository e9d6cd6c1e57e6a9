/*
 * Exercises the point cloud operations: resampling a primitive variable from one interpolation to
 * another, deleting flagged points, merging clouds and splitting a cloud by key. Resampling edits
 * the variable it is given, so its refusals are followed by checks that the variable is as before.
 * Deletion, merging and segmentation hand back new clouds, whose variables are read through one
 * typed reader and checked for what they share with their inputs. Cancellation is tried with a
 * canceller that is set before the call, which shows deterministically which paths notice it and
 * which finish regardless.
 */
#include "ZedraScene/PointsAlgo.h"

#include "support/SceneTestSupport.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/GeometricTypedData.h"
#include "Zedra/TypedData.h"

#include <oneapi/tbb/global_control.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace ZedraScene;
using namespace Zedra;
using ZedraSceneTest::expectMessage;
using ZedraSceneTest::floats;
using ZedraSceneTest::ints;

namespace
{

// NaN compares unequal to everything, itself included. The tests that use it therefore check which
// points survive, or how many, and never compare a NaN value with an expected one.
const float nan = std::numeric_limits<float>::quiet_NaN();
using Interpolation = PrimitiveVariable::Interpolation;

/// A cloud of n points at (i, 0, 0), with "P".
PointsPrimitivePtr cloud(size_t n)
{
    V3fVectorDataPtr p = new V3fVectorData;
    for (size_t i = 0; i < n; ++i)
    {
        // The x coordinate equals the point's index, so a position found in a result tells which
        // input point it came from.
        p->writable().push_back(Imath::V3f(float(i), 0, 0));
    }
    return new PointsPrimitive(p);
}

// A missing or wrongly typed data object records a failure and yields an empty vector, so the
// caller's comparison goes on instead of dereferencing null. The reference returned points into
// the variable's data and is valid only as long as that data lives.
template <typename D> const typename D::ValueType& valuesOf(const PrimitiveVariable& variable)
{
    const D* data = runTimeCast<const D>(variable.data.get());
    EXPECT_TRUE(data) << (variable.data ? variable.data->typeName() : "null");
    // Static, because the function returns a reference: a local vector would be gone before the
    // caller reads it.
    static const typename D::ValueType empty;
    return data ? data->readable() : empty;
}

PrimitiveVariable vertexFlags(std::vector<bool> flags)
{
    BoolVectorDataPtr data = new BoolVectorData(flags);
    return PrimitiveVariable(PrimitiveVariable::Vertex, data);
}

// --- Resampling -------------------------------------------------------------------------------

TEST(PointsAlgoResampleTest, AveragesIntoOneValueWithoutWrapping)
{
    // Three points, so a per-point variable needs exactly three values; the cases below with two
    // values make their own cloud of two.
    PointsPrimitivePtr points = cloud(3);

    // (1 + 2 + 6) / 3 = 3. Uniform gives one value for the whole cloud, still held in a vector of
    // length one.
    PrimitiveVariable f(PrimitiveVariable::Vertex, floats({1, 2, 6}));
    PointsAlgo::resamplePrimitiveVariable(points.get(), f, PrimitiveVariable::Uniform);
    EXPECT_EQ(f.interpolation, PrimitiveVariable::Uniform);
    EXPECT_EQ(valuesOf<FloatVectorData>(f), std::vector<float>({3}));

    PrimitiveVariable c(PrimitiveVariable::Vertex, floats({1, 2, 6}));
    PointsAlgo::resamplePrimitiveVariable(points.get(), c, PrimitiveVariable::Constant);
    // Constant differs from Uniform in the class of its data: a single FloatData, not a vector
    // with one element.
    ASSERT_TRUE(runTimeCast<FloatData>(c.data));
    EXPECT_EQ(runTimeCast<FloatData>(c.data)->readable(), 3.0f);

    // 200 + 100 = 300 does not fit an unsigned char. Summed in eight bits it would wrap to 44 and
    // give 22, so 150 shows that the sum is held in a wider type.
    PrimitiveVariable u(PrimitiveVariable::Vertex, new UCharVectorData({200, 100}));
    PointsAlgo::resamplePrimitiveVariable(cloud(2).get(), u, PrimitiveVariable::Uniform);
    EXPECT_EQ(valuesOf<UCharVectorData>(u), std::vector<unsigned char>({150}));

    PrimitiveVariable h(PrimitiveVariable::Varying,
                        new HalfVectorData({Imath::half(2048.0f), Imath::half(1.0f), Imath::half(1.0f)}));
    PointsAlgo::resamplePrimitiveVariable(points.get(), h, PrimitiveVariable::Uniform);
    ASSERT_EQ(valuesOf<HalfVectorData>(h).size(), 1u);
    // Near 2048 neighbouring halves are 2 apart, so a sum kept in half would stay at 2048. The
    // wide sum is 2050, and 2050 / 3 = 683.33 rounds to 683.5 because halves between 512 and 1024
    // are 0.5 apart.
    EXPECT_EQ(float(valuesOf<HalfVectorData>(h)[0]), 683.5f);

    // The result is of the source's class and keeps its interpretation.
    V3fVectorDataPtr normals = new V3fVectorData({Imath::V3f(0, 0, 1), Imath::V3f(0, 0, 3)});
    normals->setInterpretation(GeometricData::Normal);
    // FaceVarying counts as one value per point on a cloud, like Vertex and Varying, so two
    // normals on two points can be averaged.
    PrimitiveVariable n(PrimitiveVariable::FaceVarying, normals);
    PointsAlgo::resamplePrimitiveVariable(cloud(2).get(), n, PrimitiveVariable::Uniform);
    ASSERT_TRUE(runTimeCast<V3fVectorData>(n.data));
    EXPECT_EQ(runTimeCast<V3fVectorData>(n.data)->getInterpretation(), GeometricData::Normal);
    EXPECT_EQ(valuesOf<V3fVectorData>(n)[0], Imath::V3f(0, 0, 2));
    // The source vector still has its two elements: the variable was pointed at a new object, and
    // other holders of the old one see no change.
    EXPECT_EQ(normals->readable().size(), 2u);
}

TEST(PointsAlgoResampleTest, RepeatsAndRelabels)
{
    PointsPrimitivePtr points = cloud(3);

    // A Uniform variable holds one value for the cloud, which is repeated three times here.
    // Quaternions take this route, although the same type would be refused as a Constant.
    PrimitiveVariable u(PrimitiveVariable::Uniform, new QuatfVectorData({Imath::Quatf(0, 1, 0, 0)}));
    PointsAlgo::resamplePrimitiveVariable(points.get(), u, PrimitiveVariable::Varying);
    EXPECT_EQ(valuesOf<QuatfVectorData>(u), std::vector<Imath::Quatf>(3, Imath::Quatf(0, 1, 0, 0)));

    // Relabelling keeps the data object, unindexed or indexed upward.
    FloatVectorDataPtr data = floats({1, 2, 3});
    PrimitiveVariable v(PrimitiveVariable::Vertex, data);
    PointsAlgo::resamplePrimitiveVariable(points.get(), v, PrimitiveVariable::FaceVarying);
    EXPECT_EQ(v.data, data);
    // Unindexed per-point data has the same layout under Vertex, Varying and FaceVarying, so going
    // back down also changes only the label.
    PointsAlgo::resamplePrimitiveVariable(points.get(), v, PrimitiveVariable::Vertex);
    EXPECT_EQ(v.data, data);

    IntVectorDataPtr indices = ints({1, 0, 1});
    PrimitiveVariable indexed(PrimitiveVariable::Vertex, floats({5, 7}), indices);
    // Holds the data object itself, so that the comparison after the call detects a replacement by
    // an equal copy.
    const DataPtr indexedData = indexed.data;
    PointsAlgo::resamplePrimitiveVariable(points.get(), indexed, PrimitiveVariable::Varying);
    EXPECT_EQ(indexed.data, indexedData);
    EXPECT_EQ(indexed.indices, indices);
    // Downward, even between per-point interpolations, expands.
    PointsAlgo::resamplePrimitiveVariable(points.get(), indexed, PrimitiveVariable::Vertex);
    // The values 5, 7 read through 1, 0, 1 become 7, 5, 7, after which an index array would be
    // wrong and is dropped.
    EXPECT_FALSE(indexed.indices);
    EXPECT_EQ(valuesOf<FloatVectorData>(indexed), std::vector<float>({7, 5, 7}));

    // An indexed Uniform of any type moves up through its indices.
    PrimitiveVariable names(PrimitiveVariable::Uniform, new StringVectorData({"a", "b"}), ints({1}));
    // The single index 1 is repeated once for each point and the values stay as they are, so "a"
    // remains in the data though nothing refers to it.
    PointsAlgo::resamplePrimitiveVariable(points.get(), names, PrimitiveVariable::Vertex);
    EXPECT_EQ(valuesOf<StringVectorData>(names), std::vector<std::string>({"a", "b"}));
    ASSERT_TRUE(names.indices);
    EXPECT_EQ(names.indices->readable(), std::vector<int>({1, 1, 1}));

    // A broadcast Constant keeps its interpretation.
    PrimitiveVariable c(PrimitiveVariable::Constant, new V3fData(Imath::V3f(1, 2, 3), GeometricData::Point));
    // The single V3fData becomes a V3fVectorData with one copy for each of the three points.
    PointsAlgo::resamplePrimitiveVariable(points.get(), c, PrimitiveVariable::Vertex);
    EXPECT_EQ(valuesOf<V3fVectorData>(c), std::vector<Imath::V3f>(3, Imath::V3f(1, 2, 3)));
    EXPECT_EQ(runTimeCast<V3fVectorData>(c.data)->getInterpretation(), GeometricData::Point);

    // Relabelling reads no data, so a variable without data may be relabelled.
    PrimitiveVariable empty(PrimitiveVariable::Vertex, nullptr);
    PointsAlgo::resamplePrimitiveVariable(points.get(), empty, PrimitiveVariable::Varying);
    EXPECT_EQ(empty.interpolation, PrimitiveVariable::Varying);
}

TEST(PointsAlgoResampleTest, RefusalsLeaveTheVariableAsItWas)
{
    PointsPrimitivePtr points = cloud(3);
    struct Case
    {
        // Printed with a failing comparison, since the loop gives no other sign of which row was
        // running.
        const char* what;
        PrimitiveVariable variable;
        Interpolation target;
        std::string message;
    };
    const std::string prefix = "PointsAlgo::resamplePrimitiveVariable : ";
    // Messages with the prefix come from the resampling checks, the others from type dispatch or
    // averaging. The rows also pin the order of checks: an empty variable on three points is
    // reported as a mean of no values, not as 0 values where 3 are needed.
    const std::vector<Case> cases = {
        {"to Invalid",
         {PrimitiveVariable::Vertex, floats({1, 2, 3})},
         PrimitiveVariable::Invalid,
         prefix + "Cannot resample to or from an Invalid interpolation."},
        {"from Invalid",
         {PrimitiveVariable::Invalid, floats({1})},
         PrimitiveVariable::Vertex,
         prefix + "Cannot resample to or from an Invalid interpolation."},
        {"a Constant double",
         {PrimitiveVariable::Constant, new DoubleData(2)},
         PrimitiveVariable::Vertex,
         prefix +
             "Only unindexed float, int, string, V2f, V3f and Color3f Constant values can be resampled."},
        {"an indexed Constant",
         {PrimitiveVariable::Constant, new FloatData(2), ints({0})},
         PrimitiveVariable::Vertex,
         prefix +
             "Only unindexed float, int, string, V2f, V3f and Color3f Constant values can be resampled."},
        {"the mean of nothing",
         {PrimitiveVariable::Vertex, floats({})},
         PrimitiveVariable::Constant,
         prefix + "Cannot take the mean of no values."},
        {"the Uniform mean of nothing",
         {PrimitiveVariable::Vertex, floats({})},
         PrimitiveVariable::Uniform,
         prefix + "Cannot take the mean of no values."},
        {"no data",
         {PrimitiveVariable::Vertex, nullptr},
         PrimitiveVariable::Uniform,
         prefix + "The primitive variable has no data."},
        {"an empty Uniform",
         {PrimitiveVariable::Uniform, floats({})},
         PrimitiveVariable::Vertex,
         prefix + "A Uniform variable without a value cannot be repeated on the points."},
        {"strings to Uniform",
         {PrimitiveVariable::Vertex, new StringVectorData({"a", "b", "c"})},
         PrimitiveVariable::Uniform,
         "Unhandled data of type StringVectorData encountered by DespatchTypedData"},
        {"bools to Vertex",
         {PrimitiveVariable::Uniform, new BoolVectorData({true})},
         PrimitiveVariable::Vertex,
         "Unhandled data of type BoolVectorData encountered by DespatchTypedData"},
        {"boxes to Constant",
         {PrimitiveVariable::Vertex, new Box3fVectorData(std::vector<Imath::Box3f>(3))},
         PrimitiveVariable::Constant,
         "PrimitiveAlgoUtils::AverageValueFromVector : Variable has unsupported data type "
         "\"Box3fVectorData\"."},
        // A per-point variable that does not give every point a value: no mean over the points.
        {"one value on three points",
         {PrimitiveVariable::Vertex, floats({1})},
         PrimitiveVariable::Constant,
         prefix + "The variable holds 1 values where 3 are needed."},
        {"two Varying values to Uniform",
         {PrimitiveVariable::Varying, floats({1, 2})},
         PrimitiveVariable::Uniform,
         prefix + "The variable holds 2 values where 3 are needed."},
        {"too few indices",
         {PrimitiveVariable::Vertex, floats({1, 2, 3}), ints({0, 1})},
         PrimitiveVariable::Constant,
         prefix + "The variable holds 2 indices where 3 are needed."},
        {"an index outside the values",
         {PrimitiveVariable::Vertex, floats({1}), ints({0, 1, 0})},
         PrimitiveVariable::Constant,
         prefix + "Index 1 lies outside the 1 values."},
        {"a relabel of too few values",
         {PrimitiveVariable::Vertex, floats({1})},
         PrimitiveVariable::FaceVarying,
         prefix + "The variable holds 1 values where 3 are needed."},
        {"indexed strings down",
         {PrimitiveVariable::Vertex, new StringVectorData({"a"}), ints({0, 0, 0})},
         PrimitiveVariable::Uniform,
         "Unhandled data of type StringVectorData encountered by DespatchTypedData"},
    };
    for (const Case& c : cases)
    {
        // The call gets a copy, and the row keeps the original to compare with. Data and indices
        // are compared as pointers, so replacing them by equal copies would fail here too.
        PrimitiveVariable variable = c.variable;
        expectMessage<InvalidArgumentException>(
            [&] { PointsAlgo::resamplePrimitiveVariable(points.get(), variable, c.target); }, c.message);
        EXPECT_EQ(variable.interpolation, c.variable.interpolation) << c.what;
        EXPECT_EQ(variable.data, c.variable.data) << c.what;
        EXPECT_EQ(variable.indices, c.variable.indices) << c.what;
    }
}

TEST(PointsAlgoResampleTest, CancellationBeforeExpandingLeavesTheVariable)
{
    PointsPrimitivePtr points = cloud(3);
    Canceller canceller;
    // Cancelled before the call, so the outcome does not depend on timing: the first place that
    // looks at the canceller throws.
    canceller.cancel();
    PrimitiveVariable indexed(PrimitiveVariable::Varying, floats({5, 7}), ints({1, 0, 1}));
    // The copy shares the data and index objects, so the comparisons below also notice a swap for
    // new objects with the same content.
    const PrimitiveVariable before = indexed;
    EXPECT_THROW(
        PointsAlgo::resamplePrimitiveVariable(points.get(), indexed, PrimitiveVariable::Vertex, &canceller),
        Cancelled);
    EXPECT_EQ(indexed.data, before.data);
    EXPECT_EQ(indexed.indices, before.indices);
    EXPECT_EQ(indexed.interpolation, before.interpolation);

    PrimitiveVariable plain(PrimitiveVariable::Varying, floats({1, 2, 3}));
    // Without indices this is a pure relabelling, which completes although the canceller is set. A
    // caller must not take a normal return as proof that nothing was cancelled.
    PointsAlgo::resamplePrimitiveVariable(points.get(), plain, PrimitiveVariable::Vertex, &canceller);
    EXPECT_EQ(plain.interpolation, PrimitiveVariable::Vertex);
}

// --- Deletion ---------------------------------------------------------------------------------

TEST(PointsAlgoDeleteTest, KeepsThePointsWhoseFlagIsNotSet)
{
    PointsPrimitivePtr points = cloud(5);
    // Each id equals the index of its point, so the ids of a result list the surviving points in
    // order.
    points->variables["id"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({0, 1, 2, 3, 4}));
    // The return type is a plain auto, so the vector is copied. That matters below, where the
    // argument is often a temporary cloud that is gone by the time the ids are compared.
    const auto ids = [](const PointsPrimitivePtr& p)
    { return valuesOf<IntVectorData>(p->variables.at("id")); };

    // Points 1 and 3 are flagged, which leaves 0, 2 and 4 in their old order.
    PointsPrimitivePtr kept =
        PointsAlgo::deletePoints(points.get(), vertexFlags({false, true, false, true, false}));
    EXPECT_EQ(kept->getNumPoints(), 3u);
    EXPECT_EQ(ids(kept), std::vector<int>({0, 2, 4}));
    EXPECT_EQ(valuesOf<V3fVectorData>(kept->variables.at("P"))[1], Imath::V3f(2, 0, 0));
    // The third argument inverts the choice: the flagged points are now the ones kept.
    kept = PointsAlgo::deletePoints(points.get(), vertexFlags({false, true, false, true, false}), true);
    EXPECT_EQ(kept->getNumPoints(), 2u);
    EXPECT_EQ(ids(kept), std::vector<int>({1, 3}));

    // Float flags: NaN and negatives are set; int flags likewise.
    PointsPrimitivePtr four = cloud(4);
    four->variables["id"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({0, 1, 2, 3}));
    // A flag is set when it differs from zero. Testing for greater than zero would keep the NaN
    // and -1, and converting to int first would turn 0.5 into an unset flag.
    const PrimitiveVariable floatFlags(PrimitiveVariable::Vertex, floats({0, 0.5f, nan, -1}));
    EXPECT_EQ(ids(PointsAlgo::deletePoints(four.get(), floatFlags)), std::vector<int>({0}));
    EXPECT_EQ(ids(PointsAlgo::deletePoints(four.get(), floatFlags, true)), std::vector<int>({1, 2, 3}));
    PointsPrimitivePtr three = cloud(3);
    three->variables["id"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({0, 1, 2}));
    EXPECT_EQ(ids(PointsAlgo::deletePoints(three.get(),
                                           PrimitiveVariable(PrimitiveVariable::Vertex, ints({0, 2, -1})))),
              std::vector<int>({0}));

    // Indexed flags.
    const PrimitiveVariable indexedFlags(PrimitiveVariable::Vertex, new BoolVectorData({false, true}),
                                         ints({0, 1, 1, 0}));
    // Read through the indices the flags are false, true, true, false, so points 1 and 2 go. Two
    // flag values serve four points because the indices are what must match the point count.
    EXPECT_EQ(ids(PointsAlgo::deletePoints(four.get(), indexedFlags)), std::vector<int>({0, 3}));
}

TEST(PointsAlgoDeleteTest, CarriesEveryVariable)
{
    PointsPrimitivePtr points = cloud(4);
    // The points read "c", "a", "c", "b" through the indices. Deleting point 1 removes the only
    // use of "a".
    points->variables["name"] = PrimitiveVariable(PrimitiveVariable::Vertex,
                                                  new StringVectorData({"a", "b", "c"}), ints({2, 0, 2, 1}));
    points->variables["c"] = PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(1));
    points->variables["u"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({2}));
    // An interpolation number cast from 6. Its four values would match the four points, yet the
    // variable does not appear in the result.
    points->variables["beyond"] = PrimitiveVariable(Interpolation(6), floats({1, 2, 3, 4}));

    PointsPrimitivePtr kept =
        PointsAlgo::deletePoints(points.get(), vertexFlags({false, true, false, false}));
    const PrimitiveVariable& name = kept->variables.at("name");
    // The kept points read "c", "c", "b". Values are stored once, in the order they are first
    // used, and the indices are renumbered to fit: 0, 0, 1.
    EXPECT_EQ(valuesOf<StringVectorData>(name), std::vector<std::string>({"c", "b"}));
    EXPECT_EQ(name.indices->readable(), std::vector<int>({0, 0, 1}));
    // Constant and Uniform data are shared with the input, not copied, so writing to them through
    // one cloud would change the other.
    EXPECT_EQ(kept->variables.at("c").data, points->variables.at("c").data);
    EXPECT_EQ(kept->variables.at("u").data, points->variables.at("u").data);
    EXPECT_FALSE(kept->variables.count("beyond"));

    // Everything deleted: empty variables, indexed ones unindexed.
    PointsPrimitivePtr none = PointsAlgo::deletePoints(points.get(), vertexFlags({true, true, true, true}));
    EXPECT_EQ(none->getNumPoints(), 0u);
    EXPECT_TRUE(valuesOf<StringVectorData>(none->variables.at("name")).empty());
    EXPECT_FALSE(none->variables.at("name").indices);

    // The count comes from the flags, so a cloud without "P" keeps its true count.
    PointsPrimitivePtr bare = new PointsPrimitive(3);
    // The cloud has a point count but no positions. Two of its three flags are unset, which gives
    // the count of 2 below.
    bare->variables["w"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2, 3}));
    PointsPrimitivePtr bareKept = PointsAlgo::deletePoints(bare.get(), vertexFlags({false, true, false}));
    EXPECT_EQ(bareKept->getNumPoints(), 2u);
    EXPECT_EQ(valuesOf<FloatVectorData>(bareKept->variables.at("w")), std::vector<float>({1, 3}));
    EXPECT_TRUE(bareKept->arePrimitiveVariablesValid());
}

TEST(PointsAlgoDeleteTest, RefusesBadFlagsAndVariables)
{
    PointsPrimitivePtr points = cloud(3);
    // The 2 in the message is the numeric value of Uniform. This text says "a Vertex" where the
    // next one says "an Vertex", which tells a wrong interpolation from a wrong data type.
    expectMessage<InvalidArgumentException>(
        [&] {
            PointsAlgo::deletePoints(points.get(),
                                     PrimitiveVariable(PrimitiveVariable::Uniform, floats({0})));
        },
        "PointsAlgo::deletePoints requires a Vertex [Int|Bool|Float]VectorData primitiveVariable. 2 "
        "interpolation "
        "found ");
    // Missing data is refused with the same message as data of an unsupported type, so the type
    // check has to cope with null.
    for (const DataPtr& data : {DataPtr(new V3fVectorData(std::vector<Imath::V3f>(3))), DataPtr()})
    {
        expectMessage<InvalidArgumentException>(
            [&]
            { PointsAlgo::deletePoints(points.get(), PrimitiveVariable(PrimitiveVariable::Vertex, data)); },
            "PointsAlgo::deletePoints requires an Vertex [Int|Bool|Float]VectorData primitiveVariable ");
    }
    // Flags that miss a point are refused before any work.
    expectMessage<InvalidArgumentException>(
        [&] {
            PointsAlgo::deletePoints(points.get(), vertexFlags({false, true}));
        },
        "PointsAlgo::deletePoints : 2 flags given for 3 points.");
    // Three indices cover the three points, but the last one is 1 and there is a single flag
    // value.
    EXPECT_THROW(PointsAlgo::deletePoints(points.get(),
                                          PrimitiveVariable(PrimitiveVariable::Vertex,
                                                            new BoolVectorData({true}), ints({0, 0, 1}))),
                 Exception);

    // No point is flagged, and the variable with two values on three points is still refused: the
    // check does not depend on there being something to delete.
    PointsPrimitivePtr shortOne = cloud(3);
    shortOne->variables["w"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2}));
    expectMessage<InvalidArgumentException>(
        [&] {
            PointsAlgo::deletePoints(shortOne.get(), vertexFlags({false, false, false}));
        },
        "PointsAlgo::deletePoints cannot process invalid primitive variable \"w\"");

    Canceller canceller;
    canceller.cancel();
    EXPECT_THROW(
        PointsAlgo::deletePoints(points.get(), vertexFlags({false, false, false}), false, &canceller),
        Cancelled);
    // With no variables to filter, the call returns its two points even though the canceller is
    // set.
    PointsPrimitivePtr bare = new PointsPrimitive(3);
    EXPECT_EQ(PointsAlgo::deletePoints(bare.get(), vertexFlags({false, true, false}), false, &canceller)
                  ->getNumPoints(),
              2u);
}

// --- Merging ----------------------------------------------------------------------------------

TEST(PointsAlgoMergeTest, JoinsPointsAndVertexVariables)
{
    // An empty list of inputs is allowed and gives a cloud without points or variables.
    EXPECT_EQ(PointsAlgo::mergePoints({})->getNumPoints(), 0u);
    EXPECT_TRUE(PointsAlgo::mergePoints({})->variables.empty());

    // This cloud has neither "P" nor "m", so its two points must be filled in with default values
    // in the merged result.
    PointsPrimitivePtr a = new PointsPrimitive(2);
    PointsPrimitivePtr b = new PointsPrimitive(3);
    b->variables["w"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({3, 4, 5}));
    V3fVectorDataPtr positions = new V3fVectorData({Imath::V3f(1), Imath::V3f(2), Imath::V3f(3)});
    positions->setInterpretation(GeometricData::Point);
    b->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, positions);
    b->variables["m"] =
        PrimitiveVariable(PrimitiveVariable::Vertex,
                          new M44fVectorData(std::vector<Imath::M44f>(3, Imath::M44f().setScale(2.0f))));
    // A Uniform under a merged name counts as missing.
    a->variables["w"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({9}));

    PointsPrimitivePtr merged = PointsAlgo::mergePoints({a.get(), b.get()});
    EXPECT_EQ(merged->getNumPoints(), 5u);
    // Inputs are joined in list order: two zeros for the first cloud, then 3, 4, 5. The Uniform 9
    // is not spread over the points.
    EXPECT_EQ(valuesOf<FloatVectorData>(merged->variables.at("w")), std::vector<float>({0, 0, 3, 4, 5}));
    const auto& p = valuesOf<V3fVectorData>(merged->variables.at("P"));
    EXPECT_EQ(p, std::vector<Imath::V3f>(
                     {Imath::V3f(0), Imath::V3f(0), Imath::V3f(1), Imath::V3f(2), Imath::V3f(3)}));
    // The interpretation comes from the second input, the only one with "P", although the
    // filled-in points stand before it.
    EXPECT_EQ(runTimeCast<V3fVectorData>(merged->variables.at("P").data)->getInterpretation(),
              GeometricData::Point);
    const auto& m = valuesOf<M44fVectorData>(merged->variables.at("m"));
    // The filler is a default-constructed element, which for an Imath matrix is the identity and
    // not a matrix of zeros.
    EXPECT_EQ(m[0], Imath::M44f());
    EXPECT_EQ(m[4], Imath::M44f().setScale(2.0f));
    EXPECT_TRUE(merged->arePrimitiveVariablesValid());

    // The result shares nothing with the inputs.
    runTimeCast<FloatVectorData>(merged->variables.at("w").data)->writable()[2] = 100;
    // Slot 2 of the merged vector came from the first value of the second cloud. Shared storage
    // would have turned that 3 into 100.
    EXPECT_EQ(valuesOf<FloatVectorData>(b->variables.at("w")), std::vector<float>({3, 4, 5}));
}

TEST(PointsAlgoMergeTest, ConstantsConversionsAndExpansion)
{
    PointsPrimitivePtr a = new PointsPrimitive(2);
    // Both inputs have a Constant "c", here an indexed float 1 and there an int 2. The first
    // input's variable is taken whole, and the difference in type or value is not an error.
    a->variables["c"] = PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(1), ints({0}));
    a->variables["d"] = PrimitiveVariable(PrimitiveVariable::Vertex, new DoubleVectorData({0.5, 1.5}));
    PointsPrimitivePtr b = new PointsPrimitive(3);
    b->variables["c"] = PrimitiveVariable(PrimitiveVariable::Constant, new IntData(2));
    // Found only in the second input. A Constant need not be present in the first cloud to reach
    // the result.
    b->variables["later"] = PrimitiveVariable(PrimitiveVariable::Constant, new IntData(3));
    const FloatVectorDataPtr bFloats = floats({7, 8});
    b->variables["d"] = PrimitiveVariable(PrimitiveVariable::Vertex, bFloats, ints({1, 0, 1}));

    PointsPrimitivePtr merged = PointsAlgo::mergePoints({a.get(), b.get()});
    EXPECT_EQ(merged->variables.at("c"), a->variables.at("c"));
    EXPECT_EQ(merged->variables.at("later"), b->variables.at("later"));
    // The first input sets the type, so the floats become doubles. The values 7, 8 read through 1,
    // 0, 1 expand to 8, 7, 8, and no indices remain.
    EXPECT_EQ(valuesOf<DoubleVectorData>(merged->variables.at("d")),
              std::vector<double>({0.5, 1.5, 8, 7, 8}));
    EXPECT_FALSE(merged->variables.at("d").indices);
    // Expansion and conversion must not touch the input: it keeps both its float object and its
    // indices.
    EXPECT_EQ(b->variables.at("d").data, bFloats);
    EXPECT_TRUE(b->variables.at("d").indices);
}

TEST(PointsAlgoMergeTest, Refusals)
{
    PointsPrimitivePtr constant = new PointsPrimitive(1);
    constant->variables["x"] = PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(1));
    PointsPrimitivePtr vertex = new PointsPrimitive(1);
    vertex->variables["x"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1}));
    // Both orders are tried, because the name can first be met as a Constant or as a Vertex
    // variable and the clash must be found either way.
    for (const auto& inputs : {std::vector<const PointsPrimitive*>{constant.get(), vertex.get()},
                               std::vector<const PointsPrimitive*>{vertex.get(), constant.get()}})
    {
        expectMessage<InvalidArgumentException>([&] { PointsAlgo::mergePoints(inputs); },
                                                "PointsAlgo::mergePoints mismatching primvar x");
    }

    PointsPrimitivePtr text = new PointsPrimitive(1);
    text->variables["x"] = PrimitiveVariable(PrimitiveVariable::Vertex, new StringVectorData({"a"}));
    expectMessage<InvalidArgumentException>(
        [&] {
            // The float input comes first and fixes the type of "x", so the strings are what must
            // be converted. The reason from the conversion is put in brackets after the variable's
            // name.
            PointsAlgo::mergePoints({vertex.get(), text.get()});
        },
        "PointsAlgo::mergePoints unable to cast primvar x (DataCastOp : cannot convert StringVectorData to "
        "FloatVectorData.) ");

    PointsPrimitivePtr wrongLength = new PointsPrimitive(2);
    wrongLength->variables["x"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1}));
    expectMessage<InvalidArgumentException>(
        [&] {
            // Inputs are numbered from zero, so input 1 is the second cloud, whose two points have
            // a single value.
            PointsAlgo::mergePoints({vertex.get(), wrongLength.get()});
        },
        "PointsAlgo::mergePoints : Primitive variable \"x\" of input 1 has 1 values for 2 points.");
    PointsPrimitivePtr noData = new PointsPrimitive(1);
    noData->variables["x"] = PrimitiveVariable(PrimitiveVariable::Vertex, nullptr);
    expectMessage<InvalidArgumentException>(
        [&] { PointsAlgo::mergePoints({noData.get()}); },
        "PointsAlgo::mergePoints : Primitive variable \"x\" has no data.");
    expectMessage<InvalidArgumentException>(
        [&] {
            PointsAlgo::mergePoints({vertex.get(), nullptr});
        },
        "PointsAlgo::mergePoints : Input 1 is null.");

    PointsPrimitivePtr single = new PointsPrimitive(0);
    // The label says Vertex but the data is a single FloatData. It counts as one value, which is
    // too many for a cloud of zero points.
    single->variables["x"] = PrimitiveVariable(PrimitiveVariable::Vertex, new FloatData(1));
    expectMessage<InvalidArgumentException>(
        [&] { PointsAlgo::mergePoints({single.get()}); },
        "PointsAlgo::mergePoints : Primitive variable \"x\" of input 0 has 1 values for 0 points.");

    Canceller canceller;
    canceller.cancel();
    // Copying a Vertex variable notices the canceller. The next call has only Constants and
    // returns its two points in spite of it.
    EXPECT_THROW(PointsAlgo::mergePoints({vertex.get()}, &canceller), Cancelled);
    EXPECT_EQ(PointsAlgo::mergePoints({constant.get(), constant.get()}, &canceller)->getNumPoints(), 2u);
}

// --- Segmentation -----------------------------------------------------------------------------

TEST(PointsAlgoSegmentTest, OneCloudPerKey)
{
    PointsPrimitivePtr points = cloud(4);
    // Points 0 and 2 share key 1, while keys 2 and 3 have one point each.
    points->variables["k"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({1, 2, 1, 3}));
    points->variables["c"] = PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(1));

    // Default keys, found by value: a copy of the variable serves.
    const PrimitiveVariable copy = points->variables.at("k");
    const std::vector<PointsPrimitivePtr> segments = PointsAlgo::segment(points.get(), copy);
    // Clouds come in the order of the unique values of the key variable. The test computes the
    // same list, so it does not assume that the keys are sorted.
    const IntVectorDataPtr keyData = runTimeCast<IntVectorData>(uniqueValues(copy.data.get()));
    const std::vector<int>& keys = keyData->readable();
    ASSERT_EQ(segments.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
    {
        ASSERT_TRUE(segments[i]);
        for (int value : valuesOf<IntVectorData>(segments[i]->variables.at("k")))
        {
            EXPECT_EQ(value, keys[i]);
        }
        // The Constant's data object is shared by the segments and the source, as it is after a
        // deletion.
        EXPECT_EQ(segments[i]->variables.at("c").data, points->variables.at("c").data);
    }
    const auto p = [](const PointsPrimitivePtr& s) { return valuesOf<V3fVectorData>(s->variables.at("P")); };

    // A key no point carries gets an empty cloud; one that every point carries, a copy.
    const std::vector<PointsPrimitivePtr> chosen =
        PointsAlgo::segment(points.get(), copy, ints({1, 5}).get());
    // The absent key 5 keeps its slot, so cloud i belongs to key i and a caller may match the two
    // by position.
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(p(chosen[0]), std::vector<Imath::V3f>({Imath::V3f(0, 0, 0), Imath::V3f(2, 0, 0)}));
    ASSERT_TRUE(chosen[1]);
    EXPECT_EQ(chosen[1]->getNumPoints(), 0u);

    PointsPrimitivePtr uniform = cloud(2);
    uniform->variables["k"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({4, 4}));
    const std::vector<PointsPrimitivePtr> whole =
        PointsAlgo::segment(uniform.get(), uniform->variables.at("k"));
    ASSERT_EQ(whole.size(), 1u);
    // With one key the content is the whole cloud, but the result is another object, so changing
    // the returned cloud does not replace variables in the source.
    EXPECT_NE(whole[0], uniform);
    EXPECT_TRUE(whole[0]->isEqualTo(uniform.get()));

    // Clouds without "P" segment by their true counts.
    PointsPrimitivePtr bare = new PointsPrimitive(3);
    bare->variables["k"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({1, 2, 1}));
    const std::vector<PointsPrimitivePtr> bareSegments =
        PointsAlgo::segment(bare.get(), bare->variables.at("k"), ints({1, 2}).get());
    EXPECT_EQ(bareSegments[0]->getNumPoints(), 2u);
    EXPECT_EQ(bareSegments[1]->getNumPoints(), 1u);

    // NaN keys are found, through the very objects of the variable.
    PointsPrimitivePtr withNaN = cloud(3);
    withNaN->variables["f"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({nan, 1, nan}));
    const std::vector<PointsPrimitivePtr> nanSegments =
        PointsAlgo::segment(withNaN.get(), withNaN->variables.at("f"), floats({nan}).get());
    // Comparing keys with == would leave points 0 and 2 unmatched, as NaN is unequal to itself.
    // The count of 2 requires NaN to match NaN.
    EXPECT_EQ(nanSegments[0]->getNumPoints(), 2u);
}

TEST(PointsAlgoSegmentTest, RefusalsAndThreads)
{
    PointsPrimitivePtr points = cloud(3);
    points->variables["k"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({1, 2, 1}));
    expectMessage<InvalidArgumentException>(
        [&] {
            // The variable is looked up on the cloud by its content, and none of the cloud's
            // variables holds 9, 9, 9.
            PointsAlgo::segment(points.get(), PrimitiveVariable(PrimitiveVariable::Vertex, ints({9, 9, 9})));
        },
        "ZedraScene::PointsAlgo::segment : Primitive variable not found on Points Primitive");
    // Keys are not converted: float 1 is refused for an int variable even though the numbers are
    // equal.
    expectMessage<InvalidArgumentException>(
        [&] { PointsAlgo::segment(points.get(), points->variables.at("k"), floats({1}).get()); },
        "Segment keys type 'FloatVectorData' doesn't match primitive variable type 'IntVectorData'");
    points->variables["short"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({1, 2}));
    EXPECT_THROW(PointsAlgo::segment(points.get(), points->variables.at("short")), InvalidArgumentException);

    Canceller canceller;
    canceller.cancel();
    EXPECT_THROW(PointsAlgo::segment(points.get(), points->variables.at("k"), nullptr, &canceller),
                 Cancelled);

    // Many keys: the same clouds on one thread as on all.
    PointsPrimitivePtr big = cloud(2000);
    std::vector<int> values(2000);
    for (size_t i = 0; i < values.size(); ++i)
    {
        // 97 is prime and does not divide 7919, so the values run through all 97 residues: 0, 62,
        // 27 and so on. Neighbouring points get different keys, and 2000 points are enough to
        // reach each key.
        values[i] = int((i * 7919) % 97);
    }
    big->variables["k"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints(values));
    std::vector<PointsPrimitivePtr> serial;
    {
        // The limit holds only while this object lives. The enclosing braces end it before the
        // second run, which may then use the usual number of threads.
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        serial = PointsAlgo::segment(big.get(), big->variables.at("k"));
    }
    const std::vector<PointsPrimitivePtr> parallel = PointsAlgo::segment(big.get(), big->variables.at("k"));
    ASSERT_EQ(serial.size(), 97u);
    ASSERT_EQ(parallel.size(), serial.size());
    for (size_t i = 0; i < serial.size(); ++i)
    {
        EXPECT_TRUE(serial[i]->isEqualTo(parallel[i].get())) << i;
    }

    // A cancellation from another thread while the tasks run ends the run with Cancelled.
    Canceller late;
    // The cancellation may land before, during or after the segmentation, so the test accepts both
    // a normal return and Cancelled.
    std::thread cancelSoon([&] { late.cancel(); });
    try
    {
        PointsAlgo::segment(big.get(), big->variables.at("k"), nullptr, &late);
    }
    catch (const Cancelled&)
    {
    }
    // Must come before the end of the scope: the thread uses the canceller by reference, and
    // destroying a std::thread that was not joined ends the program.
    cancelSoon.join();
}

} // namespace
