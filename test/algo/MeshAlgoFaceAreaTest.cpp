/*
 * Checks the per-face areas that MeshAlgo computes from positions and from uvs, on small meshes
 * built in place. Single shapes have areas worked out by hand, faces far from the origin are
 * compared with a sum in double, and uv sets stored in different ways must agree. Results go
 * through areasOf, which checks the form of the returned variable before handing out its floats.
 * The last test covers arguments refused with a message and calls that are cancelled.
 */
#include "ZedraScene/MeshAlgo.h"

#include "support/SceneTestSupport.h"

#include "Zedra/Exception.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

// The reference points into the variable's own data, so a caller that needs the areas after the
// statement copies them, as the precision test does. The cast is unchecked: the data must be a
// FloatVectorData. EXPECT is used since ASSERT needs a function returning void.
const std::vector<float>& areasOf(const PrimitiveVariable& variable)
{
    EXPECT_EQ(variable.interpolation, PrimitiveVariable::Uniform);
    EXPECT_FALSE(variable.indices);
    return static_cast<const FloatVectorData*>(variable.data.get())->readable();
}

// One mesh with one expected area per face; ids lists the corners of the faces one after another,
// split up by sizes.
struct AreaCase
{
    const char* name;
    std::vector<int> sizes;
    std::vector<int> ids;
    std::vector<Imath::V3f> p;
    std::vector<float> expected;
};

} // namespace

TEST(MeshAlgoFaceAreaTest, FaceAreas)
{
    const std::vector<Imath::V3f> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // Reversing the corners flips the sign of the summed cross products, not their length. In the
    // self-crossing quad the two triangles seen from the first corner give -1 and +1, which cancel
    // to 0. The tilted quad has sides of 1 and sqrt(9 + 16) = 5, so its area is 5.
    const std::vector<AreaCase> cases = {
        {"quad", {4}, {0, 1, 2, 3}, square, {1.0f}},
        {"quad reversed", {4}, {3, 2, 1, 0}, square, {1.0f}},
        {"triangle", {3}, {0, 1, 2}, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {2.0f}},
        // An L of three unit squares, concave at (1, 1).
        {"L-shaped hexagon",
         {6},
         {0, 1, 2, 3, 4, 5},
         {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}},
         {3.0f}},
        {"self-crossing quad", {4}, {0, 1, 2, 3}, {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}, {0.0f}},
        {"tilted quad", {4}, {0, 1, 2, 3}, {{0, 0, 0}, {1, 0, 0}, {1, 3, 4}, {0, 3, 4}}, {5.0f}},
        {"no faces", {}, {}, square, {}},
    };
    for (const AreaCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshPrimitivePtr mesh =
            new MeshPrimitive(ints(c.sizes), ints(c.ids), "linear", new V3fVectorData(c.p));
        // The expected areas are small whole numbers that a float holds exactly, so the comparison
        // needs no tolerance.
        EXPECT_EQ(areasOf(MeshAlgo::calculateFaceArea(mesh.get(), "P")), c.expected);
    }

    // Faces of one and two corners, stored unchecked, have no area.
    MeshPrimitivePtr small =
        new MeshPrimitive(ints({3}), ints({0, 1, 2}), "linear", new V3fVectorData(square));
    // The 4 is the vertex count and matches the four points of the square, so P still fits the
    // mesh after its topology is replaced.
    small->setTopologyUnchecked(ints({1, 2}), ints({0, 1, 2}), 4);
    EXPECT_EQ(areasOf(MeshAlgo::calculateFaceArea(small.get(), "P")), (std::vector<float>{0.0f, 0.0f}));
}

TEST(MeshAlgoFaceAreaTest, FacesFarFromTheOriginKeepTheirArea)
{
    // Small triangles and a quad far out, and their uvs: measured from each face's first corner,
    // the areas are right to float precision rather than percents off. The exact areas come from
    // the float corners in double.
    for (const float offset : {1e4f, 1e5f})
    {
        SCOPED_TRACE(offset);
        // Floats near 1e5 are about 0.0078 apart, so adding 0.37 to such a corner stores a rounded
        // value. The expected areas therefore have to come from the stored corners, not from these
        // offsets.
        const Imath::V3f o(offset + 0.123f, 0.456f - offset, offset + 0.789f);
        const std::vector<Imath::V3f> p = {
            o, o + Imath::V3f(0.37f, 0.0f, 0.01f), o + Imath::V3f(0.05f, 0.29f, -0.02f),
            o + Imath::V3f(0.41f, 0.33f, 0.0f), o + Imath::V3f(-0.13f, 0.11f, 0.07f)};
        MeshPrimitivePtr mesh = new MeshPrimitive(ints({3, 3, 4}), ints({0, 1, 2, 2, 1, 4, 0, 1, 3, 2}),
                                                  "linear", new V3fVectorData(p));
        std::vector<Imath::V2f> uvs;
        for (const Imath::V3f& v : p)
        {
            uvs.emplace_back(v.x, v.y);
        }
        mesh->variables["uv"] = PrimitiveVariable(PrimitiveVariable::Vertex, new V2fVectorData(uvs));

        // Sums the cross products of the triangles fanned out from the first corner; the quad uses
        // i = 1 and i = 2. Corners are widened to double before the subtraction, so the large
        // offset cancels without float rounding. With flat set, z is dropped, which matches uvs
        // made from x and y.
        const auto exactArea = [&](const std::vector<int>& ids, bool flat)
        {
            Imath::V3d sum(0.0);
            const Imath::V3d first(p[ids[0]]);
            for (std::size_t i = 1; i + 1 < ids.size(); ++i)
            {
                Imath::V3d a = Imath::V3d(p[ids[i]]) - first, b = Imath::V3d(p[ids[i + 1]]) - first;
                if (flat)
                {
                    a.z = b.z = 0.0;
                }
                sum += a.cross(b);
            }
            return 0.5 * sum.length();
        };
        // These must list the same corners as the mesh's vertex ids, in face order.
        const std::vector<std::vector<int>> faces = {{0, 1, 2}, {2, 1, 4}, {0, 1, 3, 2}};
        const std::vector<float> areas = areasOf(MeshAlgo::calculateFaceArea(mesh.get(), "P"));
        const std::vector<float> textureAreas =
            areasOf(MeshAlgo::calculateFaceTextureArea(mesh.get(), "uv", "P"));
        ASSERT_EQ(areas.size(), 3u);
        ASSERT_EQ(textureAreas.size(), 3u);
        for (std::size_t f = 0; f < faces.size(); ++f)
        {
            const double exact = exactArea(faces[f], false), exactUV = exactArea(faces[f], true);
            EXPECT_NEAR(areas[f], exact, 1e-6 * exact) << f;
            EXPECT_NEAR(textureAreas[f], exactUV, 1e-6 * exactUV) << f;
        }
    }
}

TEST(MeshAlgoFaceAreaTest, TextureAreasFromEveryKindOfUvSet)
{
    // A triangle and a quad sharing an edge; uvs are twice the positions' x and y.
    MeshPrimitivePtr mesh =
        new MeshPrimitive(ints({3, 4}), ints({0, 1, 2, 1, 3, 4, 2}), "linear",
                          new V3fVectorData({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {3, 0, 0}, {3, 3, 0}}));
    const std::vector<Imath::V2f> vertexUvs = {{0, 0}, {1, 0}, {0, 1}, {1.5f, 0}, {1.5f, 1.5f}};
    std::vector<Imath::V2f> faceVaryingUvs;
    for (int id : mesh->vertexIds()->readable())
    {
        faceVaryingUvs.push_back(vertexUvs[id]);
    }
    mesh->variables["vertexUv"] = PrimitiveVariable(PrimitiveVariable::Vertex, new V2fVectorData(vertexUvs));
    // Data and indices are both reversed and cancel out: vertex 0 has index 4, which holds
    // vertexUvs[0].
    mesh->variables["indexedVertexUv"] = PrimitiveVariable(
        PrimitiveVariable::Vertex,
        new V2fVectorData({vertexUvs[4], vertexUvs[3], vertexUvs[2], vertexUvs[1], vertexUvs[0]}),
        ints({4, 3, 2, 1, 0}));
    mesh->variables["faceVaryingUv"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, new V2fVectorData(faceVaryingUvs));
    // Seven corner indices pick from five values, so this expands to the same list as
    // faceVaryingUv.
    mesh->variables["indexedUv"] = PrimitiveVariable(PrimitiveVariable::FaceVarying,
                                                     new V2fVectorData(vertexUvs), mesh->vertexIds()->copy());

    // The quad (2, 0), (3, 0), (3, 3), (0, 2) has the area 5.5; halved in both directions, 1.375.
    const std::vector<float> expected = {0.5f, 1.375f};
    for (const char* name : {"vertexUv", "indexedVertexUv", "faceVaryingUv", "indexedUv"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(areasOf(MeshAlgo::calculateFaceTextureArea(mesh.get(), name, "P")), expected);
    }
    EXPECT_EQ(areasOf(MeshAlgo::calculateFaceArea(mesh.get(), "P")), (std::vector<float>{2.0f, 5.5f}));
}

TEST(MeshAlgoFaceAreaTest, Refusals)
{
    MeshPrimitivePtr mesh = new MeshPrimitive(ints({3}), ints({0, 1, 2}), "linear",
                                              new V3fVectorData({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    // The variables below fail for different reasons: one value for three vertices, a Varying
    // position, a Uniform uv, doubles instead of floats, two values for three corners, an index 2
    // into two values, and no data.
    mesh->variables["Pshort"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData({Imath::V3f(0)}));
    mesh->variables["Pvarying"] =
        PrimitiveVariable(PrimitiveVariable::Varying, new V3fVectorData(std::vector<Imath::V3f>(3)));
    mesh->variables["uniformUv"] =
        PrimitiveVariable(PrimitiveVariable::Uniform, new V2fVectorData({Imath::V2f(0)}));
    mesh->variables["doubleUv"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, new V2dVectorData(std::vector<Imath::V2d>(3)));
    mesh->variables["shortUv"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, new V2fVectorData(std::vector<Imath::V2f>(2)));
    mesh->variables["badIndexUv"] = PrimitiveVariable(
        PrimitiveVariable::FaceVarying, new V2fVectorData(std::vector<Imath::V2f>(2)), ints({0, 1, 2}));
    mesh->variables["noDataUv"] = PrimitiveVariable(PrimitiveVariable::Vertex, nullptr);

    for (const char* name : {"missing", "Pshort", "Pvarying"})
    {
        expectMessage<InvalidArgumentException>(
            [&] { MeshAlgo::calculateFaceArea(mesh.get(), name); },
            std::string("MeshAlgo::calculateFaceArea : MeshPrimitive has no \"") + name +
                "\" primitive variable.");
    }
    for (const char* name : {"missing", "uniformUv", "doubleUv", "shortUv", "badIndexUv", "noDataUv"})
    {
        expectMessage<InvalidArgumentException>(
            [&] { MeshAlgo::calculateFaceTextureArea(mesh.get(), name, "P"); },
            std::string("MeshAlgo::calculateFaceTextureArea : MeshPrimitive has no suitable \"") + name +
                "\" primitive variable.");
    }
    Canceller canceller;
    canceller.cancel();
    EXPECT_THROW(MeshAlgo::calculateFaceArea(mesh.get(), "P", &canceller), Cancelled);
    // The copy keeps FaceVarying, and its data is then replaced by one value per corner. The uv
    // set is now suitable, so it is the canceller that stops the call.
    mesh->variables["uv"] = mesh->variables["shortUv"];
    mesh->variables["uv"].data = new V2fVectorData(std::vector<Imath::V2f>(3));
    EXPECT_THROW(MeshAlgo::calculateFaceTextureArea(mesh.get(), "uv", "P", &canceller), Cancelled);
}
