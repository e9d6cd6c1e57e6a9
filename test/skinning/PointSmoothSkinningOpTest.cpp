/*
 * Checks the op that moves the points of a primitive, and on request its normals, by a weighted
 * sum of influence transforms. Helpers build skinning data with identity poses, a points primitive
 * and an op set to work in place; deform then runs the op and positionsOf reads the result back
 * from the same primitive. The tests go from the sums themselves to the choice of skinning point
 * per element, the refusals that must leave the primitive unchanged, repeated runs on edited data,
 * and equal results under different thread limits.
 */
#include "ZedraScene/PointSmoothSkinningOp.h"

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/PointsPrimitive.h"

#include "support/SceneTestSupport.h"
#include "support/SkinningTestSupport.h"

#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <random>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using namespace Zedra;

namespace
{

using V3fs = std::vector<Imath::V3f>;

// Imath multiplies row vectors from the left, so the offset sits in the last row and in a product
// A * B the transform A is applied first.
Imath::M44f translation(const Imath::V3f& t)
{
    Imath::M44f m;
    m.setTranslation(t);
    return m;
}

/// Skinning data whose poses are all the identity.
SmoothSkinningDataPtr identityPosed(const std::vector<std::string>& names, const SkinPoints& points)
{
    SmoothSkinningDataPtr data = skinningData(names, points);
    // One identity per name, in place of the poses the data came with, so that results depend on
    // the deformation pose alone.
    data->influencePose()->writable().assign(names.size(), Imath::M44f());
    return data;
}

PointsPrimitivePtr points(const V3fs& positions, const V3fs& normals = {})
{
    PointsPrimitivePtr result = new PointsPrimitive(new V3fVectorData(positions));
    // Without normals no "N" is created at all, which is what the check for a missing normal
    // variable needs.
    if (!normals.empty())
    {
        result->variables["N"] = PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData(normals));
    }
    return result;
}

// Sets up an op that changes its input in place. `references` gives the skinning point for each
// position; left empty, position i uses skinning point i.
PointSmoothSkinningOpPtr deformer(const SmoothSkinningData* data, const std::vector<Imath::M44f>& pose,
                                  bool deformNormals = false, const std::vector<int>& references = {})
{
    PointSmoothSkinningOpPtr op = new PointSmoothSkinningOp;
    // The parameter takes a non-const object. It holds this very object, not a copy, so a test can
    // edit the data between runs and the op sees the change.
    op->smoothSkinningDataParameter()->setValue(const_cast<SmoothSkinningData*>(data));
    op->deformationPoseParameter()->setTypedValue(pose);
    op->deformNormalsParameter()->setTypedValue(deformNormals);
    op->refIndicesParameter()->setTypedValue(references);
    op->copyParameter()->setTypedValue(false);
    return op;
}

// Drops the result of operate, since with the copy switch off the deformed object is `primitive`
// itself.
void deform(PointSmoothSkinningOp* op, Primitive* primitive)
{
    op->inputParameter()->setValidatedValue(primitive);
    op->operate();
}

// The reference leads into the primitive's own vector, so it must not outlive the primitive and
// shows later changes to it.
const V3fs& positionsOf(const Primitive* primitive, const char* name = "P")
{
    return primitive->variableData<V3fVectorData>(name)->readable();
}

} // namespace

TEST(PointSmoothSkinningOpTest, SumsTheWeightedCarriedPositions)
{
    // The weights of point 2 add up to 0.75 and point 3 has none, to show that the op does not
    // normalise.
    const SmoothSkinningDataPtr data = identityPosed(
        {"a", "b"}, {{{0, 1.0f}}, {{0, 0.5f}, {1, 0.5f}}, {{0, 0.5f}, {1, 0.25f}}, {}, {{1, 1.0f}}});
    const std::vector<Imath::M44f> pose = {translation({1, 2, 3}), translation({-1, 0, 0})};
    PointsPrimitivePtr primitive = points({{0, 0, 0}, {1, 1, 1}, {4, 0, 0}, {5, 5, 5}, {0, 1, 0}},
                                          {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {0, 2, 0}});
    PointSmoothSkinningOpPtr op = deformer(data.get(), pose, true);
    deform(op.get(), primitive.get());
    // Point 1 is carried to (2, 3, 4) by "a" and to (0, 1, 1) by "b"; half of each gives (1, 2,
    // 2.5). Point 3 has no entries, so its sum is empty and it lands on the origin rather than
    // staying at (5, 5, 5).
    EXPECT_EQ(positionsOf(primitive.get()),
              (V3fs{{1, 2, 3}, {1, 2, 2.5f}, {0.5f * 5 + 0.25f * 3, 1, 1.5f}, {0, 0, 0}, {-1, 1, 0}}));
    // Translations leave directions alone; the weights scale them, unnormalised.
    EXPECT_EQ(positionsOf(primitive.get(), "N"),
              (V3fs{{0, 1, 0}, {0, 0, 1}, {0.75f, 0, 0}, {0, 0, 0}, {0, 2, 0}}));

    // The influence pose comes first: p * influencePose * deformationPose.
    SmoothSkinningDataPtr scaled = identityPosed({"a"}, {{{0, 1.0f}}});
    scaled->influencePose()->writable()[0].setScale(Imath::V3f(2.0f));
    primitive = points({{1, 1, 1}}, {{1, 0, 0}});
    op = deformer(scaled.get(), {translation({1, 0, 0})}, true);
    deform(op.get(), primitive.get());
    // (1, 1, 1) is doubled and then moved by 1 in x, giving (3, 2, 2); the other order would give
    // (4, 2, 2).
    EXPECT_EQ(positionsOf(primitive.get()), (V3fs{{3, 2, 2}}));
    // Normals go through the matrix itself and are not rescaled: the inverse transpose would give
    // a length of 0.5 here, not 2.
    EXPECT_EQ(positionsOf(primitive.get(), "N"), (V3fs{{2, 0, 0}}));
}

TEST(PointSmoothSkinningOpTest, ReferenceIndicesAndFaceVaryingNormalsChooseTheSkinningPoint)
{
    const SmoothSkinningDataPtr data = identityPosed({"a", "b"}, {{{0, 1.0f}}, {{1, 1.0f}}});
    // The two influences are easy to tell apart: "a" shifts positions by 1 in x and leaves normals
    // alone, "b" doubles both.
    const std::vector<Imath::M44f> pose = {translation({1, 0, 0}), Imath::M44f().setScale(Imath::V3f(2.0f))};

    // Three positions over two skinning points.
    PointsPrimitivePtr primitive = points({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}});
    // Positions 0 and 2 follow skinning point 1 and are doubled, position 1 follows point 0 and is
    // shifted.
    PointSmoothSkinningOpPtr op = deformer(data.get(), pose, false, {1, 0, 1});
    deform(op.get(), primitive.get());
    EXPECT_EQ(positionsOf(primitive.get()), (V3fs{{0, 0, 0}, {2, 1, 1}, {4, 4, 4}}));

    // A quad and a triangle over four vertices, their normals face-varying.
    const SmoothSkinningDataPtr four =
        identityPosed({"a", "b"}, {{{0, 1.0f}}, {{1, 1.0f}}, {{0, 1.0f}}, {{1, 1.0f}}});
    MeshPrimitivePtr mesh = new MeshPrimitive(ints({4, 3}), ints({0, 1, 2, 3, 3, 2, 1}), "linear",
                                              new V3fVectorData(V3fs(4, Imath::V3f(0.0f))));
    mesh->variables["N"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, new V3fVectorData(V3fs(7, {1, 1, 1})));
    op = deformer(four.get(), pose, true);
    deform(op.get(), mesh.get());
    // Each normal takes the skinning point of its vertex id. The ids are 0, 1, 2, 3, 3, 2, 1, and
    // the odd ones follow "b" and are doubled.
    const V3fs expected = {{1, 1, 1}, {2, 2, 2}, {1, 1, 1}, {2, 2, 2}, {2, 2, 2}, {1, 1, 1}, {2, 2, 2}};
    EXPECT_EQ(positionsOf(mesh.get(), "N"), expected);

    // With reference indices too, the vertex id goes through them.
    mesh->variables["N"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, new V3fVectorData(V3fs(7, {1, 1, 1})));
    // Vertices 0 to 2 now use skinning point 1 and vertex 3 uses point 0, so the normals at ids 3
    // and 3, the fourth and fifth, are the ones left at length 1 per axis.
    op = deformer(four.get(), pose, true, {1, 1, 1, 0});
    deform(op.get(), mesh.get());
    EXPECT_EQ(positionsOf(mesh.get(), "N"),
              (V3fs{{2, 2, 2}, {2, 2, 2}, {2, 2, 2}, {1, 1, 1}, {1, 1, 1}, {2, 2, 2}, {2, 2, 2}}));
}

TEST(PointSmoothSkinningOpTest, EveryCheckRunsBeforeAnythingMoves)
{
    const SmoothSkinningDataPtr data = identityPosed({"a"}, {{{0, 1.0f}}, {{0, 1.0f}}});
    const std::vector<Imath::M44f> pose = {translation({1, 0, 0})};
    using Setup = std::function<void(PointSmoothSkinningOp&, Primitive&)>;
    // `setup` breaks one thing in an otherwise valid op and primitive of two points.
    // `invalidArgument` tells which exception type the refusal is expected to have.
    struct Case
    {
        const char* message;
        bool invalidArgument;
        Setup setup;
    };
    const Case cases[] = {
        {"Could not find position variable on primitive!", false,
         [](PointSmoothSkinningOp& op, Primitive&) { op.positionVarParameter()->setTypedValue("Pref"); }},
        {"Could not get position data from primitive!", false,
         [](PointSmoothSkinningOp&, Primitive& p) {
             // Of the right length, but holding floats where vectors are needed.
             p.variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 0}));
         }},
        {"Number of reference indices does not match point count on Primitive given to PointSmoothSkinningOp",
         true, [](PointSmoothSkinningOp& op, Primitive&) { op.refIndicesParameter()->setTypedValue({0}); }},
        {"Number of points in SmoothSkinningData does not match point count on Primitive given to "
         "PointSmoothSkinningOp",
         true,
         [](PointSmoothSkinningOp& op, Primitive&) {
             op.smoothSkinningDataParameter()->setValue(identityPosed({"a"}, {{{0, 1.0f}}}));
         }},
        {"Number of elements in SmoothSkinningData.influencePose does not match number of elements in "
         "deformationPose given to PointSmoothSkinningOp",
         true,
         [](PointSmoothSkinningOp& op, Primitive&) { op.deformationPoseParameter()->setTypedValue({}); }},
        {"SmoothSkinningData: pointInfluenceIndices[1] with value '1' is not pointing to valid index in "
         "influenceNames vector range [ 0, 0 ]!",
         false,
         [](PointSmoothSkinningOp& op, Primitive&)
         {
             // Edits the data held by the op, which is a copy made for this case, so the other
             // cases still start from valid data. With a single influence the only valid index is
             // 0.
             static_cast<SmoothSkinningData*>(op.smoothSkinningDataParameter()->getValue())
                 ->pointInfluenceIndices()
                 ->writable()[1] = 1;
         }},
        {"Reference index 2 at position 1 is outside the 2 points of the SmoothSkinningData given to "
         "PointSmoothSkinningOp",
         true,
         [](PointSmoothSkinningOp& op, Primitive&) {
             // The list has the right length, so the count check passes and the value 2 has to be
             // caught on its own.
             op.refIndicesParameter()->setTypedValue({0, 2});
         }},
        {"Could not find normal variable on primitive!", false,
         [](PointSmoothSkinningOp& op, Primitive&) { op.deformNormalsParameter()->setTypedValue(true); }},
        {"Normal variable on primitive is invalid!", false,
         [](PointSmoothSkinningOp& op, Primitive& p)
         {
             op.deformNormalsParameter()->setTypedValue(true);
             // Three vertex normals do not fit a primitive of two points.
             p.variables["N"] =
                 PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData(V3fs(3, {0, 0, 1})));
         }},
        {"Position and normal variables must be the same length!", false,
         [](PointSmoothSkinningOp& op, Primitive& p)
         {
             // Three positions on two points: face-varying normals of the points' size fall short.
             op.deformNormalsParameter()->setTypedValue(true);
             // Three references match the three positions, so the earlier count checks pass and
             // the normals are what is left to refuse.
             op.refIndicesParameter()->setTypedValue({0, 1, 1});
             p.variables["P"] =
                 PrimitiveVariable(PrimitiveVariable::Vertex, new V3fVectorData(V3fs(3, {1, 1, 1})));
             p.variables["N"] =
                 PrimitiveVariable(PrimitiveVariable::FaceVarying, new V3fVectorData(V3fs(2, {0, 0, 1})));
         }},
        {"Normal data on Primitive given to PointSmoothSkinningOp is not V3fVectorData", true,
         [](PointSmoothSkinningOp& op, Primitive& p)
         {
             op.deformNormalsParameter()->setTypedValue(true);
             // The length is right here, so the type is the reason for the refusal.
             p.variables["N"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({1, 1}));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        PointsPrimitivePtr primitive = points({{1, 1, 1}, {2, 2, 2}});
        // The temporary copy is gone after this statement; the op's parameter keeps the data
        // alive.
        PointSmoothSkinningOpPtr op = deformer(data->copy().get(), pose);
        c.setup(*op, *primitive);
        // Taken after `setup`, which may itself change the primitive, so the comparison covers
        // only what the op does.
        const PointsPrimitivePtr before = primitive->copy();
        if (c.invalidArgument)
        {
            expectMessage<InvalidArgumentException>([&] { op->modify(primitive.get(), nullptr); }, c.message);
        }
        else
        {
            expectMessage([&] { op->modify(primitive.get(), nullptr); }, c.message);
        }
        EXPECT_TRUE(primitive->isEqualTo(before.get()));
    }

    // Normals that reach past the points: uniform normals on a mesh with more faces than vertices.
    const SmoothSkinningDataPtr three = identityPosed({"a"}, {{{0, 1.0f}}, {{0, 1.0f}}, {{0, 1.0f}}});
    // Four faces over three vertices, so there is one uniform normal more than there are skinning
    // points.
    MeshPrimitivePtr mesh = new MeshPrimitive(ints({3, 3, 3, 3}), ints({0, 1, 2, 0, 2, 1, 0, 1, 2, 2, 1, 0}),
                                              "linear", new V3fVectorData(V3fs(3, {1, 1, 1})));
    // Valid for the mesh, since uniform data has one value per face, but normal 3 would read
    // skinning point 3 when the last one is 2.
    mesh->variables["N"] =
        PrimitiveVariable(PrimitiveVariable::Uniform, new V3fVectorData(V3fs(4, {0, 0, 1})));
    PointSmoothSkinningOpPtr op = deformer(three.get(), pose, true);
    expectMessage<InvalidArgumentException>([&] { deform(op.get(), mesh.get()); },
                                            "Normal 3 reaches skinning point 3, outside the 3 points of the "
                                            "SmoothSkinningData given to PointSmoothSkinningOp");
    // The fault lies in the normals, yet the positions must not have moved either.
    EXPECT_EQ(positionsOf(mesh.get()), V3fs(3, {1, 1, 1}));
}

TEST(PointSmoothSkinningOpTest, ValidatesOnEveryRunAndTakesDataWithoutEntries)
{
    // Compression leaves points without entries anywhere, the last one included.
    SmoothSkinningDataPtr data = identityPosed({"a"}, {{{0, 1.0f}}, {}});
    PointSmoothSkinningOpPtr op = deformer(data.get(), {translation({0, 1, 0})});
    PointsPrimitivePtr primitive = points({{1, 1, 1}, {2, 2, 2}});
    deform(op.get(), primitive.get());
    EXPECT_EQ(positionsOf(primitive.get()), (V3fs{{1, 2, 1}, {0, 0, 0}}));

    // The same object, broken in place since the last run, is refused.
    data->pointIndexOffsets()->writable()[1] = 7;
    EXPECT_THROW(deform(op.get(), primitive.get()), Exception);
    EXPECT_EQ(positionsOf(primitive.get()), (V3fs{{1, 2, 1}, {0, 0, 0}}));

    // With the copy switch on the caller's primitive stays as it was.
    data->pointIndexOffsets()->writable()[1] = 1;
    op->copyParameter()->setTypedValue(true);
    op->inputParameter()->setValue(primitive);
    const ObjectPtr result = op->operate();
    EXPECT_EQ(positionsOf(primitive.get()), (V3fs{{1, 2, 1}, {0, 0, 0}}));
    // The copy continues from the positions of the first run, so y goes from 2 to 3, while the
    // point without entries stays at the origin.
    EXPECT_EQ(positionsOf(runTimeCast<Primitive>(result.get())), (V3fs{{1, 3, 1}, {0, 0, 0}}));
}

TEST(PointSmoothSkinningOpTest, GivesTheSameBitsOnAnyNumberOfThreads)
{
    // Large enough to give the scheduler something to divide; with a few points a thread limit
    // might make no difference.
    const std::size_t count = 20000;
    // A fixed seed, so that repeated runs of the test draw from the same sequence.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
    SkinPoints entries(count);
    V3fs positions(count), normals(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        // Four entries per point drawn from six influences: one may come up twice, and the weights
        // may be negative and need not add up to 1. The order of summing therefore matters to the
        // last bit.
        for (int k = 0; k < 4; ++k)
        {
            entries[i].emplace_back(int(random() % names.size()), unit(random));
        }
        positions[i] = {unit(random), unit(random), unit(random)};
        normals[i] = {unit(random), unit(random), unit(random)};
    }
    const SmoothSkinningDataPtr data = skinningData(names, entries);
    std::vector<Imath::M44f> pose(names.size());
    for (Imath::M44f& m : pose)
    {
        m.setEulerAngles(Imath::V3f(unit(random), unit(random), unit(random)));
        m[0][3] = 0.1f * unit(random); // a projective column, so that the divide matters
        m[3][0] = unit(random);
    }

    std::vector<V3fs> results;
    // Zero stands for no limit, leaving the number of threads to TBB.
    for (std::size_t threads : {std::size_t(1), std::size_t(2), std::size_t(0)})
    {
        // The limit holds for as long as this object lives, so it ends with each pass of the loop
        // and does not affect the next.
        std::unique_ptr<tbb::global_control> limit;
        if (threads)
        {
            limit.reset(new tbb::global_control(tbb::global_control::max_allowed_parallelism, threads));
        }
        PointsPrimitivePtr primitive = points(positions, normals);
        PointSmoothSkinningOpPtr op = deformer(data.get(), pose, true);
        deform(op.get(), primitive.get());
        // Stores a copy, as the primitive is gone at the end of this pass.
        results.push_back(positionsOf(primitive.get()));
        const V3fs& n = positionsOf(primitive.get(), "N");
        // Normals are appended behind the positions, so one comparison per run covers both and
        // each result has twice `count` vectors.
        results.back().insert(results.back().end(), n.begin(), n.end());
    }
    ASSERT_EQ(results[0].size(), 2 * count);
    // Guards against an op that does nothing, whose results would also agree on any number of
    // threads.
    EXPECT_NE(results[0][0], positions[0]);
    for (std::size_t r = 1; r < results.size(); ++r)
    {
        // Compares bytes, not values, so even 0 and -0 count as different; a V3f is three floats
        // without padding, so no stray bytes take part.
        EXPECT_EQ(0,
                  std::memcmp(results[0].data(), results[r].data(), results[0].size() * sizeof(Imath::V3f)))
            << r;
    }
}

TEST(PointSmoothSkinningOpTest, RegistersItsType)
{
    PointSmoothSkinningOpPtr op = new PointSmoothSkinningOp;
    expectRegisteredModifyOp(op.get(), 108078, "PointSmoothSkinningOp");
    EXPECT_EQ(
        parameterNames(op.get()),
        (std::vector<std::string>{"input", "copyInput", "positionVar", "normalVar", "deformNormals", "blend",
                                  "smoothSkinningData", "deformationPose", "referenceIndices"}));
    EXPECT_TRUE(op->blendParameter()->presetsOnly());
    // The tests above rely on these two default names, as deformer sets neither of them.
    EXPECT_EQ(op->positionVarParameter()->getTypedValue(), "P");
    EXPECT_EQ(op->normalVarParameter()->getTypedValue(), "N");
    // A new op already holds a points primitive as its input, before one is set.
    EXPECT_TRUE(runTimeCast<const PointsPrimitive>(op->inputParameter()->getValue()));
}
