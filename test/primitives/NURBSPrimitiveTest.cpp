/*
 * Tests the NURBS surface primitive: how its counts follow from orders and knots, which topologies
 * it refuses and in what order, and how it owns, renders, compares and stores them. Invalid input
 * to setTopology must throw and leave the primitive as it was. Loading is laxer: it accepts broken
 * numeric values, so the derived counts have to cope with them. Most surfaces here use either the
 * cubic knots below or a short linear vector.
 */
#include "ZedraScene/NURBSPrimitive.h"

#include "ConcretePrimitiveTestSupport.h"
#include "support/RecordingRenderer.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

FloatVectorDataPtr knots(std::vector<float> values)
{
    return new FloatVectorData(std::move(values));
}

// Eight knots at order 4 give 8 - 4 = 4 vertices and 4 - 4 + 1 = 1 segment, which are the counts
// of the default surface.
const std::vector<float> cubicKnots = {0, 0, 0, 0.333f, 0.666f, 1, 1, 1};

TEST(NURBSPrimitiveTest, DefaultSurface)
{
    const NURBSPrimitivePtr nurbs = new NURBSPrimitive;
    EXPECT_EQ(nurbs->uOrder(), 4);
    EXPECT_EQ(nurbs->vOrder(), 4);
    EXPECT_EQ(nurbs->uKnot()->readable(), cubicKnots);
    EXPECT_EQ(nurbs->uVertices(), 4);
    EXPECT_EQ(nurbs->uSegments(), 1);
    EXPECT_EQ(nurbs->vVertices(), 4);
    EXPECT_EQ(nurbs->vSegments(), 1);
    EXPECT_EQ(nurbs->uMin(), 0.0f);
    EXPECT_EQ(nurbs->vMax(), 1.0f);
    EXPECT_EQ(nurbs->variableSize(PrimitiveVariable::Constant), 1u);
    EXPECT_EQ(nurbs->variableSize(PrimitiveVariable::Uniform), 1u);
    // Vertex size is the product of the vertex counts, 4 x 4 = 16. Varying size takes one more
    // than the segments in each direction, (1 + 1) x (1 + 1) = 4.
    EXPECT_EQ(nurbs->variableSize(PrimitiveVariable::Vertex), 16u);
    EXPECT_EQ(nurbs->variableSize(PrimitiveVariable::Varying), 4u);
    EXPECT_EQ(nurbs->variableSize(PrimitiveVariable::FaceVarying), 4u);
    EXPECT_EQ(nurbs->variableSize(PrimitiveVariable::Invalid), 0u);
    EXPECT_TRUE(nurbs->variables.empty());
}

TEST(NURBSPrimitiveTest, TopologyTestsInOrder)
{
    struct Case
    {
        int uOrder;
        std::vector<float> uKnot;
        float uMin, uMax;
        int vOrder;
        std::vector<float> vKnot;
        float vMin, vMax;
        // Null marks a topology that must be accepted.
        const char* message;
    };
    const std::vector<float> linear = {0, 0, 1, 1};
    // The valid rows show that repeated knots and a range of zero length are allowed. Too few
    // knots means 5 at order 3 or 3 at order 2, while 4 at order 2 pass. The row with order 1, no
    // knots and a reversed range must report the order, since that is tested first. The last row
    // has a uMax of 9 but must report the v knots, because the knots of both directions are tested
    // before either range.
    const Case cases[] = {
        {2, linear, 0, 1, 2, linear, 0, 1, nullptr},
        {2, {0, 0, 0, 0}, 0, 0, 2, linear, 0, 1, nullptr},
        {4, cubicKnots, 0, 1, 2, {0, 0, 0.5f, 1, 1}, 0.25f, 0.75f, nullptr},
        {1, {}, 5, -5, 2, linear, 0, 1, "Order in u direction too small."},
        {2, linear, 0, 1, 1, linear, 0, 1, "Order in v direction too small."},
        {3, {0, 0, 1, 1, 2}, 0, 1, 2, linear, 0, 1, "Not enough knot values in u direction."},
        {2, linear, 0, 1, 2, {0, 1, 1}, 0, 1, "Not enough knot values in v direction."},
        {2, {0, 0, 1, 0.5f}, 0, 1, 2, linear, 0, 1, "Knots not monotonically increasing in u direction."},
        {2, linear, 0, 1, 2, {1, 0, 1, 1}, 0, 1, "Knots not monotonically increasing in v direction."},
        {2, linear, 1, 0, 2, linear, 0, 1, "uMin greater than uMax."},
        {2, linear, 0, 1, 2, linear, 0.5f, 0.25f, "vMin greater than vMax."},
        {4, cubicKnots, -0.1f, 1, 2, linear, 0, 1, "uMin too small."},
        {4, cubicKnots, 0, 1.5f, 2, linear, 0, 1, "uMax too great."},
        {2, linear, 0, 1, 4, cubicKnots, -0.1f, 1, "vMin too small."},
        {2, linear, 0, 1, 4, cubicKnots, 0, 1.5f, "vMax too great."},
        // The order message wins over a bad range, u before v at each stage.
        {1, linear, 0, 9, 1, linear, 0, 9, "Order in u direction too small."},
        {2, linear, 0, 9, 2, {1, 0, 1, 1}, 0, 1, "Knots not monotonically increasing in v direction."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message ? c.message : "valid");
        const NURBSPrimitivePtr nurbs = new NURBSPrimitive;
        // Taken before the attempt, to prove that a refused topology changes nothing, not even the
        // direction whose values were valid.
        const NURBSPrimitivePtr before = nurbs->copy();
        auto set = [&] {
            nurbs->setTopology(c.uOrder, knots(c.uKnot), c.uMin, c.uMax, c.vOrder, knots(c.vKnot), c.vMin,
                               c.vMax);
        };
        if (c.message)
        {
            EXPECT_EQ(thrownMessage<Exception>(set), c.message);
            EXPECT_TRUE(nurbs->isEqualTo(before.get()));
        }
        else
        {
            set();
            EXPECT_EQ(nurbs->uKnot()->readable(), c.uKnot);
            EXPECT_EQ(nurbs->vMax(), c.vMax);
        }
    }

    const NURBSPrimitivePtr linearSurface =
        new NURBSPrimitive(2, knots(linear), 0, 1, 2, knots(linear), 0, 1);
    EXPECT_EQ(linearSurface->uVertices(), 2);
    EXPECT_EQ(linearSurface->uSegments(), 1);
    // A null knot vector given to the constructor is reported under the name of setTopology.
    EXPECT_EQ(thrownMessage<Exception>(
                  [] {
                      NURBSPrimitive(2, nullptr, 0, 1, 2, knots({0, 0, 1, 1}), 0, 1);
                  })
                  .rfind("NURBSPrimitive::setTopology : ", 0),
              0u);
}

TEST(NURBSPrimitiveTest, KnotsAreOwnedAndRendered)
{
    const FloatVectorDataPtr uKnot = knots(cubicKnots);
    // Eight points match the vertex size of the surface below: 8 - 4 = 4 in u times 4 - 2 = 2 in
    // v.
    const V3fVectorDataPtr p = new V3fVectorData(std::vector<Imath::V3f>(8, Imath::V3f(1)));
    const NURBSPrimitivePtr nurbs = new NURBSPrimitive(4, uKnot, 0, 1, 2, knots({0, 0, 1, 1}), 0, 1, p);
    EXPECT_NE(nurbs->uKnot(), uKnot.get());
    // Changes the caller's last knot from 1 to 2. The primitive must still read 1, since it holds
    // its own copy.
    uKnot->writable()[7] = 2;
    EXPECT_EQ(nurbs->uKnot()->readable()[7], 1.0f);
    EXPECT_EQ(static_cast<const V3fVectorData*>(nurbs->variables.at("P").data.get())->getInterpretation(),
              GeometricData::Point);
    // The Point interpretation is set on the primitive's copy of "P", so the caller's data keeps
    // None.
    EXPECT_EQ(p->getInterpretation(), GeometricData::None);
    EXPECT_TRUE(nurbs->arePrimitiveVariablesValid());

    const RecordingRendererPtr renderer = new RecordingRenderer;
    nurbs->render(renderer.get());
    ASSERT_EQ(renderer->names(), std::vector<std::string>({"nurbs"}));
    const RecordingRenderer::Call& call = renderer->calls[0];
    // Order, minimum and maximum for u, then the same three for v.
    EXPECT_EQ(call.arguments, std::vector<std::string>({"4", "0", "1", "2", "0", "1"}));
    // Compares pointers: the renderer receives the primitive's own knot objects, not further
    // copies.
    EXPECT_EQ(call.floats0.get(), nurbs->uKnot());
    EXPECT_EQ(call.floats1.get(), nurbs->vKnot());
    EXPECT_EQ(call.variables, nurbs->variables);
}

TEST(NURBSPrimitiveTest, EqualityHashAndCopy)
{
    const NURBSPrimitivePtr a = new NURBSPrimitive;
    const NURBSPrimitivePtr copy = a->copy();
    EXPECT_TRUE(copy->isEqualTo(a.get()));
    EXPECT_EQ(copy->hash(), a->hash());
    // One knot object shared by both directions stays shared in the copy.
    EXPECT_EQ(copy->uKnot()->readable(), a->uKnot()->readable());

    struct Change
    {
        const char* name;
        std::function<void(NURBSPrimitive*)> change;
    };
    // Each entry repeats the default topology with a single difference: one u knot of 0.25 instead
    // of 0.333, a uMax of 0.5, or a v order of 3. Equality and the topology hash must notice each
    // of them alone.
    const Change changes[] = {
        {"one knot",
         [](NURBSPrimitive* n) {
             n->setTopology(4, knots({0, 0, 0, 0.25f, 0.666f, 1, 1, 1}), 0, 1, 4, knots(cubicKnots), 0, 1);
         }},
        {"range", [](NURBSPrimitive* n)
         { n->setTopology(4, knots(cubicKnots), 0, 0.5f, 4, knots(cubicKnots), 0, 1); }},
        {"v order",
         [](NURBSPrimitive* n) { n->setTopology(4, knots(cubicKnots), 0, 1, 3, knots(cubicKnots), 0, 1); }},
    };
    for (const Change& c : changes)
    {
        SCOPED_TRACE(c.name);
        const NURBSPrimitivePtr changed = new NURBSPrimitive;
        c.change(changed.get());
        EXPECT_FALSE(changed->isEqualTo(a.get()));
        EXPECT_NE(topologyHashOf(changed.get()), topologyHashOf(a.get()));
    }
}

TEST(NURBSPrimitiveTest, SaveAndLoad)
{
    // The two directions differ in order, knots and range, so a mix-up of u and v in saving or
    // loading would break the equality below.
    const NURBSPrimitivePtr nurbs =
        new NURBSPrimitive(4, knots(cubicKnots), 0, 1, 2, knots({0, 0, 0.5f, 1, 1}), 0.25f, 0.75f);
    const MemoryIndexedIOPtr store = savedStore(nurbs.get());
    EXPECT_EQ(
        memberEntries(savedContainer(store, "NURBSPrimitive")),
        std::vector<std::string>({"uKnot", "uMax", "uMin", "uOrder", "vKnot", "vMax", "vMin", "vOrder"}));
    const ObjectPtr loaded = loadSaved(store);
    EXPECT_TRUE(loaded->isEqualTo(nurbs.get()));
    EXPECT_EQ(loaded->hash(), nurbs->hash());
    EXPECT_TRUE(Object::create("NURBSPrimitive")->isEqualTo(NURBSPrimitivePtr(new NURBSPrimitive).get()));

    // Broken invariants load as stored; counts that come out negative size nothing.
    savedContainer(store, "NURBSPrimitive")->writeValue("uOrder", 9);
    savedContainer(store, "NURBSPrimitive")->writeValue("uMax", -5.0f);
    const NURBSPrimitivePtr broken = runTimeCast<NURBSPrimitive>(loadSaved(store));
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->uOrder(), 9);
    // With 8 knots and order 9 the formulas give 8 - 9 = -1 vertices and -1 - 9 + 1 = -9 segments.
    // The accessors return these unclamped.
    EXPECT_EQ(broken->uVertices(), -1);
    EXPECT_EQ(broken->uSegments(), -9);
    // The sizes are unsigned, so a negative count must become 0 and not wrap to a huge value.
    EXPECT_EQ(broken->variableSize(PrimitiveVariable::Vertex), 0u);
    EXPECT_EQ(broken->variableSize(PrimitiveVariable::Uniform), 0u);
    EXPECT_EQ(broken->variableSize(PrimitiveVariable::Varying), 0u);
    // Subtracting the lowest int from 8 does not fit in an int, so the vertex count must stop at
    // the largest int instead of overflowing.
    savedContainer(store, "NURBSPrimitive")->writeValue("uOrder", std::numeric_limits<int>::min());
    EXPECT_EQ(runTimeCast<NURBSPrimitive>(loadSaved(store))->uVertices(), std::numeric_limits<int>::max());

    // A knot vector of another type is refused.
    (IntVectorDataPtr(new IntVectorData(std::vector<int>{0, 0, 1, 1})))
        ->save(savedContainer(store, "NURBSPrimitive").get(), "vKnot");
    // The stored values 0, 0, 1, 1 would make usable knots as floats, so it is the data type alone
    // that is refused.
    EXPECT_EQ(thrownMessage<Exception>([&] { loadSaved(store); }).rfind("NURBSPrimitive::load : ", 0), 0u);

    for (int id : {108037, 108001, 108018, 108000, 52, 1})
    {
        EXPECT_TRUE(nurbs->isInstanceOf(Zedra::TypeId(id))) << id;
    }
    EXPECT_TRUE(nurbs->isInstanceOf("NURBSPrimitive"));
}

} // namespace
