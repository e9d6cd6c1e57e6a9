/*
 * Checks MeshAlgo::resamplePrimitiveVariable, which converts a primitive variable in place from
 * one interpolation to another for a given mesh. The tests cover relabelling between Vertex and
 * Varying, copying values or indices to face corners, averaging, and repeating a constant. Small
 * meshes let the results be worked out by hand, and pointer comparisons show where data must be
 * shared rather than rebuilt. A helper converts a copy and returns it, while calls expected to
 * throw are made directly, so that the variable can be examined afterwards.
 */
#include "ZedraScene/MeshAlgo.h"

#include "support/MeshAlgoTestSupport.h"
#include "support/SceneTestSupport.h"

#include "Zedra/Exception.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

using I = PrimitiveVariable;

/// Two quads sharing an edge: (0, 1, 4, 3) and (1, 2, 5, 4).
MeshPrimitivePtr twoQuads()
{
    // Vertices 1 and 4 lie on both faces, so averaging mixes values there; 0 and 3 see only the
    // first face, 2 and 5 only the second.
    return meshOf({4, 4}, {0, 1, 4, 3, 1, 2, 5, 4});
}

// The cast is unchecked, and the reference points into the variable's array: with a temporary
// variable, use it only within the same expression.
const std::vector<float>& floatsIn(const PrimitiveVariable& v)
{
    return static_cast<const FloatVectorData*>(v.data.get())->readable();
}

/// Resamples a copy of `variable` and returns it.
PrimitiveVariable resampled(const MeshPrimitive* mesh, PrimitiveVariable variable, I::Interpolation target,
                            const Canceller* canceller = nullptr)
{
    // `variable` is a by-value parameter, so the caller's stays as it was, though both may point
    // to the same data.
    MeshAlgo::resamplePrimitiveVariable(mesh, variable, target, canceller);
    return variable;
}

} // namespace

TEST(MeshAlgoResamplePrimitiveVariableTest, RelabellingAndIndexedCopies)
{
    const MeshPrimitivePtr mesh = twoQuads();
    const DataPtr data = floats({0, 1, 2, 3, 4, 5});
    const IntVectorDataPtr indices = ints({0, 1, 2, 3, 4, 5});

    // Equal source and target change nothing, so even the pointers must match.
    const PrimitiveVariable same = resampled(mesh.get(), I(I::Vertex, data, indices), I::Vertex);
    EXPECT_EQ(same.data, data);
    EXPECT_EQ(same.indices, indices);

    for (const auto& [from, to] : {std::pair{I::Vertex, I::Varying}, std::pair{I::Varying, I::Vertex}})
    {
        const PrimitiveVariable relabelled = resampled(mesh.get(), I(from, data), to);
        EXPECT_EQ(relabelled.interpolation, to);
        EXPECT_EQ(relabelled.data, data);
        EXPECT_FALSE(relabelled.indices);
    }
    // Going to Varying keeps the indices, whereas going to Vertex expands them: {7, 8} through 0,
    // 1, 0, 1, 0, 1 becomes six plain values.
    const PrimitiveVariable indexedVarying = resampled(mesh.get(), I(I::Vertex, data, indices), I::Varying);
    EXPECT_EQ(indexedVarying.data, data);
    EXPECT_EQ(indexedVarying.indices, indices);
    const PrimitiveVariable expandedVertex =
        resampled(mesh.get(), I(I::Varying, floats({7, 8}), ints({0, 1, 0, 1, 0, 1})), I::Vertex);
    EXPECT_FALSE(expandedVertex.indices);
    EXPECT_EQ(floatsIn(expandedVertex), (std::vector<float>{7, 8, 7, 8, 7, 8}));

    // Uniform [a, b] indexed [1, 0]: the indices are promoted over the same data.
    const DataPtr ab = floats({10, 20});
    // Face 0 uses index 1 at its four corners and face 1 uses index 0.
    const PrimitiveVariable faceVarying =
        resampled(mesh.get(), I(I::Uniform, ab, ints({1, 0})), I::FaceVarying);
    EXPECT_EQ(faceVarying.interpolation, I::FaceVarying);
    EXPECT_EQ(faceVarying.data, ab);
    EXPECT_EQ(faceVarying.indices->readable(), (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0}));
    // Unindexed Vertex to FaceVarying gathers by vertex id.
    EXPECT_EQ(floatsIn(resampled(mesh.get(), I(I::Vertex, data), I::FaceVarying)),
              (std::vector<float>{0, 1, 4, 3, 1, 2, 5, 4}));
}

TEST(MeshAlgoResamplePrimitiveVariableTest, MeansAndExpansion)
{
    const MeshPrimitivePtr mesh = twoQuads();
    // The six values sum to 22, and 22 / 6 equals 11 / 3.
    EXPECT_EQ(static_cast<const FloatData*>(
                  resampled(mesh.get(), I(I::Vertex, floats({1, 2, 3, 4, 5, 7})), I::Constant).data.get())
                  ->readable(),
              11.0f / 3.0f);
    // Indexed FaceVarying to Uniform: expanded, then one mean per face.
    const PrimitiveVariable uniform =
        resampled(mesh.get(), I(I::FaceVarying, floats({1, 3}), ints({0, 0, 1, 1, 1, 1, 1, 1})), I::Uniform);
    // Expanded, the corners read 1, 1, 3, 3 and 3, 3, 3, 3, so the means are 2 and 3.
    EXPECT_FALSE(uniform.indices);
    EXPECT_EQ(floatsIn(uniform), (std::vector<float>{2, 3}));
    // Indexed Uniform to Vertex equals its expanded equivalent.
    const PrimitiveVariable indexed =
        resampled(mesh.get(), I(I::Uniform, floats({4, 2}), ints({1, 0})), I::Vertex);
    const PrimitiveVariable plain = resampled(mesh.get(), I(I::Uniform, floats({2, 4})), I::Vertex);
    EXPECT_FALSE(indexed.indices);
    EXPECT_EQ(floatsIn(indexed), floatsIn(plain));
    // Vertex 1 touches the faces valued 2 and 4 and gets 3; vertex 0 touches only the first and
    // keeps 2.
    EXPECT_EQ(floatsIn(plain), (std::vector<float>{2, 3, 4, 2, 3, 4}));
    EXPECT_EQ(floatsIn(resampled(mesh.get(), I(I::FaceVarying, floats({1, 1, 1, 1, 3, 3, 3, 3})), I::Vertex)),
              (std::vector<float>{1, 2, 3, 1, 2, 3}));
    // Face 0 averages vertices 0, 1, 4, 3 to 8 / 4 and face 1 averages 1, 2, 5, 4 to 12 / 4.
    EXPECT_EQ(floatsIn(resampled(mesh.get(), I(I::Varying, floats({0, 1, 2, 3, 4, 5})), I::Uniform)),
              (std::vector<float>{2, 3}));
}

TEST(MeshAlgoResamplePrimitiveVariableTest, ConstantsBroadcast)
{
    // Three faces but five vertices, so a result sized for the wrong interpolation would fail.
    const MeshPrimitivePtr threeFaces = meshOf({3, 3, 3}, {0, 1, 2, 0, 2, 3, 0, 3, 4});
    const PrimitiveVariable uniform =
        resampled(threeFaces.get(), I(I::Constant, new FloatData(2.5f)), I::Uniform);
    EXPECT_EQ(uniform.interpolation, I::Uniform);
    EXPECT_FALSE(uniform.indices);
    EXPECT_EQ(floatsIn(uniform), std::vector<float>(3, 2.5f));
    EXPECT_EQ(floatsIn(resampled(twoQuads().get(), I(I::Constant, new FloatData(2.5f)), I::FaceVarying)),
              std::vector<float>(8, 2.5f));

    // The constant's interpretation is kept.
    const PrimitiveVariable points = resampled(
        threeFaces.get(), I(I::Constant, new V3fData(Imath::V3f(1, 2, 3), GeometricData::Point)), I::Vertex);
    const auto* pointData = runTimeCast<const V3fVectorData>(points.data.get());
    ASSERT_TRUE(pointData);
    EXPECT_EQ(pointData->readable(), std::vector<Imath::V3f>(5, Imath::V3f(1, 2, 3)));
    EXPECT_EQ(pointData->getInterpretation(), GeometricData::Point);
    // Repeating needs no arithmetic, so strings work here although averaging them is refused.
    EXPECT_EQ(static_cast<const StringVectorData*>(
                  resampled(threeFaces.get(), I(I::Constant, new StringData("s")), I::Uniform).data.get())
                  ->readable(),
              std::vector<std::string>(3, "s"));
}

TEST(MeshAlgoResamplePrimitiveVariableTest, RefusalsLeaveTheVariableAsItWas)
{
    MeshPrimitivePtr mesh = twoQuads();
    // Has the same name as the variable in the message expected from a failed FaceVarying
    // promotion, so that a clash with the mesh's own variables would show.
    mesh->variables["tmpPrimVar"] = PrimitiveVariable(I::Uniform, floats({5, 6}));
    const MeshPrimitivePtr before = mesh->copy();
    const std::string prefix = "MeshAlgo::resamplePrimitiveVariable : ";
    struct Refusal
    {
        const char* name;
        PrimitiveVariable variable;
        I::Interpolation target;
        std::string message;
        // True where Exception is expected instead of InvalidArgumentException.
        bool plainException;
    };
    // Interpolations appear in the messages as enumerator numbers, for example Vertex as 3 and
    // Uniform as 2. The mesh has six vertices, so a Vertex variable with five values, or none, is
    // invalid; Uniform and Constant report that in general words, while FaceVarying names a
    // temporary variable. Strings are refused even for FaceVarying, where values are only
    // gathered, and the wording for Constant comes from a different helper.
    const std::vector<Refusal> refusals = {
        {"Invalid target", I(I::Vertex, floats({0, 1, 2, 3, 4, 5})), I::Invalid,
         prefix + "Cannot resample from interpolation 3 to 0.", false},
        {"Invalid source", I(I::Invalid, floats({0})), I::Uniform,
         prefix + "Cannot resample from interpolation 0 to 2.", false},
        {"double constant", I(I::Constant, new DoubleData(1.0)), I::Uniform,
         prefix + "Cannot broadcast Constant data of type \"DoubleData\".", false},
        {"array constant", I(I::Constant, floats({1, 2})), I::Vertex,
         prefix + "Cannot broadcast Constant data of type \"FloatVectorData\".", false},
        {"indexed constant", I(I::Constant, floats({1, 2}), ints({1})), I::Vertex,
         prefix + "Cannot broadcast an indexed Constant variable.", false},
        {"empty mean", I(I::Vertex, floats({})), I::Constant,
         prefix + "The primitive variable is not valid on the mesh.", false},
        {"short to Uniform", I(I::Vertex, floats({1, 2, 3, 4, 5})), I::Uniform,
         prefix + "The primitive variable is not valid on the mesh.", false},
        {"short to FaceVarying", I(I::Vertex, floats({1, 2, 3, 4, 5})), I::FaceVarying,
         "Primitive variable \"tmpPrimVar\" is not valid.", true},
        {"strings to Uniform", I(I::Vertex, new StringVectorData(std::vector<std::string>(6))), I::Uniform,
         "Unhandled data of type StringVectorData encountered by DespatchTypedData", false},
        {"strings to FaceVarying", I(I::Vertex, new StringVectorData(std::vector<std::string>(6))),
         I::FaceVarying, "Unhandled data of type StringVectorData encountered by DespatchTypedData", false},
        {"strings to Constant", I(I::Vertex, new StringVectorData(std::vector<std::string>(6))), I::Constant,
         "PrimitiveAlgoUtils::AverageValueFromVector : Variable has unsupported data type "
         "\"StringVectorData\".",
         false},
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.name);
        // `r` holds the reference values, so the call gets a copy. Comparing pointers afterwards
        // detects a replaced array even if its contents are equal.
        PrimitiveVariable variable = r.variable;
        if (r.plainException)
        {
            expectMessage<Exception>(
                [&] { MeshAlgo::resamplePrimitiveVariable(mesh.get(), variable, r.target); }, r.message);
        }
        else
        {
            expectMessage<InvalidArgumentException>(
                [&] { MeshAlgo::resamplePrimitiveVariable(mesh.get(), variable, r.target); }, r.message);
        }
        EXPECT_EQ(variable.interpolation, r.variable.interpolation);
        EXPECT_EQ(variable.data, r.variable.data);
        EXPECT_EQ(variable.indices, r.variable.indices);
    }
    // The mean of no values: an empty array is valid on a mesh without vertices.
    MeshPrimitivePtr empty = new MeshPrimitive();
    // Zero values are the right number for zero vertices, so this gets past the size check that
    // stopped the "empty mean" case and reaches the averaging, which has nothing to divide by.
    PrimitiveVariable nothing(I::Vertex, floats({}));
    expectMessage<InvalidArgumentException>(
        [&] { MeshAlgo::resamplePrimitiveVariable(empty.get(), nothing, I::Constant); },
        prefix + "Cannot average an empty variable to Constant.");
    EXPECT_EQ(nothing.interpolation, I::Vertex);

    // Strings still relabel between Vertex and Varying.
    EXPECT_EQ(
        resampled(mesh.get(), I(I::Vertex, new StringVectorData(std::vector<std::string>(6))), I::Varying)
            .interpolation,
        I::Varying);
    // The mesh's own "tmpPrimVar" plays no part and is untouched.
    EXPECT_EQ(floatsIn(resampled(mesh.get(), I(I::Uniform, floats({1, 2})), I::FaceVarying)),
              (std::vector<float>{1, 1, 1, 1, 2, 2, 2, 2}));
    EXPECT_TRUE(mesh->isEqualTo(before.get()));
}

TEST(MeshAlgoResamplePrimitiveVariableTest, Cancellation)
{
    const MeshPrimitivePtr mesh = twoQuads();
    Canceller canceller;
    canceller.cancel();
    // Promotion does not poll.
    EXPECT_EQ(resampled(mesh.get(), I(I::Vertex, floats({0, 1, 2, 3, 4, 5})), I::FaceVarying, &canceller)
                  .interpolation,
              I::FaceVarying);
    // Two values spread over the eight corners by indices. The indices are expanded on the way to
    // Vertex, so the checks below ensure that no half-finished state, such as expanded data
    // without indices, reaches the caller's variable.
    PrimitiveVariable indexed(I::FaceVarying, floats({1, 2}), ints({0, 1, 0, 1, 0, 1, 0, 1}));
    const PrimitiveVariable before = indexed;
    EXPECT_THROW(MeshAlgo::resamplePrimitiveVariable(mesh.get(), indexed, I::Vertex, &canceller), Cancelled);
    EXPECT_EQ(indexed.data, before.data);
    EXPECT_EQ(indexed.indices, before.indices);
    EXPECT_EQ(indexed.interpolation, I::FaceVarying);
}
