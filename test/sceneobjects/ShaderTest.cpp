/*
 * Checks a shader object from creation by type name through rendering, comparison, copying, saving
 * and loading to its memory figure. The tests that need parameters take them from one helper,
 * which allocates new data on each call, so no state passes from test to test. Rendering goes to a
 * recording renderer whose call list is inspected afterwards, and storage goes to an in-memory
 * file whose entries are read, and in one test damaged, by hand.
 */
#include "ZedraScene/Shader.h"

#include "support/RecordingRenderer.h"
#include "support/SceneTestSupport.h"

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

using namespace ZedraScene;
using namespace Zedra;
using ZedraSceneTest::roundTrip;

namespace
{

// Mixes a number, a colour, a string and a vector, so that copying, hashing and saving are
// exercised on several data types at once.
CompoundDataMap mixedParameters()
{
    CompoundDataMap parameters;
    parameters["Kd"] = new FloatData(0.5f);
    parameters["colour"] = new Color3fData(Imath::Color3f(1, 0.5f, 0.25f));
    parameters["texture"] = new StringData("bricks.tx");
    parameters["weights"] = new IntVectorData({1, 2, 3});
    return parameters;
}

} // namespace

TEST(ShaderTest, RegistryCreatesTheDefaultSurfaceAndAnswersItsTypeChain)
{
    ShaderPtr shader = runTimeCast<Shader>(Object::create("Shader"));
    ASSERT_TRUE(shader);
    EXPECT_EQ(shader->getName(), "defaultsurface");
    EXPECT_EQ(shader->getType(), "surface");
    EXPECT_TRUE(shader->parameters().empty());
    ASSERT_TRUE(shader->parametersData());

    // The ids come from two namespaces, so they are cast to int to give the list one element type,
    // then cast back for the call.
    for (int id : {int(ShaderTypeId), int(StateRenderableTypeId), int(RenderableTypeId),
                   int(Zedra::BlindDataHolderTypeId), int(Zedra::ObjectTypeId)})
    {
        EXPECT_TRUE(shader->isInstanceOf(Zedra::TypeId(id))) << id;
    }
    for (const char* name : {"Shader", "StateRenderable", "Renderable", "BlindDataHolder", "Object"})
    {
        EXPECT_TRUE(shader->isInstanceOf(name)) << name;
    }
    // The negative case is needed because a type check that answered true to everything would pass
    // both loops above.
    EXPECT_FALSE(shader->isInstanceOf(Zedra::TypeId(VisibleRenderableTypeId)));
    EXPECT_EQ(int(Shader::baseTypeId()), int(StateRenderableTypeId));
}

TEST(ShaderTest, RenderSendsOneShaderCallWithTypeFirst)
{
    ShaderPtr shader = new Shader("plastic", "surface", mixedParameters());
    // Blind data is filled in so that the parameter comparison below would fail if it were sent to
    // the renderer along with the parameters.
    shader->blindData()->writable()["note"] = new StringData("not rendered");
    ZedraSceneTest::RecordingRendererPtr renderer = new ZedraSceneTest::RecordingRenderer;
    shader->render(renderer.get());

    // This has to stop the test on failure, because the next line indexes the first call.
    ASSERT_EQ(renderer->calls.size(), 1u);
    const auto& call = renderer->calls[0];
    EXPECT_EQ(call.name, "shader");
    // The order is reversed on the way: the constructor takes the name and then the type, while
    // the renderer receives the type and then the name.
    EXPECT_EQ(call.arguments, (std::vector<std::string>{"surface", "plastic"}));
    EXPECT_EQ(call.parameters, shader->parameters());
}

TEST(ShaderTest, EveryMemberTakesPartInEqualityAndHash)
{
    const Shader reference("a", "b", mixedParameters());

    struct Case
    {
        const char* what;
        std::function<void(Shader&)> change;
    };
    // Each change touches one aspect of a fresh copy. The added parameter has the value 0, so its
    // presence alone must count, not just a non-zero value.
    const std::vector<Case> cases = {
        {"name", [](Shader& s) { s.setName("c"); }},
        {"type", [](Shader& s) { s.setType("light"); }},
        {"parameter value", [](Shader& s) { s.parameters()["Kd"] = new FloatData(0.75f); }},
        {"parameter added", [](Shader& s) { s.parameters()["Ks"] = new FloatData(0.0f); }},
        {"parameter removed", [](Shader& s) { s.parameters().erase("texture"); }},
        {"blind data", [](Shader& s) { s.blindData()->writable()["x"] = new IntData(1); }},
        // Each string hashes with its zero byte, so the boundary between them counts.
        {"name and type split differently", [](Shader& s) { s.setName("ab"), s.setType(""); }},
    };

    // The unchanged copy is the control: without it, an equality that always failed or a hash that
    // varied between objects would satisfy the loop below.
    ShaderPtr same = reference.copy();
    EXPECT_TRUE(same->isEqualTo(&reference));
    EXPECT_EQ(same->hash(), reference.hash());
    for (const Case& c : cases)
    {
        ShaderPtr changed = reference.copy();
        c.change(*changed);
        // Equality is asked from both sides, since a one-sided walk over the parameters could
        // overlook an entry that exists only in the other shader.
        EXPECT_FALSE(changed->isEqualTo(&reference)) << c.what;
        EXPECT_FALSE(reference.isEqualTo(changed.get())) << c.what;
        EXPECT_NE(changed->hash(), reference.hash()) << c.what;
    }

    // Both pairs join to the same text "ab" and neither has parameters, so the hashes can differ
    // only through where the name ends.
    const Shader abEmpty("ab", "");
    const Shader aB("a", "b");
    EXPECT_NE(abEmpty.hash(), aB.hash());
}

TEST(ShaderTest, ConstructorSharesValuesWhileCopiesAreIndependent)
{
    CompoundDataMap parameters = mixedParameters();
    ShaderPtr shader = new Shader("s", "surface", parameters);
    // The same pointer on both sides shows that the constructor keeps the caller's data objects.
    // Writing into such a value through the caller's map would therefore reach the shader too.
    EXPECT_EQ(shader->parameters().at("Kd").get(), parameters.at("Kd").get());
    // The map itself is the shader's own.
    parameters["extra"] = new IntData(1);
    EXPECT_EQ(shader->parameters().count("extra"), 0u);

    ShaderPtr copy = shader->copy();
    EXPECT_NE(copy->parametersData(), shader->parametersData());
    // Writes into the data object in place instead of replacing the map entry. If copy() had
    // shared the values, the original's Kd would now read 2 and not 0.5.
    static_cast<FloatData*>(copy->parameters().at("Kd").get())->writable() = 2.0f;
    copy->parameters()["new"] = new IntData(3);
    copy->setName("other");
    EXPECT_FLOAT_EQ(static_cast<const FloatData*>(shader->parameters().at("Kd").get())->readable(), 0.5f);
    EXPECT_EQ(shader->parameters().count("new"), 0u);
    EXPECT_EQ(shader->getName(), "s");
}

TEST(ShaderTest, SaveAndLoadRoundTripsAllMembersInItsLayout)
{
    ShaderPtr shader = new Shader("marble", "osl:shader", mixedParameters());
    shader->blindData()->writable()["tag"] = new StringData("t");

    MemoryIndexedIOPtr io = new MemoryIndexedIO();
    shader->save(io.get(), "shader");
    // Members are stored two levels below the object's name: first "data", then a container named
    // after the class that wrote them.
    ConstIndexedIOPtr container = io->openChild("shader")->openChild("data")->openChild("Shader");
    std::string text;
    container->readValue("name", text);
    EXPECT_EQ(text, "marble");
    container->readValue("type", text);
    EXPECT_EQ(text, "osl:shader");
    EXPECT_TRUE(container->containsEntry("parameters"));
    // Starting at 99 makes sure that the 0 checked below was read from the container and is not a
    // leftover initial value.
    unsigned int version = 99;
    container->readValue("ioVersion", version);
    EXPECT_EQ(version, 0u);
    ConstIndexedIOPtr data = io->openChild("shader")->openChild("data");
    // These two base classes must not leave containers of their own in the saved layout.
    EXPECT_FALSE(data->containsEntry("StateRenderable"));
    EXPECT_FALSE(data->containsEntry("Renderable"));

    ObjectPtr loaded = Object::load(io, "shader");
    ASSERT_TRUE(loaded->isInstanceOf(Zedra::TypeId(ShaderTypeId)));
    EXPECT_TRUE(loaded->isEqualTo(shader.get()));
    EXPECT_EQ(loaded->hash(), shader->hash());

    // Empty strings are the edge case for storage: they must come back as empty members and not as
    // a failed read.
    ShaderPtr empty = new Shader("", "");
    EXPECT_TRUE(roundTrip(empty.get())->isEqualTo(empty.get()));
}

TEST(ShaderTest, LoadRefusesMissingOrMistypedParameters)
{
    ShaderPtr shader = new Shader("s", "surface", mixedParameters());
    MemoryIndexedIOPtr io = new MemoryIndexedIO();
    shader->save(io.get(), "shader");
    IndexedIOPtr container = io->openChild("shader")->openChild("data")->openChild("Shader");

    // The damage builds up on one saved object. First the entry exists but holds an integer object
    // where the parameters are expected.
    IntDataPtr(new IntData(3))->save(container.get(), "parameters");
    EXPECT_THROW(Object::load(io, "shader"), Zedra::Exception);

    // Now the entry is absent altogether, which must fail as well and not load as an empty
    // parameter list.
    container->remove("parameters");
    EXPECT_THROW(Object::load(io, "shader"), Zedra::Exception);

    // With the class's whole container gone, the more specific IOException is required.
    io->openChild("shader")->openChild("data")->remove("Shader");
    EXPECT_THROW(Object::load(io, "shader"), Zedra::IOException);
}

TEST(ShaderTest, MemoryUsageCountsStringsAndSharedParametersOnce)
{
    const Shader small("a", "b");
    const Shader large(std::string(1000, 'n'), "b");
    // The name grows by 999 characters while the bound asks for 968 more bytes, which leaves some
    // slack for how strings are stored.
    EXPECT_GE(large.memoryUsage(), small.memoryUsage() + 1000 - 32);

    ShaderPtr withParameters = new Shader("a", "b", mixedParameters());
    EXPECT_GT(withParameters->memoryUsage(), small.memoryUsage());
}
