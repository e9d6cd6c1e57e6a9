/*
 * Checks a light scene object through its defaults, its hold on the parameter map, the call it
 * sends to a renderer, and its equality, hash, copy, saving and loading. The rendering, equality
 * and saving tests start from spotLight(), which builds a new object with new values on every
 * call, so two results that compare equal do so by content and not by pointer. Where the stored
 * form itself is read or damaged, the test saves into a memory store and opens the containers by
 * hand.
 */
#include "ZedraScene/Light.h"

#include "support/RecordingRenderer.h"
#include "support/SceneTestSupport.h"

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

using namespace Zedra;
using namespace ZedraScene;
using ZedraSceneTest::expectEachChangeDiffers;
using ZedraSceneTest::RecordingRenderer;
using ZedraSceneTest::RecordingRendererPtr;
using ZedraSceneTest::roundTrip;

namespace
{

// The check in EqualityHashAndCopy that a copy leaves two parameters behind depends on the number
// of entries set here.
LightPtr spotLight()
{
    CompoundDataMap parameters;
    parameters["intensity"] = new FloatData(2.5f);
    parameters["renderer:shadowSamples"] = new IntData(8);
    return new Light("spotlight", "key", parameters);
}

// Accepts "0x" followed by at least one lowercase hex digit: "0x7f3a" passes, while "0x", "7f3a"
// and "0x7F3A" fail.
bool isAddressText(const std::string& text)
{
    if (text.size() < 3 || text.compare(0, 2, "0x") != 0)
    {
        return false;
    }
    for (size_t i = 2; i < text.size(); ++i)
    {
        // The cast matters because the cctype functions are undefined for negative values, which a
        // plain char can hold.
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            std::isupper(static_cast<unsigned char>(text[i])))
        {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(LightTest, DefaultLightHasAnAddressHandle)
{
    EXPECT_EQ(Light::staticTypeId(), Zedra::TypeId(108084));
    EXPECT_EQ(Light::baseTypeId(), Zedra::TypeId(108019));
    LightPtr a = runTimeCast<Light>(Object::create("Light"));
    ASSERT_TRUE(a);
    for (const char* name : {"Light", "StateRenderable", "Renderable", "BlindDataHolder", "Object"})
    {
        EXPECT_TRUE(a->isInstanceOf(name)) << name;
    }
    EXPECT_EQ(a->getName(), "distantlight");
    EXPECT_TRUE(a->parameters().empty());
    LightPtr b = new Light;
    EXPECT_TRUE(isAddressText(a->getHandle())) << a->getHandle();
    EXPECT_TRUE(isAddressText(b->getHandle())) << b->getHandle();
    // Both lights are alive at this point, so handles made from their addresses cannot coincide.
    EXPECT_NE(a->getHandle(), b->getHandle());
    // Lights differing only in their made-up handles are different lights.
    EXPECT_FALSE(a->isEqualTo(b.get()));

    // Copies and loaded lights keep the handle they were given, made-up or not.
    EXPECT_EQ(a->copy()->getHandle(), a->getHandle());
    LightPtr loaded = roundTrip(a.get());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getHandle(), a->getHandle());
    EXPECT_TRUE(loaded->isEqualTo(a.get()));

    LightPtr named = new Light("pointlight", "fill");
    EXPECT_EQ(named->getHandle(), "fill");
    EXPECT_EQ(named->copy()->getHandle(), "fill");
    // An empty handle set on purpose stays empty; no address text is put in its place.
    named->setHandle("");
    EXPECT_EQ(named->getHandle(), "");
}

TEST(LightTest, CopiesTheMapButSharesItsValues)
{
    CompoundDataMap parameters;
    FloatDataPtr intensity = new FloatData(1.0f);
    parameters["intensity"] = intensity;
    LightPtr light = new Light("spotlight", "key", parameters);

    // A key added to the caller's map after construction must not show up in the light.
    parameters["exposure"] = new FloatData(3.0f);
    EXPECT_EQ(light->parameters().count("exposure"), 0u);
    // The light's entry is the same FloatData as this pointer, so the write turns its 1.0 into 5.0
    // too.
    intensity->writable() = 5.0f;
    EXPECT_EQ(light->parametersData()->member<FloatData>("intensity")->readable(), 5.0f);

    // parametersData hands out a new reference to the light's own compound.
    CompoundDataPtr data = light->parametersData();
    // Addresses are compared because an equal copy would also pass a comparison of contents.
    EXPECT_EQ(&data->readable(), &light->parameters());
}

TEST(LightTest, RendersNameHandleAndParameters)
{
    RecordingRendererPtr renderer = new RecordingRenderer;
    LightPtr light = spotLight();
    light->render(renderer.get());
    // ASSERT ends the test here if no call was recorded, which keeps calls[0] below in range.
    ASSERT_EQ(renderer->names(), std::vector<std::string>{"light"});
    EXPECT_EQ(renderer->calls[0].arguments, (std::vector<std::string>{"spotlight", "key"}));
    EXPECT_EQ(renderer->calls[0].parameters, light->parameters());
}

TEST(LightTest, EqualityHashAndCopy)
{
    LightPtr a = spotLight();
    EXPECT_TRUE(a->isEqualTo(spotLight().get()));
    EXPECT_EQ(a->hash(), spotLight()->hash());

    // Rebuilds the hash by hand in the order type id, name, handle, parameters. Appending the same
    // fields in another order would give a different value, so this pins the order as well as the
    // content.
    MurmurHash expected;
    expected.append(int(LightTypeId));
    expected.append(std::string("spotlight"));
    expected.append(std::string("key"));
    a->parametersData()->hash(expected);
    EXPECT_EQ(a->hash(), expected);

    // Each entry alters one thing: the name, the handle, the value of an existing parameter (2.5
    // to 2.0), or the set of keys.
    const std::vector<std::function<void(Light&)>> changes = {
        [](Light& l) { l.setName("pointlight"); },
        [](Light& l) { l.setHandle("fill"); },
        [](Light& l) { l.parameters()["intensity"] = new FloatData(2.0f); },
        [](Light& l) { l.parameters()["renderer:extra"] = new StringData("x"); },
    };
    expectEachChangeDiffers(a.get(), spotLight, changes);

    LightPtr copy = a->copy();
    EXPECT_TRUE(copy->isEqualTo(a.get()));
    // Clearing the copy's map must leave both entries in the source, so the two lights cannot
    // share one map.
    copy->parameters().clear();
    EXPECT_EQ(a->parameters().size(), 2u);
    EXPECT_GT(a->memoryUsage(), a->parametersData()->memoryUsage());
}

TEST(LightTest, SaveAndLoad)
{
    LightPtr light = spotLight();
    LightPtr loaded = roundTrip(light.get());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqualTo(light.get()));
    EXPECT_EQ(loaded->getName(), "spotlight");
    EXPECT_EQ(loaded->getHandle(), "key");

    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    light->save(store, "light");
    IndexedIOPtr container =
        store->reopen(IndexedIO::Write)->openChild("light")->openChild("data")->openChild("Light");
    std::string name;
    container->readValue("name", name);
    EXPECT_EQ(name, "spotlight");
    // Puts a StringData where the compound was saved. Name and handle remain readable, so the load
    // gets as far as the parameters before it fails.
    StringDataPtr(new StringData("not a compound"))->save(container, "parameters");
    EXPECT_THROW(Object::load(store->reopen(IndexedIO::Read), "light"), Zedra::Exception);

    // The failed load leaves the light as it was.
    LightPtr target = spotLight();
    // Object::load would create a new light, so the context is built by hand at the "data" level,
    // above the "Light" container, to load into an existing one.
    Object::LoadContextPtr context =
        new Object::LoadContext(store->reopen(IndexedIO::Read)->openChild("light")->openChild("data"));
    EXPECT_THROW(target->load(context), Zedra::Exception);
    EXPECT_TRUE(target->isEqualTo(light.get()));
}
