/*
 * Checks an object that carries a map of named options and hands them to a renderer. The map sits
 * in a CompoundData that the object either shares with its creator or builds from a plain map, and
 * the cases follow it through construction, rendering, hashing, copying, saving and loading.
 * Rendered calls are read back from a recording renderer, and stored data from an in-memory store
 * that is reopened for reading or for tampering. The last case also checks that a failed load
 * leaves the target holding the compound it had.
 */
#include "ZedraScene/Options.h"

#include "support/RecordingRenderer.h"
#include "support/SceneTestSupport.h"

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

using namespace Zedra;
using namespace ZedraScene;
using ZedraSceneTest::RecordingRenderer;
using ZedraSceneTest::RecordingRendererPtr;
using ZedraSceneTest::roundTrip;

namespace
{

// Builds a new object on each call, with equal contents but separate data, so two results can be
// compared by value and one can be changed without touching the other.
OptionsPtr someOptions()
{
    OptionsPtr options = new Options;
    options->options()["searchPath"] = new StringData("/shaders");
    options->options()["bucketSize"] = new V2iData(Imath::V2i(16, 16));
    options->options()["renderer:threads"] = new IntData(8);
    return options;
}

} // namespace

TEST(OptionsTest, ConstructionSharesOrCopies)
{
    EXPECT_EQ(Options::staticTypeId(), Zedra::TypeId(108089));
    EXPECT_EQ(Options::baseTypeId(), Zedra::TypeId(108035));
    OptionsPtr created = runTimeCast<Options>(Object::create("Options"));
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->options().empty());

    CompoundDataPtr shared = new CompoundData;
    OptionsPtr sharing = new Options(shared);
    EXPECT_EQ(sharing->optionsData(), shared);
    // The write comes after construction, so it is visible through the object only if both hold
    // the same compound.
    shared->writable()["late"] = new IntData(1);
    EXPECT_EQ(sharing->options().count("late"), 1u);

    CompoundDataMap map;
    IntDataPtr value = new IntData(1);
    map["a"] = value;
    OptionsPtr copying = new Options(map);
    // The map constructor copies the entries but not the data they point at. Adding "b" to the
    // caller's map goes unnoticed, while writing 7 through the shared IntData is seen under "a".
    map["b"] = new IntData(2);
    EXPECT_EQ(copying->options().count("b"), 0u);
    value->writable() = 7;
    EXPECT_EQ(copying->optionsData()->member<IntData>("a")->readable(), 7);
}

TEST(OptionsTest, NullCompoundRendersAndSavesAsEmpty)
{
    // A null compound is replaced by an empty one, so code that reads the options needs no null
    // check.
    OptionsPtr options = new Options(CompoundDataPtr());
    ASSERT_TRUE(options->optionsData());
    RecordingRendererPtr renderer = new RecordingRenderer;
    options->render(renderer.get());
    EXPECT_TRUE(renderer->calls.empty());

    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    options->save(store, "options");
    ConstIndexedIOPtr container =
        store->reopen(IndexedIO::Read)->openChild("options")->openChild("data")->openChild("Options");
    // The entry is written even when there are no options.
    EXPECT_TRUE(container->containsEntry("options"));
    OptionsPtr loaded = roundTrip(options.get());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->options().empty());
}

TEST(OptionsTest, RendersOneOptionPerEntryInTheMapsOrder)
{
    OptionsPtr options = someOptions();
    RecordingRendererPtr renderer = new RecordingRenderer;
    options->render(renderer.get());
    const CompoundDataMap& map = options->options();
    // The sizes must match before the loop, because the map iterator advances once per recorded
    // call and would otherwise run past the end.
    ASSERT_EQ(renderer->calls.size(), map.size());
    auto entry = map.begin();
    for (const RecordingRenderer::Call& call : renderer->calls)
    {
        EXPECT_EQ(call.name, "setOption");
        EXPECT_EQ(call.arguments, std::vector<std::string>{entry->first.string()});
        // The stored data object itself, not a copy.
        EXPECT_EQ(call.value.get(), entry->second.get());
        ++entry;
    }
}

TEST(OptionsTest, EqualityHashCopyAndLoad)
{
    OptionsPtr a = someOptions();
    EXPECT_TRUE(a->isEqualTo(someOptions().get()));
    EXPECT_EQ(a->hash(), someOptions()->hash());
    // Rebuilds the hash by hand: the type id goes in first, then the compound. Changing that order
    // changes the hash.
    MurmurHash expected;
    expected.append(int(OptionsTypeId));
    a->optionsData()->hash(expected);
    EXPECT_EQ(a->hash(), expected);

    OptionsPtr changed = someOptions();
    changed->options()["renderer:threads"] = new IntData(4);
    EXPECT_FALSE(a->isEqualTo(changed.get()));
    EXPECT_NE(a->hash(), changed->hash());

    OptionsPtr copy = a->copy();
    EXPECT_TRUE(copy->isEqualTo(a.get()));
    // Emptying the copy must leave the three options of the source in place, so the two cannot
    // share one compound.
    copy->options().clear();
    EXPECT_EQ(a->options().size(), 3u);

    OptionsPtr loaded = roundTrip(a.get());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqualTo(a.get()));

    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    a->save(store, "options");
    IndexedIOPtr container =
        store->reopen(IndexedIO::Write)->openChild("options")->openChild("data")->openChild("Options");
    // Puts an integer where the compound is expected, so the entry exists but has the wrong type.
    IntDataPtr(new IntData(1))->save(container, "options");
    EXPECT_THROW(Object::load(store->reopen(IndexedIO::Read), "options"), Zedra::Exception);
    OptionsPtr target = someOptions();
    CompoundDataPtr before = target->optionsData();
    // Loading through a context works on an existing object, whereas Object::load would create a
    // new one and leave no earlier state to compare with.
    Object::LoadContextPtr context =
        new Object::LoadContext(store->reopen(IndexedIO::Read)->openChild("options")->openChild("data"));
    EXPECT_THROW(target->load(context), Zedra::Exception);
    // The same pointer is still held, so the load must not drop the old compound before the new
    // one has been read.
    EXPECT_EQ(target->optionsData(), before);
}
