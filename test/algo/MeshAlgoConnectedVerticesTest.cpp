/*
 * Checks the vertex adjacency that connectedVertices derives from a mesh's faces: one flat list of
 * neighbours plus, for each vertex, the offset where its run ends. A table of small topologies
 * pins down exact output, a grid is compared with sets built independently from its face corners,
 * and the remaining tests cover refused meshes and cancellation. Vertices are neighbours when they
 * follow each other around a face, the last corner joining the first, so the diagonals of a quad
 * do not count.
 */
#include "ZedraScene/MeshAlgo.h"

#include "support/MeshAlgoTestSupport.h"
#include "support/SceneTestSupport.h"

#include "Zedra/Exception.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

struct AdjacencyCase
{
    const char* name;
    std::vector<int> sizes;
    std::vector<int> ids;
    int numPositions;
    // Runs of ascending ids without duplicates, laid end to end in vertex order.
    std::vector<int> neighbours;
    // The end of each vertex's run, which starts at the previous entry, or at 0 for vertex 0. In
    // "quad", vertex 1 owns entries 2 and 3, holding 0 and 2. In "unused vertex" the offsets 2, 2
    // give vertex 1 an empty run.
    std::vector<int> offsets;
};

// The position count is given separately from the ids, so a mesh whose ids run past it can be
// built, as Refusals does. All positions coincide, which shows that adjacency follows the ids and
// not the geometry.
MeshPrimitivePtr meshWithPositions(const std::vector<int>& sizes, const std::vector<int>& ids,
                                   int numPositions)
{
    MeshPrimitivePtr mesh = new MeshPrimitive();
    mesh->setTopologyUnchecked(ints(sizes), ints(ids), numPositions);
    mesh->variables["P"] = PrimitiveVariable(
        PrimitiveVariable::Vertex, new V3fVectorData(std::vector<Imath::V3f>(numPositions, Imath::V3f(0))));
    return mesh;
}

} // namespace

TEST(MeshAlgoConnectedVerticesTest, AdjacencyTable)
{
    const std::vector<AdjacencyCase> cases = {
        {"quad", {4}, {0, 1, 2, 3}, 4, {1, 3, 0, 2, 1, 3, 0, 2}, {2, 4, 6, 8}},
        {"two triangles", {3, 3}, {0, 1, 2, 2, 1, 3}, 4, {1, 2, 0, 2, 3, 0, 1, 3, 1, 2}, {2, 5, 8, 10}},
        {"unused vertex", {3}, {0, 2, 3}, 4, {2, 3, 0, 3, 0, 2}, {2, 2, 4, 6}},
        {"no faces", {}, {}, 3, {}, {0, 0, 0}},
        {"edge walked both ways", {3, 3}, {0, 1, 2, 0, 2, 1}, 3, {1, 2, 0, 2, 0, 1}, {2, 4, 6}},
        // A face repeating a vertex on consecutive corners makes it its own neighbour.
        {"repeated corner", {4}, {0, 1, 1, 2}, 3, {1, 2, 0, 1, 2, 0, 1}, {2, 5, 7}},
        {"one-vertex face", {1}, {1}, 2, {1}, {0, 1}},
    };
    for (const AdjacencyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const MeshPrimitivePtr mesh = meshWithPositions(c.sizes, c.ids, c.numPositions);
        const auto [neighbours, offsets] = MeshAlgo::connectedVertices(mesh.get());
        EXPECT_EQ(neighbours->readable(), c.neighbours);
        EXPECT_EQ(offsets->readable(), c.offsets);
    }
}

TEST(MeshAlgoConnectedVerticesTest, AgreesWithASetPerVertexOnAGrid)
{
    const MeshPrimitivePtr mesh = gridMesh(7, 5);
    const std::vector<int>& ids = mesh->vertexIds()->readable();
    // 7 x 5 quads have 8 x 6 vertices. A set absorbs the second visit to an edge shared by two
    // quads and iterates in ascending order, matching the order expected of each run.
    std::vector<std::set<int>> expected(8 * 6);
    for (size_t f = 0; f < mesh->numFaces(); ++f)
    {
        for (int i = 0; i < 4; ++i)
        {
            // Multiplying by 4 works because the grid has only quads. The modulo closes the loop,
            // pairing corner 3 with corner 0.
            const int a = ids[f * 4 + i], b = ids[f * 4 + (i + 1) % 4];
            expected[a].insert(b);
            expected[b].insert(a);
        }
    }
    const auto [neighbours, offsets] = MeshAlgo::connectedVertices(mesh.get());
    int start = 0;
    for (size_t v = 0; v < expected.size(); ++v)
    {
        const std::vector<int> range(neighbours->readable().begin() + start,
                                     neighbours->readable().begin() + offsets->readable()[v]);
        EXPECT_EQ(range, std::vector<int>(expected[v].begin(), expected[v].end())) << v;
        start = offsets->readable()[v];
    }
}

TEST(MeshAlgoConnectedVerticesTest, Refusals)
{
    MeshPrimitivePtr noP = new MeshPrimitive(ints({3}), ints({0, 1, 2}));
    MeshPrimitivePtr uniformP = meshOf({3}, {0, 1, 2});
    // The data keeps its type and length, so the interpolation alone causes the refusal.
    uniformP->variables["P"].interpolation = PrimitiveVariable::Uniform;
    MeshPrimitivePtr doubleP = meshOf({3}, {0, 1, 2});
    doubleP->variables["P"].data = new V3dVectorData(std::vector<Imath::V3d>(3));
    // Id 2 needs three positions and only two are present.
    const MeshPrimitivePtr shortP = meshWithPositions({3}, {0, 1, 2}, 2);
    MeshPrimitivePtr badSizes = meshOf({3}, {0, 1, 2});
    badSizes->setTopologyUnchecked(ints({4}), ints({0, 1, 2}), 3);

    const std::string missing =
        "MeshAlgo::connectedVertices : Mesh has no Vertex \"P\" of type V3fVectorData.";
    expectMessage<InvalidArgumentException>([&] { MeshAlgo::connectedVertices(noP.get()); }, missing);
    expectMessage<InvalidArgumentException>([&] { MeshAlgo::connectedVertices(uniformP.get()); }, missing);
    expectMessage<InvalidArgumentException>([&] { MeshAlgo::connectedVertices(doubleP.get()); }, missing);
    expectMessage<InvalidArgumentException>(
        [&] { MeshAlgo::connectedVertices(shortP.get()); },
        "MeshAlgo::connectedVertices : Vertex id 2 is outside the range of 2 vertices.");
    expectMessage<InvalidArgumentException>(
        [&] { MeshAlgo::connectedVertices(badSizes.get()); },
        "MeshAlgo::connectedVertices : The face sizes add up to 4 but there are 3 vertex ids.");
}

TEST(MeshAlgoConnectedVerticesTest, CancellationThrowsBeforeAnyFace)
{
    const MeshPrimitivePtr mesh = gridMesh(2, 2);
    Canceller canceller;
    canceller.cancel();
    EXPECT_THROW(MeshAlgo::connectedVertices(mesh.get(), &canceller), Cancelled);

    // Without faces nothing polls per face, but the per-vertex poll still sees it.
    const MeshPrimitivePtr faceless = meshWithPositions({}, {}, 3);
    EXPECT_THROW(MeshAlgo::connectedVertices(faceless.get(), &canceller), Cancelled);
}
