/*
 * Checks the normals that MeshAlgo::calculateNormals derives from a mesh's positions, one per face
 * for Uniform and one per vertex for Vertex. A table of small meshes supplies sizes, ids,
 * positions and expected vectors; the loop builds each mesh, runs the calculation and compares
 * within a small tolerance. The second test covers refusals: a position variable that is absent or
 * unusable, an interpolation other than Vertex or Uniform, and a cancelled run.
 */
#include "ZedraScene/MeshAlgo.h"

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

// `p` also settles how many vertices the mesh has: points that no id mentions still count, so
// Vertex results have one entry per point.
MeshPrimitivePtr meshWithP(const std::vector<int>& sizes, const std::vector<int>& ids,
                           const std::vector<Imath::V3f>& p)
{
    return new MeshPrimitive(ints(sizes), ints(ids), "linear", new V3fVectorData(p));
}

// The cast is unchecked, so the variable must hold V3fVectorData. The reference points into that
// data and lasts only as long as something keeps the data alive.
const std::vector<Imath::V3f>& normalsOf(const PrimitiveVariable& variable)
{
    return static_cast<const V3fVectorData*>(variable.data.get())->readable();
}

struct NormalCase
{
    const char* name;
    std::vector<int> sizes;
    std::vector<int> ids;
    std::vector<Imath::V3f> p;
    PrimitiveVariable::Interpolation interpolation;
    std::vector<Imath::V3f> expected;
};

} // namespace

TEST(MeshAlgoNormalsTest, NormalsTable)
{
    const std::vector<Imath::V3f> triangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Each component when three perpendicular unit normals are summed and normalised: (1, 1, 1) /
    // sqrt(3), about 0.577.
    const float third = 1.0f / std::sqrt(3.0f);
    // The same for two normals: 1 / sqrt(2), about 0.707.
    const float half = 0.5f * std::sqrt(2.0f);
    // The corner at the origin of a cube, with three faces of different sizes meeting there.
    const std::vector<Imath::V3f> corner = {{0, 0, 0}, {0, 2, 0}, {0, 2, 2}, {0, 0, 2},
                                            {3, 0, 0}, {3, 0, 3}, {1, 1, 0}, {1, 0, 0}};
    // A face's normal comes from its first three corners alone: the fourth corner at z = 5 does
    // not tilt (0, 0, 1), and three collinear corners give a zero vector even though the fourth
    // leaves the line. At a vertex, unit face normals are summed without weighting by area. In the
    // cube corner the raw cross products of the three faces have lengths 4, 6 and 1, yet vertex 0
    // must come out as (third, third, third).
    const std::vector<NormalCase> cases = {
        {"triangle", {3}, {0, 1, 2}, triangle, PrimitiveVariable::Uniform, {{0, 0, 1}}},
        {"triangle reversed", {3}, {0, 2, 1}, triangle, PrimitiveVariable::Uniform, {{0, 0, -1}}},
        {"quad off its plane",
         {4},
         {0, 1, 2, 3},
         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 5}},
         PrimitiveVariable::Uniform,
         {{0, 0, 1}}},
        {"collinear then off the line",
         {4},
         {0, 1, 2, 3},
         {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}},
         PrimitiveVariable::Uniform,
         {{0, 0, 0}}},
        {"cube corner",
         {4, 4, 4},
         {0, 1, 2, 3, 0, 3, 5, 4, 0, 7, 6, 1},
         corner,
         PrimitiveVariable::Vertex,
         {{third, third, third},
          {half, 0, half},
          {1, 0, 0},
          {half, half, 0},
          {0, 1, 0},
          {0, 1, 0},
          {0, 0, 1},
          {0, 0, 1}}},
        {"degenerate face adds nothing",
         {3, 3},
         {0, 1, 2, 0, 0, 3},
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}},
         PrimitiveVariable::Vertex,
         {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 0}}},
        {"unused positions",
         {3},
         {0, 1, 2},
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {7, 7, 7}},
         PrimitiveVariable::Vertex,
         {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 0}}},
        {"no faces, Uniform", {}, {}, triangle, PrimitiveVariable::Uniform, {}},
        {"no faces, Vertex", {}, {}, triangle, PrimitiveVariable::Vertex, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
    };
    for (const NormalCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshPrimitivePtr mesh = meshWithP(c.sizes, c.ids, c.p);
        const PrimitiveVariable normals = MeshAlgo::calculateNormals(mesh.get(), c.interpolation, "P");
        EXPECT_EQ(normals.interpolation, c.interpolation);
        EXPECT_FALSE(normals.indices);
        EXPECT_EQ(static_cast<const V3fVectorData*>(normals.data.get())->getInterpretation(),
                  GeometricData::Normal);
        // Stops before the loop below could index past the end of a result that is too short.
        ASSERT_EQ(normalsOf(normals).size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_TRUE(normalsOf(normals)[i].equalWithAbsError(c.expected[i], 1e-6f))
                << i << ": " << normalsOf(normals)[i] << " vs " << c.expected[i];
        }
    }
}

TEST(MeshAlgoNormalsTest, Refusals)
{
    MeshPrimitivePtr mesh = meshWithP({3}, {0, 1, 2}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // Valid for this one-face mesh, but positions must be given per vertex.
    mesh->variables["Puniform"] =
        PrimitiveVariable(PrimitiveVariable::Uniform, new V3fVectorData({Imath::V3f(0)}));
    mesh->variables["Pshort"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData(std::vector<Imath::V3f>(2)));
    // Right in count and interpolation, so only the V3d element type is at fault.
    mesh->variables["Pdouble"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new V3dVectorData(std::vector<Imath::V3d>(3)));
    // The same wording is expected whether the variable is absent or present with the wrong
    // interpolation, size or type.
    const auto missing = [](const std::string& name)
    { return "MeshAlgo::calculateNormals : MeshPrimitive has no \"" + name + "\" primitive variable."; };
    for (const char* name : {"missing", "Puniform", "Pshort", "Pdouble"})
    {
        SCOPED_TRACE(name);
        expectMessage<InvalidArgumentException>(
            [&] { MeshAlgo::calculateNormals(mesh.get(), PrimitiveVariable::Vertex, name); }, missing(name));
        // The missing position wins over a bad interpolation.
        expectMessage<InvalidArgumentException>(
            [&] { MeshAlgo::calculateNormals(mesh.get(), PrimitiveVariable::FaceVarying, name); },
            missing(name));
    }
    for (const auto interpolation : {PrimitiveVariable::Constant, PrimitiveVariable::Varying,
                                     PrimitiveVariable::FaceVarying, PrimitiveVariable::Invalid})
    {
        expectMessage<InvalidArgumentException>(
            [&] { MeshAlgo::calculateNormals(mesh.get(), interpolation, "P"); },
            "MeshAlgo::calculateNormals : \"interpolation\" must be Vertex or Uniform");
    }
    // Cancelled before the call, so the throw must come even though the mesh has a single face.
    Canceller canceller;
    canceller.cancel();
    EXPECT_THROW(MeshAlgo::calculateNormals(mesh.get(), PrimitiveVariable::Uniform, "P", &canceller),
                 Cancelled);
}
