/*
 * Exercises a shader network as a container and as a stored object: handles, ownership,
 * connections, output, equality, hashing, copying, saving, loading and memory use. Most tests
 * start from a three-shader chain and compare connections as text, so that both content and
 * iteration order are checked. Shaders must be in the network before a connection or the output
 * may name them, and the helpers follow that order. Several tests hash a network before changing
 * it, because the hash is cached and a later edit has to discard it. The last test lets threads
 * share one network while that cached state is being built.
 */
#include "ZedraScene/ShaderNetwork.h"

#include "ShaderNetworkTestSupport.h"
#include "support/SceneTestSupport.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace ZedraScene;
using Zedra::InternedString;
using Parameter = ShaderNetwork::Parameter;
using Connection = ShaderNetwork::Connection;
using ZedraSceneTest::connection;
using ZedraSceneTest::handles;
using ZedraSceneTest::messageOf;

namespace
{

// The type is the same for all shaders made here, so two of them differ just by name and by the
// value, which is enough to change the hash of a network.
ShaderPtr makeShader(const std::string& name, float value = 0.0f)
{
    ShaderPtr shader = new Shader(name, "surface");
    shader->parameters()["value"] = new Zedra::FloatData(value);
    return shader;
}

// Writes connections as "a.out->b.in" and keeps the order of the range, so comparing the result
// with a list also checks how the network sorts its connections.
std::vector<std::string> describe(ShaderNetwork::ConnectionRange connections)
{
    std::vector<std::string> result;
    for (const Connection& c : connections)
    {
        result.push_back(c.source.shader.string() + "." + c.source.name.string() + "->" +
                         c.destination.shader.string() + "." + c.destination.name.string());
    }
    return result;
}

/// a -> b -> c, with a feeding c directly too; output (c, out).
ShaderNetworkPtr chainNetwork()
{
    // The shaders are passed as plain pointers, which stores copies, so the temporaries may die at
    // the end of their statements. Connections and the output come last because the network
    // refuses names it does not hold yet.
    ShaderNetworkPtr network = new ShaderNetwork;
    network->addShader("a", makeShader("A").get());
    network->addShader("b", makeShader("B").get());
    network->addShader("c", makeShader("C").get());
    network->addConnection(connection("a", "out", "b", "in"));
    network->addConnection(connection("b", "out", "c", "in1"));
    network->addConnection(connection("a", "out", "c", "in2"));
    network->setOutput(Parameter("c", "out"));
    return network;
}

// Puts a new store into the caller's pointer on each call, so the caller can inspect the saved
// layout afterwards. The result is null if the loaded object is not a ShaderNetwork, which is why
// callers test it before use.
ShaderNetworkPtr roundTrip(const ShaderNetwork* network, Zedra::MemoryIndexedIOPtr& store)
{
    store = new Zedra::MemoryIndexedIO();
    network->save(store, "network");
    return Zedra::runTimeCast<ShaderNetwork>(
        Zedra::Object::load(store->reopen(Zedra::IndexedIO::Read), "network"));
}

} // namespace

TEST(ShaderNetworkTest, TypeAndDefaultInstance)
{
    Zedra::ObjectPtr created = Zedra::Object::create("ShaderNetwork");
    ShaderNetworkPtr network = Zedra::runTimeCast<ShaderNetwork>(created);
    ASSERT_TRUE(network);
    EXPECT_EQ(network->typeId(), Zedra::TypeId(108083));
    EXPECT_EQ(ShaderNetwork::baseTypeId(), Zedra::TypeId(52));
    // 52 is the base type checked above. An instance must answer to its own id, that base and the
    // further ancestor with id 1, but not to an unrelated id such as 108000.
    for (int id : {108083, 52, 1})
    {
        EXPECT_TRUE(network->isInstanceOf(Zedra::TypeId(id))) << id;
    }
    EXPECT_FALSE(network->isInstanceOf(Zedra::TypeId(108000)));
    EXPECT_TRUE(network->isInstanceOf("BlindDataHolder"));
    EXPECT_EQ(network->size(), 0u);
    // With no output set, the network returns an empty parameter and a null shader instead of
    // throwing.
    EXPECT_TRUE(network->getOutput().empty());
    EXPECT_EQ(network->outputShader(), nullptr);
}

TEST(ShaderNetworkTest, UniqueHandles)
{
    struct Case
    {
        std::vector<std::string> present;
        std::string requested;
        std::string expected;
    };
    // A handle that is free is used as it stands. Otherwise a number counting from 1 is put after
    // the whole requested text, even if that text ends in a digit: "h1" when taken gives "h11",
    // not "h2".
    const std::vector<Case> cases = {
        {{}, "h", "h"},
        {{"h"}, "h", "h1"},
        {{"h", "h1"}, "h", "h2"},
        {{"h1"}, "h", "h"},
        {{"h1"}, "h1", "h11"},
        // After removing h1 from h, h1, h2, the search starts at 1 again.
        {{"h", "h2"}, "h", "h1"},
    };
    for (const Case& c : cases)
    {
        ShaderNetworkPtr network = new ShaderNetwork;
        for (const std::string& handle : c.present)
        {
            // setShader stores under exactly this handle, while addShader could rename it and
            // spoil the starting state.
            network->setShader(handle, makeShader(handle).get());
        }
        EXPECT_EQ(network->addShader(c.requested, makeShader("new").get()).string(), c.expected)
            << c.requested;
        // The returned handle must be the one the shader was stored under, not just a free name.
        EXPECT_EQ(network->getShader(c.expected)->getName(), "new");
    }

    ShaderNetworkPtr network = new ShaderNetwork;
    for (const char* expected : {"h", "h1", "h2"})
    {
        EXPECT_EQ(network->addShader("h", makeShader("s").get()).string(), expected);
    }
    // Freeing "h1" while "h" and "h2" remain shows that the search takes the lowest free number
    // and does not count on from the last one used.
    network->removeShader("h1");
    EXPECT_EQ(network->addShader("h", makeShader("s").get()).string(), "h1");
}

TEST(ShaderNetworkTest, ShadersIterateInByteOrderOfHandles)
{
    ShaderNetworkPtr network = new ShaderNetwork;
    // Interned in an order unlike the text order, so handle order cannot pass by luck.
    for (const char* handle : {"b", "a2", "a10", "B"})
    {
        network->addShader(handle, makeShader(handle).get());
    }
    // Comparing bytes puts upper case before lower case, so "B" leads, and "a10" comes before "a2"
    // because '1' is less than '2'. Digits are not read as numbers.
    EXPECT_EQ(handles(*network), (std::vector<std::string>{"B", "a10", "a2", "b"}));
    EXPECT_EQ(network->size(), 4u);

    // Removing while iterating.
    for (auto it = network->shaders().begin(); it != network->shaders().end();)
    {
        it = it->handle.string()[0] == 'a' ? network->removeShader(it) : std::next(it);
    }
    EXPECT_EQ(handles(*network), (std::vector<std::string>{"B", "b"}));
    // The end iterator refers to no shader, so removing it must be refused with an exception.
    EXPECT_THROW(network->removeShader(network->shaders().end()), Zedra::InvalidArgumentException);
}

TEST(ShaderNetworkTest, AddAndSetShaderOwnership)
{
    ShaderNetworkPtr network = new ShaderNetwork;

    // The const overloads store copies: later changes to the caller's shader do not reach it.
    ShaderPtr original = makeShader("s", 1.0f);
    network->addShader("s", original.get());
    const Zedra::MurmurHash hashBefore = network->hash();
    // Both the name and a parameter are changed, so a copy that still shared its parameter values
    // with the caller's shader would show up in the hash.
    original->setName("changed");
    original->parameters()["value"] = new Zedra::FloatData(2.0f);
    EXPECT_NE(network->getShader("s"), original.get());
    EXPECT_EQ(network->getShader("s")->getName(), "s");
    EXPECT_EQ(network->hash(), hashBefore);

    // The moving overloads store the object itself and leave the caller's pointer null.
    ShaderPtr moved = makeShader("m");
    const Shader* movedAddress = moved.get();
    // The requested "s" is taken by the copy stored above, so the returned handle is "s1".
    EXPECT_EQ(network->addShader("s", std::move(moved)).string(), "s1");
    EXPECT_FALSE(moved);
    EXPECT_EQ(network->getShader("s1"), movedAddress);

    // A shader referenced elsewhere is refused, and nothing changes.
    ShaderPtr shared = makeShader("shared");
    // This second reference raises the count to 2, which is what makes both attempts below fail.
    ShaderPtr otherReference = shared;
    for (const auto& attempt :
         std::vector<std::function<void()>>{
             [&] { network->addShader("x", std::move(shared)); },
             [&] { network->setShader("s", std::move(shared)); },
         })
    {
        EXPECT_EQ(messageOf(attempt), "Shader reference count must be 1");
        // std::move is just a cast, so a refused call must leave the pointer as it was. If the
        // first attempt emptied it, the second would be testing a null shader instead of a shared
        // one.
        EXPECT_EQ(shared.get(), otherReference.get());
    }
    EXPECT_EQ(handles(*network), (std::vector<std::string>{"s", "s1"}));
    EXPECT_EQ(network->getShader("s")->getName(), "s");

    // The cast selects the overload that copies, and the next check passes a null ShaderPtr to the
    // one that moves, so null is tested on both paths.
    EXPECT_THROW(network->addShader("n", static_cast<const Shader*>(nullptr)),
                 Zedra::InvalidArgumentException);
    EXPECT_THROW(network->setShader("n", ShaderPtr()), Zedra::InvalidArgumentException);
    EXPECT_EQ(network->getShader("absent"), nullptr);
}

TEST(ShaderNetworkTest, SetShaderKeepsConnectionsAndOutput)
{
    ShaderNetworkPtr network = chainNetwork();
    // "b" has connections on both sides and "c" is the output shader, so the two replacements
    // cover inputs, outputs and the network's output. These belong to the handle and outlive the
    // shader stored under it.
    network->setShader("b", makeShader("B2").get());
    network->setShader("c", makeShader("C2").get());
    EXPECT_EQ(network->getShader("b")->getName(), "B2");
    EXPECT_EQ(describe(network->inputConnections("b")), (std::vector<std::string>{"a.out->b.in"}));
    EXPECT_EQ(describe(network->outputConnections("b")), (std::vector<std::string>{"b.out->c.in1"}));
    EXPECT_EQ(network->getOutput(), Parameter("c", "out"));
    EXPECT_EQ(network->outputShader()->getName(), "C2");

    // "d" is not present yet, so here setShader adds a shader, which must start without
    // connections.
    network->setShader("d", makeShader("D").get());
    EXPECT_TRUE(network->inputConnections("d").empty());
    EXPECT_TRUE(network->outputConnections("d").empty());
}

TEST(ShaderNetworkTest, Connections)
{
    ShaderNetworkPtr network = chainNetwork();

    // One source parameter feeds several destinations, listed in destination order.
    EXPECT_EQ(describe(network->outputConnections("a")),
              (std::vector<std::string>{"a.out->b.in", "a.out->c.in2"}));
    EXPECT_EQ(describe(network->inputConnections("c")),
              (std::vector<std::string>{"b.out->c.in1", "a.out->c.in2"}));
    EXPECT_EQ(network->input(Parameter("c", "in1")), Parameter("b", "out"));
    // An unconnected parameter on a known shader gives an empty result. An unknown shader is an
    // error instead, as the cases below show.
    EXPECT_TRUE(network->input(Parameter("c", "unconnected")).empty());

    struct Case
    {
        std::function<void()> call;
        std::string message;
    };
    // A destination parameter takes one connection, so "c.in2", already fed by "a.out", refuses
    // "b.out". Removal has to match the whole connection: "c.in2" is connected, but not from
    // "b.out", so that request fails and the existing connection stays.
    const std::vector<Case> cases = {
        {[&] { network->addConnection(connection("x", "out", "c", "in3")); },
         "Source shader \"x\" not in network"},
        {[&] { network->addConnection(connection("a", "out", "x", "in")); },
         "Destination shader \"x\" not in network"},
        {[&] { network->addConnection(connection("b", "out", "c", "in2")); },
         "Destination parameter \"c.in2\" already has a connection"},
        {[&] { network->removeConnection(connection("a", "out", "x", "in")); },
         "Destination shader \"x\" not in network"},
        {[&] { network->removeConnection(connection("b", "out", "c", "in2")); },
         "Connection \"b.out -> c.in2\" not in network"},
        {[&] { network->removeConnection(connection("a", "out", "c", "in9")); },
         "Connection \"a.out -> c.in9\" not in network"},
        {[&] { network->input(Parameter("x", "in")); }, "Destination shader \"x\" not in network"},
        {[&] { network->inputConnections("x"); }, "Destination shader \"x\" not in network"},
        {[&] { network->outputConnections("x"); }, "Source shader \"x\" not in network"},
        {[&] { network->removeShader("x"); }, "Shader \"x\" not in network"},
        {[&] { network->setOutput(Parameter("x", "out")); }, "Output shader \"x\" not in network"},
    };
    // The hash and the copy are taken before the failing calls, so that a partial change made
    // ahead of an exception would be noticed.
    const Zedra::MurmurHash hashBefore = network->hash();
    const ShaderNetworkPtr before = network->copy();
    for (const Case& c : cases)
    {
        EXPECT_EQ(messageOf(c.call), c.message);
    }
    // Failures leave the network as it was.
    EXPECT_TRUE(network->isEqualTo(before.get()));
    EXPECT_EQ(network->hash(), hashBefore);

    // Both shaders must lose the connection. If one side kept it, the lists of outputs and inputs
    // would disagree.
    network->removeConnection(connection("a", "out", "c", "in2"));
    EXPECT_EQ(describe(network->outputConnections("a")), (std::vector<std::string>{"a.out->b.in"}));
    EXPECT_EQ(describe(network->inputConnections("c")), (std::vector<std::string>{"b.out->c.in1"}));
    EXPECT_NE(network->hash(), hashBefore);
}

TEST(ShaderNetworkTest, RemoveShaderRemovesItsConnectionsAndOutput)
{
    ShaderNetworkPtr network = chainNetwork();
    // This connection starts and ends at "b", so removing "b" meets it both as an input and as an
    // output and has to cope with dropping it once.
    network->addConnection(connection("b", "loop", "b", "feedback"));
    network->removeShader("b");
    EXPECT_EQ(handles(*network), (std::vector<std::string>{"a", "c"}));
    // Of the four connections, three touch "b" and go with it. The direct one from "a" to "c"
    // survives, and so does the output, which names "c".
    EXPECT_EQ(describe(network->outputConnections("a")), (std::vector<std::string>{"a.out->c.in2"}));
    EXPECT_EQ(describe(network->inputConnections("c")), (std::vector<std::string>{"a.out->c.in2"}));
    EXPECT_EQ(network->getOutput(), Parameter("c", "out"));

    // The output names "c", so removing that shader must also clear the output. Otherwise it would
    // name a shader the network no longer holds.
    network->removeShader("c");
    EXPECT_TRUE(network->getOutput().empty());
    EXPECT_EQ(network->outputShader(), nullptr);
    EXPECT_TRUE(network->outputConnections("a").empty());
}

TEST(ShaderNetworkTest, EqualityAndHashIgnoreBuildOrder)
{
    ShaderNetworkPtr a = chainNetwork();
    ShaderNetworkPtr b = new ShaderNetwork;
    // The same content as the chain, with the shaders added in reverse, the output set before the
    // connections and the connections made in another order.
    b->addShader("c", makeShader("C").get());
    b->addShader("b", makeShader("B").get());
    b->addShader("a", makeShader("A").get());
    b->setOutput(Parameter("c", "out"));
    b->addConnection(connection("a", "out", "c", "in2"));
    b->addConnection(connection("b", "out", "c", "in1"));
    b->addConnection(connection("a", "out", "b", "in"));
    EXPECT_TRUE(a->isEqualTo(b.get()));
    EXPECT_EQ(a->hash(), b->hash());

    struct Case
    {
        const char* what;
        std::function<void(ShaderNetwork&)> change;
    };
    // Each entry alters one part of the network that must count for equality and for the hash. The
    // blind data belongs to the base class, so that entry checks that the base is compared and
    // hashed as well.
    const std::vector<Case> changes = {
        {"shader", [](ShaderNetwork& n) { n.setShader("b", makeShader("B", 1.0f).get()); }},
        {"connection source",
         [](ShaderNetwork& n)
         {
             // The old connection has to go first, because "c.in2" refuses a second one.
             n.removeConnection(connection("a", "out", "c", "in2"));
             n.addConnection(connection("a", "other", "c", "in2"));
         }},
        {"connection destination",
         [](ShaderNetwork& n)
         {
             n.removeConnection(connection("a", "out", "c", "in2"));
             n.addConnection(connection("a", "out", "c", "in3"));
         }},
        {"output", [](ShaderNetwork& n) { n.setOutput(Parameter("c", "other")); }},
        {"extra shader", [](ShaderNetwork& n) { n.addShader("d", makeShader("D").get()); }},
        {"blind data", [](ShaderNetwork& n) { n.blindData()->writable()["x"] = new Zedra::IntData(1); }},
    };
    for (const Case& c : changes)
    {
        ShaderNetworkPtr changed = a->copy();
        c.change(*changed);
        EXPECT_FALSE(a->isEqualTo(changed.get())) << c.what;
        // Equality is tested from both sides because a comparison that walks over just one
        // network's shaders would miss the extra "d" when started from the smaller one.
        EXPECT_FALSE(changed->isEqualTo(a.get())) << c.what;
        EXPECT_NE(a->hash(), changed->hash()) << c.what;
    }
}

TEST(ShaderNetworkTest, HashAppendsCachedGraphHash)
{
    ShaderNetworkPtr empty = new ShaderNetwork;
    // The two empty strings are the shader and the name of the unset output, which are hashed even
    // when the network holds nothing.
    Zedra::MurmurHash graph;
    graph.append(std::string());
    graph.append(std::string());
    Zedra::MurmurHash expected;
    expected.append(int(ShaderNetwork::staticTypeId()));
    // The graph is hashed on its own and then appended as one finished value after the type id.
    // Appending its parts directly to the outer hash would give another result.
    expected.append(graph);
    EXPECT_EQ(empty->hash(), expected);

    // Nodes in handle order, each with its handle, its shader and its inputs, then the output.
    ShaderNetworkPtr network = new ShaderNetwork;
    // "b" is added first, so hashing in order of insertion instead of handle order would fail
    // here.
    network->addShader("b", makeShader("B").get());
    network->addShader("a", makeShader("A").get());
    network->addConnection(connection("a", "out", "b", "in"));
    network->setOutput(Parameter("b", "result"));
    graph = Zedra::MurmurHash();
    graph.append(std::string("a"));
    network->getShader("a")->hash(graph);
    graph.append(std::string("b"));
    network->getShader("b")->hash(graph);
    // "a" has no inputs, so its part ends with the shader. For "b" the single input adds "a",
    // "out" and "in": source shader, source parameter and destination parameter. The destination
    // shader is not repeated, as its handle came just before. "b" and "result" are the output.
    for (const char* text : {"a", "out", "in", "b", "result"})
    {
        graph.append(std::string(text));
    }
    expected = Zedra::MurmurHash();
    expected.append(int(ShaderNetwork::staticTypeId()));
    expected.append(graph);
    EXPECT_EQ(network->hash(), expected);
}

TEST(ShaderNetworkTest, CopySharesShadersAndIsIndependent)
{
    ShaderNetworkPtr network = chainNetwork();
    // Hashing first means the copy is made from a network whose hash is already cached. The edits
    // below must then affect the copy's hash without disturbing the original's.
    network->hash();
    ShaderNetworkPtr copy = network->copy();
    EXPECT_TRUE(copy->isEqualTo(network.get()));
    EXPECT_EQ(copy->hash(), network->hash());
    for (const char* handle : {"a", "b", "c"})
    {
        // Equal addresses show that copying the network does not copy its shaders.
        EXPECT_EQ(copy->getShader(handle), network->getShader(handle));
    }

    copy->removeConnection(connection("a", "out", "b", "in"));
    copy->setShader("c", makeShader("changed").get());
    EXPECT_EQ(describe(network->inputConnections("b")), (std::vector<std::string>{"a.out->b.in"}));
    EXPECT_EQ(network->getShader("c")->getName(), "C");
    // Compares with a freshly built chain, so a change that leaked from the copy into the original
    // would be found wherever it landed.
    EXPECT_TRUE(network->isEqualTo(chainNetwork().get()));
    EXPECT_NE(copy->hash(), network->hash());
}

TEST(ShaderNetworkTest, SaveLayoutAndRoundTrip)
{
    ShaderNetworkPtr network = chainNetwork();
    Zedra::MemoryIndexedIOPtr store;
    ShaderNetworkPtr loaded = roundTrip(network.get(), store);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqualTo(network.get()));
    EXPECT_EQ(loaded->hash(), network->hash());

    // The path leads through the object's name and its "data" directory to the part written by
    // ShaderNetwork itself, where the layout can be read without going through load.
    Zedra::ConstIndexedIOPtr container =
        store->reopen(Zedra::IndexedIO::Read, {"network", "data", "ShaderNetwork"});
    Zedra::IndexedIO::EntryIDList names;
    container->openChild("shaders")->listEntries(names, Zedra::IndexedIO::DirectoryEntry);
    EXPECT_EQ(names, (Zedra::IndexedIO::EntryIDList{"a", "b", "c"}));
    // Numbered in handle order of the destination shaders, then in destination order.
    Zedra::ConstIndexedIOPtr connections = container->openChild("connections");
    // "b" comes before "c", so its input gets number 0. The two inputs of "c" follow as 1 and 2,
    // with "in1" ahead of "in2", although "in2" is fed by the shader that sorts first.
    const std::vector<std::vector<std::string>> expectedConnections = {
        {"a", "out", "b", "in"}, {"b", "out", "c", "in1"}, {"a", "out", "c", "in2"}};
    connections->listEntries(names);
    EXPECT_EQ(names.size(), expectedConnections.size());
    for (std::size_t i = 0; i < expectedConnections.size(); ++i)
    {
        std::vector<InternedString> fields;
        // The entries are named by their index as text, starting at "0". The four names in each
        // are source shader, source parameter, destination shader and destination parameter.
        connections->readArray(InternedString(i), fields);
        EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), expectedConnections[i]) << i;
    }
    std::vector<InternedString> output;
    container->readArray("output", output);
    EXPECT_EQ(output, (std::vector<InternedString>{"c", "out"}));

    // An empty network still stores both directories and the output.
    ShaderNetworkPtr empty = new ShaderNetwork;
    // This replaces the store as well, so the container opened above belongs to the previous one
    // and has to be opened again.
    loaded = roundTrip(empty.get(), store);
    EXPECT_TRUE(loaded->isEqualTo(empty.get()));
    container = store->reopen(Zedra::IndexedIO::Read, {"network", "data", "ShaderNetwork"});
    EXPECT_TRUE(container->openChild("shaders", Zedra::IndexedIO::NullIfMissing));
    EXPECT_TRUE(container->openChild("connections", Zedra::IndexedIO::NullIfMissing));
    container->readArray("output", output);
    // An unset output is stored as two empty names, which keeps the entry at the length of 2 that
    // loading insists on.
    EXPECT_EQ(output, (std::vector<InternedString>{"", ""}));
}

TEST(ShaderNetworkTest, SharedShadersRoundTripThroughReferences)
{
    // A network and its copy share every shader, so the second is saved as references.
    ShaderNetworkPtr network = chainNetwork();
    Zedra::CompoundObjectPtr both = new Zedra::CompoundObject;
    // Both networks are saved under one parent in a single call, which is what allows the second
    // to refer to shaders already written for the first.
    both->members()["first"] = network;
    both->members()["second"] = network->copy();
    Zedra::MemoryIndexedIOPtr store = new Zedra::MemoryIndexedIO();
    both->save(store, "both");
    Zedra::ObjectPtr loaded = Zedra::Object::load(store->reopen(Zedra::IndexedIO::Read), "both");
    ASSERT_TRUE(loaded);
    // Comparing the whole compound checks that both members came back complete, including the one
    // whose shaders were stored as references.
    EXPECT_TRUE(loaded->isEqualTo(both.get()));
}

TEST(ShaderNetworkTest, LoadRejectsDamagedEntries)
{
    struct Case
    {
        const char* what;
        std::function<void(Zedra::IndexedIO&)> damage;
        std::string message;
    };
    // Each entry damages a valid saved chain in one way and names the message that loading must
    // give. The first two break the same rules as addConnection and give its messages, while the
    // last two concern array lengths and name the entry at fault.
    const std::vector<Case> cases = {
        {"connection to a missing shader",
         [](Zedra::IndexedIO& c)
         {
             // The saved chain uses the names "0" to "2", so "9" adds a connection and overwrites
             // none.
             const InternedString fields[4] = {"x", "out", "a", "in"};
             c.openChild("connections")->writeArray("9", fields, 4);
         },
         "Source shader \"x\" not in network"},
        {"second connection into one parameter",
         [](Zedra::IndexedIO& c)
         {
             // Both shaders exist and "a.other" is a new source, so the only thing wrong is that
             // "b.in" is already fed by "a.out".
             const InternedString fields[4] = {"a", "other", "b", "in"};
             c.openChild("connections")->writeArray("9", fields, 4);
         },
         "Destination parameter \"b.in\" already has a connection"},
        {"short connection",
         [](Zedra::IndexedIO& c)
         {
             const InternedString fields[3] = {"a", "out", "b"};
             c.openChild("connections")->writeArray("9", fields, 3);
         },
         "ShaderNetwork::load : Connection \"9\" holds 3 names instead of 4."},
        {"long output",
         [](Zedra::IndexedIO& c)
         {
             // "output" already exists in the saved chain, so this overwrites it with an array
             // that is one name too long.
             const InternedString fields[3] = {"a", "out", "b"};
             c.writeArray("output", fields, 3);
         },
         "ShaderNetwork::load : \"output\" holds 3 names instead of 2."},
    };
    for (const Case& c : cases)
    {
        Zedra::MemoryIndexedIOPtr store = new Zedra::MemoryIndexedIO();
        chainNetwork()->save(store, "network");
        Zedra::IndexedIOPtr container =
            store->reopen(Zedra::IndexedIO::Write, {"network", "data", "ShaderNetwork"});
        c.damage(*container);
        // The store is opened again for reading after the damage, so the load sees the altered
        // entries.
        EXPECT_EQ(messageOf([&] { Zedra::Object::load(store->reopen(Zedra::IndexedIO::Read), "network"); }),
                  c.message)
            << c.what;
    }

    // A missing "connections" directory is an error of the store.
    Zedra::MemoryIndexedIOPtr store = new Zedra::MemoryIndexedIO();
    chainNetwork()->save(store, "network");
    store->reopen(Zedra::IndexedIO::Write, {"network", "data", "ShaderNetwork"})->remove("connections");
    EXPECT_THROW(Zedra::Object::load(store->reopen(Zedra::IndexedIO::Read), "network"), Zedra::IOException);
}

TEST(ShaderNetworkTest, LoadReplacesExistingContent)
{
    Zedra::MemoryIndexedIOPtr store = new Zedra::MemoryIndexedIO();
    ShaderNetworkPtr saved = chainNetwork();
    saved->save(store, "network");
    // Opened at "data", one level above the ShaderNetwork container, because the load context
    // looks up the container of the class itself.
    Zedra::IndexedIOPtr readable = store->reopen(Zedra::IndexedIO::Read, {"network", "data"});

    ShaderNetworkPtr network = new ShaderNetwork;
    // This shader is not in the saved chain, so the networks are equal at the end only if load
    // clears the old content first. Hashing it then puts a value in the cache that load has to
    // discard.
    network->addShader("z", makeShader("Z").get());
    network->hash();
    // load is called on the existing network here. Object::load would create a new one and could
    // not show what happens to old content.
    network->load(new Zedra::Object::LoadContext(readable));
    EXPECT_TRUE(network->isEqualTo(saved.get()));
    EXPECT_EQ(network->hash(), saved->hash());
}

TEST(ShaderNetworkTest, MemoryUsageCountsSharedShadersOnce)
{
    ShaderNetworkPtr network = chainNetwork();
    const std::size_t single = network->memoryUsage();
    // The three shaders have the same shape and names of equal length, so one of them times three
    // stands for the shaders alone. The total must be larger because of the handles, connections
    // and the network itself.
    EXPECT_GT(single, network->getShader("a")->memoryUsage() * 3);

    // Both networks share their shaders, so together they cost less than twice one.
    Zedra::CompoundObjectPtr both = new Zedra::CompoundObject;
    both->members()["first"] = network;
    both->members()["second"] = network->copy();
    // One accumulator is used for both networks because it remembers the objects it has counted.
    // Two separate totals would include the shared shaders twice.
    Zedra::Object::MemoryAccumulator accumulator;
    accumulator.accumulate(network.get());
    accumulator.accumulate(both->members()["second"].get());
    EXPECT_LT(accumulator.total(), 2 * single);
}

TEST(ShaderNetworkTest, ConcurrentHashingAndCopyingOfOneNetwork)
{
    // Built large and left unhashed, so that the threads race to rebuild the derived state.
    ShaderNetworkPtr network = new ShaderNetwork;
    for (int i = 0; i < 200; ++i)
    {
        ShaderPtr shader = makeShader("s", float(i));
        // The shaders refer to seven names, "name0" to "name6", and only "name3" gets a value
        // below. The substitution hash is therefore made of three integer zeros, "three" and three
        // more zeros.
        shader->parameters()["text"] = new Zedra::StringData("<attr:name" + std::to_string(i % 7) + ">");
        // Asking for "s" each time gives the handles "s", "s1", "s2" and so on up to "s199".
        network->addShader("s", std::move(shader));
        if (i > 0)
        {
            network->addConnection(
                Connection(Parameter(i > 1 ? InternedString("s" + std::to_string(i - 1)) : "s", "out"),
                           Parameter(InternedString("s" + std::to_string(i)), "in")));
        }
    }
    network->setOutput(Parameter("s199", "out"));
    Zedra::CompoundObjectPtr attributes = new Zedra::CompoundObject;
    attributes->members()["name3"] = new Zedra::StringData("three");

    // The expected values are computed here on a single thread, before any race, and serve all
    // rounds.
    const ShaderNetworkPtr reference = network->copy();
    const Zedra::MurmurHash expectedHash = reference->hash();
    Zedra::MurmurHash expectedSubstitutions;
    reference->hashSubstitutions(attributes.get(), expectedSubstitutions);

    for (int round = 0; round < 20; ++round)
    {
        ShaderNetworkPtr shared = reference->copy();
        // Moving the output away and back leaves content equal to the reference but counts as a
        // change, so the state already built for the reference cannot simply be reused. Without
        // these two calls the threads might find the hash ready and have nothing to race for.
        shared->setOutput(Parameter("s198", "out"));
        shared->setOutput(Parameter("s199", "out"));
        std::atomic<int> failures{0};
        // The threads spin on this flag until all eight have been created, so that they reach the
        // unhashed network at nearly the same time.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
        {
            threads.emplace_back(
                [&, t]
                {
                    while (!go.load())
                    {
                    }
                    for (int i = 0; i < 4; ++i)
                    {
                        // Each pass takes its own reference, so the reference count is also
                        // changed by several threads at once.
                        const ConstShaderNetworkPtr source = shared;
                        // In the first pass the even threads hash the shared network while the odd
                        // ones copy it, and the roles swap on the next pass. Copying thus overlaps
                        // with the building of the state being copied.
                        if ((t + i) % 2)
                        {
                            ShaderNetworkPtr copy = source->copy();
                            // A comparison adds 0 or 1 to the atomic counter, so failures from
                            // different threads add up and are reported once per round on the main
                            // thread.
                            failures += copy->hash() != expectedHash;
                            failures += !copy->isEqualTo(reference.get());
                        }
                        else
                        {
                            Zedra::MurmurHash h;
                            source->hashSubstitutions(attributes.get(), h);
                            failures += h != expectedSubstitutions;
                            failures += source->hash() != expectedHash;
                        }
                    }
                });
        }
        go = true;
        // Joining must come before the counter is read, and before the vector goes away, since
        // destroying a thread that is still joinable ends the program.
        for (std::thread& thread : threads)
        {
            thread.join();
        }
        EXPECT_EQ(failures.load(), 0) << round;
    }
}
