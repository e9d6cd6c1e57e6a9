/*
 * Checks the points primitive against numbers worked out by hand: its bound, its element counts,
 * and how it copies, hashes, saves, loads and renders. The bound test runs a table of set-up
 * functions on the same two points and compares the box with one grown from the expected radii.
 * The other two tests build a primitive once and put successive calls to it, so later expectations
 * there depend on earlier changes such as a raised point count. A recording renderer and an
 * in-memory store stand in for real output.
 */
#include "ZedraScene/PointsPrimitive.h"

#include "ConcretePrimitiveTestSupport.h"
#include "support/RecordingRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;
using Imath::V3f;

namespace
{

PointsPrimitivePtr points(std::vector<V3f> positions)
{
    return new PointsPrimitive(new V3fVectorData(std::move(positions)));
}

void addConstant(Primitive* primitive, const std::string& name, DataPtr data)
{
    primitive->variables[name] = PrimitiveVariable(PrimitiveVariable::Constant, data);
}

void addVertex(Primitive* primitive, const std::string& name, std::vector<float> values)
{
    primitive->variables[name] =
        PrimitiveVariable(PrimitiveVariable::Vertex, new FloatVectorData(std::move(values)));
}

TEST(PointsPrimitiveTest, BoundGrowsByTheRadii)
{
    const float sqrt2 = std::sqrt(2.0f);
    struct Case
    {
        // Names the case in failure output through the trace set in the loop.
        const char* name;
        std::function<void(PointsPrimitive*)> setUp;
        // The radius around (0, 0, 0) and around (2, 0, 0); negative: that point does not count.
        float r0, r1;
    };
    const Case cases[] = {
        {"no widths", [](PointsPrimitive*) {}, 0.5f, 0.5f},
        {"constant and per-point widths",
         [](PointsPrimitive* p)
         {
             // The two widths multiply and half the product is the radius: 2 * 1 / 2 = 1 for the
             // first point and 2 * 3 / 2 = 3 for the second.
             addConstant(p, "constantwidth", new FloatData(2.0f));
             addVertex(p, "width", {1.0f, 3.0f});
         },
         1.0f, 3.0f},
        {"patch without ratio", [](PointsPrimitive* p) { addConstant(p, "type", new StringData("patch")); },
         0.5f * sqrt2, 0.5f * sqrt2},
        {"patch with ratio 0",
         [](PointsPrimitive* p)
         {
             addConstant(p, "type", new StringData("patch"));
             // A ratio of 0 has to act like a ratio of 1, giving the half diagonal of a unit
             // square, since dividing by it would make the bound infinite.
             addConstant(p, "patchaspectratio", new FloatData(0.0f));
         },
         0.5f * sqrt2, 0.5f * sqrt2},
        {"patch with constant ratio",
         [](PointsPrimitive* p)
         {
             addConstant(p, "type", new StringData("patch"));
             // The height is the width divided by the ratio. Width 2 and ratio 2 give half sides 1
             // and 0.5, so the radius is sqrt(1 + 0.25).
             addConstant(p, "patchaspectratio", new FloatData(2.0f));
             addVertex(p, "width", {2.0f, 2.0f});
         },
         std::sqrt(1.25f), std::sqrt(1.25f)},
        {"patch with per-point ratios",
         [](PointsPrimitive* p)
         {
             addConstant(p, "type", new StringData("patch"));
             // The width defaults to 1. Ratio 0.5 doubles the height to 2, so the second half
             // diagonal is sqrt(0.25 + 1).
             addVertex(p, "patchaspectratio", {1.0f, 0.5f});
         },
         0.5f * sqrt2, std::sqrt(0.25f + 1.0f)},
        {"patch with ratios for one point",
         [](PointsPrimitive* p)
         {
             addConstant(p, "type", new StringData("patch"));
             // The second point has no ratio to read, so it drops out of the bound instead of
             // falling back to a default ratio.
             addVertex(p, "patchaspectratio", {1.0f});
         },
         0.5f * sqrt2, -1},
        {"other type", [](PointsPrimitive* p) { addConstant(p, "type", new StringData("sphere")); }, 0.5f,
         0.5f},
        {"widths for one point", [](PointsPrimitive* p) { addVertex(p, "width", {4.0f}); }, 2.0f, -1},
        {"fewer points than positions", [](PointsPrimitive* p) { p->setNumPoints(1); }, 0.5f, -1},
        {"width of another type",
         [](PointsPrimitive* p) {
             // Integer widths are ignored altogether: both points keep the default radius 0.5 and
             // not the 2.5 that a width of 5 would give.
             p->variables["width"] = PrimitiveVariable(PrimitiveVariable::Vertex, new IntVectorData({5, 5}));
         },
         0.5f, 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const PointsPrimitivePtr p = points({V3f(0), V3f(2, 0, 0)});
        c.setUp(p.get());
        // The first point sits at the origin, so its box runs from -r0 to r0 on each axis.
        Imath::Box3f expected(V3f(-c.r0), V3f(c.r0));
        if (c.r1 >= 0)
        {
            // The second point is shifted by 2 along x only. With r1 = 3 its box spans -1 to 5 in
            // x and -3 to 3 in y and z.
            expected.extendBy(Imath::Box3f(V3f(2 - c.r1, -c.r1, -c.r1), V3f(2 + c.r1, c.r1, c.r1)));
        }
        const Imath::Box3f bound = p->bound();
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_FLOAT_EQ(bound.min[axis], expected.min[axis]) << axis;
            EXPECT_FLOAT_EQ(bound.max[axis], expected.max[axis]) << axis;
        }
    }

    // A point count without any P has no positions to bound, so the box stays empty.
    EXPECT_TRUE(PointsPrimitive(3).bound().isEmpty());
    EXPECT_TRUE(points({})->bound().isEmpty());
    EXPECT_TRUE(PointsPrimitive(0).bound().isEmpty());
    const PointsPrimitivePtr none = points({V3f(1)});
    // The count limits the bound even when P holds more: with count 0 the one stored position is
    // not used.
    none->setNumPoints(0);
    EXPECT_TRUE(none->bound().isEmpty());
}

TEST(PointsPrimitiveTest, SizesAndConstruction)
{
    const V3fVectorDataPtr positions = new V3fVectorData(std::vector<V3f>(3, V3f(1)));
    const FloatVectorDataPtr radii = new FloatVectorData(std::vector<float>(3, 0.1f));
    // The constructor stores the second argument as variable "r" and sets the Point interpretation
    // on the caller's own data object, a side effect seen through positions below.
    const PointsPrimitivePtr p = new PointsPrimitive(positions, radii);
    EXPECT_EQ(p->getNumPoints(), 3u);
    // The caller's objects are kept, the points marked as points.
    EXPECT_EQ(p->variables.at("P").data.get(), positions.get());
    EXPECT_EQ(p->variables.at("r").data.get(), radii.get());
    EXPECT_EQ(positions->getInterpretation(), GeometricData::Point);
    EXPECT_TRUE(p->arePrimitiveVariablesValid());

    for (auto i : {PrimitiveVariable::Vertex, PrimitiveVariable::Varying, PrimitiveVariable::FaceVarying})
    {
        EXPECT_EQ(p->variableSize(i), 3u);
    }
    // Interpolations that do not vary per point count one element whatever the number of points.
    for (auto i : {PrimitiveVariable::Invalid, PrimitiveVariable::Constant, PrimitiveVariable::Uniform})
    {
        EXPECT_EQ(p->variableSize(i), 1u);
    }
    // Only the count changes here. P and r still hold three values, so the variables no longer
    // match the ten points and validity turns false.
    p->setNumPoints(10);
    EXPECT_EQ(p->variableSize(PrimitiveVariable::Vertex), 10u);
    EXPECT_FALSE(p->arePrimitiveVariablesValid());

    // The smart pointer around the new object owns it, so this temporary is released at the end of
    // the statement.
    EXPECT_EQ((PointsPrimitivePtr(new PointsPrimitive(positions)))->variables.count("r"), 0u);
    EXPECT_THROW(PointsPrimitivePtr(new PointsPrimitive(V3fVectorDataPtr{})), InvalidArgumentException);
}

TEST(PointsPrimitiveTest, ProtocolAndRendering)
{
    const PointsPrimitivePtr p = points({V3f(0), V3f(1), V3f(2)});
    addVertex(p.get(), "width", {1, 2, 3});
    const PointsPrimitivePtr copy = p->copy();
    EXPECT_TRUE(copy->isEqualTo(p.get()));
    EXPECT_EQ(copy->hash(), p->hash());

    const PointsPrimitivePtr moreSlots = p->copy();
    // The variables stay identical, so only the point count can make the copy differ in equality
    // and hash.
    moreSlots->setNumPoints(4);
    EXPECT_FALSE(moreSlots->isEqualTo(p.get()));
    EXPECT_NE(moreSlots->hash(), p->hash());
    MurmurHash expected;
    // The topology hash consists of the point count appended as a 64-bit integer, and nothing
    // else.
    expected.append(std::uint64_t(4));
    MurmurHash topology;
    moreSlots->topologyHash(topology);
    EXPECT_EQ(topology, expected);

    const MemoryIndexedIOPtr store = savedStore(p.get());
    EXPECT_EQ(memberEntries(savedContainer(store, "PointsPrimitive")),
              std::vector<std::string>({"numPoints"}));
    const ObjectPtr loaded = loadSaved(store);
    EXPECT_TRUE(loaded->isEqualTo(p.get()));
    // An object made by the factory from its type name must equal one built with zero points.
    EXPECT_TRUE(
        Object::create("PointsPrimitive")->isEqualTo(PointsPrimitivePtr(new PointsPrimitive(0)).get()));

    // 2^32 is one above the largest 32-bit unsigned value. Saving must throw instead of storing a
    // shortened count. No positions are attached, so the case needs no large memory.
    const PointsPrimitivePtr huge = new PointsPrimitive(size_t(1) << 32);
    const MemoryIndexedIOPtr hugeStore = new MemoryIndexedIO();
    // Searching backwards from position 0 can only match at position 0, so a result of 0 means the
    // message starts with this prefix.
    EXPECT_EQ(thrownMessage<IOException>([&] { huge->save(hugeStore.get(), "object"); })
                  .rfind("PointsPrimitive::save : ", 0),
              0u);

    const RecordingRendererPtr renderer = new RecordingRenderer;
    p->render(renderer.get());
    // An assertion that stops the test, because the next lines index the first recorded call.
    ASSERT_EQ(renderer->names(), std::vector<std::string>({"points"}));
    EXPECT_EQ(renderer->calls[0].arguments, std::vector<std::string>({"3"}));
    EXPECT_EQ(renderer->calls[0].variables, p->variables);

    for (int id : {108002, 108001, 108018, 108000, 52, 1})
    {
        EXPECT_TRUE(p->isInstanceOf(Zedra::TypeId(id))) << id;
    }
    EXPECT_TRUE(p->isInstanceOf("PointsPrimitive"));
}

} // namespace
