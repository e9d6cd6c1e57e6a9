/*
 * Runs the normals, triangulation, vertex reorder and merge operators on tiny meshes, with
 * expected values that can be worked out by hand. Most calls go through run, which sets the input
 * and copy switch on an operator the test has already configured; the merge test has its own local
 * version that also takes the second mesh. Working in place is the usual case, so the tests
 * inspect the mesh they passed in. Where a mesh must stay as it was, a copy taken before the call
 * is compared with it.
 */
#include "ZedraScene/MeshMergeOp.h"
#include "ZedraScene/MeshNormalsOp.h"
#include "ZedraScene/MeshVertexReorderOp.h"
#include "ZedraScene/TriangulateOp.h"

#include "support/MeshAlgoTestSupport.h"
#include "support/SceneTestSupport.h"

#include "Zedra/CompoundParameter.h"
#include "Zedra/Exception.h"

#include <gtest/gtest.h>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

/// Runs `op` on `mesh` through `operate`, with the copy switch as given; returns the result.
MeshPrimitivePtr run(ModifyOp* op, MeshPrimitive* mesh, bool copy)
{
    // The operator is passed in and not created here, so parameters set by the caller last from
    // one run to the next; only the input and the copy switch are replaced.
    op->copyParameter()->setTypedValue(copy);
    op->inputParameter()->setValue(mesh);
    return runTimeCast<MeshPrimitive>(op->operate());
}

/// A quad (0, 1, 2, 3) in the plane z = 0, wound counter-clockwise, with a corner on vertex 0.
MeshPrimitivePtr quad()
{
    MeshPrimitivePtr mesh = new MeshPrimitive(ints({4}), ints({0, 1, 2, 3}), "linear",
                                              new V3fVectorData({Imath::V3f(0, 0, 0), Imath::V3f(1, 0, 0),
                                                                 Imath::V3f(1, 1, 0), Imath::V3f(0, 1, 0)}));
    // One corner on vertex 0 with sharpness 2, for checking that an operator carries corners over.
    mesh->setCorners(ints({0}).get(), floats({2}).get());
    mesh->variables["Cs"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({5}));
    return mesh;
}

TEST(MeshOpsTest, TypesAndParameters)
{
    const MeshNormalsOpPtr normals = new MeshNormalsOp;
    const TriangulateOpPtr triangulate = new TriangulateOp;
    const MeshVertexReorderOpPtr reorder = new MeshVertexReorderOp;
    EXPECT_EQ(normals->typeName(), std::string("MeshNormalsOp"));
    EXPECT_EQ(normals->typeId(), Zedra::TypeId(MeshNormalsOpTypeId));
    EXPECT_TRUE(normals->isInstanceOf(Zedra::TypeId(MeshPrimitiveOpTypeId)));
    EXPECT_TRUE(triangulate->isInstanceOf("ModifyOp"));
    EXPECT_EQ(TriangulateOp::baseTypeId(), Zedra::TypeId(MeshPrimitiveOpTypeId));
    EXPECT_EQ(reorder->description(), normals->description());
    EXPECT_EQ(normals->description(), "Calculates vertex normals for a mesh.");

    std::vector<std::string> names;
    for (const auto& parameter : normals->parameters()->orderedParameters())
    {
        names.push_back(parameter->name());
    }
    // The complete list in order: the two parameters shared by modifying operators come before the
    // operator's own three.
    EXPECT_EQ(names, (std::vector<std::string>{"input", "copyInput", "pPrimVarName", "nPrimVarName",
                                               "interpolation"}));
    // In the next test this default produces Vertex normals, while 2 produces Uniform ones.
    EXPECT_EQ(normals->interpolationParameter()->getNumericValue(), 3);
    EXPECT_EQ(normals->pPrimVarNameParameter()->getTypedValue(), "P");
    // The default starts from vertices 0, 1 and 2, which a mesh need not have as the start of a
    // face.
    EXPECT_EQ(reorder->startingVerticesParameter()->getTypedValue(), Imath::V3i(0, 1, 2));
}

TEST(MeshOpsTest, NormalsAreStoredUnderTheirName)
{
    MeshPrimitivePtr mesh = quad();
    // An existing "N" with empty data and indices pointing into it. Keeping those indices beside
    // the new normals would give all four vertices the first normal.
    mesh->variables["N"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData(), ints({0, 0, 0, 0}));
    MeshNormalsOpPtr op = new MeshNormalsOp;

    // With the copy switch on the input stays as it was.
    const MeshPrimitivePtr copied = run(op.get(), mesh.get(), true);
    EXPECT_NE(copied, mesh);
    // The indices are still there, so the first run wrote its normals only to the copy.
    EXPECT_TRUE(mesh->variables.at("N").indices);

    // Off, the mesh itself changes: the indexed "N" is replaced whole.
    const MeshPrimitivePtr same = run(op.get(), mesh.get(), false);
    EXPECT_EQ(same, mesh);
    const PrimitiveVariable& n = mesh->variables.at("N");
    EXPECT_EQ(n.interpolation, PrimitiveVariable::Vertex);
    EXPECT_FALSE(n.indices);
    // The quad lies in z = 0 and is wound counter-clockwise, so each of its four vertices gets the
    // normal (0, 0, 1).
    EXPECT_EQ(runTimeCast<V3fVectorData>(n.data)->readable(),
              std::vector<Imath::V3f>(4, Imath::V3f(0, 0, 1)));

    // The same operator is used again with a new interpolation and output name, so one value per
    // face is stored as "faceN" and "N" is not the target.
    op->interpolationParameter()->setNumericValue(2);
    op->nPrimVarNameParameter()->setTypedValue("faceN");
    run(op.get(), mesh.get(), false);
    EXPECT_EQ(mesh->variables.at("faceN").interpolation, PrimitiveVariable::Uniform);

    op->pPrimVarNameParameter()->setTypedValue("missing");
    // The mesh already holds results of earlier runs, so the comparison has to start from its
    // present state.
    const MeshPrimitivePtr before = runTimeCast<MeshPrimitive>(mesh->copy());
    expectMessage<InvalidArgumentException>(
        [&] { run(op.get(), mesh.get(), false); },
        "MeshAlgo::calculateNormals : MeshPrimitive has no \"missing\" primitive "
        "variable.");
    EXPECT_TRUE(mesh->isEqualTo(before.get()));
}

TEST(MeshOpsTest, TriangulationKeepsCornersAndVertices)
{
    MeshPrimitivePtr mesh = quad();
    // A fourth... fifth vertex that no face uses stays a vertex of the mesh.
    runTimeCast<V3fVectorData>(mesh->variables.at("P").data)->writable().push_back(Imath::V3f(5, 5, 5));
    // The vertex count 5 is given explicitly, because the ids only reach 3 and the unused vertex
    // cannot be found from them.
    mesh->setTopologyUnchecked(ints({4}), ints({0, 1, 2, 3}), 5);
    // Set again after the topology, so the corner check below does not depend on whether that call
    // keeps earlier corners.
    mesh->setCorners(ints({0}).get(), floats({2}).get());
    ASSERT_TRUE(mesh->arePrimitiveVariablesValid());

    TriangulateOpPtr op = new TriangulateOp;
    run(op.get(), mesh.get(), false);
    EXPECT_EQ(mesh->verticesPerFace()->readable(), std::vector<int>({3, 3}));
    // The quad is split as a fan from its first vertex: 0, 1, 2, 3 becomes (0, 1, 2) and (0, 2,
    // 3).
    EXPECT_EQ(mesh->vertexIds()->readable(), std::vector<int>({0, 1, 2, 0, 2, 3}));
    // The unused fifth vertex has to stay, otherwise "P" with its five values would no longer fit.
    EXPECT_EQ(mesh->variableSize(PrimitiveVariable::Vertex), 5u);
    EXPECT_EQ(mesh->cornerIds()->readable(), std::vector<int>({0}));
    // Both triangles come from the one quad, so its single face value appears twice.
    EXPECT_EQ(runTimeCast<FloatVectorData>(mesh->variables.at("Cs").data)->readable(),
              std::vector<float>({5, 5}));
    EXPECT_TRUE(mesh->arePrimitiveVariablesValid());

    // Triangles only: nothing changes.
    const MeshPrimitivePtr before = runTimeCast<MeshPrimitive>(mesh->copy());
    run(op.get(), mesh.get(), false);
    EXPECT_TRUE(mesh->isEqualTo(before.get()));

    // A mesh without faces or "P" fails in the algorithm.
    MeshPrimitivePtr empty = new MeshPrimitive;
    EXPECT_THROW(run(op.get(), empty.get(), false), InvalidArgumentException);
}

TEST(MeshOpsTest, ReorderChecksItsPositionsFirst)
{
    MeshVertexReorderOpPtr op = new MeshVertexReorderOp;
    // Built without positions, so the first check, that "P" exists, is the one that fails.
    MeshPrimitivePtr noP = new MeshPrimitive(ints({3}), ints({0, 1, 2}));
    expectMessage<Exception>([&] { run(op.get(), noP.get(), false); },
                             "MeshVertexReorderOp : MeshPrimitive has no \"P\" primitive variable.");
    // One position for three vertices: "P" now exists but does not fit, which leads to the second
    // message.
    noP->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData({Imath::V3f(0)}));
    expectMessage<Exception>([&] { run(op.get(), noP.get(), false); },
                             "MeshVertexReorderOp : \"P\" primitive variable is invalid.");

    // A 2 x 1 grid reordered from its second quad changes the mesh itself.
    MeshPrimitivePtr grid = gridMesh(2, 1);
    // A copy and not a reference, because the operator rewrites the mesh in place while the ids
    // name its old vertices.
    const std::vector<int> ids = grid->vertexIds()->readable();
    // Each quad takes four entries of the id list, so entries 4, 5 and 6 are the first three
    // vertices of the second quad.
    op->startingVerticesParameter()->setTypedValue(Imath::V3i(ids[4], ids[5], ids[6]));
    run(op.get(), grid.get(), false);
    // Vertices are renumbered in the order they are reached, so the chosen starting vertices
    // become 0 and 1 at the head of the list.
    EXPECT_EQ(grid->vertexIds()->readable()[0], 0);
    EXPECT_EQ(grid->vertexIds()->readable()[1], 1);
    EXPECT_TRUE(grid->arePrimitiveVariablesValid());
}

TEST(MeshOpsTest, MergeAppendsTheOtherMesh)
{
    // The x offset sets the triangles apart: one starts at 0 and the other at 5.
    const auto triangle = [](float x)
    {
        MeshPrimitivePtr mesh = new MeshPrimitive(
            ints({3}), ints({0, 1, 2}), "linear",
            new V3fVectorData({Imath::V3f(x, 0, 0), Imath::V3f(x + 1, 0, 0), Imath::V3f(x, 1, 0)}));
        return mesh;
    };
    // Hides the function of the same name for this test. It always works in place, so the result
    // of operate is dropped and callers look at the mesh they passed in.
    const auto run = [](MeshPrimitive* mesh, const MeshPrimitivePtr& other, bool remove)
    {
        MeshMergeOpPtr op = new MeshMergeOp;
        op->copyParameter()->setTypedValue(false);
        op->inputParameter()->setValue(mesh);
        op->meshParameter()->setValue(other);
        op->parameters()->parameter<BoolParameter>("removeNonMatchingPrimVars")->setTypedValue(remove);
        op->operate();
    };

    // Off: a variable only the input has is extended with a default value.
    MeshPrimitivePtr mesh = triangle(0);
    mesh->variables["Cs"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({7}));
    mesh->setCorners(ints({0}).get(), floats({1}).get());
    MeshPrimitivePtr other = triangle(5);
    // A corner on the last vertex of the other mesh, whose id has to be shifted in the merge.
    other->setCorners(ints({2}).get(), floats({3}).get());
    const MeshPrimitivePtr otherBefore = runTimeCast<MeshPrimitive>(other->copy());
    run(mesh.get(), other, false);
    EXPECT_EQ(mesh->numFaces(), 2u);
    // The other mesh's ids 0, 1, 2 are moved up by the input's three vertices to 3, 4, 5.
    EXPECT_EQ(mesh->vertexIds()->readable(), std::vector<int>({0, 1, 2, 3, 4, 5}));
    // The appended face has no "Cs" of its own, so zero follows the input's 7.
    EXPECT_EQ(runTimeCast<FloatVectorData>(mesh->variables.at("Cs").data)->readable(),
              std::vector<float>({7, 0}));
    // The corners of both meshes survive, and the other mesh is not changed.
    EXPECT_EQ(mesh->cornerIds()->readable(), std::vector<int>({0, 5}));
    EXPECT_TRUE(other->isEqualTo(otherBefore.get()));
    EXPECT_TRUE(mesh->arePrimitiveVariablesValid());

    // On: variables without a match on the other side go, including one of another type.
    mesh = triangle(0);
    mesh->variables["Cs"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({7}));
    mesh->variables["w"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2, 3}));
    other = triangle(5);
    // The same name and size as the input's "w", but integers instead of floats, so it does not
    // count as a match.
    other->variables["w"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({1, 2, 3}));
    run(mesh.get(), other, true);
    EXPECT_EQ(mesh->numFaces(), 2u);
    EXPECT_EQ(mesh->variables.count("Cs"), 0u);
    EXPECT_EQ(mesh->variables.count("w"), 0u);
    EXPECT_EQ(mesh->variables.count("P"), 1u);
    // Removal affects only the result: the other mesh keeps its "w".
    EXPECT_TRUE(other->variables.count("w"));

    // The default "mesh", an empty one: off keeps everything, on removes every variable.
    mesh = triangle(0);
    // The "mesh" parameter is not set, so the operator works with its default value.
    MeshMergeOpPtr op = new MeshMergeOp;
    op->copyParameter()->setTypedValue(false);
    op->inputParameter()->setValue(mesh);
    op->operate();
    EXPECT_EQ(mesh->numFaces(), 1u);
    EXPECT_TRUE(mesh->variables.count("P"));
    // The second run uses the same operator and mesh. The empty default has no variables to match,
    // so even "P" is removed.
    op->parameters()->parameter<BoolParameter>("removeNonMatchingPrimVars")->setTypedValue(true);
    op->operate();
    EXPECT_TRUE(mesh->variables.empty());
}

} // namespace
