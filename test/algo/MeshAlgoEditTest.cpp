/*
 * Checks three mesh edits, triangulation, face deletion and winding reversal, against results
 * worked out by hand. Small meshes get values that name their own position, such as x equal to the
 * vertex number or 40 to 47 for face corners, so each expected list shows which element went
 * where. Triangulation and deletion return a new mesh and leave their input alone, while reversal
 * changes the mesh it is given; tests that combine them therefore reverse last or compare with a
 * copy taken first. Error texts go through one table, and a typed suite repeats the value checks
 * for each vector data type.
 */
#include "ZedraScene/MeshAlgo.h"

#include "support/SceneTestSupport.h"
#include "support/VectorDataSamples.h"

#include "Zedra/CompoundData.h"
#include "Zedra/DataAlgo.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace ZedraScene;
using ZedraSceneTest::expectMessage;
using ZedraSceneTest::floats;
using ZedraSceneTest::ints;
using ZedraSceneTest::sampleData;

namespace
{

// NaN compares unequal to zero, so as a float flag it counts as set; the "float" row of the flag
// table relies on this.
const float nan = std::numeric_limits<float>::quiet_NaN();

// The cast is unchecked, so the caller must already know that the data is a non-null
// IntVectorData. The reference points into that data and is good only while something, such as the
// mesh's variables, keeps it alive.
const std::vector<int>& intsOf(const Zedra::Data* data)
{
    return static_cast<const Zedra::IntVectorData*>(data)->readable();
}
// Takes the pointer type held by a variable's data member; indices are passed as raw pointers to
// the overload above.
const std::vector<int>& intsOf(const Zedra::DataPtr& data)
{
    return intsOf(data.get());
}

// The end is excluded: range(20, 27) gives 20 to 26, seven values, one for each face corner of
// quadAndTriangle(). When end is not above begin the result is empty.
std::vector<int> range(int begin, int end)
{
    std::vector<int> values;
    for (int i = begin; i < end; ++i)
    {
        values.push_back(i);
    }
    return values;
}

// Point i lies at (i, 0, 0), so after an edit the x of a surviving point tells its old vertex
// number. positions(0) gives an empty vector, not null, which the empty-mesh test needs.
Zedra::V3fVectorDataPtr positions(size_t n)
{
    std::vector<Imath::V3f> p;
    for (size_t i = 0; i < n; ++i)
    {
        p.emplace_back(float(i), 0, 0);
    }
    return new Zedra::V3fVectorData(p);
}

/// A quad (0, 1, 2, 3) and a triangle (3, 2, 4), with "P".
MeshPrimitivePtr quadAndTriangle()
{
    // Five vertices but seven face corners, because vertices 2 and 3 belong to both faces; a
    // mix-up of Vertex and FaceVarying sizes therefore shows. Each call builds a fresh mesh, so a
    // test may change its own freely.
    return new MeshPrimitive(ints({4, 3}), ints({0, 1, 2, 3, 3, 2, 4}), "linear", positions(5));
}

// --- Messages ---------------------------------------------------------------------------------------

struct ErrorCase
{
    const char* what;
    // Held back as a function so that the exception is raised inside expectMessage and not while
    // the table is being built.
    std::function<void()> call;
    const char* message;
    // Picks the exception type to expect: true asks for InvalidArgumentException, false leaves
    // expectMessage at its default type.
    bool invalidArgument;
};

// Each mesh below breaks one rule, and the table pairs it with the call that must refuse it and
// the message expected. A mesh used for one error is otherwise sound, so that no other check can
// answer first.
TEST(MeshAlgoEditTest, Errors)
{
    MeshPrimitivePtr mesh = quadAndTriangle();
    MeshPrimitivePtr noP = new MeshPrimitive(ints({4}), ints({0, 1, 2, 3}));
    MeshPrimitivePtr intP = new MeshPrimitive(ints({4}), ints({0, 1, 2, 3}));
    // "P" exists and has the right size here, so only its type can be refused; this separates the
    // wrong-type message from the missing-"P" one.
    intP->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({0, 1, 2, 3}));
    MeshPrimitivePtr invalid = quadAndTriangle();
    // One value for a Uniform variable on a mesh of two faces, which makes the variable invalid.
    invalid->variables["bad"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({1}));
    MeshPrimitivePtr unchecked = new MeshPrimitive();
    // Vertex id 5 in a mesh of 3 vertices; the unchecked setter is what lets such a topology into
    // the mesh.
    unchecked->setTopologyUnchecked(ints({3}), ints({0, 1, 5}), 3);
    MeshPrimitivePtr singleFaceVarying = quadAndTriangle();
    singleFaceVarying->variables["s"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, new Zedra::FloatData(1));
    MeshPrimitivePtr shortFaceVarying = quadAndTriangle();
    // Six indices for seven face corners. The message reports 6, the number of indices, and not 1,
    // the number of stored values.
    shortFaceVarying->variables["s"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, floats({1}), ints({0, 0, 0, 0, 0, 0}));
    MeshPrimitivePtr compoundFaceVarying = quadAndTriangle();
    compoundFaceVarying->variables["s"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, new Zedra::CompoundData);
    MeshPrimitivePtr mismatchedIds = new MeshPrimitive();
    // The face sizes add up to 6 while only 3 ids are given, so walking the faces would run past
    // the end of the ids.
    mismatchedIds->setTopologyUnchecked(ints({3, 3}), ints({0, 1, 2}), 3);

    // Shared by the rows with wrong interpolation, type, length or indices: deleteFaces answers
    // all of these with one text.
    const char* const badFlags =
        "MeshAlgo::deleteFaces requires an Uniform [Int|Bool|Float]VectorData primitiveVariable ";
    // The returned function copies the flags, since each row passes a temporary that is gone by
    // the time the call runs. The mesh is kept as a raw pointer, so the meshes above must outlive
    // the table.
    auto deleteWith = [&](const MeshPrimitive* m, PrimitiveVariable flags)
    { return [m, flags] { MeshAlgo::deleteFaces(m, flags); }; };
    const ErrorCase cases[] = {
        {"triangulate, invalid variable", [&] { MeshAlgo::triangulate(invalid.get()); },
         "MeshAlgo::triangulate : Mesh with invalid primitive variables", true},
        {"triangulate, no P", [&] { MeshAlgo::triangulate(noP.get()); },
         "MeshAlgo::triangulate : MeshPrimitive has no \"P\" data", true},
        {"triangulate, int P", [&] { MeshAlgo::triangulate(intP.get()); },
         "MeshAlgo::triangulate: Invalid data type \"IntVectorData\" for primitive variable \"P\".", true},
        {"deleteFaces, Vertex flags",
         deleteWith(mesh.get(), PrimitiveVariable(PrimitiveVariable::Vertex, ints({0, 0}))), badFlags, true},
        {"deleteFaces, FaceVarying flags",
         deleteWith(mesh.get(), PrimitiveVariable(PrimitiveVariable::FaceVarying, ints({0, 0}))), badFlags,
         true},
        {"deleteFaces, string flags",
         deleteWith(mesh.get(),
                    PrimitiveVariable(PrimitiveVariable::Uniform,
                                      new Zedra::StringVectorData(std::vector<std::string>{"a", "b"}))),
         badFlags, true},
        {"deleteFaces, no flag data",
         deleteWith(mesh.get(), PrimitiveVariable(PrimitiveVariable::Uniform, nullptr)), badFlags, true},
        {"deleteFaces, too few flags",
         deleteWith(mesh.get(), PrimitiveVariable(PrimitiveVariable::Uniform, ints({0}))), badFlags, true},
        {"deleteFaces, too many flags",
         deleteWith(mesh.get(), PrimitiveVariable(PrimitiveVariable::Uniform, ints({0, 0, 0}))), badFlags,
         true},
        {"deleteFaces, flag index outside the flags",
         deleteWith(mesh.get(), PrimitiveVariable(PrimitiveVariable::Uniform, ints({0}), ints({0, 1}))),
         badFlags, true},
        {"deleteFaces, invalid variable",
         deleteWith(invalid.get(), PrimitiveVariable(PrimitiveVariable::Uniform, ints({0, 0}))),
         "MeshAlgo::deleteFaces cannot process invalid primitive variable \"bad\"", true},
        {"deleteFaces, vertex id outside the vertices",
         deleteWith(unchecked.get(), PrimitiveVariable(PrimitiveVariable::Uniform, ints({0}))),
         "MeshAlgo::deleteFaces : Vertex id 5 is outside the 3 vertices.", true},
        {"reverseWinding, single-value FaceVarying",
         [&] { MeshAlgo::reverseWinding(singleFaceVarying.get()); }, "Expected VectorTypedData", false},
        {"reverseWinding, short FaceVarying", [&] { MeshAlgo::reverseWinding(shortFaceVarying.get()); },
         "MeshAlgo::reverseWinding : FaceVarying variable \"s\" has 6 elements for 7 face-vertices.", true},
        {"reverseWinding, unknown FaceVarying type",
         [&] { MeshAlgo::reverseWinding(compoundFaceVarying.get()); },
         "Data has unknown type '31' / 'CompoundData' ", true},
        {"reverseWinding, ids not matching the faces", [&] { MeshAlgo::reverseWinding(mismatchedIds.get()); },
         "MeshAlgo::reverseWinding : The number of vertex ids does not match the face sizes.", true},
    };
    for (const ErrorCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The template argument fixes the exception type, so it can't be chosen at run time and
        // needs a branch for each kind.
        if (c.invalidArgument)
        {
            expectMessage<Zedra::InvalidArgumentException>(c.call, c.message);
        }
        else
        {
            expectMessage(c.call, c.message);
        }
    }

    // A failed reversal leaves the mesh as it was.
    for (const MeshPrimitivePtr& m : {singleFaceVarying, shortFaceVarying, compoundFaceVarying})
    {
        // These failures come from variable "s". Unchanged ids show that the mesh was not left
        // with its faces flipped while the FaceVarying values still stand in the old order.
        EXPECT_EQ(m->vertexIds()->readable(), quadAndTriangle()->vertexIds()->readable());
    }
}

// --- Triangulation ----------------------------------------------------------------------------------

TEST(MeshAlgoTriangulateTest, FansFromTheFirstCorner)
{
    // One variable for each way a value can be attached, direct and indexed, so the quad's split
    // into two triangles can be followed through all of them.
    MeshPrimitivePtr mesh = quadAndTriangle();
    mesh->variables["u"] = PrimitiveVariable(PrimitiveVariable::Uniform, ints({10, 11}));
    mesh->variables["fv"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, ints(range(20, 27)));
    mesh->variables["ifv"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, floats({5, 6}), ints({0, 1, 0, 1, 1, 0, 1}));
    mesh->variables["iu"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({7}), ints({0, 0}));
    mesh->variables["v"] = PrimitiveVariable(PrimitiveVariable::Vertex, floats({0, 1, 2, 3, 4}));
    mesh->variables["c"] = PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::IntData(3));
    mesh->setCorners(ints({4}).get(), floats({2}).get());
    // Taken before the call to prove that triangulate does not write to its input, for instance
    // through data shared with the result.
    const MeshPrimitivePtr before = mesh->copy();

    const MeshPrimitivePtr result = MeshAlgo::triangulate(mesh.get());
    EXPECT_TRUE(mesh->isEqualTo(before.get()));
    EXPECT_EQ(result->verticesPerFace()->readable(), (std::vector<int>{3, 3, 3}));
    // The quad 0, 1, 2, 3 becomes (0, 1, 2) and (0, 2, 3), both starting at its first corner; the
    // triangle passes through as it is.
    EXPECT_EQ(result->vertexIds()->readable(), (std::vector<int>{0, 1, 2, 0, 2, 3, 3, 2, 4}));
    // Each triangle takes the value of the face it came from, so the quad's 10 appears twice.
    EXPECT_EQ(intsOf(result->variables["u"].data), (std::vector<int>{10, 10, 11}));
    // The new corners come from old corner positions 0, 1, 2, 0, 2, 3, 4, 5, 6. Position counts
    // and not vertex id: vertex 2 carries 22 in the quad but 25 in the triangle.
    EXPECT_EQ(intsOf(result->variables["fv"].data), (std::vector<int>{20, 21, 22, 20, 22, 23, 24, 25, 26}));
    EXPECT_TRUE(result->variables["ifv"].data->isEqualTo(mesh->variables["ifv"].data.get()));
    // For indexed variables the same corner positions are applied to the indices, and the stored
    // values 5 and 6 stay as they are.
    EXPECT_EQ(intsOf(result->variables["ifv"].indices.get()), (std::vector<int>{0, 1, 0, 0, 0, 1, 1, 0, 1}));
    EXPECT_EQ(intsOf(result->variables["iu"].indices.get()), (std::vector<int>{0, 0, 0}));
    for (const char* same : {"v", "c", "P"})
    {
        // A fan adds no vertices and renumbers none, so per-vertex and constant variables pass
        // through unchanged, and corner id 4 below still names the same vertex.
        EXPECT_EQ(result->variables[same], mesh->variables[same]) << same;
    }
    EXPECT_EQ(result->variableSize(PrimitiveVariable::Vertex), 5u);
    EXPECT_EQ(result->cornerIds()->readable(), (std::vector<int>{4}));
    EXPECT_TRUE(result->arePrimitiveVariablesValid());

    // A face of n corners gives n - 2 triangles, here three. It also shows that double-precision
    // "P" is accepted and that the interpolation name survives.
    MeshPrimitivePtr pentagon = new MeshPrimitive(ints({5}), ints({0, 1, 2, 3, 4}), "catmullClark");
    pentagon->variables["P"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new Zedra::V3dVectorData(std::vector<Imath::V3d>(5)));
    const MeshPrimitivePtr fan = MeshAlgo::triangulate(pentagon.get());
    EXPECT_EQ(fan->vertexIds()->readable(), (std::vector<int>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
    EXPECT_EQ(fan->interpolation(), "catmullClark");
}

TEST(MeshAlgoTriangulateTest, TrianglesEmptyMeshesAndTheVertexCount)
{
    Zedra::Canceller cancelled;
    cancelled.cancel();
    // This mesh has no "P" and the canceller is already set, yet the call succeeds: a mesh of
    // triangles alone is copied before either is looked at. The quad below has real work to do and
    // throws.
    MeshPrimitivePtr triangles = new MeshPrimitive(ints({3, 3}), ints({0, 1, 2, 2, 1, 3}));
    const MeshPrimitivePtr copy = MeshAlgo::triangulate(triangles.get(), &cancelled);
    // Even with nothing to do the result is a separate object, so changing it can't alter the
    // input.
    EXPECT_NE(copy.get(), triangles.get());
    EXPECT_TRUE(copy->isEqualTo(triangles.get()));
    EXPECT_THROW(MeshAlgo::triangulate(quadAndTriangle().get(), &cancelled), Zedra::Cancelled);

    MeshPrimitivePtr empty = new MeshPrimitive();
    empty->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, positions(0));
    empty->variables["u"] = PrimitiveVariable(PrimitiveVariable::Uniform, floats({}));
    const MeshPrimitivePtr emptyResult = MeshAlgo::triangulate(empty.get());
    EXPECT_EQ(emptyResult->numFaces(), 0u);
    EXPECT_EQ(emptyResult->variableSize(PrimitiveVariable::Vertex), 0u);

    // An indexed "P" with fewer values than vertices: the vertex count stays the mesh's.
    MeshPrimitivePtr indexedP = new MeshPrimitive(ints({4}), ints({0, 1, 2, 3}));
    // Two stored points serve four vertices through the indices. Were the vertex count taken from
    // the size of the "P" data, it would drop to 2 and make "N", with its four values, invalid.
    indexedP->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, positions(2), ints({0, 1, 1, 0}));
    indexedP->variables["N"] = PrimitiveVariable(PrimitiveVariable::Vertex, positions(4));
    const MeshPrimitivePtr indexedResult = MeshAlgo::triangulate(indexedP.get());
    EXPECT_EQ(indexedResult->variableSize(PrimitiveVariable::Vertex), 4u);
    EXPECT_TRUE(indexedResult->arePrimitiveVariablesValid());
}

// --- Every vector type through triangulation, reversal and deletion ---------------------------------

template <typename D> class MeshAlgoEditOverVectorTypes : public ::testing::Test
{
};
TYPED_TEST_SUITE(MeshAlgoEditOverVectorTypes, ZedraSceneTest::AllVectorDataTypes);

// The cast is checked, so a result of the wrong type is recorded as a failure and gives an empty
// list instead of a null dereference. EXPECT is used because ASSERT can't appear in a function
// that returns a value.
template <typename D>
std::vector<typename D::ValueType::value_type> valuesOf(const PrimitiveVariable& variable)
{
    const D* data = Zedra::runTimeCast<const D>(variable.data.get());
    EXPECT_TRUE(data);
    return data ? data->readable() : std::vector<typename D::ValueType::value_type>();
}

TYPED_TEST(MeshAlgoEditOverVectorTypes, FaceVaryingValuesFollowTheirCorners)
{
    using D = TypeParam;
    // Seeds chosen so that bools are told apart too: corners 0..6 of the quad and the triangle.
    const std::vector<int> seeds = {0, 1, 1, 1, 1, 0, 0};
    boost::intrusive_ptr<D> data = sampleData<D>(seeds);
    auto interpretation = Zedra::GeometricData::None;
    // Only geometric types have setInterpretation, so the call must be compiled out for the rest;
    // those keep None as the expected interpretation.
    if constexpr (Zedra::TypeTraits::IsGeometricTypedData<D>::value)
    {
        interpretation = Zedra::GeometricData::UV;
        data->setInterpretation(interpretation);
    }
    MeshPrimitivePtr mesh = quadAndTriangle();
    mesh->variables["fv"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, data);
    mesh->variables["u"] = PrimitiveVariable(PrimitiveVariable::Uniform, sampleData<D>({1, 0}));

    const MeshPrimitivePtr triangulated = MeshAlgo::triangulate(mesh.get());
    // Corner positions 0, 1, 2, 0, 2, 3, 4, 5, 6 applied to the seeds 0, 1, 1, 1, 1, 0, 0.
    EXPECT_EQ(valuesOf<D>(triangulated->variables["fv"]),
              sampleData<D>({0, 1, 1, 0, 1, 1, 1, 0, 0})->readable());
    EXPECT_EQ(valuesOf<D>(triangulated->variables["u"]), sampleData<D>({1, 1, 0})->readable());
    EXPECT_EQ(Zedra::getGeometricInterpretation(triangulated->variables["fv"].data.get()), interpretation);

    const std::vector<float> flags = {1, 0};
    // Flag 1 removes the quad, so only the triangle's corners 4 to 6 remain, with seeds 1, 0, 0.
    const MeshPrimitivePtr deleted =
        MeshAlgo::deleteFaces(mesh.get(), PrimitiveVariable(PrimitiveVariable::Uniform, floats(flags)));
    EXPECT_EQ(valuesOf<D>(deleted->variables["fv"]), sampleData<D>({1, 0, 0})->readable());
    EXPECT_EQ(Zedra::getGeometricInterpretation(deleted->variables["fv"].data.get()), interpretation);

    // Must come last, because it rewrites the mesh that the two calls above read. The quad's 0, 1,
    // 1, 1 turns into 1, 1, 1, 0 and the triangle's 1, 0, 0 into 0, 0, 1.
    MeshAlgo::reverseWinding(mesh.get());
    EXPECT_EQ(valuesOf<D>(mesh->variables["fv"]), sampleData<D>({1, 1, 1, 0, 0, 0, 1})->readable());
    EXPECT_EQ(Zedra::getGeometricInterpretation(mesh->variables["fv"].data.get()), interpretation);
}

// --- Face deletion ----------------------------------------------------------------------------------

/// Two quads (0, 1, 4, 3) and (1, 2, 5, 4) in a strip.
MeshPrimitivePtr strip()
{
    // Vertices 1 and 4 lie on the shared edge, so deleting one quad must keep them while its other
    // two vertices go. Each directly stored list has its own range of tens, which makes a value in
    // the wrong variable easy to spot.
    MeshPrimitivePtr mesh =
        new MeshPrimitive(ints({4, 4}), ints({0, 1, 4, 3, 1, 2, 5, 4}), "linear", positions(6));
    mesh->variables["v"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints(range(10, 16)));
    mesh->variables["vary"] = PrimitiveVariable(PrimitiveVariable::Varying, ints(range(20, 26)));
    mesh->variables["u"] = PrimitiveVariable(PrimitiveVariable::Uniform, ints({30, 31}));
    mesh->variables["fv"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, ints(range(40, 48)));
    // Face 0 uses 9 and face 1 uses 8; the 7 is used by neither.
    mesh->variables["iu"] = PrimitiveVariable(PrimitiveVariable::Uniform, ints({7, 8, 9}), ints({2, 1}));
    mesh->variables["ifv"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, ints({50, 51, 52}), ints({2, 2, 1, 1, 0, 0, 1, 2}));
    mesh->variables["c"] = PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::IntData(1));
    mesh->setCorners(ints({0, 2, 4}).get(), floats({1, 2, 3}).get());
    // The lengths cut the ids into creases 0-1, 0-1-2 and 3-4, with sharpnesses 5, 6 and 7.
    mesh->setCreases(ints({2, 3, 2}).get(), ints({0, 1, 0, 1, 2, 3, 4}).get(), floats({5, 6, 7}).get());
    return mesh;
}

TEST(MeshAlgoDeleteFacesTest, RenumbersVerticesAndCutsEverythingDown)
{
    const MeshPrimitivePtr mesh = strip();
    const MeshPrimitivePtr before = mesh->copy();
    const MeshPrimitivePtr result =
        MeshAlgo::deleteFaces(mesh.get(), PrimitiveVariable(PrimitiveVariable::Uniform, ints({1, 0})));
    EXPECT_TRUE(mesh->isEqualTo(before.get()));

    EXPECT_EQ(result->verticesPerFace()->readable(), (std::vector<int>{4}));
    // The surviving quad 1, 2, 5, 4 uses vertices 1, 2, 4 and 5. They are renumbered 0 to 3 in
    // ascending order, not in the order the face visits them, which gives 0, 1, 3, 2.
    EXPECT_EQ(result->vertexIds()->readable(), (std::vector<int>{0, 1, 3, 2}));
    EXPECT_EQ(intsOf(result->variables["v"].data), (std::vector<int>{11, 12, 14, 15}));
    EXPECT_EQ(intsOf(result->variables["vary"].data), (std::vector<int>{21, 22, 24, 25}));
    EXPECT_EQ(intsOf(result->variables["u"].data), (std::vector<int>{31}));
    EXPECT_EQ(intsOf(result->variables["fv"].data), (std::vector<int>{44, 45, 46, 47}));
    // Face 1 pointed at 8, so the data shrinks to that one value and its index becomes 0. "ifv"
    // keeps three values because the second quad still uses all of them.
    EXPECT_EQ(intsOf(result->variables["iu"].data), (std::vector<int>{8}));
    EXPECT_EQ(intsOf(result->variables["iu"].indices.get()), (std::vector<int>{0}));
    EXPECT_EQ(intsOf(result->variables["ifv"].data), (std::vector<int>{50, 51, 52}));
    EXPECT_EQ(intsOf(result->variables["ifv"].indices.get()), (std::vector<int>{0, 0, 1, 2}));
    EXPECT_EQ(result->variables["c"].data, mesh->variables["c"].data);
    // Corner 0 goes; 2 and 4 become 1 and 2. Crease 0-1 loses 0 and goes; 0-1-2 keeps 1-2; 3-4 keeps 4 only.
    EXPECT_EQ(result->cornerIds()->readable(), (std::vector<int>{1, 2}));
    EXPECT_EQ(result->cornerSharpnesses()->readable(), (std::vector<float>{2, 3}));
    EXPECT_EQ(result->creaseLengths()->readable(), (std::vector<int>{2}));
    EXPECT_EQ(result->creaseIds()->readable(), (std::vector<int>{0, 1}));
    EXPECT_EQ(result->creaseSharpnesses()->readable(), (std::vector<float>{6}));
    EXPECT_TRUE(result->arePrimitiveVariablesValid());
}

TEST(MeshAlgoDeleteFacesTest, FlagTable)
{
    struct Case
    {
        const char* what;
        PrimitiveVariable flags;
        // Turns the meaning round: set flags then mark the faces to keep.
        bool invert;
        std::vector<int> keptFaces;
    };
    // A flag is set when it differs from zero, so -1, 7, 0.5 and NaN all count while minus zero
    // does not. Indexed flags are looked up first: values 0, 1 with indices 1, 0, 0, 1 read as 1,
    // 0, 0, 1 and leave faces 1 and 2.
    const Case cases[] = {
        {"int, none set",
         PrimitiveVariable(PrimitiveVariable::Uniform, ints({0, 0, 0, 0})),
         false,
         {0, 1, 2, 3}},
        {"int, none set, inverted",
         PrimitiveVariable(PrimitiveVariable::Uniform, ints({0, 0, 0, 0})),
         true,
         {}},
        {"int, -1 and 7 are set",
         PrimitiveVariable(PrimitiveVariable::Uniform, ints({-1, 0, 7, 0})),
         false,
         {1, 3}},
        {"int, inverted", PrimitiveVariable(PrimitiveVariable::Uniform, ints({-1, 0, 7, 0})), true, {0, 2}},
        {"bool",
         PrimitiveVariable(PrimitiveVariable::Uniform, new Zedra::BoolVectorData({true, false, false, true})),
         false,
         {1, 2}},
        {"float",
         PrimitiveVariable(PrimitiveVariable::Uniform, floats({0.0f, 0.5f, -1.0f, nan})),
         false,
         {0}},
        {"float, minus zero",
         PrimitiveVariable(PrimitiveVariable::Uniform, floats({-0.0f, 1, 1, 1})),
         false,
         {0}},
        {"indexed flags",
         PrimitiveVariable(PrimitiveVariable::Uniform, ints({0, 1}), ints({1, 0, 0, 1})),
         false,
         {1, 2}},
    };
    // Four separate triangles, with a Uniform variable naming each face.
    MeshPrimitivePtr mesh =
        new MeshPrimitive(ints({3, 3, 3, 3}), ints(range(0, 12)), "linear", positions(12));
    // The surviving values are the old face numbers themselves, so they can be compared with
    // keptFaces directly.
    mesh->variables["face"] = PrimitiveVariable(PrimitiveVariable::Uniform, ints({0, 1, 2, 3}));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const MeshPrimitivePtr result = MeshAlgo::deleteFaces(mesh.get(), c.flags, c.invert);
        EXPECT_EQ(intsOf(result->variables["face"].data), c.keptFaces);
        EXPECT_EQ(result->numFaces(), c.keptFaces.size());
        // The triangles share no vertices, so each kept face brings exactly three; keeping faces 1
        // and 3 leaves six.
        EXPECT_EQ(result->variableSize(PrimitiveVariable::Vertex), 3 * c.keptFaces.size());
        EXPECT_EQ(Zedra::size(result->variables["P"].data.get()), 3 * c.keptFaces.size());
    }
}

TEST(MeshAlgoDeleteFacesTest, EverythingOrNothingDeleted)
{
    // A vertex no face uses goes even when no face is deleted.
    MeshPrimitivePtr mesh = strip();
    // No face uses vertex 1. With it gone, ids 0, 2, 3 close up to 0, 1, 2 and the points left
    // have x of 0, 2 and 3.
    MeshPrimitivePtr unused = new MeshPrimitive(ints({3}), ints({0, 2, 3}), "linear", positions(4));
    const MeshPrimitivePtr compacted =
        MeshAlgo::deleteFaces(unused.get(), PrimitiveVariable(PrimitiveVariable::Uniform, ints({0})));
    EXPECT_EQ(compacted->vertexIds()->readable(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(static_cast<const Zedra::V3fVectorData*>(compacted->variables["P"].data.get())->readable(),
              (std::vector<Imath::V3f>{Imath::V3f(0, 0, 0), Imath::V3f(2, 0, 0), Imath::V3f(3, 0, 0)}));

    const MeshPrimitivePtr none =
        MeshAlgo::deleteFaces(mesh.get(), PrimitiveVariable(PrimitiveVariable::Uniform, ints({1, 1})));
    EXPECT_EQ(none->numFaces(), 0u);
    EXPECT_EQ(none->variableSize(PrimitiveVariable::Vertex), 0u);
    for (const char* name : {"v", "vary", "u", "fv", "iu", "ifv", "P"})
    {
        // With no faces left the data is empty but still present, and the indexed variables "iu"
        // and "ifv" lose their indices as well.
        EXPECT_EQ(Zedra::size(none->variables[name].data.get()), 0u) << name;
        EXPECT_FALSE(none->variables[name].indices) << name;
    }
    // A constant belongs to the whole mesh and not to any element, so it outlives the last face.
    EXPECT_EQ(none->variables["c"], mesh->variables["c"]);
    EXPECT_TRUE(none->cornerIds()->readable().empty());
    EXPECT_TRUE(none->creaseLengths()->readable().empty());

    Zedra::Canceller cancelled;
    cancelled.cancel();
    EXPECT_THROW(MeshAlgo::deleteFaces(mesh.get(),
                                       PrimitiveVariable(PrimitiveVariable::Uniform, ints({0, 1})), false,
                                       &cancelled),
                 Zedra::Cancelled);
}

// --- Winding reversal -------------------------------------------------------------------------------

TEST(MeshAlgoReverseWindingTest, ReversesFacesAndFaceVaryingValues)
{
    MeshPrimitivePtr mesh = quadAndTriangle();
    // Two variables hold the same data object. It must be reversed once for both: reversing it in
    // place for each would put the values back in their old order.
    Zedra::IntVectorDataPtr shared = ints(range(0, 7));
    mesh->variables["a"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, shared);
    mesh->variables["b"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, shared);
    Zedra::FloatVectorDataPtr indexedData = floats({5, 6});
    mesh->variables["i"] =
        PrimitiveVariable(PrimitiveVariable::FaceVarying, indexedData, ints({0, 1, 1, 1, 0, 0, 1}));
    mesh->variables["u"] = PrimitiveVariable(PrimitiveVariable::Uniform, ints({1, 2}));
    mesh->setCreases(ints({2}).get(), ints({0, 1}).get(), floats({1}).get());
    const MeshPrimitivePtr before = mesh->copy();

    MeshAlgo::reverseWinding(mesh.get());
    // Each face is read backwards in full, so its first vertex changes too: 0, 1, 2, 3 becomes 3,
    // 2, 1, 0 and 3, 2, 4 becomes 4, 2, 3.
    EXPECT_EQ(mesh->vertexIds()->readable(), (std::vector<int>{3, 2, 1, 0, 4, 2, 3}));
    EXPECT_EQ(intsOf(mesh->variables["a"].data), (std::vector<int>{3, 2, 1, 0, 6, 5, 4}));
    // Compares the pointers, so the sharing itself has to survive and not just equal values.
    EXPECT_EQ(mesh->variables["b"].data, mesh->variables["a"].data);
    // Only the indices are reversed, face by face. The value list is left alone, since flipping it
    // as well would give corners the wrong values.
    EXPECT_EQ(intsOf(mesh->variables["i"].indices.get()), (std::vector<int>{1, 1, 1, 0, 1, 0, 0}));
    EXPECT_EQ(mesh->variables["i"].data, indexedData);
    EXPECT_EQ(indexedData->readable(), (std::vector<float>{5, 6}));
    for (const char* same : {"u", "P"})
    {
        EXPECT_EQ(mesh->variables[same], before->variables[same]);
    }
    EXPECT_EQ(mesh->verticesPerFace()->readable(), before->verticesPerFace()->readable());
    EXPECT_EQ(mesh->variableSize(PrimitiveVariable::Vertex), 5u);
    // Creases name vertices, not face corners, so the winding has no effect on them.
    EXPECT_EQ(mesh->creaseIds()->readable(), (std::vector<int>{0, 1}));

    // Reversing twice must give back the starting mesh, which covers whatever the single checks
    // above leave out.
    MeshAlgo::reverseWinding(mesh.get());
    EXPECT_TRUE(mesh->isEqualTo(before.get()));
}

TEST(MeshAlgoReverseWindingTest, CancellationLeavesTheMeshAsItWas)
{
    MeshPrimitivePtr mesh = quadAndTriangle();
    mesh->variables["fv"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, ints(range(0, 7)));
    const MeshPrimitivePtr before = mesh->copy();
    Zedra::Canceller cancelled;
    cancelled.cancel();
    // Since the mesh is edited in place, stopping halfway could leave ids and values out of step;
    // the comparison with the copy rules that out.
    EXPECT_THROW(MeshAlgo::reverseWinding(mesh.get(), &cancelled), Zedra::Cancelled);
    EXPECT_TRUE(mesh->isEqualTo(before.get()));

    MeshPrimitivePtr empty = new MeshPrimitive();
    // With no faces there is nothing to interrupt, so even a set canceller must not make this call
    // throw.
    MeshAlgo::reverseWinding(empty.get(), &cancelled);
    EXPECT_EQ(empty->numFaces(), 0u);
}

} // namespace
