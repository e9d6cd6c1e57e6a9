/*
 * Runs the shrink wrap op on small meshes whose result can be worked out by hand, and on one dense
 * sphere. A test builds a mesh and a target and passes both to wrap(), which has the op write into
 * the mesh itself; the test then reads "P" back. Because the input changes in place, tests that
 * compare before and after take their copy first. The last test covers the refusals and checks
 * that a refused mesh keeps its values.
 */
#include "ZedraScene/MeshPrimitiveShrinkWrapOp.h"
#include "ZedraScene/MeshAlgo.h"

#include "support/SceneTestSupport.h"

#include "Zedra/CompoundParameter.h"
#include "Zedra/Exception.h"

#include <gtest/gtest.h>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

/// Quads over [-10, 10]^2, one at each height in `heights`, facing +z.
MeshPrimitivePtr planes(const std::vector<float>& heights)
{
    std::vector<int> sizes, ids;
    std::vector<Imath::V3f> p;
    for (float z : heights)
    {
        // Each quad gets its own four vertices, so its ids start at the number of points so far:
        // the second quad uses 4 to 7.
        const int base = int(p.size());
        for (const Imath::V2f& c :
             {Imath::V2f(-10, -10), Imath::V2f(10, -10), Imath::V2f(10, 10), Imath::V2f(-10, 10)})
        {
            p.emplace_back(c.x, c.y, z);
        }
        sizes.push_back(4);
        for (int i = 0; i < 4; ++i)
        {
            ids.push_back(base + i);
        }
    }
    return new MeshPrimitive(ints(sizes), ints(ids), "linear", new V3fVectorData(p));
}

/// A unit quad at height 0 with Vertex normals (0, 0, 1) and a Uniform variable.
MeshPrimitivePtr flatQuad()
{
    // The quad spans [-1, 1] in x and y, well inside the planes, so a ray along z from a corner
    // meets every plane in its way.
    MeshPrimitivePtr mesh = MeshPrimitive::createPlane(Imath::Box2f(Imath::V2f(-1), Imath::V2f(1)));
    mesh->variables["N"] = PrimitiveVariable(
        PrimitiveVariable::Vertex,
        new V3fVectorData(std::vector<Imath::V3f>(4, Imath::V3f(0, 0, 1)), GeometricData::Normal));
    mesh->variables["Cs"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({3}));
    return mesh;
}

std::vector<float> heights(const MeshPrimitive* mesh)
{
    std::vector<float> z;
    for (const Imath::V3f& p :
         runTimeCast<const V3fVectorData>(mesh->variables.at("P").data.get())->readable())
    {
        z.push_back(p.z);
    }
    return z;
}

// Direction 0 casts the inside ray, 1 the outside ray and 2 both. Method 0 follows the vertex
// normals, 1 and 3 the x and z axes, and 4 aims at the vertex with the same index in
// `directionMesh`.
void wrap(MeshPrimitive* mesh, const MeshPrimitivePtr& target, int direction = 2, int method = 0,
          const MeshPrimitivePtr& directionMesh = nullptr)
{
    MeshPrimitiveShrinkWrapOpPtr op = new MeshPrimitiveShrinkWrapOp;
    // With copying off the op writes into the caller's mesh, which is why its return value can be
    // dropped.
    op->copyParameter()->setTypedValue(false);
    op->inputParameter()->setValue(mesh);
    op->targetMeshParameter()->setValue(target);
    op->directionParameter()->setNumericValue(direction);
    op->methodParameter()->setNumericValue(method);
    if (directionMesh)
    {
        op->directionMeshParameter()->setValue(directionMesh);
    }
    op->operate();
}

TEST(MeshPrimitiveShrinkWrapOpTest, ParametersInOrder)
{
    MeshPrimitiveShrinkWrapOpPtr op = new MeshPrimitiveShrinkWrapOp;
    EXPECT_EQ(op->typeName(), std::string("MeshPrimitiveShrinkWrapOp"));
    std::vector<std::string> names;
    for (const auto& parameter : op->parameters()->orderedParameters())
    {
        names.push_back(parameter->name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"input", "copyInput", "target", "direction", "method",
                                               "directionMesh"}));
    EXPECT_EQ(op->directionParameter()->getNumericValue(), 2);
    EXPECT_EQ(op->methodParameter()->getNumericValue(), 0);
}

TEST(MeshPrimitiveShrinkWrapOpTest, RaysFindTheNearerHit)
{
    struct Case
    {
        std::vector<float> target;
        int direction;
        float expected;
    };
    // Every vertex starts at height 0 with its normal up, so the outside ray goes to +z and the
    // inside ray to -z. For {-1, 2} with both rays, the hits lie 1 and 2 away and -1 wins.
    const std::vector<Case> cases = {
        {{2}, 2, 2},      // the inside ray finds nothing
        {{-1, 2}, 2, -1}, // the nearer of two hits
        {{-1, 2}, 1, 2},  // outside only
        {{-1, 2}, 0, -1}, // inside only
        {{-1, 1}, 2, 1},  // equally far: the outside hit
        {{5}, 0, 0},      // a miss keeps the position
    };
    for (const Case& c : cases)
    {
        MeshPrimitivePtr mesh = flatQuad();
        // Taken before the op overwrites "P". Putting this "P" back later makes the meshes equal
        // only if nothing else has changed.
        const MeshPrimitivePtr before = runTimeCast<MeshPrimitive>(mesh->copy());
        wrap(mesh.get(), planes(c.target), c.direction);
        EXPECT_EQ(heights(mesh.get()), std::vector<float>(4, c.expected))
            << c.target.size() << " " << c.direction;
        // Only "P" changes; "N" is not recomputed.
        mesh->variables["P"] = before->variables.at("P");
        EXPECT_TRUE(mesh->isEqualTo(before.get()));
    }
}

TEST(MeshPrimitiveShrinkWrapOpTest, AxesDirectionMeshesAndDoublePositions)
{
    // An axis, inside: rays along -x onto a plane at x = -3.
    MeshPrimitivePtr wall = planes({0});
    // Maps (x, y, 0) to (-3, x, y), which turns the quad to face +x, towards the mesh that spans x
    // from -1 to 1.
    for (Imath::V3f& p : runTimeCast<V3fVectorData>(wall->variables.at("P").data)->writable())
    {
        p = Imath::V3f(-3, p.x, p.y);
    }
    MeshPrimitivePtr mesh = flatQuad();
    wrap(mesh.get(), wall, 0, 1);
    for (const Imath::V3f& p : runTimeCast<V3fVectorData>(mesh->variables.at("P").data)->readable())
    {
        EXPECT_EQ(p.x, -3);
    }

    // Towards the matching vertex of a direction mesh above.
    mesh = flatQuad();
    MeshPrimitivePtr above = flatQuad();
    for (Imath::V3f& p : runTimeCast<V3fVectorData>(above->variables.at("P").data)->writable())
    {
        // Vertex i of `above` now lies straight over vertex i of the mesh, so the ray goes up and
        // meets the plane at 4 before it gets to 10.
        p.z = 10;
    }
    wrap(mesh.get(), planes({4}), 1, 4, above);
    EXPECT_EQ(heights(mesh.get()), std::vector<float>(4, 4));

    // Double positions with an axis.
    mesh = flatQuad();
    std::vector<Imath::V3d> doubles;
    for (const Imath::V3f& p : runTimeCast<V3fVectorData>(mesh->variables.at("P").data)->readable())
    {
        doubles.emplace_back(p);
    }
    mesh->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, new V3dVectorData(doubles));
    wrap(mesh.get(), planes({2}), 1, 3);
    EXPECT_EQ(runTimeCast<V3dVectorData>(mesh->variables.at("P").data)->readable()[2].z, 2.0);

    // Positions without faces: no closest point, so the vertices stay.
    MeshPrimitivePtr loose = new MeshPrimitive;
    // Two vertices and no faces. The "N" added below is needed because the op refuses a mesh
    // without one.
    loose->setTopologyUnchecked(ints({}), ints({}), 2);
    loose->variables["P"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData({Imath::V3f(0), Imath::V3f(1)}));
    loose->variables["N"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData(std::vector<Imath::V3f>(2)));
    wrap(loose.get(), planes({2}));
    EXPECT_EQ(runTimeCast<V3fVectorData>(loose->variables.at("P").data)->readable()[1], Imath::V3f(1));
}

TEST(MeshPrimitiveShrinkWrapOpTest, EveryVertexLandsOnAClosedTarget)
{
    // A sphere of radius 2 onto a finer one of radius 1 laid out the same way, inwards along its
    // normals: each ray runs through the centre and a vertex of the target, where triangles meet.
    const MeshPrimitivePtr target = MeshAlgo::triangulate(
        MeshPrimitive::createSphere(1.0f, -1.0f, 1.0f, 360.0f, Imath::V2i(80, 160)).get());
    // Half the target's divisions in both directions: every cage vertex has a target vertex below
    // it, at half its radius.
    const MeshPrimitivePtr cage = MeshPrimitive::createSphere(2.0f, -1.0f, 1.0f, 360.0f, Imath::V2i(40, 80));
    const std::vector<Imath::V3f> before =
        runTimeCast<const V3fVectorData>(cage->variables.at("P").data)->readable();
    wrap(cage.get(), target, 0);
    const std::vector<Imath::V3f>& after =
        runTimeCast<const V3fVectorData>(cage->variables.at("P").data)->readable();
    int astray = 0;
    for (std::size_t i = 0; i < after.size(); ++i)
    {
        // Where the ray meets the target's vertex (but at the poles, which both place 1e-8 off
        // the axis).
        if ((after[i] - before[i] * 0.5f).length() > 1e-6f)
        {
            // A ray slipping between triangles would leave its vertex 1 away from the expected
            // point, or send it 2 away to the far side of the target. Either error far exceeds the
            // tolerance.
            ++astray;
        }
    }
    EXPECT_EQ(astray, 0) << "of " << after.size();
}

TEST(MeshPrimitiveShrinkWrapOpTest, FailuresLeaveTheMeshAsItWas)
{
    const std::string suffix;
    MeshPrimitivePtr mesh = flatQuad();
    const MeshPrimitivePtr before = runTimeCast<MeshPrimitive>(mesh->copy());

    MeshPrimitivePtr noN = flatQuad();
    noN->variables.erase("N");
    // Methods 1 and 4 do not aim along the normals, yet "N" is demanded for them as well.
    for (int method : {0, 1, 4})
    {
        expectMessage<InvalidArgumentException>(
            [&] { wrap(noN.get(), planes({2}), 2, method, flatQuad()); },
            "MeshPrimitiveShrinkWrapOp: MeshPrimitive has no primitive variable \"N\"");
    }
    // Two by one divisions give 3 * 2 = 6 vertices against the mesh's 4.
    MeshPrimitivePtr small =
        MeshPrimitive::createPlane(Imath::Box2f(Imath::V2f(-1), Imath::V2f(1)), Imath::V2i(2, 1));
    expectMessage<InvalidArgumentException>(
        [&] { wrap(mesh.get(), planes({2}), 2, 4, small); },
        "MeshPrimitiveShrinkWrapOp: Direction mesh has incorrect number of "
        "vertices");
    MeshPrimitivePtr noP = flatQuad();
    noP->variables.erase("P");
    expectMessage<InvalidArgumentException>(
        [&] { wrap(noP.get(), planes({2})); },
        "MeshPrimitive has no primitive variable \"P\" in MeshPrimitiveShrinkWrapOp");
    MeshPrimitivePtr badP = flatQuad();
    // Four floats match the four vertices, so the variable has a valid size and it is the type
    // that is refused.
    badP->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 2, 3, 4}));
    expectMessage<InvalidArgumentException>(
        [&] { wrap(badP.get(), planes({2})); },
        "MeshPrimitiveShrinkWrapOp: Invalid data type \"FloatVectorData\" for primitive variable \"P\".");
    MeshPrimitivePtr invalid = flatQuad();
    invalid->variables["Cs"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({1, 2}));
    expectMessage<InvalidArgumentException>(
        [&] { wrap(invalid.get(), planes({2})); },
        "Mesh with invalid primitive variables given to MeshPrimitiveShrinkWrapOp");
    // The default target, an empty mesh without "P", fails in its triangulation.
    MeshPrimitiveShrinkWrapOpPtr op = new MeshPrimitiveShrinkWrapOp;
    op->copyParameter()->setTypedValue(false);
    op->inputParameter()->setValue(mesh);
    EXPECT_THROW(op->operate(), InvalidArgumentException);
    // This mesh went through two refusals, the direction mesh of the wrong size and the default
    // target, and neither may have altered it.
    EXPECT_TRUE(mesh->isEqualTo(before.get()));
}

} // namespace
