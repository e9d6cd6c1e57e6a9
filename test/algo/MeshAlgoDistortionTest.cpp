/*
 * Checks calculateDistortion, which compares the edge lengths of a position with those of a
 * reference and returns one float per vertex and one V2f per uv value. The expected numbers are
 * averages of log2(position length / reference length) over the edges meeting at a corner, so 0
 * means unchanged, positive stretched and negative shrunk. The uv result splits the same quantity
 * along the u and v directions of each edge. The tests go from uniform quads through indexed uvs
 * and zero-length edges to the order in which bad arguments are refused.
 */
#include "ZedraScene/MeshAlgo.h"

#include "support/SceneTestSupport.h"

#include "Zedra/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

const std::vector<Imath::V3f> unitSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

/// One quad with the reference `unitSquare`, the position given and the FaceVarying uvs of a unit
/// square.
MeshPrimitivePtr quad(const std::vector<Imath::V3f>& p)
{
    MeshPrimitivePtr mesh = new MeshPrimitive(ints({4}), ints({0, 1, 2, 3}), "linear", new V3fVectorData(p));
    mesh->variables["Pref"] = PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData(unitSquare));
    mesh->variables["uv"] = PrimitiveVariable(PrimitiveVariable::FaceVarying,
                                              new V2fVectorData({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    return mesh;
}

// Scales the reference square about the origin, so its horizontal edges get length x and its
// vertical edges length y.
std::vector<Imath::V3f> scaled(float x, float y)
{
    std::vector<Imath::V3f> p = unitSquare;
    for (Imath::V3f& v : p)
    {
        v.x *= x;
        v.y *= y;
    }
    return p;
}

// The cast is unchecked, so the variable must hold FloatVectorData. The returned reference points
// into that data, so callers keep the result of calculateDistortion in a local while they read it.
const std::vector<float>& floatsOf(const PrimitiveVariable& v)
{
    return static_cast<const FloatVectorData*>(v.data.get())->readable();
}

const std::vector<Imath::V2f>& uvsOf(const PrimitiveVariable& v)
{
    return static_cast<const V2fVectorData*>(v.data.get())->readable();
}

struct DistortionCase
{
    const char* name;
    std::vector<Imath::V3f> p;
    // By symmetry the four corners share one expected value, so a single number stands for the
    // whole result.
    float vertex;
    Imath::V2f uv;
};

} // namespace

TEST(MeshAlgoDistortionTest, ScaledAndStretchedQuads)
{
    // With x doubled, each corner meets one horizontal edge, log2(2) = 1, and one vertical edge,
    // log2(1) = 0, averaging 0.5. For the uvs the horizontal edge counts only towards u, giving (1
    // / 2, 0 / 2). Scaling by 2 makes both edges 1, so the vertex value is 1 but each uv component
    // is still halved to 0.5.
    const std::vector<DistortionCase> cases = {
        {"unchanged", unitSquare, 0.0f, {0, 0}},
        {"scaled by 2", scaled(2, 2), 1.0f, {0.5f, 0.5f}},
        {"x doubled", scaled(2, 1), 0.5f, {0.5f, 0}},
        {"scaled by 0.5", scaled(0.5f, 0.5f), -1.0f, {-0.5f, -0.5f}},
    };
    for (const DistortionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const MeshPrimitivePtr mesh = quad(c.p);
        const auto [vertex, uv] = MeshAlgo::calculateDistortion(mesh.get(), "uv", "Pref", "P");
        EXPECT_EQ(vertex.interpolation, PrimitiveVariable::Vertex);
        // Exact comparison works because the length ratios are powers of two, whose logarithms and
        // averages are exact in float.
        EXPECT_EQ(floatsOf(vertex), std::vector<float>(4, c.vertex));
        EXPECT_EQ(uv.interpolation, PrimitiveVariable::FaceVarying);
        EXPECT_FALSE(uv.indices);
        EXPECT_EQ(uvsOf(uv), std::vector<Imath::V2f>(4, c.uv));
    }
}

TEST(MeshAlgoDistortionTest, IndexedUvsUnusedEntriesAndZeroLengthEdges)
{
    // Two quads sharing an edge, an unused vertex 6 and an indexed uv set with an entry (6) that no
    // face-vertex selects.
    MeshPrimitivePtr mesh = new MeshPrimitive(
        ints({4, 4}), ints({0, 1, 4, 3, 1, 2, 5, 4}), "linear",
        new V3fVectorData({{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {0, 1, 0}, {2, 1, 0}, {4, 1, 0}, {9, 9, 9}}));
    // The position with x halved. Vertex 6 differs too, but no face uses it, so its result stays
    // 0.
    mesh->variables["Pref"] = PrimitiveVariable(
        PrimitiveVariable::Vertex,
        new V3fVectorData({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {0, 0, 0}}));
    // Kept in a local so that the result's indices can be compared with it both as an object and
    // by content.
    const IntVectorDataPtr uvIndices = ints({0, 1, 4, 3, 1, 2, 5, 4});
    mesh->variables["uv"] = PrimitiveVariable(
        PrimitiveVariable::FaceVarying,
        new V2fVectorData({{0, 0}, {0.5f, 0}, {1, 0}, {0, 1}, {0.5f, 1}, {1, 1}, {7, 7}}), uvIndices);

    const auto [vertex, uv] = MeshAlgo::calculateDistortion(mesh.get(), "uv", "Pref", "P");
    // Every x edge is doubled (1) and every y edge unchanged (0); each used vertex meets as many
    // uses of x edges as of y edges, counted once per face.
    EXPECT_EQ(floatsOf(vertex), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f}));
    // The output has an entry for each uv value, not for each face-vertex, so the unselected entry
    // 6 is present and stays zero.
    EXPECT_EQ(uvsOf(uv).size(), 7u);
    EXPECT_EQ(uvsOf(uv)[6], Imath::V2f(0, 0));
    EXPECT_EQ(uvsOf(uv)[1], Imath::V2f(0.5f, 0));
    ASSERT_TRUE(uv.indices);
    // The result must carry its own index array with equal contents, not share the input's.
    EXPECT_NE(uv.indices, uvIndices);
    EXPECT_EQ(uv.indices->readable(), uvIndices->readable());

    // Zero-length edges: in the position only, in the reference only, in both.
    const float inf = std::numeric_limits<float>::infinity();
    struct Degenerate
    {
        const char* name;
        std::vector<Imath::V3f> p, pRef;
        float expected;
    };
    // Only the edge between vertices 0 and 1 collapses. A zero position length gives log2(0 / 1) =
    // -inf, and a zero reference length gives log2(1 / 0) = +inf. The other edges are finite, so
    // averaging them in leaves the infinity at both ends of the edge.
    const std::vector<Degenerate> degenerates = {
        {"position", {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, -inf},
        {"reference", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}}, inf},
    };
    for (const Degenerate& d : degenerates)
    {
        SCOPED_TRACE(d.name);
        MeshPrimitivePtr triangle =
            new MeshPrimitive(ints({3}), ints({0, 1, 2}), "linear", new V3fVectorData(d.p));
        triangle->variables["Pref"] = PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData(d.pRef));
        triangle->variables["uv"] =
            PrimitiveVariable(PrimitiveVariable::FaceVarying, new V2fVectorData({{0, 0}, {1, 0}, {0, 1}}));
        const auto result = MeshAlgo::calculateDistortion(triangle.get(), "uv", "Pref", "P");
        EXPECT_EQ(floatsOf(result.first)[0], d.expected);
        EXPECT_EQ(floatsOf(result.first)[1], d.expected);
    }
    MeshPrimitivePtr collapsed = new MeshPrimitive(ints({3}), ints({0, 1, 2}), "linear",
                                                   new V3fVectorData({{0, 0, 0}, {0, 0, 0}, {0, 1, 0}}));
    // With equal position and reference, intact edges give log2(1) = 0, while the collapsed one
    // gives 0 / 0, which is NaN and spreads through the average.
    collapsed->variables["Pref"] = collapsed->variables["P"];
    collapsed->variables["uv"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, new V2fVectorData({{0, 0}, {1, 0}, {0, 1}}));
    const auto result = MeshAlgo::calculateDistortion(collapsed.get(), "uv", "Pref", "P");
    // NaN compares unequal even to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(floatsOf(result.first)[0]));
    EXPECT_TRUE(std::isnan(uvsOf(result.second)[1].x));
}

TEST(MeshAlgoDistortionTest, RefusalsInOrder)
{
    MeshPrimitivePtr mesh = quad(scaled(2, 2));
    // One value for four vertices, so it fails as a position and as a reference.
    mesh->variables["Pshort"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData({Imath::V3f(0)}));
    mesh->variables["vertexUv"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new V2fVectorData(std::vector<Imath::V2f>(4)));
    mesh->variables["doubleUv"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, new V2dVectorData(std::vector<Imath::V2d>(4)));
    mesh->variables["shortUv"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, new V2fVectorData(std::vector<Imath::V2f>(3)));
    // Four indices match the four face-vertices, but index 2 lies past the two values.
    mesh->variables["badIndexUv"] = PrimitiveVariable(
        PrimitiveVariable::FaceVarying, new V2fVectorData(std::vector<Imath::V2f>(2)), ints({0, 1, 2, 1}));
    mesh->variables["noDataUv"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, nullptr);

    struct Refusal
    {
        const char* uv;
        const char* reference;
        const char* position;
        const char* failing;
    };
    // Rows with several bad names fix the order of the checks: position, then reference, then uv
    // set. In the second row all three are bad and the message must name "Pshort", the position.
    // From the fourth row on, the position and reference are good, so the uv set is what gets
    // named.
    const std::vector<Refusal> refusals = {
        {"missing", "missing", "missing", "missing"}, {"missing", "missing", "Pshort", "Pshort"},
        {"missing", "Pshort", "P", "Pshort"},         {"missing", "Pref", "P", "missing"},
        {"vertexUv", "Pref", "P", "vertexUv"},        {"doubleUv", "Pref", "P", "doubleUv"},
        {"shortUv", "Pref", "P", "shortUv"},          {"badIndexUv", "Pref", "P", "badIndexUv"},
        {"noDataUv", "Pref", "P", "noDataUv"},
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.failing);
        expectMessage<InvalidArgumentException>(
            [&] { MeshAlgo::calculateDistortion(mesh.get(), r.uv, r.reference, r.position); },
            std::string("MeshAlgo::calculateDistortion : MeshPrimitive has no suitable \"") + r.failing +
                "\" primitive variable.");
    }
    Canceller canceller;
    canceller.cancel();
    // These arguments are all valid, so the exception can come only from the cancellation.
    EXPECT_THROW(MeshAlgo::calculateDistortion(mesh.get(), "uv", "Pref", "P", &canceller), Cancelled);
}
