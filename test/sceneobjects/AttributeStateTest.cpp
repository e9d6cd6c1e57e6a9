/*
 * Checks how AttributeState holds its compound of attributes, hands the entries to a renderer and
 * passes them through copy, comparison, hash, save and load. Several checks compare pointers
 * rather than values, because the point is whether two states share a data object or only have
 * equal contents.
 */
#include "ZedraScene/AttributeState.h"

#include "support/RecordingRenderer.h"

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

using namespace ZedraScene;
using namespace Zedra;

TEST(AttributeStateTest, ConstructorsShareTheCompoundOrOnlyItsValues)
{
    EXPECT_TRUE(runTimeCast<AttributeState>(Object::create("AttributeState"))->attributes().empty());

    AttributeStatePtr fromNull = new AttributeState(CompoundDataPtr());
    ASSERT_TRUE(fromNull->attributesData());
    EXPECT_TRUE(fromNull->attributes().empty());

    CompoundDataPtr compound = new CompoundData;
    AttributeStatePtr a = new AttributeState(compound);
    AttributeStatePtr b = new AttributeState(compound);
    a->attributes()["x"] = new IntData(1);
    EXPECT_EQ(b->attributes().count("x"), 1u);
    // Pointer identity: the state holds the given compound itself, which is why the write through
    // a shows up in b.
    EXPECT_EQ(a->attributesData(), compound.get());

    CompoundDataMap map;
    map["y"] = new IntData(2);
    AttributeStatePtr c = new AttributeState(map);
    AttributeStatePtr d = new AttributeState(map);
    c->attributes()["z"] = new IntData(3);
    EXPECT_EQ(d->attributes().count("z"), 0u);
    // The map constructor gives each state its own compound, yet the value object inside is the
    // same one in both.
    EXPECT_EQ(c->attributes().at("y"), d->attributes().at("y"));
}

TEST(AttributeStateTest, RenderSetsEachAttributeWithTheStoredValue)
{
    ZedraSceneTest::RecordingRendererPtr renderer = new ZedraSceneTest::RecordingRenderer;
    AttributeState().render(renderer.get());
    EXPECT_TRUE(renderer->calls.empty());

    AttributeStatePtr state = new AttributeState;
    state->attributes()["visibility"] = new BoolData(true);
    state->attributes()["name"] = new StringData("n");
    state->render(renderer.get());
    ASSERT_EQ(renderer->calls.size(), 2u);
    for (const auto& call : renderer->calls)
    {
        EXPECT_EQ(call.name, "setAttribute");
        ASSERT_EQ(call.arguments.size(), 1u);
        // Compares addresses, so handing the renderer an equal copy of the value would fail.
        EXPECT_EQ(call.value.get(), state->attributes().at(call.arguments[0]).get());
    }
    // The order of the two calls is left open; the names only have to differ.
    EXPECT_NE(renderer->calls[0].arguments[0], renderer->calls[1].arguments[0]);
}

TEST(AttributeStateTest, ProtocolRoundTripsAndRefusesAMistypedCompound)
{
    AttributeStatePtr state = new AttributeState;
    state->attributes()["a"] = new FloatData(1.5f);
    state->attributes()["b"] = new StringData("text");

    AttributeStatePtr copy = state->copy();
    EXPECT_TRUE(copy->isEqualTo(state.get()));
    EXPECT_EQ(copy->hash(), state->hash());
    EXPECT_NE(copy->attributesData(), state->attributesData());
    // Replaces the entry in the copy alone; the original keeps 1.5, so equality and hash must now
    // differ.
    copy->attributes()["a"] = new FloatData(2.0f);
    EXPECT_FALSE(copy->isEqualTo(state.get()));
    EXPECT_NE(copy->hash(), state->hash());

    MemoryIndexedIOPtr io = new MemoryIndexedIO();
    state->save(io.get(), "s");
    IndexedIOPtr container = io->openChild("s")->openChild("data")->openChild("AttributeState");
    EXPECT_TRUE(container->containsEntry("attributes"));
    EXPECT_TRUE(Object::load(io, "s")->isEqualTo(state.get()));

    // Overwrites the saved compound with an integer, and further down the entry is removed;
    // loading has to throw in both cases.
    IntDataPtr(new IntData(1))->save(container.get(), "attributes");
    EXPECT_THROW(Object::load(io, "s"), Exception);
    container->remove("attributes");
    EXPECT_THROW(Object::load(io, "s"), Exception);
}
