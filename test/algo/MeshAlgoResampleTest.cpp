/*
 * Runs the mesh resampling functors on small hand-built meshes and compares the means with values
 * that can be worked out by hand. A test builds a mesh and a data array, sends both through
 * resample(), which despatches on the run-time type of the data, and reads the typed answer back
 * through valuesOf(). The typed suite covers the accepted vector types with equal values. The
 * plain tests then cover exact means, integer and half range, empty input, and refusals with their
 * messages. No state is shared between tests, since each one builds its own meshes and cancellers.
 */
#include "ZedraScene/Detail/MeshAlgoResample.h"

#include "algo/Detail/PrimitiveAlgoUtils.h"

#include "support/MeshAlgoTestSupport.h"
#include "support/SceneTestSupport.h"

#include "Zedra/CompoundData.h"
#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

// The functor is built once from the mesh and the canceller, then despatchTypedData calls it with
// the concrete type of the data. The IsArithmeticVectorTypedData predicate decides which types get
// through, and the error policy turns the rest into an exception, which Refusals relies on.
// Without a third argument the functor gets a null canceller.
template <typename Functor>
DataPtr resample(const MeshPrimitive* mesh, const Data* data, const Canceller* canceller = nullptr)
{
    Functor functor(mesh, canceller);
    return despatchTypedData<Functor, ZedraScene::Detail::IsArithmeticVectorTypedData,
                             Zedra::Detail::DespatchTypedDataExceptionError>(data, functor);
}

// The reference points into the object held by data, so it must be read while something still owns
// that object. Callers that pass a temporary result use the values within the same full
// expression, before the temporary is destroyed.
template <typename T> const std::vector<typename T::ValueType::value_type>& valuesOf(const DataPtr& data)
{
    const T* typed = runTimeCast<const T>(data.get());
    EXPECT_TRUE(typed);
    return typed->readable();
}

// T can't be deduced from the nested element type, so callers name it. That in turn lets them
// write a plain braced list, which is converted to the right element type.
template <typename T> boost::intrusive_ptr<T> dataOf(std::vector<typename T::ValueType::value_type> values)
{
    return new T(std::move(values));
}

/// Triangles (0, 1, 2) and (2, 1, 3).
MeshPrimitivePtr twoTriangles()
{
    // The faces share the edge between vertices 1 and 2, so those two are used twice while 0 and 3
    // are used once. The mesh has 2 faces, 4 vertices and 6 face-vertices, three different counts,
    // so data of the wrong length for a direction can be told apart.
    return meshOf({3, 3}, {0, 1, 2, 2, 1, 3});
}

} // namespace

// The fixture is empty because it only carries the type parameter.
template <typename T> class MeshAlgoResampleTypedTest : public ::testing::Test
{
};
using ArithmeticVectorDataTypes =
    ::testing::Types<FloatVectorData, DoubleVectorData, HalfVectorData, CharVectorData, UCharVectorData,
                     ShortVectorData, UShortVectorData, IntVectorData, UIntVectorData, Int64VectorData,
                     UInt64VectorData, V2fVectorData, V2dVectorData, V2iVectorData, V3fVectorData,
                     V3dVectorData, V3iVectorData, Color3fVectorData, Color4fVectorData, M33fVectorData,
                     M33dVectorData, M44fVectorData, M44dVectorData>;
TYPED_TEST_SUITE(MeshAlgoResampleTypedTest, ArithmeticVectorDataTypes);

// Equal values average to themselves, in every direction, with the interpretation kept.
TYPED_TEST(MeshAlgoResampleTypedTest, EqualValuesAverageToThemselves)
{
    const MeshPrimitivePtr mesh = twoTriangles();
    // Builds n elements from the number 3 for whichever type is under test. Geometric types are
    // tagged as UV so that the check below can see whether the tag reaches the result.
    auto values = [](size_t n)
    {
        boost::intrusive_ptr<TypeParam> data = sampleData<TypeParam>(std::vector<int>(n, 3));
        // The branch has to be dropped at compile time, because TypeParam also covers types such
        // as FloatVectorData that are not geometric.
        if constexpr (TypeTraits::IsGeometricTypedData<TypeParam>::value)
        {
            data->setInterpretation(GeometricData::UV);
        }
        return data;
    };
    // Exact comparison is fine here: sums of a few threes are exact in each of the types, and so
    // is the division, as in 9 / 3. A failed ASSERT_TRUE leaves this lambda but not the test, so
    // the remaining directions still run.
    const auto expect = [](const DataPtr& result, size_t n)
    {
        ASSERT_TRUE(runTimeCast<const TypeParam>(result.get()));
        EXPECT_EQ(valuesOf<TypeParam>(result), sampleData<TypeParam>(std::vector<int>(n, 3))->readable());
        if constexpr (TypeTraits::IsGeometricTypedData<TypeParam>::value)
        {
            EXPECT_EQ(runTimeCast<const TypeParam>(result.get())->getInterpretation(), GeometricData::UV);
        }
    };
    // Each input length is the element count of the source interpolation and the second argument
    // is that of the target: 4 vertices, 6 face-vertices or 2 faces.
    expect(resample<ZedraScene::Detail::MeshVertexToUniform>(mesh.get(), values(4).get()), 2);
    expect(resample<ZedraScene::Detail::MeshFaceVaryingToUniform>(mesh.get(), values(6).get()), 2);
    expect(resample<ZedraScene::Detail::MeshUniformToVertex>(mesh.get(), values(2).get()), 4);
    expect(resample<ZedraScene::Detail::MeshFaceVaryingToVertex>(mesh.get(), values(6).get()), 4);
}

TEST(MeshAlgoResampleTest, FloatingMeans)
{
    using namespace ZedraScene::Detail;
    const MeshPrimitivePtr triangle = meshOf({3}, {0, 1, 2});
    // (1 + 2 + 4) / 3 has no exact float, so the expected value is computed by the same float
    // division.
    EXPECT_EQ(
        valuesOf<FloatVectorData>(resample<MeshVertexToUniform>(triangle.get(), floats({1, 2, 4}).get())),
        std::vector<float>{7.0f / 3.0f});
    // Unused vertex 3 of the Vertex data counts for nothing.
    EXPECT_EQ(valuesOf<FloatVectorData>(
                  resample<MeshVertexToUniform>(triangle.get(), floats({1, 2, 4, 100}).get())),
              std::vector<float>{7.0f / 3.0f});
    // Faces of different sizes show that the divisor follows the face and that the second face
    // starts where the first ended: (1 + 2 + 3 + 4) / 4 = 2.5, then (5 + 6 + 7) / 3 = 6.
    const MeshPrimitivePtr quadAndTriangle = meshOf({4, 3}, {0, 1, 2, 3, 3, 2, 4});
    EXPECT_EQ(valuesOf<FloatVectorData>(resample<MeshFaceVaryingToUniform>(
                  quadAndTriangle.get(), floats({1, 2, 3, 4, 5, 6, 7}).get())),
              (std::vector<float>{2.5f, 6.0f}));

    const MeshPrimitivePtr mesh = twoTriangles();
    // Vertices 1 and 2 lie in both faces and get (1 + 3) / 2 = 2, while 0 and 3 keep the value of
    // their single face.
    EXPECT_EQ(valuesOf<FloatVectorData>(resample<MeshUniformToVertex>(mesh.get(), floats({1, 3}).get())),
              (std::vector<float>{1, 2, 2, 3}));
    // The corners refer to vertices 0, 1, 2, 2, 1, 3. Vertex 1 therefore collects 2 and 5, vertex
    // 2 collects 3 and 4, and both means are 3.5.
    EXPECT_EQ(valuesOf<FloatVectorData>(
                  resample<MeshFaceVaryingToVertex>(mesh.get(), floats({1, 2, 3, 4, 5, 6}).get())),
              (std::vector<float>{1, 3.5f, 3.5f, 6}));

    // Each use of a vertex counts: (3 + 3 + 0) / 3.
    const MeshPrimitivePtr repeated = meshOf({3, 3}, {0, 0, 1, 0, 1, 2});
    // Vertex 0 appears twice in the first face and once in the second. Counting each face once
    // would give 1.5 instead.
    EXPECT_EQ(
        valuesOf<FloatVectorData>(resample<MeshUniformToVertex>(repeated.get(), floats({3, 0}).get()))[0],
        2.0f);

    // Normals are averaged, not renormalised; colours average alpha too; matrices element-wise.
    V3fVectorDataPtr normals = new V3fVectorData({{1, 0, 0}, {0, 1, 0}}, GeometricData::Normal);
    // Vertex 1 touches both faces, so it shows the mixing. A renormalised result would have about
    // 0.707 in x and y.
    const DataPtr meanNormal = resample<MeshUniformToVertex>(mesh.get(), normals.get());
    EXPECT_EQ(valuesOf<V3fVectorData>(meanNormal)[1], Imath::V3f(0.5f, 0.5f, 0));
    EXPECT_EQ(runTimeCast<const V3fVectorData>(meanNormal.get())->getInterpretation(), GeometricData::Normal);
    EXPECT_EQ(valuesOf<Color4fVectorData>(resample<MeshUniformToVertex>(
                  mesh.get(), dataOf<Color4fVectorData>({{1, 1, 1, 0}, {0, 0, 0, 1}}).get()))[1],
              Imath::Color4f(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_EQ(valuesOf<M44fVectorData>(resample<MeshUniformToVertex>(
                  mesh.get(), dataOf<M44fVectorData>({Imath::M44f(), Imath::M44f()}).get()))[2],
              Imath::M44f());
    // The scale factor is 3, so the first diagonal element averages to (1 + 3) / 2 = 2 with the
    // identity.
    Imath::M44f scale2;
    scale2.setScale(Imath::V3f(3));
    EXPECT_EQ(valuesOf<M44fVectorData>(resample<MeshUniformToVertex>(
                  mesh.get(), dataOf<M44fVectorData>({Imath::M44f(), scale2}).get()))[1][0][0],
              2.0f);

    // A vertex no face uses: NaN for floating types.
    const MeshPrimitivePtr unused = meshOf({3}, {0, 1, 3});
    // Ids 0, 1 and 3 leave vertex 2 without a face. NaN compares unequal even to itself, hence
    // isnan instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(
        valuesOf<FloatVectorData>(resample<MeshUniformToVertex>(unused.get(), floats({1}).get()))[2]));
    EXPECT_TRUE(std::isnan(float(valuesOf<HalfVectorData>(
        resample<MeshUniformToVertex>(unused.get(), dataOf<HalfVectorData>({Imath::half(1.0f)}).get()))[2])));
}

TEST(MeshAlgoResampleTest, IntegerAndHalfMeansDoNotWrap)
{
    using namespace ZedraScene::Detail;
    const MeshPrimitivePtr triangle = meshOf({3}, {0, 1, 2});
    // The mean is truncated toward zero: 5 / 3 gives 1, and in the next check -5 / 3 gives -1,
    // where rounding down would give -2.
    EXPECT_EQ(valuesOf<IntVectorData>(resample<MeshVertexToUniform>(triangle.get(), ints({1, 2, 2}).get())),
              std::vector<int>{1});
    EXPECT_EQ(
        valuesOf<IntVectorData>(resample<MeshVertexToUniform>(triangle.get(), ints({-1, -2, -2}).get())),
        std::vector<int>{-1});
    // The sum 300 does not fit in a char. Wrapped to 8 bits it would be 44 and the mean 14, so the
    // sum has to be kept in a wider type.
    EXPECT_EQ(valuesOf<CharVectorData>(resample<MeshVertexToUniform>(
                  triangle.get(), dataOf<CharVectorData>({100, 100, 100}).get())),
              std::vector<char>{100});
    // The same for short: the sum 90000 is far above 32767.
    EXPECT_EQ(valuesOf<ShortVectorData>(resample<MeshFaceVaryingToUniform>(
                  triangle.get(), dataOf<ShortVectorData>({30000, 30000, 30000}).get())),
              std::vector<short>{30000});
    // Three times the largest value overflows 64 bits, and a double can't hold 2^63 - 1 exactly,
    // so neither a 64-bit sum nor a double sum would give this mean back.
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(valuesOf<Int64VectorData>(resample<MeshVertexToUniform>(
                  triangle.get(), dataOf<Int64VectorData>({big, big, big}).get())),
              std::vector<std::int64_t>{big});
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(valuesOf<UInt64VectorData>(resample<MeshFaceVaryingToUniform>(
                  triangle.get(), dataOf<UInt64VectorData>({huge, huge, huge}).get())),
              std::vector<std::uint64_t>{huge});
    const int most = std::numeric_limits<int>::max();
    // Each component is averaged on its own: x would overflow an int sum, y is -7 / 3 truncated to
    // -2, and z is 4 / 3 truncated to 1.
    EXPECT_EQ(
        valuesOf<V3iVectorData>(resample<MeshVertexToUniform>(
            triangle.get(), dataOf<V3iVectorData>({{most, -3, 1}, {most, -2, 1}, {most, -2, 2}}).get())),
        std::vector<Imath::V3i>{Imath::V3i(most, -2, 1)});
    // Half sums in float: 2050 / 3 rounds to the half 683.5.
    EXPECT_EQ(
        float(valuesOf<HalfVectorData>(resample<MeshVertexToUniform>(
            triangle.get(),
            dataOf<HalfVectorData>({Imath::half(2048.0f), Imath::half(1.0f), Imath::half(1.0f)}).get()))[0]),
        683.5f);

    // Three faces around vertex 0, each 100 as unsigned char.
    const MeshPrimitivePtr fan = meshOf({3, 3, 3}, {0, 1, 2, 0, 2, 3, 0, 3, 4});
    // The sum at vertex 0 is 300, above the 255 an unsigned char can hold. This is the same range
    // check as above, but for sums gathered per vertex.
    EXPECT_EQ(valuesOf<UCharVectorData>(resample<MeshUniformToVertex>(
                  fan.get(), dataOf<UCharVectorData>({100, 100, 100}).get()))[0],
              100);
    const MeshPrimitivePtr mesh = twoTriangles();
    // The shared vertices get -3 / 2, truncated toward zero to -1.
    EXPECT_EQ(valuesOf<IntVectorData>(resample<MeshUniformToVertex>(mesh.get(), ints({-3, 0}).get())),
              (std::vector<int>{-3, -1, -1, 0}));
    // A vertex no face uses gets zero for integers.
    const MeshPrimitivePtr unused = meshOf({3}, {0, 1, 3});
    EXPECT_EQ(valuesOf<IntVectorData>(resample<MeshUniformToVertex>(unused.get(), ints({5}).get())),
              (std::vector<int>{5, 5, 0, 5}));
    // The corner values follow the ids: 5 goes to vertex 0, 6 to vertex 1 and 7 to vertex 3, while
    // vertex 2 gets nothing and stays zero.
    EXPECT_EQ(valuesOf<IntVectorData>(resample<MeshFaceVaryingToVertex>(unused.get(), ints({5, 6, 7}).get())),
              (std::vector<int>{5, 6, 0, 7}));
}

TEST(MeshAlgoResampleTest, EmptyMeshesAndEmptyFaces)
{
    using namespace ZedraScene::Detail;
    MeshPrimitivePtr faceless = new MeshPrimitive();
    Canceller canceller;
    // The canceller is already cancelled, yet the call below is expected to return normally: a
    // mesh without faces gives an empty result, not a Cancelled exception.
    canceller.cancel();
    V2fVectorDataPtr uvs = new V2fVectorData({}, GeometricData::UV);
    const DataPtr result = resample<MeshVertexToUniform>(faceless.get(), uvs.get(), &canceller);
    EXPECT_TRUE(valuesOf<V2fVectorData>(result).empty());
    EXPECT_EQ(runTimeCast<const V2fVectorData>(result.get())->getInterpretation(), GeometricData::UV);
    EXPECT_TRUE(
        valuesOf<FloatVectorData>(resample<MeshUniformToVertex>(faceless.get(), floats({}).get())).empty());

    // A face without vertices, stored unchecked, averages to zero.
    MeshPrimitivePtr mesh = meshOf({3}, {0, 1, 2});
    // The second face has size 0, so the sizes still add up to the three ids. Its mean is zero
    // even for floats, unlike an unused vertex, which gets NaN.
    mesh->setTopologyUnchecked(ints({3, 0}), ints({0, 1, 2}), 3);
    EXPECT_EQ(valuesOf<FloatVectorData>(resample<MeshVertexToUniform>(mesh.get(), floats({1, 2, 3}).get())),
              (std::vector<float>{2, 0}));
    EXPECT_EQ(
        valuesOf<FloatVectorData>(resample<MeshFaceVaryingToUniform>(mesh.get(), floats({1, 2, 3}).get())),
        (std::vector<float>{2, 0}));
}

TEST(MeshAlgoResampleTest, Refusals)
{
    using namespace ZedraScene::Detail;
    const MeshPrimitivePtr mesh = twoTriangles();
    auto unhandledFor = [](const std::string& type)
    { return "Unhandled data of type " + type + " encountered by DespatchTypedData"; };
    // The first four are TypedData that the predicate turns away, so the message names the type.
    // CompoundData and null are not TypedData at all and get the other message.
    const std::vector<std::pair<DataPtr, std::string>> types = {
        {new BoolVectorData({true, false, true, false}), unhandledFor("BoolVectorData")},
        {new StringVectorData(std::vector<std::string>(4)), unhandledFor("StringVectorData")},
        {new QuatfVectorData(std::vector<Imath::Quatf>(4)), unhandledFor("QuatfVectorData")},
        {new FloatData(1.0f), unhandledFor("FloatData")},
        {new CompoundData(), "Data supplied is not of a known TypedData type."},
        {nullptr, "Data supplied is not of a known TypedData type."},
    };
    for (const auto& [data, message] : types)
    {
        SCOPED_TRACE(message);
        expectMessage<InvalidArgumentException>(
            [&] { resample<MeshVertexToUniform>(mesh.get(), data.get()); }, message);
        // Four values would also be the wrong length for this direction, which needs six. The type
        // message is still expected, so the type is judged before the length.
        expectMessage<InvalidArgumentException>(
            [&] { resample<MeshFaceVaryingToVertex>(mesh.get(), data.get()); }, message);
    }

    // Both meshes start out valid and are then given broken topology through the unchecked setter:
    // a vertex id beyond the 3 vertices, and a face size of 4 with just 3 ids.
    MeshPrimitivePtr badIds = meshOf({3}, {0, 1, 2});
    badIds->setTopologyUnchecked(ints({3}), ints({0, 1, 5}), 3);
    MeshPrimitivePtr badSizes = meshOf({3}, {0, 1, 2});
    badSizes->setTopologyUnchecked(ints({4}), ints({0, 1, 2}), 3);
    struct SizeRefusal
    {
        // The call is stored, not made, so that it throws inside expectMessage. The lambdas
        // capture the meshes by reference, which is fine as the meshes outlive the table.
        std::function<DataPtr()> call;
        std::string message;
    };
    // Vertex data is measured against the highest id used: id 3 needs 4 values. Longer vertex data
    // passes, as FloatingMeans shows, but face-varying data with either too few or too many values
    // is refused. The two broken meshes get data that fits, so the topology itself is what fails.
    const std::vector<SizeRefusal> sizes = {
        {[&] {
             return resample<MeshVertexToUniform>(mesh.get(), floats({1, 2, 3}).get());
         },
         "MeshVertexToUniform : Data has 3 values but the vertex ids need 4."},
        {[&] {
             return resample<MeshFaceVaryingToUniform>(mesh.get(), floats({1, 2, 3, 4, 5}).get());
         },
         "MeshFaceVaryingToUniform : Data has 5 values but the faces have 6 face-vertices."},
        {[&] { return resample<MeshUniformToVertex>(mesh.get(), floats({1}).get()); },
         "MeshUniformToVertex : Data has 1 values but the mesh has 2 faces."},
        {[&] {
             return resample<MeshFaceVaryingToVertex>(mesh.get(), floats({1, 2, 3, 4, 5, 6, 7}).get());
         },
         "MeshFaceVaryingToVertex : Data has 7 values but the faces have only 6 face-vertices."},
        {[&] { return resample<MeshUniformToVertex>(badIds.get(), floats({1}).get()); },
         "MeshUniformToVertex : Vertex id 5 is outside the range of 3 vertices."},
        {[&] {
             return resample<MeshVertexToUniform>(badSizes.get(), floats({1, 2, 3}).get());
         },
         "MeshVertexToUniform : The face sizes add up to 4 but there are 3 vertex ids."},
    };
    for (const SizeRefusal& r : sizes)
    {
        expectMessage<InvalidArgumentException>(r.call, r.message);
    }

    Canceller canceller;
    canceller.cancel();
    // The data fits the mesh here and in the calls below, so the canceller is the only thing left
    // to stop them.
    EXPECT_THROW(resample<MeshVertexToUniform>(mesh.get(), floats({1, 2, 3, 4}).get(), &canceller),
                 Cancelled);
    EXPECT_THROW(resample<MeshUniformToVertex>(mesh.get(), floats({1, 2}).get(), &canceller), Cancelled);
    // The face-varying walk polls after its 1000th value.
    const MeshPrimitivePtr grid = gridMesh(30, 30);
    // The 3600 values are 30 x 30 faces with four corners each, enough for the walk to reach its
    // poll. A small mesh such as twoTriangles() would finish before it.
    EXPECT_THROW(
        resample<MeshFaceVaryingToVertex>(grid.get(), floats(std::vector<float>(3600)).get(), &canceller),
        Cancelled);
}
