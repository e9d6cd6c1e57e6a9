/*
 * Feeds vertices and triangles to a mesh builder and inspects the meshes it hands out. Vertices
 * are added first and triangles refer to them by index, then mesh() produces a result and the
 * builder can go on growing. The tests fix how normals are scaled, that a finished mesh is
 * unaffected by later additions, and when bad ids are reported.
 */
#include "ZedraScene/MeshPrimitiveBuilder.h"

#include "ConcretePrimitiveTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

// The returned reference points into data the mesh holds, so the mesh must outlive its use. The
// cast is unchecked and relies on "N" being a V3fVectorData.
const std::vector<Imath::V3f>& normalsOf(const MeshPrimitive* mesh)
{
    return static_cast<const V3fVectorData*>(mesh->variables.at("N").data.get())->readable();
}

TEST(MeshPrimitiveBuilderTest, BuildsTrianglesWithUnitNormals)
{
    const MeshPrimitiveBuilderPtr builder = new MeshPrimitiveBuilder;
    // Normals need not arrive at unit length: (0, 0, 2) becomes (0, 0, 1), and the
    // double-precision (3, 4, 0), of length 5, becomes (0.6, 0.8, 0).
    builder->addVertex(Imath::V3f(0, 0, 0), Imath::V3f(0, 0, 2));
    builder->addVertex(Imath::V3d(1, 0, 0), Imath::V3d(3, 4, 0));
    builder->addVertex(Imath::V3f(0, 1, 0), Imath::V3f(0, 0, 0));
    builder->addTriangle(0, 1, 2);

    const MeshPrimitivePtr mesh = builder->mesh();
    EXPECT_EQ(mesh->verticesPerFace()->readable(), std::vector<int>({3}));
    EXPECT_EQ(mesh->vertexIds()->readable(), std::vector<int>({0, 1, 2}));
    EXPECT_EQ(mesh->interpolation(), "linear");
    EXPECT_EQ(mesh->variables.at("N").interpolation, PrimitiveVariable::Varying);
    EXPECT_EQ(mesh->variables.at("P").interpolation, PrimitiveVariable::Vertex);
    // A zero normal stays zero.
    EXPECT_EQ(normalsOf(mesh.get()),
              std::vector<Imath::V3f>({Imath::V3f(0, 0, 1), Imath::V3f(0.6f, 0.8f, 0), Imath::V3f(0)}));
    EXPECT_EQ(static_cast<const V3fVectorData*>(mesh->variables.at("N").data.get())->getInterpretation(),
              GeometricData::Normal);
    EXPECT_TRUE(mesh->arePrimitiveVariablesValid());

    // A normal too short to square without underflow is still normalised.
    const float tiny = std::numeric_limits<float>::denorm_min() * 4;
    builder->addVertex(Imath::V3f(0, 0, 1), Imath::V3f(tiny, 0, 0));
    builder->addTriangle(0, 2, 3);
    EXPECT_EQ(normalsOf(builder->mesh().get())[3], Imath::V3f(1, 0, 0));
}

TEST(MeshPrimitiveBuilderTest, MeshesAreIndependentOfTheBuilder)
{
    const MeshPrimitiveBuilderPtr builder = new MeshPrimitiveBuilder;
    for (int i = 0; i < 4; ++i)
    {
        builder->addVertex(Imath::V3f(float(i), float(i * i), 0), Imath::V3f(0, 0, 1));
    }
    builder->addTriangle(0, 1, 2);
    const MeshPrimitivePtr first = builder->mesh();
    const MeshPrimitivePtr before = first->copy();

    // Five vertices exist after this, but the largest id used is 3, so the second mesh reports 4
    // vertices.
    builder->addTriangle(1, 3, 2);
    builder->addVertex(Imath::V3f(5, 5, 5), Imath::V3f(1, 0, 0));
    const MeshPrimitivePtr second = builder->mesh();

    EXPECT_TRUE(first->isEqualTo(before.get()));
    EXPECT_EQ(first->numFaces(), 1u);
    EXPECT_EQ(second->numFaces(), 2u);
    // The vertex count follows the ids used, so unused vertices make "P" longer than it.
    EXPECT_EQ(second->variableSize(PrimitiveVariable::Vertex), 4u);
    EXPECT_EQ(normalsOf(second.get()).size(), 5u);
    EXPECT_FALSE(second->isPrimitiveVariableValid(second->variables.at("P")));
}

TEST(MeshPrimitiveBuilderTest, NegativeIdsFailWhenTheMeshIsMade)
{
    const MeshPrimitiveBuilderPtr builder = new MeshPrimitiveBuilder;
    builder->addVertex(Imath::V3f(0), Imath::V3f(0, 0, 1));
    // The -1 is accepted here; the topology check reports it only once mesh() runs.
    builder->addTriangle(0, -1, 0);
    EXPECT_EQ(thrownMessage<Exception>([&] { builder->mesh(); }), "Bad topology - vertexId less than 0.");
}

} // namespace
