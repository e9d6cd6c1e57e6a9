/*
 * Checks an object that describes one render output by name, type, data and a compound of
 * parameters. Rendering passes the three strings and the parameters to the renderer in a single
 * call, which the recording renderer keeps for comparison. The same four values drive equality,
 * hash, copy and storage, so the cases change them singly, rebuild the hash from them and remove
 * one from the store. The compound given to the constructor is shared, while a copy of the object
 * gets its own.
 */
#include "ZedraScene/Output.h"

#include "support/RecordingRenderer.h"
#include "support/SceneTestSupport.h"

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Zedra;
using namespace ZedraScene;
using ZedraSceneTest::expectEachChangeDiffers;
using ZedraSceneTest::RecordingRenderer;
using ZedraSceneTest::RecordingRendererPtr;
using ZedraSceneTest::roundTrip;

namespace
{

// Returns a new object with its own compound each time. It also serves as the factory given to
// expectEachChangeDiffers, so it must keep giving equal results.
OutputPtr beautyOutput()
{
    CompoundDataPtr parameters = new CompoundData;
    parameters->writable()["compression"] = new StringData("zips");
    return new Output("beauty.exr", "exr", "rgba", parameters);
}

} // namespace

TEST(OutputTest, DefaultOutputRenders)
{
    EXPECT_EQ(Output::staticTypeId(), Zedra::TypeId(108094));
    EXPECT_EQ(Output::baseTypeId(), Zedra::TypeId(108035));
    OutputPtr output = runTimeCast<Output>(Object::create("Output"));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->getName(), "default");
    EXPECT_EQ(output->getType(), "exr");
    EXPECT_EQ(output->getData(), "rgba");
    ASSERT_TRUE(output->parametersData());

    RecordingRendererPtr renderer = new RecordingRenderer;
    output->render(renderer.get());
    ASSERT_EQ(renderer->names(), std::vector<std::string>{"output"});
    // The strings arrive in the order name, type, data, the same order the constructor takes them.
    EXPECT_EQ(renderer->calls[0].arguments, (std::vector<std::string>{"default", "exr", "rgba"}));
    EXPECT_TRUE(renderer->calls[0].parameters.empty());

    renderer->calls.clear();
    OutputPtr beauty = beautyOutput();
    // Only the data string moves away from the factory's values, so the expected call below
    // differs from them in its third argument alone.
    beauty->setData("rgb");
    beauty->render(renderer.get());
    ASSERT_EQ(renderer->calls.size(), 1u);
    EXPECT_EQ(renderer->calls[0].arguments, (std::vector<std::string>{"beauty.exr", "exr", "rgb"}));
    EXPECT_EQ(renderer->calls[0].parameters, beauty->parameters());
}

TEST(OutputTest, SharesTheCompoundItIsGiven)
{
    CompoundDataPtr parameters = new CompoundData;
    OutputPtr output = new Output("a", "tiff", "z", parameters);
    EXPECT_EQ(output->parametersData(), parameters.get());
    // Written after construction to show that the output reads the caller's compound instead of a
    // snapshot of it.
    parameters->writable()["late"] = new IntData(1);
    EXPECT_EQ(output->parameters().count("late"), 1u);

    // Null becomes an empty compound, which keeps parameters() usable.
    OutputPtr fromNull = new Output("a", "tiff", "z", CompoundDataPtr());
    ASSERT_TRUE(fromNull->parametersData());
    EXPECT_TRUE(fromNull->parameters().empty());
}

TEST(OutputTest, EqualityHashAndCopy)
{
    OutputPtr a = beautyOutput();
    EXPECT_TRUE(a->isEqualTo(beautyOutput().get()));
    EXPECT_EQ(a->hash(), beautyOutput()->hash());
    // The hash is order dependent: type id, name, type, data, then the parameters. Moving one of
    // these in the implementation gives another hash for the same output.
    MurmurHash expected;
    expected.append(int(OutputTypeId));
    expected.append(std::string("beauty.exr"));
    expected.append(std::string("exr"));
    expected.append(std::string("rgba"));
    a->parametersData()->hash(expected);
    EXPECT_EQ(a->hash(), expected);

    // One change for each of the four values, so leaving one out of the comparison or the hash
    // would show.
    const std::vector<std::function<void(Output&)>> changes = {
        [](Output& o) { o.setName("other.exr"); },
        [](Output& o) { o.setType("tiff"); },
        [](Output& o) { o.setData("z"); },
        [](Output& o) { o.parameters()["compression"] = new StringData("piz"); },
    };
    expectEachChangeDiffers(a.get(), beautyOutput, changes);

    OutputPtr copy = a->copy();
    EXPECT_TRUE(copy->isEqualTo(a.get()));
    // The pointers differ although the contents are equal, so editing the copy's parameters cannot
    // reach the source.
    EXPECT_NE(copy->parametersData(), a->parametersData());
    // The total has to count the compound and something on top of it for the object itself.
    EXPECT_GT(a->memoryUsage(), a->parametersData()->memoryUsage());
}

TEST(OutputTest, SaveAndLoad)
{
    OutputPtr output = beautyOutput();
    OutputPtr loaded = roundTrip(output.get());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqualTo(output.get()));
    EXPECT_EQ(loaded->getName(), "beauty.exr");

    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    output->save(store, "output");
    IndexedIOPtr container =
        store->reopen(IndexedIO::Write)->openChild("output")->openChild("data")->openChild("Output");
    for (const char* entry : {"name", "type", "data"})
    {
        // The three values are stored as plain string entries, not as saved data objects.
        EXPECT_EQ(container->entryInfo(entry).dataType(), IndexedIO::String) << entry;
    }
    // The parameters entry is required even though a null compound is accepted at construction;
    // without it the load throws.
    container->remove("parameters");
    EXPECT_THROW(Object::load(store->reopen(IndexedIO::Read), "output"), Zedra::Exception);

    OutputPtr target = beautyOutput();
    // Remembers the address, because a compound replaced by an equal one would pass a comparison
    // by value.
    const CompoundData* before = target->parametersData();
    Object::LoadContextPtr context =
        new Object::LoadContext(store->reopen(IndexedIO::Read)->openChild("output")->openChild("data"));
    EXPECT_THROW(target->load(context), Zedra::Exception);
    EXPECT_EQ(target->parametersData(), before);
    EXPECT_TRUE(target->isEqualTo(output.get()));
}
