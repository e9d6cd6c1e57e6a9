/*
 * Exercises MeshAlgo::merge, which joins meshes into one, and MeshAlgo::segment, which splits a
 * mesh into one mesh per key. The merge tests mostly join a quad of four vertices with a triangle
 * of three, so the outcome for a variable can be read off as a short list. A typed suite repeats
 * the default fill for a list of vector types. The segment tests build rows of triangles whose
 * "face" variable carries the original face number; facesOf reads it back, so that slots compare
 * as lists of numbers. Failures are checked by exception type and message.
 */
#include "ZedraScene/MeshAlgo.h"

#include "support/SceneTestSupport.h"
#include "support/VectorDataSamples.h"

#include "Zedra/CompoundData.h"
#include "Zedra/DataAlgo.h"

#include <oneapi/tbb/global_control.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <limits>
#include <optional>

using namespace ZedraScene;
using ZedraSceneTest::expectMessage;
using ZedraSceneTest::floats;
using ZedraSceneTest::ints;
using ZedraSceneTest::sampleData;

namespace
{

const float nan = std::numeric_limits<float>::quiet_NaN();

// The points lie on a line along x, which is enough here since order and count are what matter.
// The start x keeps the points of two meshes apart: positions(3, 10) gives 10, 11 and 12.
Zedra::V3fVectorDataPtr positions(size_t n, float x = 0)
{
    std::vector<Imath::V3f> p;
    for (size_t i = 0; i < n; ++i)
    {
        p.emplace_back(x + float(i), 0, 0);
    }
    return new Zedra::V3fVectorData(p);
}

// One face, four vertices and four corners. The scheme differs from that of triangle(), which
// shows whose interpolation a merge keeps.
MeshPrimitivePtr quad()
{
    return new MeshPrimitive(ints({4}), ints({0, 1, 2, 3}), "catmullClark", positions(4));
}

MeshPrimitivePtr triangle()
{
    return new MeshPrimitive(ints({3}), ints({0, 1, 2}), "linear", positions(3, 10));
}

PrimitiveVariable var(PrimitiveVariable::Interpolation i, Zedra::DataPtr data,
                      Zedra::IntVectorDataPtr indices = nullptr)
{
    return PrimitiveVariable(i, std::move(data), std::move(indices));
}

// --- Merge: the outcome for each variable --------------------------------------------------------

TEST(MeshAlgoMergeTest, OutcomePerVariable)
{
    using P = PrimitiveVariable;
    // The interpretation is set so that the case expanding these uvs can show that it survives
    // along with the values.
    const Zedra::V2fVectorDataPtr uvs = new Zedra::V2fVectorData({Imath::V2f(1, 2), Imath::V2f(3, 4)});
    uvs->setInterpretation(Zedra::GeometricData::UV);
    struct Case
    {
        const char* what;
        std::optional<P> onQuad, onTriangle, expected; // no value: absent
    };
    // The quad gives the first 4 vertices and corners and 1 face, the triangle the next 3 and 1.
    // The first mesh decides type, interpolation and whether there are indices. When both are
    // indexed, the other's indices move up by the number of values already there: after two
    // values, the indices 0, 0, 0 become 2, 2, 2. A variable only on the other mesh is expanded
    // and has defaults put in front. A Constant or a single value found only there is dropped; one
    // on the first mesh stays as it is.
    const Case cases[] = {
        {"Constant on the first mesh stays", var(P::Constant, new Zedra::IntData(1)),
         var(P::Vertex, ints({5, 6, 7})), var(P::Constant, new Zedra::IntData(1))},
        {"matching unindexed", var(P::Vertex, floats({1, 2, 3, 4})), var(P::Vertex, floats({5, 6, 7})),
         var(P::Vertex, floats({1, 2, 3, 4, 5, 6, 7}))},
        {"indexed gains raw values and shifted indices", var(P::Vertex, floats({1, 2}), ints({0, 1, 1, 0})),
         var(P::Vertex, floats({3}), ints({0, 0, 0})),
         var(P::Vertex, floats({1, 2, 3}), ints({0, 1, 1, 0, 2, 2, 2}))},
        {"indexed gains unindexed values", var(P::Vertex, floats({1, 2}), ints({0, 1, 1, 0})),
         var(P::Vertex, floats({3, 4, 5})),
         var(P::Vertex, floats({1, 2, 3, 4, 5}), ints({0, 1, 1, 0, 2, 3, 4}))},
        {"unindexed gains expanded values", var(P::Vertex, floats({1, 2, 3, 4})),
         var(P::Vertex, floats({8, 9}), ints({1, 0, 1})), var(P::Vertex, floats({1, 2, 3, 4, 9, 8, 9}))},
        {"missing on the other: defaults", var(P::Vertex, floats({1, 2, 3, 4})), std::nullopt,
         var(P::Vertex, floats({1, 2, 3, 4, 0, 0, 0}))},
        {"indexed, missing on the other: one default", var(P::Vertex, floats({1, 2}), ints({0, 1, 1, 0})),
         std::nullopt, var(P::Vertex, floats({1, 2, 0}), ints({0, 1, 1, 0, 2, 2, 2}))},
        {"other type: defaults", var(P::Vertex, floats({1, 2, 3, 4})), var(P::Vertex, ints({5, 6, 7})),
         var(P::Vertex, floats({1, 2, 3, 4, 0, 0, 0}))},
        {"other interpolation: defaults for the other's count", var(P::Uniform, floats({1})),
         var(P::FaceVarying, floats({5, 6, 7})), var(P::Uniform, floats({1, 0}))},
        {"Constant on the other: defaults", var(P::Vertex, floats({1, 2, 3, 4})),
         var(P::Constant, floats({5})), var(P::Vertex, floats({1, 2, 3, 4, 0, 0, 0}))},
        {"only on the other", std::nullopt, var(P::Uniform, ints({9})), var(P::Uniform, ints({0, 9}))},
        {"only on the other, indexed, keeps its interpretation", std::nullopt,
         var(P::FaceVarying, uvs, ints({1, 0, 1})),
         var(P::FaceVarying,
             new Zedra::V2fVectorData({Imath::V2f(0), Imath::V2f(0), Imath::V2f(0), Imath::V2f(0),
                                       Imath::V2f(3, 4), Imath::V2f(1, 2), Imath::V2f(3, 4)},
                                      Zedra::GeometricData::UV))},
        {"Constant only on the other", std::nullopt, var(P::Constant, new Zedra::IntData(3)), std::nullopt},
        {"single value on the first", var(P::Uniform, new Zedra::IntData(3)), var(P::Uniform, ints({4})),
         var(P::Uniform, new Zedra::IntData(3))},
        {"single value only on the other", std::nullopt, var(P::Uniform, new Zedra::IntData(3)),
         std::nullopt},
        {"Invalid and empty only on the other", std::nullopt, var(P::Invalid, floats({})),
         var(P::Invalid, floats({}))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MeshPrimitivePtr first = quad();
        MeshPrimitivePtr second = triangle();
        if (c.onQuad)
        {
            first->variables["x"] = *c.onQuad;
        }
        if (c.onTriangle)
        {
            second->variables["x"] = *c.onTriangle;
        }
        // Merging must leave its inputs alone, so both are copied before the call and compared
        // after it.
        const MeshPrimitivePtr firstBefore = first->copy(), secondBefore = second->copy();
        const MeshPrimitivePtr merged = MeshAlgo::merge({first.get(), second.get()});
        EXPECT_TRUE(first->isEqualTo(firstBefore.get()));
        EXPECT_TRUE(second->isEqualTo(secondBefore.get()));
        const auto it = merged->variables.find("x");
        ASSERT_EQ(it != merged->variables.end(), c.expected.has_value());
        if (c.expected)
        {
            EXPECT_EQ(it->second, *c.expected);
        }
    }
}

TEST(MeshAlgoMergeTest, TopologyCornersAndCreases)
{
    MeshPrimitivePtr first = quad();
    MeshPrimitivePtr second = triangle();
    // Ids of the second mesh move up by the first mesh's 4 vertices: corners 0 and 2 become 4 and
    // 6, and the crease 0, 1, 2 becomes 4, 5, 6. Sharpnesses and crease lengths are not ids and
    // are carried over unchanged.
    first->setCorners(ints({1}).get(), floats({2}).get());
    second->setCorners(ints({0, 2}).get(), floats({3, 4}).get());
    second->setCreases(ints({3}).get(), ints({0, 1, 2}).get(), floats({5}).get());

    const MeshPrimitivePtr merged = MeshAlgo::merge({first.get(), second.get()});
    EXPECT_EQ(merged->verticesPerFace()->readable(), (std::vector<int>{4, 3}));
    EXPECT_EQ(merged->vertexIds()->readable(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(merged->variableSize(PrimitiveVariable::Vertex), 7u);
    EXPECT_EQ(merged->interpolation(), "catmullClark");
    EXPECT_EQ(merged->cornerIds()->readable(), (std::vector<int>{1, 4, 6}));
    EXPECT_EQ(merged->cornerSharpnesses()->readable(), (std::vector<float>{2, 3, 4}));
    EXPECT_EQ(merged->creaseLengths()->readable(), (std::vector<int>{3}));
    EXPECT_EQ(merged->creaseIds()->readable(), (std::vector<int>{4, 5, 6}));
    const auto& p = static_cast<const Zedra::V3fVectorData*>(merged->variables["P"].data.get())->readable();
    EXPECT_EQ(p.size(), 7u);
    EXPECT_EQ(p[4], Imath::V3f(10, 0, 0));
    EXPECT_EQ(Zedra::getGeometricInterpretation(merged->variables["P"].data.get()),
              Zedra::GeometricData::Point);
    EXPECT_TRUE(merged->arePrimitiveVariablesValid());

    // Corners on the first mesh only stay as they were.
    const MeshPrimitivePtr firstOnly = MeshAlgo::merge({first.get(), triangle().get()});
    EXPECT_EQ(firstOnly->cornerIds()->readable(), (std::vector<int>{1}));

    // One mesh: a copy, without consulting the canceller.
    Zedra::Canceller cancelled;
    cancelled.cancel();
    const MeshPrimitivePtr single = MeshAlgo::merge({first.get()}, &cancelled);
    EXPECT_NE(single.get(), first.get());
    EXPECT_TRUE(single->isEqualTo(first.get()));
    // With two meshes there is work to do, and the same canceller now stops it.
    EXPECT_THROW(MeshAlgo::merge({first.get(), second.get()}, &cancelled), Zedra::Cancelled);
}

TEST(MeshAlgoMergeTest, ThreeAtOnceEqualsTwoThenOne)
{
    MeshPrimitivePtr a = quad(), b = triangle(), c = quad();
    // u is on the first and last mesh, fv only on the middle one and N only on the last, so a
    // single call has to extend, expand and put defaults in front.
    a->variables["u"] = var(PrimitiveVariable::Uniform, ints({1}));
    b->variables["fv"] = var(PrimitiveVariable::FaceVarying, floats({1, 2}), ints({0, 1, 1}));
    c->variables["N"] = var(PrimitiveVariable::Vertex, positions(4, 5));
    c->variables["u"] = var(PrimitiveVariable::Uniform, ints({3}));
    c->setCreases(ints({2}).get(), ints({0, 1}).get(), floats({1}).get());

    const MeshPrimitivePtr atOnce = MeshAlgo::merge({a.get(), b.get(), c.get()});
    // The inner merge is a temporary; it lives until the end of this statement, so the raw pointer
    // stays valid for the outer call.
    const MeshPrimitivePtr twoThenOne = MeshAlgo::merge({MeshAlgo::merge({a.get(), b.get()}).get(), c.get()});
    EXPECT_TRUE(atOnce->isEqualTo(twoThenOne.get()));
    EXPECT_EQ(static_cast<const Zedra::V3fVectorData*>(atOnce->variables["N"].data.get())->readable().size(),
              11u);
    EXPECT_EQ(atOnce->variables["u"], var(PrimitiveVariable::Uniform, ints({1, 0, 3})));
    // The vertices of c start at 4 + 3 = 7, so its crease 0, 1 becomes 7, 8.
    EXPECT_EQ(atOnce->creaseIds()->readable(), (std::vector<int>{7, 8}));
    EXPECT_TRUE(atOnce->arePrimitiveVariablesValid());
}

TEST(MeshAlgoMergeTest, SharedObjectsGrowOnceAndEveryVariableFits)
{
    MeshPrimitivePtr first = quad();
    // One array stands behind a, b, c and k. If it were grown once per variable, it would end up
    // longer than the ten elements of the merged mesh, and the Constant k would change with it.
    const Zedra::FloatVectorDataPtr shared = floats({1, 2, 3, 4});
    first->variables["a"] = var(PrimitiveVariable::Vertex, shared);
    first->variables["b"] = var(PrimitiveVariable::Vertex, shared);
    first->variables["c"] = var(PrimitiveVariable::FaceVarying, shared); // same data, other interpolation
    // An index array can be shared by variables with different data. It too must gain the entries
    // for a new mesh once, not once for d and again for e.
    const Zedra::IntVectorDataPtr sharedIndices = ints({0, 0, 0, 0});
    first->variables["d"] = var(PrimitiveVariable::Vertex, floats({7}), sharedIndices);
    first->variables["e"] =
        var(PrimitiveVariable::Vertex, ints({8}), sharedIndices); // same indices, other data
    first->variables["k"] = var(PrimitiveVariable::Constant, shared);
    // p uses this array as values and q as indices, and the two must grow differently: for the
    // next mesh p gains zeros, the default value, while q gains the index 1 of the default placed
    // after its single value.
    const Zedra::IntVectorDataPtr dataAndIndices = ints({0, 0, 0, 0});
    first->variables["p"] = var(PrimitiveVariable::Vertex, dataAndIndices);
    first->variables["q"] = var(PrimitiveVariable::Vertex, ints({3}), dataAndIndices); // its data as indices

    MeshPrimitivePtr second = triangle();
    // The same sharing, this time on a mesh that is not the first: defaults for the quad's 4
    // elements go in front, and those for the last triangle behind.
    const Zedra::IntVectorDataPtr otherShared = ints({5, 6, 7});
    second->variables["m"] = var(PrimitiveVariable::Vertex, otherShared);
    second->variables["n"] = var(PrimitiveVariable::Vertex, otherShared);
    second->variables["o"] = var(PrimitiveVariable::FaceVarying, otherShared);

    const MeshPrimitivePtr merged = MeshAlgo::merge({first.get(), second.get(), triangle().get()});
    EXPECT_TRUE(merged->arePrimitiveVariablesValid());
    // Pointers are compared here, not contents: a and b still share one object after the merge,
    // while c, with another interpolation, has its own.
    EXPECT_EQ(merged->variables["a"].data, merged->variables["b"].data);
    EXPECT_NE(merged->variables["a"].data, merged->variables["c"].data);
    EXPECT_EQ(merged->variables["k"], var(PrimitiveVariable::Constant, floats({1, 2, 3, 4})));
    EXPECT_EQ(merged->variables["m"].data, merged->variables["n"].data);
    EXPECT_NE(merged->variables["m"].data, merged->variables["o"].data);
    EXPECT_EQ(merged->variables["m"], var(PrimitiveVariable::Vertex, ints({0, 0, 0, 0, 5, 6, 7, 0, 0, 0})));
    EXPECT_EQ(merged->variables["o"],
              var(PrimitiveVariable::FaceVarying, ints({0, 0, 0, 0, 5, 6, 7, 0, 0, 0})));
    // The caller's array keeps its four values, so the growth happened on other arrays.
    EXPECT_EQ(shared->readable(), (std::vector<float>{1, 2, 3, 4}));
}

TEST(MeshAlgoMergeTest, Errors)
{
    MeshPrimitivePtr mesh = quad();
    MeshPrimitivePtr noData = triangle();
    noData->variables["x"] = var(PrimitiveVariable::Vertex, nullptr);
    MeshPrimitivePtr invalidValues = triangle();
    // Invalid interpolation has 0 elements, so a single value is already too many.
    invalidValues->variables["x"] = var(PrimitiveVariable::Invalid, floats({1}));
    MeshPrimitivePtr tooMany = triangle();
    tooMany->variables["x"] = var(PrimitiveVariable::Uniform, floats({1, 2, 3}));
    MeshPrimitivePtr huge = new MeshPrimitive();
    // Two meshes of 2^30 vertices give 2^31 = 2147483648, one more than the limit in the message.
    // The count is merely stated, with no points stored, so the limit is reached without using the
    // memory.
    huge->setTopologyUnchecked(ints({3}), ints({0, 1, 2}), size_t(1) << 30);
    MeshPrimitivePtr compound = triangle();
    compound->variables["x"] = var(PrimitiveVariable::Vertex, new Zedra::CompoundData);
    // Meshes that disagree with themselves, as a topology stored unchecked or a variable set by
    // hand can: merged, they would give a mesh whose ids or values are out of place.
    MeshPrimitivePtr idBeyond = triangle();
    idBeyond->setTopologyUnchecked(ints({3}), ints({0, 1, 3}), 3);
    MeshPrimitivePtr negativeId = triangle();
    negativeId->setTopologyUnchecked(ints({3}), ints({0, -1, 2}), 3);
    MeshPrimitivePtr sizesOff = triangle();
    sizesOff->setTopologyUnchecked(ints({4}), ints({0, 1, 2}), 3);
    MeshPrimitivePtr negativeSize = triangle();
    // 3 - 3 + 3 = 3 equals the number of ids, so the sum alone would let this pass; the sign of
    // each size has to be looked at.
    negativeSize->setTopologyUnchecked(ints({3, -3, 3}), ints({0, 1, 2}), 3);
    MeshPrimitivePtr tooManyOnTheFirst = quad();
    tooManyOnTheFirst->variables["x"] = var(PrimitiveVariable::Uniform, floats({1, 2}));
    MeshPrimitivePtr tooFewFaceVarying = triangle();
    tooFewFaceVarying->variables["x"] = var(PrimitiveVariable::FaceVarying, floats({1, 2}));
    MeshPrimitivePtr indexBeyond = triangle();
    indexBeyond->variables["x"] = var(PrimitiveVariable::Vertex, floats({1}), ints({0, 0, 1}));

    struct Case
    {
        std::vector<const MeshPrimitive*> meshes;
        const char* message;
    };
    // The bad mesh stands at different places in the lists, and the number in the message counts
    // from 0 through the list given to merge.
    const Case cases[] = {
        {{}, "ZedraScene::MeshAlgo::merge : No Mesh Primitives were provided."},
        {{mesh.get(), nullptr}, "ZedraScene::MeshAlgo::merge : Mesh Primitive 1 is null."},
        {{mesh.get(), noData.get()},
         "ZedraScene::MeshAlgo::merge : Primitive variable \"x\" of Mesh Primitive 1 has no data."},
        {{mesh.get(), invalidValues.get()},
         "ZedraScene::MeshAlgo::merge : Primitive variable \"x\" has 1 values where the merged mesh has 0 "
         "elements."},
        {{mesh.get(), tooMany.get()},
         "ZedraScene::MeshAlgo::merge : Primitive variable \"x\" of Mesh Primitive 1 does not fit its mesh."},
        {{tooManyOnTheFirst.get(), mesh.get()},
         "ZedraScene::MeshAlgo::merge : Primitive variable \"x\" of Mesh Primitive 0 does not fit its mesh."},
        {{mesh.get(), tooFewFaceVarying.get()},
         "ZedraScene::MeshAlgo::merge : Primitive variable \"x\" of Mesh Primitive 1 does not fit its mesh."},
        {{mesh.get(), indexBeyond.get()},
         "ZedraScene::MeshAlgo::merge : Primitive variable \"x\" of Mesh Primitive 1 does not fit its mesh."},
        {{mesh.get(), idBeyond.get()},
         "ZedraScene::MeshAlgo::merge : Vertex id 3 of Mesh Primitive 1 is outside the range of 3 vertices."},
        {{negativeId.get(), mesh.get()},
         "ZedraScene::MeshAlgo::merge : Vertex id -1 of Mesh Primitive 0 is outside the range of 3 "
         "vertices."},
        {{mesh.get(), sizesOff.get()},
         "ZedraScene::MeshAlgo::merge : The face sizes of Mesh Primitive 1 add up to 4 but there are 3 "
         "vertex "
         "ids."},
        {{mesh.get(), mesh.get(), negativeSize.get()},
         "ZedraScene::MeshAlgo::merge : Face 1 of Mesh Primitive 2 has a negative vertex count."},
        {{huge.get(), huge.get(), mesh.get()},
         "ZedraScene::MeshAlgo::merge : The merged mesh would have more than 2147483647 faces, vertices, "
         "face-vertices, corners or crease ids."},
        {{mesh.get(), compound.get()}, "Data supplied is not of a known TypedData type."},
    };
    for (const Case& c : cases)
    {
        expectMessage<Zedra::InvalidArgumentException>([&] { MeshAlgo::merge(c.meshes); }, c.message);
    }
}

// --- Merge defaults for every vector type ---------------------------------------------------------

template <typename D> class MergeDefaults : public ::testing::Test
{
};
// The class body is empty; it exists so that the test below is run once for each type in the list.
TYPED_TEST_SUITE(MergeDefaults, ZedraSceneTest::AllVectorDataTypes);

// States independently of merge what a filled-in element has to be. The order of the branches
// matters: quaternions have four components and would otherwise reach the branch for vectors and
// colours, which fills with 0. Matrices are what is left, with 9 or 16 components.
template <typename T> T expectedDefault()
{
    if constexpr (std::is_same_v<T, Imath::Box3f> || std::is_same_v<T, Imath::Box3d>)
    {
        using V = decltype(T().min);
        using B = typename V::BaseType;
        // An empty box has min above max, so extending it by a first point gives just that point.
        const B big = std::numeric_limits<B>::max();
        return T(V(big), V(-big));
    }
    else if constexpr (std::is_same_v<T, Imath::Quatf> || std::is_same_v<T, Imath::Quatd>)
    {
        return T(1, 0, 0, 0);
    }
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Zedra::InternedString>)
    {
        return T("");
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        return false;
    }
    else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, Imath::half>)
    {
        return T(0);
    }
    else if constexpr (Zedra::Detail::ComponentTraits<T>::count <= 4)
    {
        return T(typename T::BaseType(0)); // vectors and colours
    }
    else
    {
        T identity; // matrices
        identity.makeIdentity();
        return identity;
    }
}

TYPED_TEST(MergeDefaults, AppendAndPrependFillWithDefaults)
{
    using D = TypeParam;
    using T = typename D::ValueType::value_type;
    MeshPrimitivePtr first = quad();
    // x exists only on the quad and y only on the triangle. With one face each, x becomes the
    // sample and then a default, and y a default and then the sample, so one merge shows both
    // directions.
    first->variables["x"] = var(PrimitiveVariable::Uniform, sampleData<D>({1}));
    MeshPrimitivePtr second = triangle();
    second->variables["y"] = var(PrimitiveVariable::Uniform, sampleData<D>({1}));
    const MeshPrimitivePtr merged = MeshAlgo::merge({first.get(), second.get()});
    const auto& x = static_cast<const D*>(merged->variables["x"].data.get())->readable();
    const auto& y = static_cast<const D*>(merged->variables["y"].data.get())->readable();
    ASSERT_EQ(x.size(), 2u);
    ASSERT_EQ(y.size(), 2u);
    const T expected = expectedDefault<T>();
    if constexpr (std::is_same_v<T, Imath::half>)
    {
        // Comparing the bits tells 0 from -0, which == treats as equal.
        EXPECT_EQ(x[1].bits(), 0);
        EXPECT_EQ(y[0].bits(), 0);
    }
    else
    {
        // T(...) turns an element into a plain value, which matters for std::vector<bool>, whose
        // elements are not real bool objects.
        EXPECT_EQ(T(x[1]), expected);
        EXPECT_EQ(T(y[0]), expected);
    }
    EXPECT_EQ(T(x[0]), ZedraSceneTest::sampleElement<T>(1));
    EXPECT_EQ(T(y[1]), ZedraSceneTest::sampleElement<T>(1));
}

// --- Segmentation ---------------------------------------------------------------------------------

/// Faces in a row of separate triangles, with a Uniform "key" and a Uniform "face" naming each face.
MeshPrimitivePtr keyedMesh(const PrimitiveVariable& key)
{
    // An indexed key has one index per face, whatever the size of its data: indices 2, 0, 2, 0
    // over three values make four faces.
    const size_t numFaces = key.indices ? key.indices->readable().size() : Zedra::size(key.data.get());
    std::vector<int> ids, faces;
    for (size_t f = 0; f < numFaces; ++f)
    {
        // Face f owns the vertices 3f to 3f + 2, so face 2 has 6, 7 and 8, and no vertex is shared
        // between faces.
        ids.insert(ids.end(), {int(3 * f), int(3 * f + 1), int(3 * f + 2)});
        faces.push_back(int(f));
    }
    MeshPrimitivePtr mesh =
        new MeshPrimitive(ints(std::vector<int>(numFaces, 3)), ints(ids), "linear", positions(3 * numFaces));
    mesh->variables["key"] = key;
    // The number stored here is the face's position in the input. It travels with the face into
    // its slot, so a slot tells which faces it received and in which order.
    mesh->variables["face"] = var(PrimitiveVariable::Uniform, ints(faces));
    return mesh;
}

using Faces = std::vector<std::vector<int>>;

// Turns each slot into the list of original face numbers it holds. On the way it checks that the
// slot is not the input mesh itself, even where one key takes every face, and that its variables
// still fit. The slots must carry an int "face" variable, as those cut from a keyedMesh do.
Faces facesOf(const std::vector<MeshPrimitivePtr>& slots, const MeshPrimitive* input)
{
    Faces result;
    for (const MeshPrimitivePtr& slot : slots)
    {
        EXPECT_TRUE(slot);
        EXPECT_NE(slot.get(), input);
        result.push_back(
            static_cast<const Zedra::IntVectorData*>(slot->variables.at("face").data.get())->readable());
        EXPECT_EQ(slot->numFaces(), result.back().size());
        EXPECT_TRUE(slot->arePrimitiveVariablesValid());
    }
    return result;
}

// Segments by the mesh's own "key" variable. Null for keys asks for the default keys, taken from
// the variable's data.
Faces segmentFaces(const MeshPrimitive* mesh, const Zedra::Data* keys)
{
    return facesOf(MeshAlgo::segment(mesh, mesh->variables.at("key"), keys), mesh);
}

TEST(MeshAlgoSegmentTest, SlotTable)
{
    struct Case
    {
        const char* what;
        std::vector<int> values;
        std::optional<std::vector<int>> keys; // no value: the default keys
        Faces slots;
    };
    // Slot i holds the faces whose value equals key i, in input order, and is empty when there are
    // none. With values 1, 5, 2 and keys 2, 1, face 2 goes to slot 0 and face 0 to slot 1; the 5
    // matches no key and its face appears nowhere. A repeated key gets the same faces again in a
    // second slot.
    const Case cases[] = {
        {"every face a, keys a b c d", {1, 1}, std::vector<int>{1, 2, 3, 4}, {{0, 1}, {}, {}, {}}},
        {"only a occurs", {1, 1}, std::vector<int>{1, 2}, {{0, 1}, {}}},
        {"one key every face carries", {1, 1}, std::vector<int>{1}, {{0, 1}}},
        {"one key some faces carry", {1, 2, 1}, std::vector<int>{1}, {{0, 2}}},
        {"one key no face carries", {1, 2}, std::vector<int>{3}, {{}}},
        {"no faces", {}, std::vector<int>{1, 2, 3}, {{}, {}, {}}},
        {"no keys", {1, 2}, std::vector<int>{}, {}},
        {"repeated key", {1, 2, 1}, std::vector<int>{1, 1}, {{0, 2}, {0, 2}}},
        {"values of no key", {1, 5, 2}, std::vector<int>{2, 1}, {{2}, {0}}},
        {"default keys in order of first occurrence", {3, 1, 3, 2}, std::nullopt, {{0, 2}, {1}, {3}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MeshPrimitivePtr mesh = keyedMesh(var(PrimitiveVariable::Uniform, ints(c.values)));
        const Zedra::IntVectorDataPtr keys = c.keys ? ints(*c.keys) : nullptr;
        EXPECT_EQ(segmentFaces(mesh.get(), keys.get()), c.slots);
    }

    // Every slot is a mesh of its own.
    MeshPrimitivePtr empty = keyedMesh(var(PrimitiveVariable::Uniform, ints({})));
    // With no faces at all both slots come out empty, the case where one empty mesh might serve
    // for both.
    const auto slots = MeshAlgo::segment(empty.get(), empty->variables["key"], ints({1, 2}).get());
    EXPECT_NE(slots[0], slots[1]);
}

TEST(MeshAlgoSegmentTest, IndexedVariablesAndDefaultKeysOfIndexedData)
{
    // Indices 2, 0, 2, 0 into 5, 6, 7 read as 7, 5, 7, 5, the same values as the unindexed mesh
    // beside it.
    MeshPrimitivePtr indexed =
        keyedMesh(var(PrimitiveVariable::Uniform, ints({5, 6, 7}), ints({2, 0, 2, 0})));
    MeshPrimitivePtr expanded = keyedMesh(var(PrimitiveVariable::Uniform, ints({7, 5, 7, 5})));
    const auto keys = ints({5, 7, 6});
    EXPECT_EQ(segmentFaces(indexed.get(), keys.get()), segmentFaces(expanded.get(), keys.get()));
    // The default keys come from the data, so the unreferenced 6 gets an empty mesh.
    EXPECT_EQ(segmentFaces(indexed.get(), nullptr), (Faces{{1, 3}, {}, {0, 2}}));
}

TEST(MeshAlgoSegmentTest, ZerosNaNsStringsAndTheNameSearch)
{
    MeshPrimitivePtr mesh = keyedMesh(var(PrimitiveVariable::Uniform, floats({0.0f, nan, -0.0f, 1.0f, nan})));
    // 0.0 and -0.0 are one key, and a NaN key collects the NaN faces although NaN compares unequal
    // to itself. Face 3 has the value 1, for which no key was given.
    EXPECT_EQ(segmentFaces(mesh.get(), floats({-0.0f, nan}).get()), (Faces{{0, 2}, {1, 4}}));
    // The default keys list NaN once, and the mesh's own variable is found although NaN != NaN.
    EXPECT_EQ(segmentFaces(mesh.get(), nullptr), (Faces{{0, 2}, {1, 4}, {3}}));

    // "b" comes before "a" in the data, so slots in sorted order would be noticed.
    MeshPrimitivePtr texts = keyedMesh(var(
        PrimitiveVariable::Uniform, new Zedra::InternedStringVectorData(std::vector<Zedra::InternedString>{
                                        Zedra::InternedString("b"), Zedra::InternedString("a")})));
    EXPECT_EQ(segmentFaces(texts.get(), nullptr), (Faces{{0}, {1}}));

    // A separate variable equal in content is found.
    MeshPrimitivePtr twice = keyedMesh(var(PrimitiveVariable::Uniform, ints({1, 2})));
    const auto slots =
        MeshAlgo::segment(twice.get(), var(PrimitiveVariable::Uniform, ints({1, 2})), ints({2}).get());
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0]->variables["face"], var(PrimitiveVariable::Uniform, ints({1})));
}

TEST(MeshAlgoSegmentTest, ErrorsInOrder)
{
    // Two faces and six vertices. Below, v3, bools and empty hold data that cannot serve as keys,
    // while vertex, short and outside hold floats that do not give one value per face.
    MeshPrimitivePtr mesh = keyedMesh(var(PrimitiveVariable::Uniform, floats({1, 2})));
    mesh->variables["v3"] = var(PrimitiveVariable::Uniform, positions(2));
    mesh->variables["bools"] = var(PrimitiveVariable::Uniform, new Zedra::BoolVectorData({true, false}));
    mesh->variables["vertex"] = var(PrimitiveVariable::Vertex, floats({1, 2, 3, 4, 5, 6}));
    mesh->variables["short"] = var(PrimitiveVariable::Uniform, floats({1}));
    mesh->variables["outside"] = var(PrimitiveVariable::Uniform, floats({1}), ints({0, 1}));
    mesh->variables["empty"] = var(PrimitiveVariable::Uniform, nullptr);
    const Zedra::Data* noKeys = nullptr;

    struct Case
    {
        const char* what;
        PrimitiveVariable variable;
        const Zedra::Data* keys;
        const char* message;
        // Tells whether InvalidArgumentException is expected or the type that expectMessage checks
        // for by default.
        bool invalidArgument;
    };
    // The table keeps raw pointers, so this named owner has to outlive it.
    const Zedra::IntVectorDataPtr intKeys = ints({1});
    const Case cases[] = {
        {"not on the mesh", var(PrimitiveVariable::Uniform, floats({9, 9})), noKeys,
         "ZedraScene::MeshAlgo::segment : Primitive variable not found on Mesh Primitive ", true},
        {"V3f data", mesh->variables["v3"], noKeys, "Unexpected Data: V3fVectorData", false},
        {"bool data", mesh->variables["bools"], noKeys, "Unexpected Data: BoolVectorData", false},
        {"no data", mesh->variables["empty"], noKeys, "Unexpected Data: nullptr", false},
        {"keys of another type", mesh->variables["key"], intKeys.get(),
         "Segment keys type 'IntVectorData' doesn't match primitive variable type 'FloatVectorData'", true},
        {"not Uniform", mesh->variables["vertex"], noKeys,
         "ZedraScene::MeshAlgo::segment : Segmenting variable \"vertex\" does not hold one value per "
         "element.",
         true},
        {"too few values", mesh->variables["short"], noKeys,
         "ZedraScene::MeshAlgo::segment : Segmenting variable \"short\" does not hold one value per element.",
         true},
        {"indices outside the data", mesh->variables["outside"], noKeys,
         "ZedraScene::MeshAlgo::segment : Segmenting variable \"outside\" does not hold one value per "
         "element.",
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto call = [&] { MeshAlgo::segment(mesh.get(), c.variable, c.keys); };
        if (c.invalidArgument)
        {
            expectMessage<Zedra::InvalidArgumentException>(call, c.message);
        }
        else
        {
            expectMessage(call, c.message);
        }
    }

    // An invalid variable elsewhere on the mesh fails the first split, inside the task tree.
    MeshPrimitivePtr invalid = keyedMesh(var(PrimitiveVariable::Uniform, ints({1, 2})));
    // One value for two faces. The key itself is in order, so the call gets past the checks on it
    // and fails where faces are removed; the exception has to reach the caller from there.
    invalid->variables["bad"] = var(PrimitiveVariable::Uniform, floats({1}));
    expectMessage<Zedra::InvalidArgumentException>(
        [&] { MeshAlgo::segment(invalid.get(), invalid->variables["key"]); },
        "MeshAlgo::deleteFaces cannot process invalid primitive variable \"bad\"");

    Zedra::Canceller cancelled;
    cancelled.cancel();
    // The mesh still carries variables such as "short" that do not fit it, yet the cancellation is
    // what gets reported.
    EXPECT_THROW(MeshAlgo::segment(mesh.get(), mesh->variables["key"], nullptr, &cancelled),
                 Zedra::Cancelled);
}

TEST(MeshAlgoSegmentTest, TheSameSlotsOnAnyNumberOfThreads)
{
    std::vector<int> values;
    for (int f = 0; f < 3000; ++f)
    {
        // 7919 leaves 7 on division by 23, and 7 shares no factor with 23, so the first 23 faces
        // already take each value from 0 to 22 once: 0, 7, 14, 21, 5 and so on. Neighbouring faces
        // thus differ in key, and each slot gets 130 or 131 faces.
        values.push_back((f * 7919) % 23);
    }
    MeshPrimitivePtr mesh = keyedMesh(var(PrimitiveVariable::Uniform, ints(values)));
    Faces single;
    {
        // The limit on threads holds as long as this object lives, which is why it has a block of
        // its own.
        tbb::global_control control(tbb::global_control::max_allowed_parallelism, 1);
        single = segmentFaces(mesh.get(), nullptr);
    }
    ASSERT_EQ(single.size(), 23u);
    {
        tbb::global_control control(tbb::global_control::max_allowed_parallelism, 2);
        EXPECT_EQ(segmentFaces(mesh.get(), nullptr), single);
    }
    // No limit is set here, so TBB uses its default number of threads.
    EXPECT_EQ(segmentFaces(mesh.get(), nullptr), single);
}

} // namespace
