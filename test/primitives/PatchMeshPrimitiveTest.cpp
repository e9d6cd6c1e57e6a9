/*
 * Tests the patch mesh primitive, a grid of control points read through one cubic basis per
 * direction. The basis, its step, the point count and the periodic flag decide the number of
 * patches, and the variable sizes follow from that. The constructor refuses grids that cannot form
 * patches or do not fit "P", while loading accepts a stored step of 0 and must then count no
 * patches. The last test covers saving, comparing, hashing and rendering.
 */
#include "ZedraScene/PatchMeshPrimitive.h"

#include "ConcretePrimitiveTestSupport.h"
#include "support/RecordingRenderer.h"

#include <gtest/gtest.h>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

// Keeps the matrix and changes only the step, the number of control points from one patch to the
// next.
CubicBasisf withStep(const CubicBasisf& basis, unsigned step)
{
    return CubicBasisf(basis.matrix, step);
}

TEST(PatchMeshPrimitiveTest, PatchCountsAndSizes)
{
    const CubicBasisf& linear = CubicBasisf::linear();
    const CubicBasisf& bSpline = CubicBasisf::bSpline();
    struct Case
    {
        unsigned uPoints, vPoints;
        CubicBasisf uBasis, vBasis;
        bool uPeriodic, vPeriodic;
        unsigned uPatches, vPatches;
        size_t uniform, vertex, varying;
    };
    // Without wrapping, a cubic direction has (points - 4) / step + 1 patches and a linear one
    // points - 1. A periodic direction has points / step. So 7 points at step 3 give 3 / 3 + 1 =
    // 2, and 6 periodic points at step 4 give 1. Varying size multiplies, per direction, the
    // patches if periodic or patches + 1 if not: the second row gives 3 x (1 + 1) = 6.
    const Case cases[] = {
        {1, 2, linear, linear, false, false, 0, 1, 0, 2, 2},
        {3, 4, bSpline, bSpline, true, false, 3, 1, 3, 12, 6},
        {7, 4, withStep(bSpline, 3), bSpline, false, false, 2, 1, 2, 28, 6},
        // The division truncates.
        {8, 4, withStep(bSpline, 3), bSpline, false, false, 2, 1, 2, 32, 6},
        {4, 4, bSpline, bSpline, false, false, 1, 1, 1, 16, 4},
        {4, 4, bSpline, bSpline, true, false, 4, 1, 4, 16, 8},
        {5, 3, linear, linear, true, true, 5, 3, 15, 15, 15},
        {6, 4, withStep(bSpline, 4), bSpline, true, false, 1, 1, 1, 24, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.uPoints << " x " << c.vPoints);
        const PatchMeshPrimitivePtr patchMesh =
            new PatchMeshPrimitive(c.uPoints, c.vPoints, c.uBasis, c.vBasis, c.uPeriodic, c.vPeriodic);
        EXPECT_EQ(patchMesh->uPatches(), c.uPatches);
        EXPECT_EQ(patchMesh->vPatches(), c.vPatches);
        EXPECT_EQ(patchMesh->variableSize(PrimitiveVariable::Constant), 1u);
        EXPECT_EQ(patchMesh->variableSize(PrimitiveVariable::Uniform), c.uniform);
        EXPECT_EQ(patchMesh->variableSize(PrimitiveVariable::Vertex), c.vertex);
        EXPECT_EQ(patchMesh->variableSize(PrimitiveVariable::Varying), c.varying);
        EXPECT_EQ(patchMesh->variableSize(PrimitiveVariable::FaceVarying), c.varying);
        EXPECT_EQ(patchMesh->variableSize(PrimitiveVariable::Invalid), 0u);
    }

    // The empty default mesh counts no patches instead of wrapping below zero.
    const PatchMeshPrimitivePtr empty = new PatchMeshPrimitive;
    // Zero points minus one would wrap in unsigned arithmetic, so the count has to be tested
    // before subtracting.
    EXPECT_EQ(empty->uPatches(), 0u);
    EXPECT_EQ(empty->vPatches(), 0u);
    EXPECT_EQ(empty->variableSize(PrimitiveVariable::Uniform), 0u);
    EXPECT_EQ(empty->variableSize(PrimitiveVariable::Vertex), 0u);
    EXPECT_TRUE(empty->uBasis() == CubicBasisf::linear());
    EXPECT_FALSE(empty->uPeriodic());
}

TEST(PatchMeshPrimitiveTest, ConstructionChecks)
{
    const CubicBasisf& linear = CubicBasisf::linear();
    const CubicBasisf& bSpline = CubicBasisf::bSpline();
    struct Case
    {
        unsigned uPoints, vPoints;
        CubicBasisf uBasis, vBasis;
        bool uPeriodic, vPeriodic;
        // Zero means that no "P" is passed at all, not an empty one.
        size_t pLength;
        const char* message;
    };
    // Three points are too few for an open cubic direction, though the counts test accepts three
    // when periodic. A step of 0 is refused even for periodic directions, where it would be a
    // divisor. In the last row 65536 x 65537 is 65536 modulo 2^32, exactly the length of "P", so
    // the product must be computed in a wider type to notice the mismatch.
    const Case cases[] = {
        {0, 2, linear, linear, false, false, 0, "PatchMeshPrimitive: Insufficient control points in u"},
        {2, 0, linear, linear, false, false, 0, "PatchMeshPrimitive: Insufficient control points in v"},
        {3, 4, bSpline, bSpline, false, false, 0, "PatchMeshPrimitive: Insufficient control points in u"},
        {4, 3, bSpline, bSpline, false, false, 0, "PatchMeshPrimitive: Insufficient control points in v"},
        // u is tested before v, and the counts before "P".
        {0, 0, linear, linear, false, false, 5, "PatchMeshPrimitive: Insufficient control points in u"},
        {4, 4, bSpline, bSpline, false, false, 15,
         "PatchMeshPrimitive: Invalid length of primitive variable P"},
        {4, 4, withStep(bSpline, 0), bSpline, false, false, 0, "PatchMeshPrimitive: Basis step of 0 in u"},
        {4, 4, bSpline, withStep(bSpline, 0), true, true, 0, "PatchMeshPrimitive: Basis step of 0 in v"},
        // A grid whose product wraps in 32 bits is not matched by a short "P".
        {65536, 65537, linear, linear, false, false, 65536,
         "PatchMeshPrimitive: Invalid length of primitive variable P"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        Zedra::ConstV3fVectorDataPtr p;
        if (c.pLength)
        {
            p = new V3fVectorData(std::vector<Imath::V3f>(c.pLength, Imath::V3f(0)));
        }
        // The exact message also proves the order of the checks, as some rows break more than one
        // rule.
        EXPECT_EQ(thrownMessage<InvalidArgumentException>(
                      [&] {
                          PatchMeshPrimitive(c.uPoints, c.vPoints, c.uBasis, c.vBasis, c.uPeriodic,
                                             c.vPeriodic, p);
                      }),
                  c.message);
    }

    const V3fVectorDataPtr p = new V3fVectorData(std::vector<Imath::V3f>(16, Imath::V3f(1)));
    const PatchMeshPrimitivePtr withP = new PatchMeshPrimitive(4, 4, bSpline, bSpline, false, false, p);
    // "P" is stored as a copy, and the Point interpretation is set there.
    EXPECT_NE(withP->variables.at("P").data.get(), p.get());
    EXPECT_EQ(static_cast<const V3fVectorData*>(withP->variables.at("P").data.get())->getInterpretation(),
              GeometricData::Point);
    EXPECT_TRUE(withP->arePrimitiveVariablesValid());
    EXPECT_TRUE((PatchMeshPrimitivePtr(new PatchMeshPrimitive(4, 4, bSpline, bSpline)))->variables.empty());

    // A basis equal to the linear one but made separately counts as linear.
    const CubicBasisf separateLinear(Imath::M44f(0, 0, 0, 0, 0, 0, 0, 0, -1, 1, 0, 0, 1, 0, 0, 0), 1);
    // Two points are enough only for a linear basis. If the basis were recognised by address and
    // not by value, this would be treated as cubic and refused for lack of points.
    const PatchMeshPrimitivePtr linearMesh = new PatchMeshPrimitive(2, 2, separateLinear, separateLinear);
    EXPECT_EQ(linearMesh->uPatches(), 1u);
}

TEST(PatchMeshPrimitiveTest, ProtocolAndRendering)
{
    // Every setting differs between u and v, so that swapped directions show up in the saved and
    // rendered values.
    const PatchMeshPrimitivePtr patchMesh =
        new PatchMeshPrimitive(4, 7, CubicBasisf::catmullRom(), CubicBasisf::bezier(), true, false);
    const MemoryIndexedIOPtr store = savedStore(patchMesh.get());
    EXPECT_EQ(memberEntries(savedContainer(store, "PatchMeshPrimitive")),
              std::vector<std::string>({"uBasisMatrix", "uBasisStep", "uPeriodic", "uPoints", "vBasisMatrix",
                                        "vBasisStep", "vPeriodic", "vPoints"}));
    unsigned version = 0;
    savedContainer(store, "PatchMeshPrimitive")->readValue("ioVersion", version);
    EXPECT_EQ(version, 1u);
    const PatchMeshPrimitivePtr loaded = runTimeCast<PatchMeshPrimitive>(loadSaved(store));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqualTo(patchMesh.get()));
    EXPECT_EQ(topologyHashOf(loaded.get()), topologyHashOf(patchMesh.get()));
    EXPECT_EQ(loaded->hash(), patchMesh->hash());

    // A stored flag of 2 reads as periodic; a stored step of 0 counts no patches.
    savedContainer(store, "PatchMeshPrimitive")->writeValue("vPeriodic", char(2));
    savedContainer(store, "PatchMeshPrimitive")->writeValue("uBasisStep", 0u);
    const PatchMeshPrimitivePtr tampered = runTimeCast<PatchMeshPrimitive>(loadSaved(store));
    EXPECT_TRUE(tampered->vPeriodic());
    EXPECT_EQ(tampered->uPatches(), 0u);
    EXPECT_EQ(tampered->variableSize(PrimitiveVariable::Uniform), 0u);

    const PatchMeshPrimitivePtr copy = patchMesh->copy();
    EXPECT_TRUE(copy->isEqualTo(patchMesh.get()));
    const PatchMeshPrimitivePtr otherPeriodic =
        new PatchMeshPrimitive(4, 7, CubicBasisf::catmullRom(), CubicBasisf::bezier(), true, true);
    EXPECT_FALSE(otherPeriodic->isEqualTo(patchMesh.get()));
    EXPECT_NE(topologyHashOf(otherPeriodic.get()), topologyHashOf(patchMesh.get()));
    // Catmull-Rom and B-spline both have a step of 1, so only the matrix differs here and it has
    // to be part of both equality and the hash.
    const PatchMeshPrimitivePtr otherBasis =
        new PatchMeshPrimitive(4, 7, CubicBasisf::bSpline(), CubicBasisf::bezier(), true, false);
    EXPECT_FALSE(otherBasis->isEqualTo(patchMesh.get()));
    EXPECT_NE(topologyHashOf(otherBasis.get()), topologyHashOf(patchMesh.get()));

    const RecordingRendererPtr renderer = new RecordingRenderer;
    patchMesh->render(renderer.get());
    ASSERT_EQ(renderer->names(), std::vector<std::string>({"patchMesh"}));
    // The u and v basis steps come first, 1 and 3, followed by the point count and periodic flag
    // of u, then those of v.
    EXPECT_EQ(renderer->calls[0].arguments, std::vector<std::string>({"1", "3", "4", "1", "7", "0"}));
    // The recorded matrix is that of the u basis.
    EXPECT_EQ(renderer->calls[0].matrix, CubicBasisf::catmullRom().matrix);

    // An object created by type name must equal a default constructed one.
    EXPECT_TRUE(
        Object::create("PatchMeshPrimitive")->isEqualTo(PatchMeshPrimitivePtr(new PatchMeshPrimitive).get()));
    for (int id : {108056, 108001, 108018, 108000, 52, 1})
    {
        EXPECT_TRUE(patchMesh->isInstanceOf(Zedra::TypeId(id))) << id;
    }
    EXPECT_TRUE(patchMesh->isInstanceOf("PatchMeshPrimitive"));
}

} // namespace
