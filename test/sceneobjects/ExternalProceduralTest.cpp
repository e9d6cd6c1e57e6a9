/*
 * Checks a scene object that names an external procedural with a bound and a compound of
 * parameters. Rendering turns it into a separate renderer-side procedural, which the recording
 * renderer keeps so that the cases can inspect it afterwards. The cases follow who owns the
 * parameters at each step: the constructor and copying take deep copies, while rendering shares
 * the values. The last case edits a saved store to see which entries fail a load and what a failed
 * load leaves behind.
 */
#include "ZedraScene/ExternalProcedural.h"

#include "ZedraScene/Renderer.h"
#include "support/RecordingRenderer.h"
#include "support/SceneTestSupport.h"

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace Zedra;
using namespace ZedraScene;
using ZedraSceneTest::expectEachChangeDiffers;
using ZedraSceneTest::RecordingRenderer;
using ZedraSceneTest::RecordingRendererPtr;
using ZedraSceneTest::roundTrip;

namespace
{

// The six components are all different, so a swapped or repeated one shows in the saved array and
// in the hash.
const Imath::Box3f g_bound(Imath::V3f(-1, -2, -3), Imath::V3f(4, 5, 6));

ExternalProceduralPtr hairProcedural()
{
    CompoundDataPtr parameters = new CompoundData;
    parameters->writable()["density"] = new FloatData(0.5f);
    parameters->writable()["groom"] = new StringData("long");
    return new ExternalProcedural("hair.so", g_bound, parameters.get());
}

// Gives null when the recorded procedural is of another type, so callers assert on the result
// before using it. A call index out of range throws from `at`.
const Renderer::ExternalProcedural* renderedProcedural(const RecordingRenderer& renderer, size_t call)
{
    return dynamic_cast<const Renderer::ExternalProcedural*>(renderer.calls.at(call).procedural.get());
}

} // namespace

TEST(ExternalProceduralTest, DefaultObjectRendersAnEmptyProcedural)
{
    EXPECT_EQ(ExternalProcedural::staticTypeId(), Zedra::TypeId(108093));
    EXPECT_EQ(ExternalProcedural::baseTypeId(), Zedra::TypeId(108018));
    ExternalProceduralPtr procedural = runTimeCast<ExternalProcedural>(Object::create("ExternalProcedural"));
    ASSERT_TRUE(procedural);
    for (const char* name :
         {"ExternalProcedural", "VisibleRenderable", "Renderable", "BlindDataHolder", "Object"})
    {
        EXPECT_TRUE(procedural->isInstanceOf(name)) << name;
    }
    EXPECT_EQ(procedural->getFileName(), "");
    // An empty Imath box has its minimum at the largest float and its maximum at the lowest, so
    // that extending it by a first point gives just that point.
    const float max = std::numeric_limits<float>::max();
    EXPECT_EQ(procedural->bound().min, Imath::V3f(max));
    EXPECT_EQ(procedural->bound().max, Imath::V3f(-max));
    ASSERT_TRUE(procedural->parameters());
    EXPECT_TRUE(procedural->parameters()->readable().empty());

    RecordingRendererPtr renderer = new RecordingRenderer;
    procedural->render(renderer.get());
    ASSERT_EQ(renderer->names(), std::vector<std::string>{"procedural"});
    const Renderer::ExternalProcedural* rendered = renderedProcedural(*renderer, 0);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->fileName(), "");
    EXPECT_TRUE(rendered->bound().isEmpty());
    EXPECT_TRUE(rendered->parameters().empty());
}

TEST(ExternalProceduralTest, OwnsADeepCopyOfItsParameters)
{
    CompoundDataPtr parameters = new CompoundData;
    FloatDataPtr density = new FloatData(0.5f);
    parameters->writable()["density"] = density;
    ExternalProceduralPtr procedural = new ExternalProcedural("hair.so", g_bound, parameters.get());
    // The caller's compound is changed in two ways: a new entry, which a copied map would already
    // keep out, and a value written in place, which shows through unless the data itself was
    // copied. The procedural must still hold one entry of 0.5, not 9.
    parameters->writable()["extra"] = new IntData(1);
    density->writable() = 9.0f;
    EXPECT_EQ(procedural->parameters()->readable().size(), 1u);
    EXPECT_EQ(procedural->parameters()->member<FloatData>("density")->readable(), 0.5f);

    // Null parameters become an empty compound, so `parameters()` can be used here without a null
    // check.
    ExternalProceduralPtr fromNull = new ExternalProcedural("x.so", g_bound, nullptr);
    ASSERT_TRUE(fromNull->parameters());
    EXPECT_TRUE(fromNull->parameters()->readable().empty());

    ExternalProceduralPtr copy = procedural->copy();
    EXPECT_TRUE(copy->isEqualTo(procedural.get()));
    copy->parameters()->writable()["density"] = new FloatData(1.0f);
    copy->parameters()->member<FloatData>("density")->writable() = 2.0f;
    EXPECT_EQ(procedural->parameters()->member<FloatData>("density")->readable(), 0.5f);
}

TEST(ExternalProceduralTest, EachRenderMakesANewProceduralWithTheCurrentValues)
{
    ExternalProceduralPtr procedural = hairProcedural();
    RecordingRendererPtr renderer = new RecordingRenderer;
    procedural->render(renderer.get());
    // The two edits differ on purpose. Rendering copies the map of parameters but not the data it
    // points to, so putting a new object under `groom` leaves the first procedural's entry alone,
    // while writing into the `density` object changes what both procedurals see.
    procedural->parameters()->writable()["groom"] = new StringData("short");
    procedural->parameters()->member<FloatData>("density")->writable() = 0.75f;
    procedural->setFileName("fur.so");
    procedural->render(renderer.get());

    ASSERT_EQ(renderer->calls.size(), 2u);
    const Renderer::ExternalProcedural* first = renderedProcedural(*renderer, 0);
    const Renderer::ExternalProcedural* second = renderedProcedural(*renderer, 1);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->fileName(), "hair.so");
    EXPECT_EQ(second->fileName(), "fur.so");
    EXPECT_EQ(first->bound(), g_bound);
    // A replaced entry shows only in the second; a value changed in place shows in both.
    EXPECT_EQ(runTimeCast<StringData>(first->parameters().at("groom").get())->readable(), "long");
    EXPECT_EQ(runTimeCast<StringData>(second->parameters().at("groom").get())->readable(), "short");
    EXPECT_EQ(runTimeCast<FloatData>(first->parameters().at("density").get())->readable(), 0.75f);
    // The renderer holds the only references left.
    EXPECT_EQ(first->refCount(), 1u);
}

TEST(ExternalProceduralTest, EqualityAndHashIncludeTheBound)
{
    ExternalProceduralPtr a = hairProcedural();
    EXPECT_TRUE(a->isEqualTo(hairProcedural().get()));
    EXPECT_EQ(a->hash(), hairProcedural()->hash());

    // The hash is rebuilt by hand: type id, file name, the bound's minimum and maximum as six
    // floats, then the parameters. The order is part of the result, so appending the same values
    // in another order would fail here.
    MurmurHash expected;
    expected.append(int(ExternalProceduralTypeId));
    expected.append(std::string("hair.so"));
    for (float v : {-1.0f, -2.0f, -3.0f, 4.0f, 5.0f, 6.0f})
    {
        expected.append(v);
    }
    a->parameters()->hash(expected);
    EXPECT_EQ(a->hash(), expected);

    // Each change touches one member. The bound is changed once in its maximum (z from 6 to 7) and
    // once in its minimum (x from -1 to 0), so leaving out either corner is noticed.
    const std::vector<std::function<void(ExternalProcedural&)>> changes = {
        [](ExternalProcedural& p) { p.setFileName("fur.so"); },
        [](ExternalProcedural& p) { p.setBound(Imath::Box3f(Imath::V3f(-1, -2, -3), Imath::V3f(4, 5, 7))); },
        [](ExternalProcedural& p) { p.setBound(Imath::Box3f(Imath::V3f(0, -2, -3), Imath::V3f(4, 5, 6))); },
        [](ExternalProcedural& p) { p.parameters()->writable()["density"] = new FloatData(0.6f); },
    };
    expectEachChangeDiffers(a.get(), hairProcedural, changes);

    // The renderer-side procedurals of two objects differing only in their bound hash equal.
    ExternalProceduralPtr moved = hairProcedural();
    moved->setBound(Imath::Box3f(Imath::V3f(0), Imath::V3f(1)));
    RecordingRendererPtr renderer = new RecordingRenderer;
    a->render(renderer.get());
    moved->render(renderer.get());
    EXPECT_EQ(renderer->calls[0].procedural->hash(), renderer->calls[1].procedural->hash());
    EXPECT_GT(a->memoryUsage(), a->parameters()->memoryUsage());
}

TEST(ExternalProceduralTest, SaveAndLoad)
{
    ExternalProceduralPtr procedural = hairProcedural();
    ExternalProceduralPtr loaded = roundTrip(procedural.get());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqualTo(procedural.get()));
    EXPECT_EQ(loaded->getBound(), g_bound);

    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    procedural->save(store, "procedural");
    IndexedIOPtr container = store->reopen(IndexedIO::Write)
                                 ->openChild("procedural")
                                 ->openChild("data")
                                 ->openChild("ExternalProcedural");
    // The bound is stored as a flat array of six floats, the minimum before the maximum.
    const IndexedIO::Entry bound = container->entryInfo("bound");
    EXPECT_TRUE(bound.isArray());
    EXPECT_EQ(bound.dataType(), IndexedIO::Float);
    EXPECT_EQ(bound.arrayLength(), 6u);
    std::vector<float> values;
    container->readArray("bound", values);
    EXPECT_EQ(values, (std::vector<float>{-1, -2, -3, 4, 5, 6}));

    // A bound of another length and parameters that are not a compound both fail the load.
    container->writeArray("bound", std::vector<float>{1, 2, 3});
    EXPECT_THROW(Object::load(store->reopen(IndexedIO::Read), "procedural"), Zedra::Exception);
    // The good bound is put back first, so that the next failure can come from the parameters
    // alone.
    container->writeArray("bound", values);
    FloatDataPtr(new FloatData(1))->save(container, "parameters");
    EXPECT_THROW(Object::load(store->reopen(IndexedIO::Read), "procedural"), Zedra::Exception);

    ExternalProceduralPtr target = hairProcedural();
    const CompoundData* before = target->parameters();
    // `load` is called on an existing object here, not through `Object::load`, so the context has
    // to start at the object's `data` directory.
    Object::LoadContextPtr context =
        new Object::LoadContext(store->reopen(IndexedIO::Read)->openChild("procedural")->openChild("data"));
    EXPECT_THROW(target->load(context), Zedra::Exception);
    // The store still holds the bad parameters, so this load fails. The object keeps the very
    // compound it had, as the equal pointers show, and does not end up with null or half-read
    // parameters.
    EXPECT_EQ(target->parameters(), before);
    EXPECT_TRUE(target->isEqualTo(procedural.get()));
}
