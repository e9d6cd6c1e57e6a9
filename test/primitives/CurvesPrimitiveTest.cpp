/*
 * Checks curves primitives, from the rule that turns a vertex count into segments up to saving,
 * loading and rendering. That rule carries the rest: segment counts give the sizes of Varying and
 * FaceVarying variables, setTopology() and the constructor refuse counts that break it, and
 * loading refuses stored totals that disagree with the curves. Failing calls run inside
 * thrownMessage(), which also checks that the exception is of exactly the given class. Expected
 * sizes follow from the curve counts, the basis step and the periodic flag.
 */
#include "ZedraScene/CurvesPrimitive.h"

#include "ConcretePrimitiveTestSupport.h"
#include "support/RecordingRenderer.h"

#include <gtest/gtest.h>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

// B-spline-like matrices with other steps: only the step matters to the segment rule.
CubicBasisf basisWithStep(unsigned step)
{
    return CubicBasisf(CubicBasisf::bSpline().matrix, step);
}

TEST(CurvesPrimitiveTest, SegmentRule)
{
    struct Case
    {
        bool linear;
        // Signed, unlike the argument of basisWithStep(), so that the table can hold -2.
        int step;
        bool periodic;
        int numVerts;
        unsigned segments;
        // Null when the count is valid; otherwise the exact text of the exception, and `segments`
        // is not read.
        const char* message;
    };
    // Linear curves have n - 1 segments when open and n when periodic. Cubic ones have (n - 4) /
    // step + 1 when open and n / step when periodic, and a remainder is refused: at step 3, 7 open
    // vertices give 3 / 3 + 1 = 2, while 5 leave 1 over.
    const Case cases[] = {
        {true, 1, false, 2, 1, nullptr},
        {true, 1, false, 3, 2, nullptr},
        {true, 1, false, 1, 0, "Linear non-periodic curve with less than 2 vertices."},
        {true, 1, true, 3, 3, nullptr},
        {true, 1, true, 2, 0, "Linear periodic curve with less than 3 vertices."},
        // The step plays no part for a linear basis.
        {true, 0, false, 5, 4, nullptr},
        {false, 1, false, 4, 1, nullptr},
        {false, 1, false, 6, 3, nullptr},
        {false, 1, false, 3, 0, "Cubic nonperiodic curve with less than 4 vertices."},
        {false, 3, false, 4, 1, nullptr},
        {false, 3, false, 7, 2, nullptr},
        {false, 3, false, 5, 0, "Cubic curve with extra vertices."},
        {false, 3, false, 6, 0, "Cubic curve with extra vertices."},
        {false, 3, true, 3, 1, nullptr},
        {false, 3, true, 6, 2, nullptr},
        {false, 3, true, 4, 0, "Cubic curve with extra vertices."},
        {false, 3, true, 5, 0, "Cubic curve with extra vertices."},
        {false, 3, true, 2, 0, "Cubic periodic curve with less than 3 vertices."},
        {false, 1, true, 5, 5, nullptr},
        // The vertex minimum is tested before the step.
        {false, 0, false, 3, 0, "Cubic nonperiodic curve with less than 4 vertices."},
        {false, 0, false, 4, 0, "CurvesPrimitive::numSegments : basis step (0) is less than 1"},
        {false, 0, true, 3, 0, "CurvesPrimitive::numSegments : basis step (0) is less than 1"},
        {false, -2, true, 4, 0, "CurvesPrimitive::numSegments : basis step (-2) is less than 1"},
        {true, 1, false, -5, 0, "Linear non-periodic curve with less than 2 vertices."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "linear " << c.linear << " step " << c.step << " periodic "
                                        << c.periodic << " verts " << c.numVerts);
        if (c.message)
        {
            EXPECT_EQ(thrownMessage<Exception>(
                          [&] { CurvesPrimitive::numSegments(c.linear, c.step, c.periodic, c.numVerts); }),
                      c.message);
        }
        else
        {
            EXPECT_EQ(CurvesPrimitive::numSegments(c.linear, c.step, c.periodic, c.numVerts), c.segments);
        }
    }

    // The overload taking a basis works out the linear flag and the step itself: the Bezier step
    // of 3 gives (7 - 4) / 3 + 1 = 2.
    EXPECT_EQ(CurvesPrimitive::numSegments(CubicBasisf::linear(), false, 4), 3u);
    EXPECT_EQ(CurvesPrimitive::numSegments(CubicBasisf::bezier(), false, 7), 2u);
    EXPECT_EQ(CurvesPrimitive::numSegments(CubicBasisf::catmullRom(), true, 4), 4u);
}

TEST(CurvesPrimitiveTest, SizesOverAllCurvesAndPerCurve)
{
    // Open curves have one Varying value more than segments, so 2 and 3 vertices give 2 + 3 = 5.
    // For linear curves this equals the vertex count.
    const CurvesPrimitivePtr open = new CurvesPrimitive(ints({2, 3}), CubicBasisf::linear(), false);
    EXPECT_EQ(open->numCurves(), 2u);
    EXPECT_EQ(open->numSegments(0), 1u);
    EXPECT_EQ(open->numSegments(1), 2u);
    EXPECT_EQ(open->variableSize(PrimitiveVariable::Constant), 1u);
    EXPECT_EQ(open->variableSize(PrimitiveVariable::Uniform), 2u);
    EXPECT_EQ(open->variableSize(PrimitiveVariable::Vertex), 5u);
    EXPECT_EQ(open->variableSize(PrimitiveVariable::Varying), 5u);
    EXPECT_EQ(open->variableSize(PrimitiveVariable::FaceVarying), 5u);
    // Over the whole primitive an invalid interpolation counts 0; asked for a single curve, it
    // throws, as checked below.
    EXPECT_EQ(open->variableSize(PrimitiveVariable::Invalid), 0u);
    EXPECT_EQ(open->variableSize(PrimitiveVariable::Varying, 0), 2u);
    EXPECT_EQ(open->variableSize(PrimitiveVariable::Varying, 1), 3u);
    EXPECT_EQ(open->variableSize(PrimitiveVariable::Vertex, 1), 3u);
    EXPECT_EQ(open->variableSize(PrimitiveVariable::Uniform, 0), 1u);

    // Periodic curves have as many Varying values as segments, because the end joins the start: 1
    // + 2 = 3 here, against 9 vertices.
    const CurvesPrimitivePtr periodic = new CurvesPrimitive(ints({3, 6}), basisWithStep(3), true);
    EXPECT_EQ(periodic->variableSize(PrimitiveVariable::Varying), 3u);
    EXPECT_EQ(periodic->variableSize(PrimitiveVariable::FaceVarying, 1), 2u);
    EXPECT_EQ(periodic->variableSize(PrimitiveVariable::Vertex), 9u);

    EXPECT_EQ(thrownMessage<Exception>([&] { open->variableSize(PrimitiveVariable::Constant, 0); }),
              "Constant variables are not specified on a per curve basis.");
    EXPECT_EQ(thrownMessage<Exception>([&] { open->variableSize(PrimitiveVariable::Invalid, 0); }),
              "Invalid interpolation type.");
    // Constant with index 0 gave another message above, so the index is tested before the
    // interpolation. With two curves, 2 is the first index out of range.
    for (PrimitiveVariable::Interpolation i : {PrimitiveVariable::Constant, PrimitiveVariable::Uniform,
                                               PrimitiveVariable::Vertex, PrimitiveVariable::Varying})
    {
        EXPECT_EQ(thrownMessage<Exception>([&] { open->variableSize(i, 2); }), "Curve index out of range.");
    }
    EXPECT_EQ(thrownMessage<Exception>([&] { open->numSegments(2); }), "Curve index out of range.");

    const CurvesPrimitivePtr empty = new CurvesPrimitive;
    EXPECT_EQ(empty->variableSize(PrimitiveVariable::Vertex), 0u);
    EXPECT_EQ(empty->basis(), CubicBasisf::linear());
    EXPECT_FALSE(empty->periodic());
}

TEST(CurvesPrimitiveTest, RejectedTopologyChangesNothing)
{
    const CurvesPrimitivePtr curves = new CurvesPrimitive(ints({4, 4}), CubicBasisf::bSpline(), false);
    const CurvesPrimitivePtr before = curves->copy();
    // Kept to compare addresses: a refused topology must not even swap in an equal copy.
    const IntVectorData* verticesPerCurve = curves->verticesPerCurve();

    EXPECT_EQ(thrownMessage<Exception>(
                  [&] {
                      // The first two curves pass and only the third, with 2 vertices, is refused,
                      // so every curve has to be tested before any member is set.
                      curves->setTopology(ints({4, 4, 2}), CubicBasisf::linear(), true);
                  }),
              "Linear periodic curve with less than 3 vertices.");
    EXPECT_EQ(thrownMessage<Exception>([&] { curves->setTopology(ints({4}), basisWithStep(0), false); }),
              "CurvesPrimitive::numSegments : basis step (0) is less than 1");
    EXPECT_EQ(curves->verticesPerCurve(), verticesPerCurve);
    EXPECT_TRUE(curves->isEqualTo(before.get()));
    EXPECT_EQ(curves->variableSize(PrimitiveVariable::Varying), 4u);
    EXPECT_EQ(curves->basis(), CubicBasisf::bSpline());

    EXPECT_EQ(thrownMessage<Exception>([] { CurvesPrimitive(ints({1}), CubicBasisf::linear(), false); }),
              "Linear non-periodic curve with less than 2 vertices.");
}

TEST(CurvesPrimitiveTest, LinearFlagComesFromTheBasisValue)
{
    // The same values as CubicBasisf::linear(), written out, so the flag cannot depend on which
    // object is passed.
    const CubicBasisf separateLinear(Imath::M44f(0, 0, 0, 0, 0, 0, 0, 0, -1, 1, 0, 0, 1, 0, 0, 0), 1);
    const CurvesPrimitivePtr a = new CurvesPrimitive(ints({3}), separateLinear, false);
    // Linear: 2 segments of 3 vertices; as a cubic this would throw.
    EXPECT_EQ(a->numSegments(0), 2u);

    // The step is part of the comparison: with it changed to 2 the curve is taken as cubic, and 3
    // vertices are too few.
    const CubicBasisf linearMatrixOtherStep(separateLinear.matrix, 2);
    EXPECT_EQ(thrownMessage<Exception>([&] { CurvesPrimitive(ints({3}), linearMatrixOtherStep, false); }),
              "Cubic nonperiodic curve with less than 4 vertices.");
}

TEST(CurvesPrimitiveTest, EqualityHashAndCopy)
{
    const V3fVectorDataPtr p = new V3fVectorData(std::vector<Imath::V3f>(8, Imath::V3f(1)));
    const CurvesPrimitivePtr a = new CurvesPrimitive(ints({4, 4}), CubicBasisf::bSpline(), false, p);
    // The constructor marks the positions as points on data of its own and leaves the caller's
    // object without an interpretation.
    EXPECT_EQ(p->getInterpretation(), GeometricData::None);
    EXPECT_EQ(static_cast<const V3fVectorData*>(a->variables.at("P").data.get())->getInterpretation(),
              GeometricData::Point);

    const CurvesPrimitivePtr copy = a->copy();
    EXPECT_TRUE(copy->isEqualTo(a.get()));
    EXPECT_EQ(copy->hash(), a->hash());
    EXPECT_NE(copy->verticesPerCurve(), a->verticesPerCurve());
    EXPECT_EQ(copy->variableSize(PrimitiveVariable::Varying), a->variableSize(PrimitiveVariable::Varying));

    struct Change
    {
        const char* name;
        CurvesPrimitivePtr curves;
    };
    // A step of 2 still gives one segment for 4 vertices, so only the step itself tells that case
    // apart. The changed counts need a linear basis, because an open cubic curve cannot have 3
    // vertices.
    const Change changes[] = {
        {"basis", new CurvesPrimitive(ints({4, 4}), CubicBasisf::catmullRom(), false, p)},
        {"step", new CurvesPrimitive(ints({4, 4}), basisWithStep(2), false, p)},
        {"periodic", new CurvesPrimitive(ints({4, 4}), CubicBasisf::bSpline(), true, p)},
        {"counts", new CurvesPrimitive(ints({5, 3}), CubicBasisf::linear(), false, p)},
    };
    for (const Change& c : changes)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.curves->isEqualTo(a.get()));
        EXPECT_NE(topologyHashOf(c.curves.get()), topologyHashOf(a.get()));
    }

    // Variables are part of the hash but not of the topology hash.
    copy->variables.erase("P");
    EXPECT_EQ(topologyHashOf(copy.get()), topologyHashOf(a.get()));
    EXPECT_NE(copy->hash(), a->hash());
}

TEST(CurvesPrimitiveTest, SaveAndLoad)
{
    const CurvesPrimitivePtr curves = new CurvesPrimitive(ints({4, 7}), CubicBasisf::bezier(), false);
    // Curves of 4 and 7 vertices at step 3 have 1 and 2 segments, so there are 2 + 3 = 5 Varying
    // values.
    curves->variables["width"] =
        PrimitiveVariable(PrimitiveVariable::Varying, new FloatVectorData(std::vector<float>(5, 0.5f)));
    const MemoryIndexedIOPtr store = savedStore(curves.get());
    // No linear flag is stored; loading has to work it out from the matrix and the step.
    EXPECT_EQ(memberEntries(savedContainer(store, "CurvesPrimitive")),
              std::vector<std::string>({"basisMatrix", "basisStep", "numFaceVarying", "numVerts", "periodic",
                                        "verticesPerCurve"}));
    // Starts at -1 so that a value left unread cannot pass for the expected 0.
    int periodic = -1;
    savedContainer(store, "CurvesPrimitive")->readValue("periodic", periodic);
    EXPECT_EQ(periodic, 0);

    const CurvesPrimitivePtr loaded = runTimeCast<CurvesPrimitive>(loadSaved(store));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqualTo(curves.get()));
    EXPECT_EQ(loaded->hash(), curves->hash());
    EXPECT_EQ(loaded->variableSize(PrimitiveVariable::Varying), 5u);

    // Any non-zero stored flag reads as periodic, and the linear flag is recomputed.
    const CurvesPrimitivePtr linear = new CurvesPrimitive(ints({3}), CubicBasisf::linear(), true);
    const MemoryIndexedIOPtr linearStore = savedStore(linear.get());
    // Changes the store after saving. The equal hash below shows that 7 is read as a plain true
    // and not kept as a number.
    savedContainer(linearStore, "CurvesPrimitive")->writeValue("periodic", 7);
    const CurvesPrimitivePtr linearLoaded = runTimeCast<CurvesPrimitive>(loadSaved(linearStore));
    EXPECT_TRUE(linearLoaded->periodic());
    EXPECT_EQ(linearLoaded->numSegments(0), 3u);
    EXPECT_EQ(topologyHashOf(linearLoaded.get()), topologyHashOf(linear.get()));

    EXPECT_TRUE(Object::create("CurvesPrimitive")->isEqualTo(CurvesPrimitivePtr(new CurvesPrimitive).get()));
}

TEST(CurvesPrimitiveTest, LoadRefusesCountsTheCurvesDoNotGive)
{
    struct Case
    {
        const char* name;
        std::function<void(const IndexedIOPtr&)> tamper;
    };
    // Untouched, the store holds 8 vertices and 2 + 2 = 4 Varying values. The counts {4, 5} add up
    // to 9 against the stored 8, and the float vector holds the right numbers in the wrong type.
    const Case cases[] = {
        {"vertex count", [](const IndexedIOPtr& c) { c->writeValue("numVerts", 9u); }},
        {"varying count", [](const IndexedIOPtr& c) { c->writeValue("numFaceVarying", 2u); }},
        {"step 0", [](const IndexedIOPtr& c) { c->writeValue("basisStep", 0u); }},
        {"curve breaking the rule",
         [](const IndexedIOPtr& c) {
             (IntVectorDataPtr(new IntVectorData(std::vector<int>{4, 5})))->save(c.get(), "verticesPerCurve");
         }},
        {"counts of another type",
         [](const IndexedIOPtr& c) {
             (FloatVectorDataPtr(new FloatVectorData(std::vector<float>{4, 4})))
                 ->save(c.get(), "verticesPerCurve");
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CurvesPrimitivePtr curves = new CurvesPrimitive(ints({4, 4}), CubicBasisf::bSpline(), false);
        const MemoryIndexedIOPtr store = savedStore(curves.get());
        c.tamper(savedContainer(store, "CurvesPrimitive"));
        // rfind() with position 0 can match at the start only, so this tests the prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(thrownMessage<Exception>([&] { loadSaved(store); }).rfind("CurvesPrimitive::load : ", 0),
                  0u);
    }
}

TEST(CurvesPrimitiveTest, RendersOneCurvesCall)
{
    const CurvesPrimitivePtr curves = new CurvesPrimitive(ints({4}), CubicBasisf::catmullRom(), true);
    curves->variables["Cs"] = PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(1.0f));
    const RecordingRendererPtr renderer = new RecordingRenderer;
    curves->render(renderer.get());
    ASSERT_EQ(renderer->names(), std::vector<std::string>({"curves"}));
    const RecordingRenderer::Call& call = renderer->calls[0];
    EXPECT_EQ(call.arguments, std::vector<std::string>({"1", "1"}));
    EXPECT_EQ(call.matrix, CubicBasisf::catmullRom().matrix);
    EXPECT_EQ(call.ints0.get(), curves->verticesPerCurve());
    EXPECT_EQ(call.variables, curves->variables);
}

TEST(CurvesPrimitiveTest, CreateBox)
{
    const CurvesPrimitivePtr box =
        CurvesPrimitive::createBox(Imath::Box3f(Imath::V3f(-1), Imath::V3f(1, 2, 3)));
    EXPECT_EQ(box->numCurves(), 6u);
    // Two curves of four edges each and four single edges make up the 12 edges of a box. The basis
    // is linear, so five vertices are needed to draw four edges and return to the start.
    EXPECT_EQ(box->verticesPerCurve()->readable(), std::vector<int>({5, 5, 2, 2, 2, 2}));
    EXPECT_EQ(box->variableSize(PrimitiveVariable::Vertex), 18u);
    EXPECT_EQ(box->variableSize(PrimitiveVariable::Varying), 18u);
    EXPECT_TRUE(box->arePrimitiveVariablesValid());
    EXPECT_EQ(box->bound(), Imath::Box3f(Imath::V3f(-1), Imath::V3f(1, 2, 3)));
    const auto p = box->variableIndexedView<V3fVectorData>("P", PrimitiveVariable::Vertex, true);
    // The curves start at vertices 0, 5, 10, 12, 14 and 16. Vertices 2 and 7 are the third points
    // of the two long curves, and the edge from 14 to 15 joins these same corners.
    EXPECT_EQ((*p)[2], Imath::V3f(1, -1, 3));
    EXPECT_EQ((*p)[7], Imath::V3f(1, 2, 3));
    EXPECT_EQ((*p)[14], Imath::V3f(1, -1, 3));
    EXPECT_EQ((*p)[15], Imath::V3f(1, 2, 3));
}

TEST(CurvesPrimitiveTest, Type)
{
    const CurvesPrimitivePtr curves = new CurvesPrimitive;
    // The object answers to its own type and to its base types, by id as well as by name; a
    // sibling type is refused.
    for (int id : {108049, 108001, 108018, 108000, 52, 1})
    {
        EXPECT_TRUE(curves->isInstanceOf(Zedra::TypeId(id))) << id;
    }
    for (const char* name :
         {"CurvesPrimitive", "Primitive", "VisibleRenderable", "Renderable", "BlindDataHolder", "Object"})
    {
        EXPECT_TRUE(curves->isInstanceOf(name)) << name;
    }
    EXPECT_FALSE(curves->isInstanceOf("MeshPrimitive"));
}

} // namespace
