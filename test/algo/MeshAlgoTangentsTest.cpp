/*
 * Checks the tangent frames that MeshAlgo derives from texture coordinates and from mesh geometry,
 * using flat meshes with normals along +z so the expected vectors can be worked out by hand. The
 * tests fetch a pair of primitive variables, tangents first and bitangents second, and compare
 * their vectors, interpolation and indices. The first two tests cover frames from uvs, the third
 * covers frames from edges and centroids, and the last covers refusals and cancellation. Meshes
 * are built inside each test, mostly through triangle().
 */
#include "ZedraScene/MeshAlgo.h"

#include "support/MeshAlgoTestSupport.h"
#include "support/SceneTestSupport.h"

#include "Zedra/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

using I = PrimitiveVariable;

// The cast is unchecked, so v must hold V3fVectorData. The reference points into that data and is
// valid only while the variable, or another owner, keeps it alive.
const std::vector<Imath::V3f>& vectorsOf(const PrimitiveVariable& v)
{
    return static_cast<const V3fVectorData*>(v.data.get())->readable();
}

// The sizes are asserted first, so the loop can't index past the end of actual. The tolerance is
// absolute and applies to each component, which suits the unit-sized vectors used here.
void expectNear(const std::vector<Imath::V3f>& actual, const std::vector<Imath::V3f>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_TRUE(actual[i].equalWithAbsError(expected[i], 1e-6f))
            << i << ": " << actual[i] << " vs " << expected[i];
    }
}

/// The triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) with FaceVarying uvs and Vertex normals +z.
MeshPrimitivePtr triangle(const std::vector<Imath::V2f>& uvs)
{
    // With one face whose ids are 0, 1, 2, corners and vertices coincide, so three uvs fit the
    // FaceVarying set and results can be listed in vertex order.
    MeshPrimitivePtr mesh = new MeshPrimitive(ints({3}), ints({0, 1, 2}), "linear",
                                              new V3fVectorData({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    mesh->variables["uv"] = I(I::FaceVarying, new V2fVectorData(uvs));
    mesh->variables["N"] = I(I::Vertex, new V3fVectorData(std::vector<Imath::V3f>(3, Imath::V3f(0, 0, 1))));
    return mesh;
}

} // namespace

TEST(MeshAlgoTangentsTest, FramesFromTextureCoordinates)
{
    struct Case
    {
        const char* name;
        std::vector<Imath::V2f> uvs;
        bool leftHanded;
        Imath::V3f tangent, bitangent;
    };
    // With u along x and v along y the tangent is +x and the bitangent +y. Asking for a
    // left-handed frame negates the tangent and leaves the bitangent. With u mirrored the tangent
    // turns to -x, and the right-handed frame needs +z cross -x = -y as bitangent, although v
    // still grows along +y. Coinciding uvs define no direction and give zero vectors, not NaN.
    const std::vector<Case> cases = {
        {"right-handed", {{0, 0}, {1, 0}, {0, 1}}, false, {1, 0, 0}, {0, 1, 0}},
        {"left-handed", {{0, 0}, {1, 0}, {0, 1}}, true, {-1, 0, 0}, {0, 1, 0}},
        {"u mirrored", {{0, 0}, {-1, 0}, {0, 1}}, false, {-1, 0, 0}, {0, -1, 0}},
        {"coinciding uvs", {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}, false, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const MeshPrimitivePtr mesh = triangle(c.uvs);
        const auto [tangents, bitangents] =
            MeshAlgo::calculateTangentsFromUV(mesh.get(), "uv", "P", false, c.leftHanded);
        // The frames take the interpolation of the uv set, so there is one for each of the three
        // corners.
        EXPECT_EQ(tangents.interpolation, I::FaceVarying);
        expectNear(vectorsOf(tangents), std::vector<Imath::V3f>(3, c.tangent));
        expectNear(vectorsOf(bitangents), std::vector<Imath::V3f>(3, c.bitangent));
    }
    const MeshPrimitivePtr mesh = triangle({{0, 0}, {1, 0}, {0, 1}});
    const auto fromUv = MeshAlgo::calculateTangentsFromUV(mesh.get(), "uv", "P", true, false);
    // The arguments come in another order here: the orthogonal flag stands before the position
    // name. Both calls ask for orthogonal frames and must agree exactly, not just within a
    // tolerance.
    const auto older = MeshAlgo::calculateTangents(mesh.get(), "uv", true, "P");
    EXPECT_EQ(fromUv.first, older.first);
    EXPECT_EQ(fromUv.second, older.second);
}

TEST(MeshAlgoTangentsTest, IndexedVertexAndOrthogonalFrames)
{
    // Two triangles of a skewed quad, uvs of a unit square: u runs along x, v along the skew.
    MeshPrimitivePtr mesh =
        new MeshPrimitive(ints({3, 3}), ints({0, 1, 2, 0, 2, 3}), "linear",
                          new V3fVectorData({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 1, 0}}));
    // The uvs are listed in the order of the positions. A step of one in u is (1, 0, 0) in space
    // and a step of one in v is (1, 1, 0), from vertex 0 to vertex 3.
    const std::vector<Imath::V2f> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // These equal the vertex ids, so each corner refers to the uv entry of its own vertex and the
    // indexed frames can be compared with the per-vertex ones.
    const IntVectorDataPtr indices = ints({0, 1, 2, 0, 2, 3});
    // Entry 4 is referred to by no corner.
    mesh->variables["indexedUv"] =
        I(I::FaceVarying, new V2fVectorData({square[0], square[1], square[2], square[3], {9, 9}}), indices);
    mesh->variables["vertexUv"] = I(I::Vertex, new V2fVectorData(square));
    // Vertex 0 goes through index 3 to the last entry, which is square[0], and so on. Each vertex
    // thus resolves to the same uv as in vertexUv, although the stored order is reversed.
    mesh->variables["indexedVertexUv"] =
        I(I::Varying, new V2fVectorData({square[3], square[2], square[1], square[0]}), ints({3, 2, 1, 0}));

    const auto indexed = MeshAlgo::calculateTangentsFromUV(mesh.get(), "indexedUv", "P", false, false);
    // Comparing the pointers shows that the results share the index object of the uv set instead
    // of holding an equal copy.
    EXPECT_EQ(indexed.first.indices, indices);
    EXPECT_EQ(indexed.second.indices, indices);
    // Frames are stored per uv entry, five in all, so the unused entry has a slot as well and must
    // be zero, not NaN.
    EXPECT_EQ(vectorsOf(indexed.first)[4], Imath::V3f(0));
    EXPECT_EQ(vectorsOf(indexed.second)[4], Imath::V3f(0));
    const auto perVertex = MeshAlgo::calculateTangentsFromUV(mesh.get(), "vertexUv", "P", false, false);
    EXPECT_EQ(perVertex.first.interpolation, I::Vertex);
    EXPECT_FALSE(perVertex.first.indices);
    const auto viaIndices =
        MeshAlgo::calculateTangentsFromUV(mesh.get(), "indexedVertexUv", "P", false, false);
    EXPECT_EQ(viaIndices.first.interpolation, I::Varying);
    // The indexed Varying set holds the same values in reverse, so its frames are reversed too.
    for (size_t v = 0; v < 4; ++v)
    {
        // Entry 3 - v belongs to vertex v, as set up by the indices above.
        EXPECT_TRUE(
            vectorsOf(viaIndices.first)[3 - v].equalWithAbsError(vectorsOf(perVertex.first)[v], 1e-6f));
    }
    // The fifth entry belongs to no vertex, so it is left out of the comparison.
    expectNear(
        std::vector<Imath::V3f>(vectorsOf(indexed.first).begin(), vectorsOf(indexed.first).begin() + 4),
        vectorsOf(perVertex.first));

    // u along x and v along the skew: not perpendicular unless asked.
    const float skew = (vectorsOf(perVertex.first)[0] ^ vectorsOf(perVertex.second)[0]);
    // The ^ operator of Imath is the dot product. The directions (1, 0, 0) and (1, 1, 0) meet at
    // 45 degrees, which keeps the result well clear of 0.1.
    EXPECT_GT(std::fabs(skew), 0.1f);
    const auto ortho = MeshAlgo::calculateTangentsFromUV(mesh.get(), "vertexUv", "P", true, false);
    for (size_t v = 0; v < 4; ++v)
    {
        // The orthogonal flag must bring the dot product to zero, and the tangent must stay in the
        // plane of the mesh, z = 0.
        EXPECT_NEAR(vectorsOf(ortho.first)[v] ^ vectorsOf(ortho.second)[v], 0.0f, 1e-6f);
        EXPECT_NEAR(vectorsOf(ortho.first)[v].z, 0.0f, 1e-6f);
    }
}

TEST(MeshAlgoTangentsTest, FramesFromGeometry)
{
    const MeshPrimitivePtr mesh = triangle({{0, 0}, {1, 0}, {0, 1}});
    // The component of a unit vector along the diagonal (1, 1, 0), used for the frames at vertex
    // 0.
    const float r = 1.0f / std::sqrt(2.0f);
    struct Case
    {
        const char* name;
        // The three geometric functions share one signature, so a single pointer type covers them.
        // Default arguments are not part of a pointer type, which is why the call below passes the
        // canceller explicitly.
        decltype(&MeshAlgo::calculateTangentsFromFirstEdge) function;
        bool ortho, leftHanded;
        std::vector<Imath::V3f> tangents, bitangents;
    };
    // The first edge leads from vertex 0 to 1 and from vertices 1 and 2 back to 0, and the
    // bitangent is the normal crossed with it. The edges are already perpendicular to the normal,
    // so the orthogonal flag changes nothing. The centroid is (1/3, 1/3, 0): from vertex 1 the
    // direction is (-2/3, 1/3, 0), which normalises to (-2, 1, 0) / sqrt(5), and +z crossed with
    // it gives (-1, -2, 0) / sqrt(5).
    const std::vector<Case> cases = {
        {"first edge",
         MeshAlgo::calculateTangentsFromFirstEdge,
         false,
         false,
         {{1, 0, 0}, {-1, 0, 0}, {0, -1, 0}},
         {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}}},
        {"first edge, orthogonal",
         MeshAlgo::calculateTangentsFromFirstEdge,
         true,
         false,
         {{1, 0, 0}, {-1, 0, 0}, {0, -1, 0}},
         {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}}},
        {"first edge, orthogonal left-handed",
         MeshAlgo::calculateTangentsFromFirstEdge,
         true,
         true,
         {{-1, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}}},
        {"first edge, left-handed",
         MeshAlgo::calculateTangentsFromFirstEdge,
         false,
         true,
         {{-1, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}}},
        {"centroid",
         MeshAlgo::calculateTangentsFromPrimitiveCentroid,
         false,
         false,
         {{r, r, 0},
          {-2 / std::sqrt(5.0f), 1 / std::sqrt(5.0f), 0},
          {1 / std::sqrt(5.0f), -2 / std::sqrt(5.0f), 0}},
         {{-r, r, 0},
          {-1 / std::sqrt(5.0f), -2 / std::sqrt(5.0f), 0},
          {2 / std::sqrt(5.0f), 1 / std::sqrt(5.0f), 0}}},
        {"two edges",
         MeshAlgo::calculateTangentsFromTwoEdges,
         false,
         false,
         {{r, r, 0},
          {-2 / std::sqrt(5.0f), 1 / std::sqrt(5.0f), 0},
          {1 / std::sqrt(5.0f), -2 / std::sqrt(5.0f), 0}},
         {{-r, r, 0},
          {-1 / std::sqrt(5.0f), -2 / std::sqrt(5.0f), 0},
          {2 / std::sqrt(5.0f), 1 / std::sqrt(5.0f), 0}}},
    };
    // The two-edges case expects the centroid vectors because in a triangle both directions agree.
    // At vertex 1 the edges (-1, 0, 0) and (-1, 1, 0) add up to (-2, 1, 0). Edges brought to unit
    // length before adding would give a different direction.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto [tangents, bitangents] = c.function(mesh.get(), "P", "N", c.ortho, c.leftHanded, nullptr);
        EXPECT_EQ(tangents.interpolation, I::Vertex);
        expectNear(vectorsOf(tangents), c.tangents);
        expectNear(vectorsOf(bitangents), c.bitangents);
    }

    // The centroid of the last face that uses a vertex; an unused vertex gets zero vectors.
    MeshPrimitivePtr strip =
        new MeshPrimitive(ints({3, 3}), ints({0, 1, 2, 0, 2, 3}), "linear",
                          new V3fVectorData({{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}, {5, 5, 5}}));
    // Five normals, one for each position including the unused vertex 4, because the counts have
    // to match.
    strip->variables["N"] = I(I::Vertex, new V3fVectorData(std::vector<Imath::V3f>(5, Imath::V3f(0, 0, 1))));
    const auto centroid =
        MeshAlgo::calculateTangentsFromPrimitiveCentroid(strip.get(), "P", "N", false, false);
    // Vertex 0 lies in both faces. The later one, (0, 2, 3), has its centroid at (1, 2, 0), while
    // the first has it at (2, 1, 0), so an average or a first-face rule would give another
    // direction.
    expectNear({vectorsOf(centroid.first)[0]}, {Imath::V3f(1, 2, 0).normalized()});
    EXPECT_EQ(vectorsOf(centroid.first)[4], Imath::V3f(0));
    EXPECT_EQ(vectorsOf(centroid.second)[4], Imath::V3f(0));
    // The unused vertex has no edges to follow. Orthogonalising is switched on here to see that
    // its tangent stays zero on that path too.
    const auto edges = MeshAlgo::calculateTangentsFromTwoEdges(strip.get(), "P", "N", true, false);
    EXPECT_EQ(vectorsOf(edges.first)[4], Imath::V3f(0));
}

TEST(MeshAlgoTangentsTest, Refusals)
{
    MeshPrimitivePtr mesh = triangle({{0, 0}, {1, 0}, {0, 1}});
    // Each variable added here has one thing wrong with it, so a refusal can be traced to a single
    // cause. This one has the right length for one face and fails on its interpolation, while
    // doubleUv fails on its type and shortUv on its length.
    mesh->variables["uniformUv"] = I(I::Uniform, new V2fVectorData({Imath::V2f(0)}));
    mesh->variables["doubleUv"] = I(I::FaceVarying, new V2dVectorData(std::vector<Imath::V2d>(3)));
    mesh->variables["shortUv"] = I(I::FaceVarying, new V2fVectorData(std::vector<Imath::V2f>(2)));
    mesh->variables["Puniform"] = I(I::Uniform, new V3fVectorData({Imath::V3f(0)}));
    mesh->variables["Pshort"] = I(I::Vertex, new V3fVectorData(std::vector<Imath::V3f>(2)));
    mesh->variables["Nfv"] = I(I::FaceVarying, new V3fVectorData(std::vector<Imath::V3f>(3)));
    mesh->variables["Nlong"] = I(I::Vertex, new V3fVectorData(std::vector<Imath::V3f>(4)));
    mesh->variables["Plong"] = I(I::Vertex, new V3fVectorData(std::vector<Imath::V3f>(4)));
    // Plong and Nplong agree with each other at four values, so they get past the count check
    // between position and normal. What remains is the mismatch with the three values of P.
    mesh->variables["Nplong"] = mesh->variables["Nlong"];

    const std::string uvPrefix = "MeshAlgo::calculateTangentsFromUV : ";
    // The position cases use the good uv set and the uv cases use the good P, so the order of the
    // checks does not matter to the outcome. The double space after uniformUv belongs to the
    // expected text.
    const std::vector<std::pair<std::function<void()>, std::string>> uvRefusals = {
        {[&] { MeshAlgo::calculateTangentsFromUV(mesh.get(), "uv", "missing", false, false); },
         uvPrefix + "MeshPrimitive has no Vertex \"missing\" primitive variable."},
        {[&] { MeshAlgo::calculateTangentsFromUV(mesh.get(), "uv", "Pshort", false, false); },
         uvPrefix + "The Vertex primitive variable \"Pshort\" is too short: it has 2 values where the vertex "
                    "ids need 3."},
        {[&] { MeshAlgo::calculateTangentsFromUV(mesh.get(), "doubleUv", "P", false, false); },
         uvPrefix + "MeshPrimitive has no V2fVectorData primitive variable named \"doubleUv\"."},
        {[&] { MeshAlgo::calculateTangentsFromUV(mesh.get(), "uniformUv", "P", false, false); },
         uvPrefix +
             "MeshPrimitive primitive variable named \"uniformUv\"  has incorrect interpolation, must be "
             "either Vertex or FaceVarying"},
        {[&] { MeshAlgo::calculateTangentsFromUV(mesh.get(), "shortUv", "P", false, false); },
         uvPrefix + "Primitive variable \"shortUv\" does not fit the mesh."},
    };
    for (const auto& [call, message] : uvRefusals)
    {
        expectMessage<InvalidArgumentException>(call, message);
    }

    using Function = decltype(&MeshAlgo::calculateTangentsFromFirstEdge);
    // The three functions are expected to give the same messages apart from the prefix with their
    // own name, so one set of checks runs over the table.
    const std::vector<std::pair<Function, std::string>> functions = {
        {MeshAlgo::calculateTangentsFromPrimitiveCentroid,
         "MeshAlgo::calculateTangentsFromPrimitiveCentroid : "},
        {MeshAlgo::calculateTangentsFromFirstEdge, "MeshAlgo::calculateTangentsFromFirstEdge : "},
        {MeshAlgo::calculateTangentsFromTwoEdges, "MeshAlgo::calculateTangentsFromTwoEdges : "},
    };
    for (const auto& [function, prefix] : functions)
    {
        SCOPED_TRACE(prefix);
        const auto expect =
            [&, function = function](const char* position, const char* normal, const std::string& message)
        {
            expectMessage<InvalidArgumentException>(
                [&] { function(mesh.get(), position, normal, false, false, nullptr); }, prefix + message);
        };
        // A position with the wrong interpolation is reported as if there were no such Vertex
        // variable. A normal with the wrong interpolation gets a message of its own, as the Nfv
        // check shows.
        expect("Puniform", "N", "MeshPrimitive has no Vertex \"Puniform\" primitive variable.");
        expect("P", "missing", "MeshPrimitive has no Vertex \"missing\" primitive variable.");
        expect("P", "Nfv", "The normal primitive variable \"Nfv\" needs to be Vertex interpolated.");
        // There, but too short: told as such, not as missing.
        expect("Pshort", "N",
               "The Vertex primitive variable \"Pshort\" is too short: it has 2 values where the vertex ids "
               "need 3.");
        // More normals than positions is refused as well: the counts must be equal, not merely
        // sufficient.
        expect("P", "Nlong", "The normal primitive variable \"Nlong\" has 4 values but \"P\" has 3.");
    }
    // The edge neighbours are looked up against the variable named P even when another position
    // variable is passed, so that variable must have as many values as P: here 4 against 3.
    expectMessage<InvalidArgumentException>(
        [&] { MeshAlgo::calculateTangentsFromFirstEdge(mesh.get(), "Plong", "Nplong", false, false); },
        "MeshAlgo::calculateTangentsFromFirstEdge : The edge neighbours need a Vertex V3fVectorData \"P\" "
        "with as "
        "many values as \"Plong\".");

    Canceller canceller;
    canceller.cancel();
    // The arguments are the valid ones used earlier, so the exception can come only from the
    // canceller.
    EXPECT_THROW(MeshAlgo::calculateTangentsFromUV(mesh.get(), "uv", "P", false, false, &canceller),
                 Cancelled);
    EXPECT_THROW(MeshAlgo::calculateTangentsFromTwoEdges(mesh.get(), "P", "N", false, false, &canceller),
                 Cancelled);
}
