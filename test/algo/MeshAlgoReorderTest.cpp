/*
 * Checks how MeshAlgo::reorderVertices renumbers a mesh's faces, vertices and face corners by
 * walking outwards from one face, whose starting corners the caller names with three vertex ids.
 * Several tests first store each element's own number in primitive variables, so that after the
 * call those variables read as new-to-old tables. Others compare a mesh with a shuffled twin,
 * check that corners, creases and shared data follow, or check that a refused or cancelled call
 * leaves the mesh equal to a copy taken beforehand.
 */
#include "ZedraScene/MeshAlgo.h"

#include "support/MeshAlgoTestSupport.h"
#include "support/SceneTestSupport.h"

#include "Zedra/Exception.h"
#include "Zedra/TypeTraits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

/// Adds variables whose values are their own old element numbers, so that the result shows the
/// new-to-old tables directly.
void addNumberingVariables(MeshPrimitive* mesh)
{
    // Builds 0, 1, ..., n - 1. The sizes come from the mesh, so its topology must be final before
    // the variables are added.
    auto iota = [](size_t n)
    {
        std::vector<int> values(n);
        std::iota(values.begin(), values.end(), 0);
        return ints(values);
    };
    mesh->variables["uniform"] =
        PrimitiveVariable(PrimitiveVariable::Uniform, iota(mesh->variableSize(PrimitiveVariable::Uniform)));
    mesh->variables["vertex"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, iota(mesh->variableSize(PrimitiveVariable::Vertex)));
    mesh->variables["varying"] =
        PrimitiveVariable(PrimitiveVariable::Varying, iota(mesh->variableSize(PrimitiveVariable::Varying)));
    mesh->variables["faceVarying"] = PrimitiveVariable(
        PrimitiveVariable::FaceVarying, iota(mesh->variableSize(PrimitiveVariable::FaceVarying)));
}

// The cast is unchecked: the named variable must hold IntVectorData. Reordering puts new arrays in
// place, so fetch the reference again after a reorder.
const std::vector<int>& intsOf(const MeshPrimitive* mesh, const std::string& name)
{
    return static_cast<const IntVectorData*>(mesh->variables.at(name).data.get())->readable();
}

// `id0`, `id1` and `id2` are old vertex ids that become new vertices 0, 1 and 2. In the newToOld
// tables, the entry at a new position is the old element number found there.
struct ReorderCase
{
    const char* name;
    std::vector<int> sizes;
    std::vector<int> ids;
    int id0, id1, id2;
    std::vector<int> newIds;
    std::vector<int> newToOldFace;
    std::vector<int> newToOldVertex;
    std::vector<int> newToOldFaceVertex;
};

} // namespace

TEST(MeshAlgoReorderTest, WorkedExamples)
{
    // In the strip, 2, 6, 5 selects face 1 (1, 5, 6, 2) and walks it backwards as 2, 6, 5, 1,
    // which become new vertices 0 to 3; its corners sat at positions 4 to 7, so the face-corner
    // table starts 7, 6, 5, 4. The edge 2-6 leads to old face 2, entered the other way round as 6,
    // 2, 3, 7, giving new ids 1, 0, 4, 5. The edge 5-1 then leads to old face 0, giving 3, 2, 6,
    // 7.
    const std::vector<ReorderCase> cases = {
        {"quad", {4}, {0, 1, 2, 3}, 2, 3, 0, {0, 1, 2, 3}, {0}, {2, 3, 0, 1}, {2, 3, 0, 1}},
        {"triangle forwards", {3}, {0, 1, 2}, 1, 2, 0, {0, 1, 2}, {0}, {1, 2, 0}, {1, 2, 0}},
        {"triangle backwards", {3}, {0, 1, 2}, 1, 0, 2, {0, 1, 2}, {0}, {1, 0, 2}, {1, 0, 2}},
        {"two triangles",
         {3, 3},
         {0, 1, 2, 2, 1, 3},
         0,
         1,
         2,
         {0, 1, 2, 2, 1, 3},
         {0, 1},
         {0, 1, 2, 3},
         {0, 1, 2, 3, 4, 5}},
        {"strip of three quads",
         {4, 4, 4},
         {0, 4, 5, 1, 1, 5, 6, 2, 2, 6, 7, 3},
         2,
         6,
         5,
         {0, 1, 2, 3, 1, 0, 4, 5, 3, 2, 6, 7},
         {1, 2, 0},
         {2, 6, 5, 1, 3, 7, 4, 0},
         {7, 6, 5, 4, 9, 8, 11, 10, 3, 2, 1, 0}},
    };
    for (const ReorderCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshPrimitivePtr mesh = meshOf(c.sizes, c.ids);
        addNumberingVariables(mesh.get());
        MeshAlgo::reorderVertices(mesh.get(), c.id0, c.id1, c.id2);
        // The sizes read the same afterwards because the faces within each case are of equal size;
        // with mixed sizes they would move with their faces.
        EXPECT_EQ(mesh->verticesPerFace()->readable(), c.sizes);
        EXPECT_EQ(mesh->vertexIds()->readable(), c.newIds);
        EXPECT_EQ(intsOf(mesh.get(), "uniform"), c.newToOldFace);
        EXPECT_EQ(intsOf(mesh.get(), "vertex"), c.newToOldVertex);
        EXPECT_EQ(intsOf(mesh.get(), "varying"), c.newToOldVertex);
        EXPECT_EQ(intsOf(mesh.get(), "faceVarying"), c.newToOldFaceVertex);
        EXPECT_TRUE(mesh->arePrimitiveVariablesValid());
    }
}

TEST(MeshAlgoReorderTest, IndexedConstantSharedAndCornersCreases)
{
    MeshPrimitivePtr mesh = meshOf({4, 4, 4}, {0, 4, 5, 1, 1, 5, 6, 2, 2, 6, 7, 3});
    const DataPtr constant = floats({1.5f});
    const DataPtr indexedData = floats({10.0f, 20.0f});
    mesh->variables["constant"] = PrimitiveVariable(PrimitiveVariable::Constant, constant);
    mesh->variables["indexed"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, indexedData, ints({0, 0, 0, 0, 1, 1, 1, 1}));
    const DataPtr shared = ints({0, 1, 2, 3, 4, 5, 6, 7});
    mesh->variables["sharedA"] = PrimitiveVariable(PrimitiveVariable::Vertex, shared);
    mesh->variables["sharedB"] = PrimitiveVariable(PrimitiveVariable::Varying, shared);
    mesh->setCorners(ints({0, 7}).get(), floats({1.0f, 2.0f}).get());
    mesh->setCreases(ints({3}).get(), ints({4, 5, 6}).get(), floats({3.0f}).get());

    MeshAlgo::reorderVertices(mesh.get(), 2, 6, 5);

    // Neither a constant nor the values behind indices depend on element order, so the same data
    // objects must still be in place. For the indexed variable only the indices move.
    EXPECT_EQ(mesh->variables["constant"].data, constant);
    EXPECT_EQ(mesh->variables["indexed"].data, indexedData);
    // New-to-old vertices are [2, 6, 5, 1, 3, 7, 4, 0].
    EXPECT_EQ(mesh->variables["indexed"].indices->readable(), (std::vector<int>{0, 1, 1, 0, 0, 1, 1, 0}));
    // Two variables that shared one array, one Vertex and one Varying, still share one afterwards.
    // It must be a new array, since the old one may be held elsewhere and has to keep its values.
    EXPECT_EQ(mesh->variables["sharedA"].data, mesh->variables["sharedB"].data);
    EXPECT_NE(mesh->variables["sharedA"].data, shared);
    EXPECT_EQ(static_cast<const IntVectorData*>(shared.get())->readable(),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Old-to-new vertices: 0->7, 7->5, 4->6, 5->2, 6->1.
    EXPECT_EQ(mesh->cornerIds()->readable(), (std::vector<int>{7, 5}));
    // Only the ids are translated; the order of corners and of ids along a crease is kept, so
    // sharpnesses and lengths stay as they were.
    EXPECT_EQ(mesh->cornerSharpnesses()->readable(), (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(mesh->creaseIds()->readable(), (std::vector<int>{6, 2, 1}));
    EXPECT_EQ(mesh->creaseLengths()->readable(), (std::vector<int>{3}));
    EXPECT_TRUE(mesh->arePrimitiveVariablesValid());
}

TEST(MeshAlgoReorderTest, NumberingDependsOnlyOnConnectivity)
{
    // A grid with one quad split into triangles, so that not every face looks alike.
    MeshPrimitivePtr original = gridMesh(5, 4);
    {
        std::vector<int> sizes = original->verticesPerFace()->readable();
        std::vector<int> ids = original->vertexIds()->readable();
        // Copies face 7's four ids before the erase below removes them. The offset 4 * 7 holds
        // because the faces are still all quads here.
        const std::vector<int> quad(ids.begin() + 4 * 7, ids.begin() + 4 * 8);
        // Face 7 becomes corners 0, 1, 2 of the quad and a new face 8 becomes corners 0, 2, 3, so
        // later faces move up by one number.
        sizes[7] = 3;
        sizes.insert(sizes.begin() + 8, 3);
        ids.erase(ids.begin() + 4 * 7, ids.begin() + 4 * 8);
        ids.insert(ids.begin() + 4 * 7, {quad[0], quad[1], quad[2], quad[0], quad[2], quad[3]});
        original->setTopology(ints(sizes), ints(ids));
    }
    addNumberingVariables(original.get());
    const size_t numVertices = original->variableSize(PrimitiveVariable::Vertex);
    const size_t numFaces = original->numFaces();

    // The fixed seed makes a failure repeatable with the same standard library; the permutations
    // that std::shuffle makes may differ between libraries.
    std::mt19937 random(7);
    std::vector<int> vertexShuffle(numVertices);
    std::iota(vertexShuffle.begin(), vertexShuffle.end(), 0);
    std::shuffle(vertexShuffle.begin(), vertexShuffle.end(), random);
    // Lists original faces in shuffled order, whereas vertexShuffle maps the other way, from
    // original vertex to shuffled id.
    std::vector<int> faceOrder(numFaces);
    std::iota(faceOrder.begin(), faceOrder.end(), 0);
    std::shuffle(faceOrder.begin(), faceOrder.end(), random);

    // The shuffled mesh: faces in a new order, each turned to start at another corner, vertices
    // renamed, and every variable moved along with its elements.
    const std::vector<int>& sizes = original->verticesPerFace()->readable();
    const std::vector<int>& ids = original->vertexIds()->readable();
    // With mixed sizes the start of a face is a running sum, not 4 * f: face 12 starts at 7 * 4 +
    // 2 * 3 + 3 * 4 = 46.
    std::vector<int> faceOffsets(numFaces, 0);
    for (size_t f = 1; f < numFaces; ++f)
    {
        faceOffsets[f] = faceOffsets[f - 1] + sizes[f - 1];
    }
    std::vector<int> newSizes, newIds, uniform, faceVarying, vertex(numVertices);
    for (int f : faceOrder)
    {
        const int n = sizes[f];
        // Starting elsewhere keeps the winding: a quad at offset 0 with turn 1 lists old positions
        // 1, 2, 3, 0.
        const int turn = static_cast<int>(random() % n);
        newSizes.push_back(n);
        uniform.push_back(f);
        for (int i = 0; i < n; ++i)
        {
            const int position = faceOffsets[f] + (i + turn) % n;
            newIds.push_back(vertexShuffle[ids[position]]);
            faceVarying.push_back(position);
        }
    }
    // Inverts vertexShuffle, so the variable holds original vertex numbers at shuffled positions.
    // Both meshes then carry labels from the original, which makes them comparable after
    // reordering.
    for (size_t v = 0; v < numVertices; ++v)
    {
        vertex[vertexShuffle[v]] = static_cast<int>(v);
    }
    MeshPrimitivePtr shuffled = new MeshPrimitive(ints(newSizes), ints(newIds));
    shuffled->variables["uniform"] = PrimitiveVariable(PrimitiveVariable::Uniform, ints(uniform));
    shuffled->variables["vertex"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints(vertex));
    shuffled->variables["varying"] = PrimitiveVariable(PrimitiveVariable::Varying, ints(vertex));
    shuffled->variables["faceVarying"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, ints(faceVarying));

    for (const bool forwards : {true, false})
    {
        SCOPED_TRACE(forwards);
        // Three corners of face 12 of the original.
        const int a = ids[faceOffsets[12]], b = ids[faceOffsets[12] + (forwards ? 1 : 3)],
                  c = ids[faceOffsets[12] + 2];
        // Reorders copies, since `ids` refers into the original and the second pass starts again
        // from both meshes.
        MeshPrimitivePtr left = original->copy();
        MeshPrimitivePtr right = shuffled->copy();
        MeshAlgo::reorderVertices(left.get(), a, b, c);
        MeshAlgo::reorderVertices(right.get(), vertexShuffle[a], vertexShuffle[b], vertexShuffle[c]);
        EXPECT_EQ(left->verticesPerFace()->readable(), right->verticesPerFace()->readable());
        EXPECT_EQ(left->vertexIds()->readable(), right->vertexIds()->readable());
        for (const char* name : {"uniform", "vertex", "varying", "faceVarying"})
        {
            EXPECT_EQ(intsOf(left.get(), name), intsOf(right.get(), name)) << name;
        }
    }
}

template <typename T> class MeshAlgoReorderTypedTest : public ::testing::Test
{
};
TYPED_TEST_SUITE(MeshAlgoReorderTypedTest, AllVectorDataTypes);

// Runs once per type in AllVectorDataTypes. Starting at corner 1 gives the new-to-old table 1, 2,
// 0, so vertex samples 0, 1, 2 become 1, 2, 0 and corner samples 4, 5, 6 become 5, 6, 4.
TYPED_TEST(MeshAlgoReorderTypedTest, EveryVectorTypeFollows)
{
    MeshPrimitivePtr mesh = meshOf({3}, {0, 1, 2});
    boost::intrusive_ptr<TypeParam> vertex = sampleData<TypeParam>({0, 1, 2});
    // Only geometric types carry an interpretation, so the call is compiled for those alone.
    if constexpr (TypeTraits::IsGeometricTypedData<TypeParam>::value)
    {
        vertex->setInterpretation(GeometricData::UV);
    }
    mesh->variables["vertex"] = PrimitiveVariable(PrimitiveVariable::Vertex, vertex);
    mesh->variables["faceVarying"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, sampleData<TypeParam>({4, 5, 6}));

    MeshAlgo::reorderVertices(mesh.get(), 1, 2, 0);

    const auto* newVertex = runTimeCast<const TypeParam>(mesh->variables["vertex"].data.get());
    ASSERT_TRUE(newVertex);
    EXPECT_NE(newVertex, vertex.get());
    EXPECT_EQ(newVertex->readable(), sampleData<TypeParam>({1, 2, 0})->readable());
    EXPECT_EQ(vertex->readable(), sampleData<TypeParam>({0, 1, 2})->readable());
    const auto* newFaceVarying = runTimeCast<const TypeParam>(mesh->variables["faceVarying"].data.get());
    ASSERT_TRUE(newFaceVarying);
    EXPECT_EQ(newFaceVarying->readable(), sampleData<TypeParam>({5, 6, 4})->readable());
    if constexpr (TypeTraits::IsGeometricTypedData<TypeParam>::value)
    {
        EXPECT_EQ(newVertex->getInterpretation(), GeometricData::UV);
    }
}

TEST(MeshAlgoReorderTest, RefusalsLeaveTheMeshUnchanged)
{
    struct Refusal
    {
        const char* name;
        std::function<MeshPrimitivePtr()> make;
        int id0, id1, id2;
        std::string message;
    };
    auto strip = []
    {
        MeshPrimitivePtr mesh = meshOf({4, 4, 4}, {0, 4, 5, 1, 1, 5, 6, 2, 2, 6, 7, 3});
        addNumberingVariables(mesh.get());
        return mesh;
    };
    // Captures by value because the returned lambda runs later, when the parameter `variable` no
    // longer exists.
    auto withVariable = [strip](PrimitiveVariable variable)
    {
        return [strip, variable]
        {
            MeshPrimitivePtr mesh = strip();
            mesh->variables["bad"] = variable;
            return mesh;
        };
    };
    const std::string prefix = "MeshAlgo::reorderVertices : ";
    // Fewer than three vertices counts as empty. In the non-manifold case edge 0-1 lies on three
    // faces. In the strip, edge 2-6 is shared by two faces, so the third id must choose between
    // them: 5 would pick the middle face, while 0 is on neither and a repeated 6 chooses nothing.
    // The unused fourth vertex and the second separate triangle are both out of the walk's reach.
    // Three indices suit three faces, but index 1 is refused where the data holds a single value.
    const std::vector<Refusal> refusals = {
        {"no faces", [] { return MeshPrimitivePtr(new MeshPrimitive()); }, 0, 1, 2,
         prefix + "Cannot reorder empty mesh."},
        {"two vertices",
         []
         {
             MeshPrimitivePtr mesh = meshOf({3}, {0, 1, 2});
             // The last argument sets the vertex count directly, so it can disagree with the ids.
             mesh->setTopologyUnchecked(ints({3}), ints({0, 1, 1}), 2);
             return mesh;
         },
         0, 1, 1, prefix + "Cannot reorder empty mesh."},
        {"non-manifold edge",
         [] {
             return meshOf({3, 3, 3}, {0, 1, 2, 1, 0, 3, 0, 1, 4});
         },
         0, 1, 2, prefix + "Cannot reorder non-manifold mesh."},
        {"missing vertex", strip, 2, 6, 9, prefix + "Cannot find vertex 9"},
        {"negative vertex", strip, -1, 6, 9, prefix + "Cannot find vertex -1"},
        {"not on one face", strip, 2, 6, 0,
         prefix + "Vertices 2, 6, and 0 do not uniquely define a single polygon"},
        {"shared edge twice", strip, 2, 6, 6,
         prefix + "Vertices 2, 6, and 6 do not uniquely define a single polygon"},
        {"unused vertex",
         []
         {
             MeshPrimitivePtr mesh = meshOf({3}, {0, 1, 2});
             mesh->setTopologyUnchecked(ints({3}), ints({0, 1, 2}), 4);
             return mesh;
         },
         0, 1, 2,
         prefix + "Found unvisited vertices during mesh traversal - ensure mesh is fully connected."},
        {"two pieces",
         [] {
             return meshOf({3, 3}, {0, 1, 2, 3, 4, 5});
         },
         0, 1, 2,
         prefix + "Found unvisited vertices during mesh traversal - ensure mesh is fully connected."},
        {"id outside the vertices",
         []
         {
             MeshPrimitivePtr mesh = meshOf({3}, {0, 1, 2});
             mesh->setTopologyUnchecked(ints({3}), ints({0, 1, 3}), 3);
             return mesh;
         },
         0, 1, 3, prefix + "Vertex id 3 is outside the range of 3 vertices."},
        {"single-value data",
         withVariable(PrimitiveVariable(PrimitiveVariable::Uniform, new FloatData(1.0f))), 2, 6, 5,
         prefix + "\"bad\" has unsupported data type \"FloatData\"."},
        {"short data", withVariable(PrimitiveVariable(PrimitiveVariable::Vertex, floats({1.0f}))), 2, 6, 5,
         prefix + "Primitive variable \"bad\" is not valid."},
        {"index outside the data",
         withVariable(PrimitiveVariable(PrimitiveVariable::Uniform, floats({1.0f}), ints({0, 0, 1}))), 2, 6,
         5, prefix + "Primitive variable \"bad\" is not valid."},
        {"no data", withVariable(PrimitiveVariable(PrimitiveVariable::FaceVarying, nullptr)), 2, 6, 5,
         prefix + "Primitive variable \"bad\" has no data."},
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.name);
        MeshPrimitivePtr mesh = r.make();
        // Taken before the call, so that a refusal halfway through, with some variables already
        // moved, would show up as a difference.
        MeshPrimitivePtr before = mesh->copy();
        expectMessage<InvalidArgumentException>(
            [&] { MeshAlgo::reorderVertices(mesh.get(), r.id0, r.id1, r.id2); }, r.message);
        EXPECT_TRUE(mesh->isEqualTo(before.get()));
    }
}

TEST(MeshAlgoReorderTest, CancellationLeavesTheMeshUnchanged)
{
    MeshPrimitivePtr mesh = gridMesh(3, 3);
    addNumberingVariables(mesh.get());
    MeshPrimitivePtr before = mesh->copy();
    Canceller canceller;
    canceller.cancel();
    EXPECT_THROW(MeshAlgo::reorderVertices(mesh.get(), 0, 1, 5, &canceller), Cancelled);
    EXPECT_TRUE(mesh->isEqualTo(before.get()));
}

TEST(MeshAlgoReorderTest, LongStripNeedsNoDeepStack)
{
    // Each quad is reached from the one before, so a recursive walk would nest 200,000 deep.
    const int numQuads = 200000;
    MeshPrimitivePtr mesh = gridMesh(numQuads, 1);
    addNumberingVariables(mesh.get());
    // Rows hold numQuads + 1 vertices, so numQuads + 2 is diagonally opposite vertex 0 in the
    // first quad.
    MeshAlgo::reorderVertices(mesh.get(), 0, 1, numQuads + 2);
    // Face k keeps its place and, entered over the edge it shares with face k - 1, starts there.
    std::vector<int> expectedIds = {0, 1, 2, 3, 2, 1, 4, 5};
    std::vector<int> expectedFaces(numQuads);
    std::iota(expectedFaces.begin(), expectedFaces.end(), 0);
    // Face k enters over vertices 2k + 1 and 2k and adds 2k + 2 and 2k + 3; for k = 2 that is 5,
    // 4, 6, 7. Faces 0 and 1 are written out above because the first face numbers its vertices
    // round the quad, so face 1 starts 2, 1 where the formula would give 3, 2.
    for (int k = 2; k < numQuads; ++k)
    {
        expectedIds.insert(expectedIds.end(), {2 * k + 1, 2 * k, 2 * k + 2, 2 * k + 3});
    }
    EXPECT_EQ(mesh->vertexIds()->readable(), expectedIds);
    EXPECT_EQ(intsOf(mesh.get(), "uniform"), expectedFaces);
}
