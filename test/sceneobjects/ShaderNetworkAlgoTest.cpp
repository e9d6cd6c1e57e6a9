/*
 * Checks the functions that build shader networks from object vectors, merge and prune them, and
 * rewrite OSL component connections. Cases set up a small network, run an operation and compare
 * its handles and its connections written as text. Both lists come out in handle order, not in the
 * order of insertion, so expected values must be written that way. The OSL rewrite takes one of
 * two routes: indexed names such as "Cs[1]" at version 11000, adapter shaders at 10999 or with no
 * version given. Failures are compared by message and, for the OSL rewrite, by the network staying
 * unchanged.
 */
#include "ZedraScene/ShaderNetworkAlgo.h"

#include "ShaderNetworkTestSupport.h"
#include "support/SceneTestSupport.h"

#include "Zedra/Exception.h"
#include "Zedra/ObjectVector.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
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

// The name identifies the shader itself, not its place in a network; the handle is given
// separately when it is added.
ShaderPtr makeShader(const std::string& name, const std::string& type = "surface",
                     const Zedra::CompoundDataMap& parameters = Zedra::CompoundDataMap())
{
    return new Shader(name, type, parameters);
}

/// Every connection of the network as "source.name->destination.name", in handle order of the
/// destination shaders, then destination order.
std::vector<std::string> connections(const ShaderNetwork& network)
{
    std::vector<std::string> result;
    for (const ShaderNetwork::Node& node : network.shaders())
    {
        for (const Connection& c : network.inputConnections(node.handle))
        {
            // An empty parameter name leaves its side of the dot bare, so a connection from the
            // whole of "h" to "Kd" reads "h.->shader.Kd".
            result.push_back(c.source.shader.string() + "." + c.source.name.string() + "->" +
                             c.destination.shader.string() + "." + c.destination.name.string());
        }
    }
    return result;
}

Zedra::DataPtr text(const char* value)
{
    return new Zedra::StringData(value);
}

// The cast is unchecked, so this may only be used for a parameter known to hold FloatData.
float floatParameter(const ShaderNetwork& network, const char* handle, const char* name)
{
    return static_cast<const Zedra::FloatData*>(network.getShader(handle)->parameters().at(name).get())
        ->readable();
}

// As with the float version, the caller must know that the parameter holds StringData.
std::string stringParameter(const ShaderNetwork& network, const char* handle, const char* name)
{
    return static_cast<const Zedra::StringData*>(network.getShader(handle)->parameters().at(name).get())
        ->readable();
}

} // namespace

TEST(ShaderNetworkAlgoTest, ConvertObjectVectorWithHandlesAndLinks)
{
    Zedra::ObjectVectorPtr shaders = new Zedra::ObjectVector;
    // "__handle" chooses the handle and is then taken out of the parameters. "scale" is an
    // ordinary string without the link prefix, so it has to stay a string parameter.
    shaders->members().push_back(
        makeShader("noise", "shader", {{"__handle", text("h")}, {"scale", text("big")}}));
    // This shader names no handle and so becomes "shader". Three of its strings turn into
    // connections and vanish from the parameters; "link:" with nothing after it names no source
    // and stays as text, and the integer is not considered as a link at all.
    shaders->members().push_back(makeShader("surface", "surface",
                                            {{"Cs", text("link:h.out")},
                                             {"Kd", text("link:h")},
                                             {"Ks", text("link:h.a.b")},
                                             {"plain", text("link:")},
                                             {"number", new Zedra::IntData(3)}}));
    // Copied before the conversion, so that removing "__handle" or a link from the caller's
    // shaders instead of from the network's would be noticed.
    const Zedra::ObjectVectorPtr original = shaders->copy();

    ShaderNetworkPtr network = ShaderNetworkAlgo::convertObjectVector(shaders.get());
    EXPECT_EQ(handles(*network), (std::vector<std::string>{"h", "shader"}));
    // A link without a dot names no parameter; several dots split at the first.
    EXPECT_EQ(connections(*network),
              (std::vector<std::string>{"h.out->shader.Cs", "h.->shader.Kd", "h.a.b->shader.Ks"}));
    // The last member becomes the output, with no parameter named.
    EXPECT_EQ(network->getOutput(), Parameter("shader", ""));

    const Zedra::CompoundDataMap& first = network->getShader("h")->parameters();
    EXPECT_EQ(first.count("__handle"), 0u);
    EXPECT_EQ(first.count("scale"), 1u);
    const Zedra::CompoundDataMap& second = network->getShader("shader")->parameters();
    for (const char* removed : {"Cs", "Kd", "Ks"})
    {
        EXPECT_EQ(second.count(removed), 0u) << removed;
    }
    EXPECT_EQ(stringParameter(*network, "shader", "plain"), "link:");
    EXPECT_EQ(second.count("number"), 1u);
    // The members themselves are left alone.
    EXPECT_TRUE(shaders->isEqualTo(original.get()));
}

TEST(ShaderNetworkAlgoTest, ConvertObjectVectorMembersAndOutput)
{
    // One row of the table: the vector's members and the handles, connections and output they
    // should give.
    struct Case
    {
        const char* what;
        std::vector<Zedra::ObjectPtr> members;
        std::vector<std::string> handles;
        std::vector<std::string> connections;
        Parameter output;
    };
    // Shaders without a handle are numbered as they are added: "shader", then "shader1". Skipped
    // members use up no number, as the third row shows. The output is set only if the very last
    // member is a shader; in the second row an integer follows the shader, so the output stays
    // empty. A self link works because the shader is in the network before its links are
    // connected.
    const std::vector<Case> cases = {
        {"two shaders without handles",
         {makeShader("a"), makeShader("b", "surface", {{"in", text("link:shader.out")}})},
         {"shader", "shader1"},
         {"shader.out->shader1.in"},
         Parameter("shader1", "")},
        {"last member not a shader", {makeShader("a"), new Zedra::IntData(1)}, {"shader"}, {}, Parameter()},
        {"null and other members skipped",
         {nullptr, new Zedra::IntData(1), makeShader("a"), nullptr, makeShader("b")},
         {"shader", "shader1"},
         {},
         Parameter("shader1", "")},
        {"a shader linking to itself",
         {makeShader("a", "surface", {{"__handle", text("self")}, {"in", text("link:self.out")}})},
         {"self"},
         {"self.out->self.in"},
         Parameter("self", "")},
        {"empty vector", {}, {}, {}, Parameter()},
    };
    for (const Case& c : cases)
    {
        Zedra::ObjectVectorPtr vector = new Zedra::ObjectVector;
        vector->members() = c.members;
        ShaderNetworkPtr network = ShaderNetworkAlgo::convertObjectVector(vector.get());
        EXPECT_EQ(handles(*network), c.handles) << c.what;
        EXPECT_EQ(connections(*network), c.connections) << c.what;
        EXPECT_EQ(network->getOutput(), c.output) << c.what;
    }

    // A link can only name a shader stored before it.
    Zedra::ObjectVectorPtr forward = new Zedra::ObjectVector;
    // The handle "later" does appear in the vector, but only after the shader that links to it, so
    // the connection fails when the first member is handled.
    forward->members() = {makeShader("a", "surface", {{"in", text("link:later.out")}}),
                          makeShader("b", "surface", {{"__handle", text("later")}})};
    EXPECT_EQ(messageOf([&] { ShaderNetworkAlgo::convertObjectVector(forward.get()); }),
              "Source shader \"later\" not in network");
    EXPECT_THROW(ShaderNetworkAlgo::convertObjectVector(nullptr), Zedra::InvalidArgumentException);
}

TEST(ShaderNetworkAlgoTest, AddShaders)
{
    // Both the connection and the output refer to handles that may be renamed during the merge, so
    // each has to be translated to the new names.
    ShaderNetworkPtr source = new ShaderNetwork;
    source->addShader("h", makeShader("H").get());
    source->addShader("out", makeShader("Out").get());
    source->addConnection(connection("h", "result", "out", "in"));
    source->setOutput(Parameter("out", "surface"));

    ShaderNetworkPtr network = new ShaderNetwork;
    // Occupies "h" in advance, which forces the incoming shader of that handle to become "h1"
    // while "out" stays free.
    network->addShader("h", makeShader("existing").get());
    const Parameter output = ShaderNetworkAlgo::addShaders(network.get(), source.get(), true);
    EXPECT_EQ(handles(*network), (std::vector<std::string>{"h", "h1", "out"}));
    EXPECT_EQ(network->getShader("h")->getName(), "existing");
    EXPECT_EQ(network->getShader("h1")->getName(), "H");
    // Copies, not the source's objects.
    EXPECT_NE(network->getShader("h1"), source->getShader("h"));
    EXPECT_EQ(connections(*network), (std::vector<std::string>{"h1.result->out.in"}));
    // The returned parameter uses the handle given in the target network, and keeps the source's
    // parameter name "surface".
    EXPECT_EQ(output, Parameter("out", "surface"));

    // Again, without connections: every handle is taken now.
    const Parameter second = ShaderNetworkAlgo::addShaders(network.get(), source.get(), false);
    // "h" and "h1" are both in use, so the next free name is "h2"; "out" becomes "out1". The
    // connection list below stays as it was because connections were not asked for.
    EXPECT_EQ(handles(*network), (std::vector<std::string>{"h", "h1", "h2", "out", "out1"}));
    EXPECT_EQ(connections(*network), (std::vector<std::string>{"h1.result->out.in"}));
    EXPECT_EQ(second, Parameter("out1", "surface"));

    // A source without output gives an empty parameter.
    ShaderNetworkPtr noOutput = new ShaderNetwork;
    noOutput->addShader("x", makeShader("X").get());
    // Its shader is still added, but there is no output handle to translate.
    EXPECT_TRUE(ShaderNetworkAlgo::addShaders(network.get(), noOutput.get(), true).empty());
}

TEST(ShaderNetworkAlgoTest, AddShadersOfANetworkToItself)
{
    ShaderNetworkPtr network = new ShaderNetwork;
    network->addShader("a", makeShader("A").get());
    network->addShader("b", makeShader("B").get());
    network->addConnection(connection("a", "out", "b", "in"));
    network->setOutput(Parameter("b", "out"));

    // Source and target are the same object, so the function must not walk over shaders it is
    // adding at the same time. Exactly one copy of each is expected: "a1" and "b1".
    const Parameter output = ShaderNetworkAlgo::addShaders(network.get(), network.get(), true);
    EXPECT_EQ(handles(*network), (std::vector<std::string>{"a", "a1", "b", "b1"}));
    // The new connection joins the two copies; leaving either end untranslated would tie a copy to
    // an original.
    EXPECT_EQ(connections(*network), (std::vector<std::string>{"a.out->b.in", "a1.out->b1.in"}));
    EXPECT_EQ(output, Parameter("b1", "out"));
    // Merging returns the new output but does not set it, so the target keeps its own.
    EXPECT_EQ(network->getOutput(), Parameter("b", "out"));
}

TEST(ShaderNetworkAlgoTest, RemoveUnusedShaders)
{
    // out <- a <- b, out <- b (two paths), c unconnected, d fed by out, e <-> f a cycle upstream of
    // a, g a cycle not reaching the output.
    ShaderNetworkPtr network = new ShaderNetwork;
    for (const char* handle : {"out", "a", "b", "c", "d", "e", "f", "g"})
    {
        network->addShader(handle, makeShader(handle).get());
    }
    // Nine connections, of which two must go: the one into "d", which only consumes the output,
    // and the loop on "g". The loop on "out" and the cycle between "e" and "f" are there to hang
    // or overflow a walk that does not remember visited shaders.
    for (const Connection& c :
         {connection("a", "o", "out", "i1"), connection("b", "o", "a", "i"),
          connection("b", "o", "out", "i2"), connection("out", "o", "d", "i"),
          connection("e", "o", "a", "i2"), connection("f", "o", "e", "i"), connection("e", "o", "f", "i"),
          connection("g", "o", "g", "i"), connection("out", "o", "out", "feedback")})
    {
        network->addConnection(c);
    }
    network->setOutput(Parameter("out", "o"));

    // What is kept is whatever can be reached from the output by following input connections
    // upstream. "d" is connected to "out" but lies downstream, so it goes together with "c" and
    // "g".
    ShaderNetworkAlgo::removeUnusedShaders(network.get());
    EXPECT_EQ(handles(*network), (std::vector<std::string>{"a", "b", "e", "f", "out"}));
    // Grouped by destination handle, then by parameter name, which puts "feedback" before "i1"
    // although it was connected last.
    EXPECT_EQ(connections(*network),
              (std::vector<std::string>{"b.o->a.i", "e.o->a.i2", "f.o->e.i", "e.o->f.i",
                                        "out.o->out.feedback", "a.o->out.i1", "b.o->out.i2"}));

    ShaderNetworkPtr withoutOutput = new ShaderNetwork;
    withoutOutput->addShader("x", makeShader("X").get());
    // With no output set, the walk starts from an empty handle that no shader has, and it throws
    // before removing anything.
    EXPECT_EQ(messageOf([&] { ShaderNetworkAlgo::removeUnusedShaders(withoutOutput.get()); }),
              "Destination shader \"\" not in network");
    EXPECT_EQ(withoutOutput->size(), 1u);
}

TEST(ShaderNetworkAlgoTest, OSLComponentsBecomeIndexedNamesAboveVersion10999)
{
    ShaderNetworkPtr network = new ShaderNetwork;
    network->addShader("a", makeShader("A", "osl:shader").get());
    network->addShader("b", makeShader("B", "osl:surface").get());
    network->addShader("c", makeShader("C", "surface").get());
    // Letters map to indices by position: r and x give 0, g and y give 1, b and z give 2. Here
    // "out.r" becomes "out[0]" and "Cs.y" becomes "Cs[1]".
    network->addConnection(connection("a", "out.r", "b", "Cs.y"));
    network->addConnection(connection("a", "P.z", "b", "in"));
    // Only the last dot marks the component, so "out.a.g" turns into "out.a[1]" and the earlier
    // ".a" remains part of the name.
    network->addConnection(connection("a", "out.a.g", "b", "N.b"));
    network->addConnection(connection("c", "out.g", "b", "other"));
    // Each end is judged by the type of its own shader: the source is OSL and is rewritten, the
    // "surface" destination keeps "in.x".
    network->addConnection(connection("a", "out.x", "c", "in.x"));

    ShaderNetworkAlgo::convertOSLComponentConnections(network.get(), 11000);
    // The indexed route only renames connection ends, so no adapter may show up among the handles.
    EXPECT_EQ(handles(*network), (std::vector<std::string>{"a", "b", "c"}));
    // A non-OSL source keeps its component name, as does a non-OSL destination.
    EXPECT_EQ(connections(*network),
              (std::vector<std::string>{"a.out[0]->b.Cs[1]", "a.out.a[1]->b.N[2]", "a.P[2]->b.in",
                                        "c.out.g->b.other", "a.out[0]->c.in.x"}));
}

TEST(ShaderNetworkAlgoTest, OSLComponentOutputsShareSwizzleAdapters)
{
    ShaderNetworkPtr network = new ShaderNetwork;
    network->addShader("a", makeShader("A", "osl:shader").get());
    for (const char* handle : {"d1", "d2", "d3", "d4"})
    {
        network->addShader(handle, makeShader(handle).get());
    }
    // Three uses of the same component and one of another: the first three should share an
    // adapter, and "out.g" needs a second.
    network->addConnection(connection("a", "out.r", "d1", "in"));
    network->addConnection(connection("a", "out.r", "d2", "in"));
    network->addConnection(connection("a", "out.r", "d3", "in"));
    network->addConnection(connection("a", "out.g", "d4", "in"));

    // No version is passed, which selects the route with adapters.
    ShaderNetworkAlgo::convertOSLComponentConnections(network.get());
    EXPECT_EQ(handles(*network),
              (std::vector<std::string>{"a", "d1", "d2", "d3", "d4", "swizzle", "swizzle1"}));
    // The adapters take the whole "out" of "a", with no component left in the name, and the
    // consumers read from the adapter's "out".
    EXPECT_EQ(connections(*network),
              (std::vector<std::string>{"swizzle.out->d1.in", "swizzle.out->d2.in", "swizzle.out->d3.in",
                                        "swizzle1.out->d4.in", "a.out->swizzle.in", "a.out->swizzle1.in"}));
    for (const auto& [handle, channel] :
         std::vector<std::pair<const char*, const char*>>{{"swizzle", "r"}, {"swizzle1", "g"}})
    {
        const Shader* adapter = network->getShader(handle);
        EXPECT_EQ(adapter->getName(), "MaterialX/mx_swizzle_color_float");
        EXPECT_EQ(adapter->getType(), "osl:shader");
        // The channel is a parameter of the adapter, which is why one adapter cannot serve both r
        // and g.
        EXPECT_EQ(stringParameter(*network, handle, "channels"), channel);
    }
}

TEST(ShaderNetworkAlgoTest, OSLComponentInputsArePackedByOneAdapter)
{
    // The three values differ so that each can be recognised again in the adapter's inputs.
    Zedra::CompoundDataMap parameters = {{"Cs", new Zedra::Color3fData(Imath::Color3f(0.1f, 0.2f, 0.3f))}};
    ShaderNetworkPtr network = new ShaderNetwork;
    network->addShader("b", makeShader("B", "osl:shader", parameters).get());
    network->addShader("s", makeShader("S", "surface").get());
    // Red and blue are connected but green is not, so the adapter has to supply green from the old
    // value of "Cs".
    network->addConnection(connection("s", "red", "b", "Cs.r"));
    network->addConnection(connection("s", "blue", "b", "Cs.b"));

    // Copied before the conversion below, so that the second attempt starts from the same
    // component connections.
    ShaderNetworkPtr withX = network->copy();
    withX->addConnection(connection("s", "x", "b", "Cs.x"));

    ShaderNetworkAlgo::convertOSLComponentConnections(network.get());
    EXPECT_EQ(handles(*network), (std::vector<std::string>{"b", "pack", "s"}));
    // One adapter collects both components of "Cs": r goes to "in1", b to "in3", and its "out"
    // feeds the whole parameter.
    EXPECT_EQ(connections(*network),
              (std::vector<std::string>{"pack.out->b.Cs", "s.red->pack.in1", "s.blue->pack.in3"}));
    EXPECT_EQ(network->getShader("pack")->getName(), "MaterialX/mx_pack_color");
    EXPECT_EQ(network->getShader("pack")->getType(), "osl:shader");
    EXPECT_EQ(floatParameter(*network, "pack", "in1"), 0.1f);
    // This is the one that matters for the result: nothing feeds "in2", so 0.2 is what the adapter
    // passes on for green. The other two defaults are set although connections drive those inputs.
    EXPECT_EQ(floatParameter(*network, "pack", "in2"), 0.2f);
    EXPECT_EQ(floatParameter(*network, "pack", "in3"), 0.3f);

    // A vector letter wins over the colour letter of the same index.
    ShaderNetworkAlgo::convertOSLComponentConnections(withX.get());
    // "Cs.r" and "Cs.x" both stand for index 0 and compete for "in1"; the source "s.x" takes it
    // and "s.red" drops out without an error.
    EXPECT_EQ(connections(*withX),
              (std::vector<std::string>{"pack.out->b.Cs", "s.x->pack.in1", "s.blue->pack.in3"}));

    // A base that already has its own connection cannot take the adapter.
    ShaderNetworkPtr taken = new ShaderNetwork;
    taken->addShader("b", makeShader("B", "osl:shader").get());
    taken->addShader("s", makeShader("S").get());
    taken->addConnection(connection("s", "all", "b", "P"));
    // Packing "P.y" would need the adapter's output connected to "P", which the line above has
    // already used.
    taken->addConnection(connection("s", "y", "b", "P.y"));
    EXPECT_EQ(messageOf([&] { ShaderNetworkAlgo::convertOSLComponentConnections(taken.get()); }),
              "Destination parameter \"b.P\" already has a connection");
}

TEST(ShaderNetworkAlgoTest, OSLPackDefaultsAndSeparateShaders)
{
    // Defaults from a vector; nothing for other types; each shader has its own set of bases.
    ShaderNetworkPtr network = new ShaderNetwork;
    // With "P" at (4, 5, 6) and only "P.y" connected, "in1" must keep 4 and "in3" must keep 6.
    network->addShader("b",
                       makeShader("B", "osl:shader", {{"P", new Zedra::V3fData(Imath::V3f(4, 5, 6))}}).get());
    // A single float is not spread over the components: the adapter starts from 0, not 9.
    network->addShader("c", makeShader("C", "osl:shader", {{"P", new Zedra::FloatData(9)}}).get());
    network->addShader("n", makeShader("N", "surface").get());
    network->addShader("s", makeShader("S").get());
    network->addConnection(connection("s", "o", "b", "P.y"));
    network->addConnection(connection("s", "o", "c", "P.z"));
    network->addConnection(connection("s", "o", "n", "P.x"));

    // The highest version that the indexed route leaves out, so it marks the border with the
    // adapter route.
    ShaderNetworkAlgo::convertOSLComponentConnections(network.get(), 10999);
    // Both OSL shaders have a base called "P", yet each needs its own adapter; looking up adapters
    // by parameter name alone would merge them. "n" is not OSL and gets none.
    EXPECT_EQ(handles(*network), (std::vector<std::string>{"b", "c", "n", "pack", "pack1", "s"}));
    // The s.o->n.P.x connection passes through unchanged, component name included.
    EXPECT_EQ(connections(*network),
              (std::vector<std::string>{"pack.out->b.P", "pack1.out->c.P", "s.o->n.P.x", "s.o->pack.in2",
                                        "s.o->pack1.in3"}));
    EXPECT_EQ(floatParameter(*network, "pack", "in1"), 4.0f);
    EXPECT_EQ(floatParameter(*network, "pack", "in3"), 6.0f);
    EXPECT_EQ(floatParameter(*network, "pack1", "in1"), 0.0f);
}

TEST(ShaderNetworkAlgoTest, OSLConversionThatFailsLeavesTheNetworkAsItWas)
{
    // Each network has a component output that converts before the failing component input, so
    // that a conversion done in place up to the failure would show.
    struct Case
    {
        // The version selects the route to fail, the extra connections are what that route needs
        // to fail, and the error is the exact message expected.
        int oslVersion;
        std::vector<Connection> extraConnections;
        std::string error;
    };
    const std::vector<Case> cases = {
        // "Cs.r" and "Cs.x" both become "Cs[0]".
        {11000, {}, "Destination parameter \"b.Cs[0]\" already has a connection"},
        // The base parameter is connected itself, so the pack adapter cannot feed it.
        {10900,
         {connection("s", "all", "b", "Cs")},
         "Destination parameter \"b.Cs\" already has a connection"},
    };
    for (const Case& c : cases)
    {
        // Adds the version to failure messages, so it is clear which row broke.
        SCOPED_TRACE(c.oslVersion);
        ShaderNetworkPtr network = new ShaderNetwork;
        network->addShader("a", makeShader("A", "osl:shader").get());
        network->addShader("b", makeShader("B", "osl:shader").get());
        network->addShader("d", makeShader("D").get());
        network->addShader("s", makeShader("S").get());
        network->addConnection(connection("a", "out.g", "d", "in"));
        network->addConnection(connection("s", "red", "b", "Cs.r"));
        // On the indexed route this pair is enough for a clash. On the adapter route it is not,
        // since x simply wins over r there, so that row also connects "Cs" itself.
        network->addConnection(connection("s", "x", "b", "Cs.x"));
        for (const Connection& extra : c.extraConnections)
        {
            network->addConnection(extra);
        }
        network->setOutput(Parameter("b", "out"));
        // The copy serves as the reference for equality and hash once the call has failed.
        ConstShaderNetworkPtr before = network->copy();
        const std::vector<std::string> connectionsBefore = connections(*network);

        EXPECT_EQ(
            messageOf([&]
                      { ShaderNetworkAlgo::convertOSLComponentConnections(network.get(), c.oslVersion); }),
            c.error);
        EXPECT_TRUE(network->isEqualTo(before.get()));
        EXPECT_EQ(handles(*network), (std::vector<std::string>{"a", "b", "d", "s"}));
        EXPECT_EQ(connections(*network), connectionsBefore);
        // Compares addresses, not contents: the network and its copy refer to the same shader
        // object, and the failed conversion must not have put another one in its place.
        EXPECT_EQ(network->getShader("b"), before->getShader("b"));
        EXPECT_EQ(network->hash(), before->hash());
    }
}
