/*
 * Builds, merges, prunes and rewrites shader networks, addressing shaders by handle throughout. A
 * vector of shaders becomes a network by turning special string parameters into handles and
 * connections, while a merge redirects the source's connections to the handles under which its
 * shaders were stored. Pruning keeps what the output reaches upstream. Component conversion makes
 * two passes, sources first and destinations second, so a connection with a component at both ends
 * has its source rewritten before its destination is handled. Both passes choose by OSL version
 * between indexed names and inserted adapter shaders.
 */
#include "ZedraScene/ShaderNetworkAlgo.h"

#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <boost/format.hpp>
#include <boost/regex.hpp>

#include <Imath/ImathVec.h>

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ZedraScene
{

namespace
{

using Parameter = ShaderNetwork::Parameter;
using Connection = ShaderNetwork::Connection;

// A string parameter with this name supplies the shader's handle and is taken off the shader
// before it is stored.
const Zedra::InternedString g_handle("__handle");
const Zedra::InternedString g_defaultHandle("shader");
const std::string g_linkPrefix("link:");
const Zedra::InternedString g_swizzleHandle("swizzle");
const Zedra::InternedString g_packHandle("pack");
const Zedra::InternedString g_inParameterName("in");
const Zedra::InternedString g_outParameterName("out");
const Zedra::InternedString g_channelsParameterName("channels");
// Entry i of this table and of the two component tables below stands for the same channel, so "y"
// and "g" both belong to "in2". Reordering one table alone would cross the channels.
const Zedra::InternedString g_packInParameterNames[3] = {"in1", "in2", "in3"};
const char* const g_vectorComponents[3] = {"x", "y", "z"};
const char* const g_colorComponents[3] = {"r", "g", "b"};

const boost::regex& componentRegex()
{
    // A name ending in a dot and one component letter; the last dot decides the base name.
    static const boost::regex regex(R"(^(.*)\.([rgbxyz])$)", boost::regex::perl);
    return regex;
}

// The untyped pointer lets one check serve both networks and object vectors. The argument text
// starts the sentence of the message, as in "ShaderNetworkAlgo::addShaders : The network must not
// be null."
void requireNetwork(const void* network, const char* function, const char* argument)
{
    if (!network)
    {
        throw Zedra::InvalidArgumentException(std::string("ShaderNetworkAlgo::") + function + " : " +
                                              argument + " must not be null.");
    }
}

// A null shader counts as not OSL, so callers can pass the result of a lookup directly. Only the
// first four characters of the type matter: "osl:shader" passes, and a type shorter than the
// prefix simply compares unequal.
bool isOSLShader(const Shader* shader)
{
    return shader && shader->getType().compare(0, 4, "osl:") == 0;
}

/// The base name and component letter of a component parameter name, when it is one.
bool splitComponent(const Zedra::InternedString& name, std::string& base, std::string& component)
{
    boost::smatch match;
    // The whole name has to match, so "out.a" and "out.rg" are refused. On refusal, base and
    // component keep whatever they held before, so callers must not read them.
    if (!boost::regex_match(name.string(), match, componentRegex()))
    {
        return false;
    }
    // The first group is greedy: "a.b.g" splits into "a.b" and "g".
    base = match.str(1);
    component = match.str(2);
    return true;
}

/// "out.g" becomes "out[1]" and "P.z" becomes "P[2]".
Parameter convertComponentSuffix(const Parameter& parameter, const std::string& component)
{
    // The component must be one that splitComponent found in this very name. Otherwise the index
    // would stay 0 and the search below would find no position to replace.
    int index = 0;
    for (int i = 0; i < 3; ++i)
    {
        if (component == g_vectorComponents[i] || component == g_colorComponents[i])
        {
            index = i;
            break;
        }
    }
    std::string name = parameter.name.string();
    // Searching from the end picks the suffix even when the base holds the same text: "a.x.x"
    // becomes "a.x[0]". For "out.g" the position is 3, and the two characters ".g" give way to
    // "[1]".
    const std::size_t position = name.rfind("." + component);
    name.replace(position, component.size() + 1, "[" + std::to_string(index) + "]");
    return Parameter(parameter.shader, Zedra::InternedString(name));
}

/// Records every handle from which `handle` can be reached by following connections upstream.
void visitInputs(const ShaderNetwork* network, Zedra::InternedString handle,
                 std::unordered_set<Zedra::InternedString>& visited)
{
    // An explicit stack and a visited set, since networks may hold cycles and long chains.
    std::vector<Zedra::InternedString> stack = {handle};
    while (!stack.empty())
    {
        const Zedra::InternedString current = stack.back();
        stack.pop_back();
        // A handle can be pushed several times before it is first popped, for instance when two
        // shaders share an upstream source, so the check is repeated here.
        if (visited.count(current))
        {
            continue;
        }
        for (const Connection& connection : network->inputConnections(current))
        {
            if (!visited.count(connection.source.shader))
            {
                stack.push_back(connection.source.shader);
            }
        }
        // Marking happens after the inputs are pushed, so a shader connected to itself is pushed
        // once more and then dropped by the check above.
        visited.insert(current);
    }
}

// The component letter is passed on as the channel to extract, so "out.g" gives an adapter whose
// channels parameter is "g". The caller still has to connect the adapter's input and output.
ShaderPtr swizzleAdapter(const std::string& component)
{
    ShaderPtr adapter = new Shader("MaterialX/mx_swizzle_color_float", "osl:shader");
    adapter->parameters()[g_channelsParameterName] = new Zedra::StringData(component);
    return adapter;
}

// Every input gets a value here, so a channel that is left unconnected later still has a defined
// number.
ShaderPtr packAdapter(const Imath::V3f& defaults)
{
    ShaderPtr adapter = new Shader("MaterialX/mx_pack_color", "osl:shader");
    for (int i = 0; i < 3; ++i)
    {
        adapter->parameters()[g_packInParameterNames[i]] = new Zedra::FloatData(defaults[i]);
    }
    return adapter;
}

/// The default components of a pack adapter: the value of the parameter it feeds, when that is a
/// vector or a colour.
Imath::V3f defaultComponents(const Shader* shader, const Zedra::InternedString& name)
{
    // A parameter that is absent, or of a type other than the two tested below, ends in the zero
    // vector.
    const auto it = shader->parameters().find(name);
    const Zedra::Data* value = it == shader->parameters().end() ? nullptr : it->second.get();
    if (const auto* vector = Zedra::runTimeCast<const Zedra::V3fData>(value))
    {
        return vector->readable();
    }
    if (const auto* color = Zedra::runTimeCast<const Zedra::Color3fData>(value))
    {
        const Imath::Color3f& c = color->readable();
        return Imath::V3f(c[0], c[1], c[2]);
    }
    return Imath::V3f(0.0f);
}

// Both passes move their iterators past a connection before changing it; the network's sets keep
// other positions valid across insertions and removals.

void convertComponentOutputs(ShaderNetwork* network, int oslVersion)
{
    // Maps a component source to the output of its swizzle adapter. When "out.g" of one shader
    // feeds several inputs, they share one adapter, while "out.r" of that shader gets another.
    std::map<Parameter, Parameter> adapters;
    std::string base;
    std::string component;
    for (auto shader = network->shaders().begin(); shader != network->shaders().end(); ++shader)
    {
        const ShaderNetwork::ConnectionRange inputs = network->inputConnections(shader->handle);
        for (auto it = inputs.begin(); it != inputs.end();)
        {
            const Connection connection = *it++;
            // Only the source has to be an OSL shader in this pass; the destination may be of any
            // type.
            if (!isOSLShader(network->getShader(connection.source.shader)) ||
                !splitComponent(connection.source.name, base, component))
            {
                continue;
            }
            // From 11000 on, components are addressed by index, so renaming the source is enough
            // and no shader is added. Lower versions go through an adapter.
            if (oslVersion > 10999)
            {
                network->removeConnection(connection);
                network->addConnection(
                    Connection(convertComponentSuffix(connection.source, component), connection.destination));
                continue;
            }
            auto adapter = adapters.find(connection.source);
            if (adapter == adapters.end())
            {
                const Zedra::InternedString handle =
                    network->addShader(g_swizzleHandle, swizzleAdapter(component));
                // The adapter reads the whole value under the base name: for "out.g" the path
                // becomes "out" to "in", then the adapter's "out" to the original destination.
                network->addConnection(
                    Connection(Parameter(connection.source.shader, Zedra::InternedString(base)),
                               Parameter(handle, g_inParameterName)));
                adapter = adapters.emplace(connection.source, Parameter(handle, g_outParameterName)).first;
            }
            // The old connection has to go first, because the new one ends at the same destination
            // parameter.
            network->removeConnection(connection);
            network->addConnection(Connection(adapter->second, connection.destination));
        }
    }
}

// Gathers the component connections of one parameter into a single pack adapter, or renames each
// destination to its indexed form. Here the destination has to be OSL, and the source may be of
// any type.
void convertComponentInputs(ShaderNetwork* network, int oslVersion)
{
    std::string base;
    std::string component;
    for (auto shader = network->shaders().begin(); shader != network->shaders().end(); ++shader)
    {
        if (!isOSLShader(shader->shader.get()))
        {
            continue;
        }
        const Zedra::InternedString handle = shader->handle;
        // Declared inside the loop because a base name identifies a parameter only within its own
        // shader.
        std::unordered_set<std::string> handledBases;
        const ShaderNetwork::ConnectionRange inputs = network->inputConnections(handle);
        for (auto it = inputs.begin(); it != inputs.end();)
        {
            const Connection connection = *it++;
            if (!splitComponent(connection.destination.name, base, component))
            {
                continue;
            }
            if (oslVersion > 10999)
            {
                network->removeConnection(connection);
                network->addConnection(
                    Connection(connection.source, convertComponentSuffix(connection.destination, component)));
                continue;
            }
            // The first component met for a base builds the adapter for all three channels, so its
            // siblings only need to be removed when the walk gets to them.
            if (!handledBases.insert(base).second)
            {
                // The adapter made for this base already carries the connection.
                network->removeConnection(connection);
                continue;
            }
            const Zedra::InternedString baseName(base);
            // Unconnected channels fall back to the shader's own value. With "P" at (0.2, 0.5,
            // 0.7) and only "P.y" connected, in1 stays 0.2, in2 receives the connection and in3
            // stays 0.7.
            const Zedra::InternedString adapter = network->addShader(
                g_packHandle, packAdapter(defaultComponents(shader->shader.get(), baseName)));
            network->addConnection(
                Connection(Parameter(adapter, g_outParameterName), Parameter(handle, baseName)));
            // The lookups read the network while the sibling connections are still in place,
            // including the one being handled. That is why its removal waits until after this
            // loop. The xyz spelling is tried first, then rgb.
            for (int i = 0; i < 3; ++i)
            {
                Parameter source = network->input(
                    Parameter(handle, Zedra::InternedString(base + "." + g_vectorComponents[i])));
                if (source.empty())
                {
                    source = network->input(
                        Parameter(handle, Zedra::InternedString(base + "." + g_colorComponents[i])));
                }
                if (!source.empty())
                {
                    network->addConnection(Connection(source, Parameter(adapter, g_packInParameterNames[i])));
                }
            }
            network->removeConnection(connection);
        }
    }
}

} // namespace

// Handles and links are read from string parameters in one walk over each shader, and connections
// are made after the shader is stored. Members that are not shaders are skipped.
ShaderNetworkPtr ShaderNetworkAlgo::convertObjectVector(const Zedra::ObjectVector* objectVector)
{
    requireNetwork(objectVector, "convertObjectVector", "The object vector");
    ShaderNetworkPtr network = new ShaderNetwork;
    const Zedra::ObjectVector::MemberContainer& members = objectVector->members();
    for (std::size_t i = 0; i < members.size(); ++i)
    {
        const Shader* member = Zedra::runTimeCast<const Shader>(members[i].get());
        if (!member)
        {
            continue;
        }

        Zedra::InternedString handle = g_defaultHandle;
        // The special parameters are erased from this copy, so the caller's shader keeps them.
        ShaderPtr shader = member->copy();
        std::vector<std::pair<Parameter, Zedra::InternedString>> links;
        Zedra::CompoundDataMap& parameters = shader->parameters();
        for (auto it = parameters.begin(); it != parameters.end();)
        {
            const auto* value = Zedra::runTimeCast<const Zedra::StringData>(it->second.get());
            if (!value)
            {
                ++it;
                continue;
            }
            // This reference points into the parameter's data, so the text must be used or copied
            // before the entry is erased.
            const std::string& text = value->readable();
            if (it->first == g_handle)
            {
                handle = Zedra::InternedString(text);
                it = parameters.erase(it);
                continue;
            }
            if (text.compare(0, g_linkPrefix.size(), g_linkPrefix) == 0)
            {
                const std::string link = text.substr(g_linkPrefix.size());
                // The first dot separates handle from parameter: "link:tex.out.r" gives "tex" and
                // "out.r", and "link:tex" gives "tex" with an empty name.
                const std::size_t dot = link.find('.');
                const std::string sourceHandle = dot == std::string::npos ? link : link.substr(0, dot);
                const std::string sourceName =
                    dot == std::string::npos ? std::string() : link.substr(dot + 1);
                // A bare "link:" or "link:." names no source, so it stays on the shader as an
                // ordinary string.
                if (!sourceHandle.empty() || !sourceName.empty())
                {
                    links.emplace_back(
                        Parameter(Zedra::InternedString(sourceHandle), Zedra::InternedString(sourceName)),
                        it->first);
                    it = parameters.erase(it);
                    continue;
                }
            }
            ++it;
        }

        // Connections use the handle returned here rather than the one requested. They are added
        // at once, so sources from later members are not in the network yet.
        const Zedra::InternedString storedHandle = network->addShader(handle, std::move(shader));
        for (const auto& [source, parameterName] : links)
        {
            network->addConnection(Connection(source, Parameter(storedHandle, parameterName)));
        }
        // The last member supplies the output, with an empty parameter name, and does so only if
        // it is a shader.
        if (i == members.size() - 1)
        {
            network->setOutput(Parameter(storedHandle, Zedra::InternedString()));
        }
    }
    return network;
}

// Returns where the source network's output ended up, or an empty parameter if it had none. The
// target's own output is not set here, so connecting the result is up to the caller.
ShaderNetwork::Parameter ShaderNetworkAlgo::addShaders(ShaderNetwork* network,
                                                       const ShaderNetwork* sourceNetwork, bool connections)
{
    requireNetwork(network, "addShaders", "The network");
    requireNetwork(sourceNetwork, "addShaders", "The source network");

    // Adding a network to itself reads a snapshot, or it would meet its own new copies.
    ConstShaderNetworkPtr snapshot;
    if (network == sourceNetwork)
    {
        snapshot = sourceNetwork->copy();
        sourceNetwork = snapshot.get();
    }

    // Checked before anything is added, so this exception leaves the target unchanged.
    const Parameter& sourceOutput = sourceNetwork->getOutput();
    if (!sourceOutput.shader.empty() && !sourceNetwork->getShader(sourceOutput.shader))
    {
        throw Zedra::Exception(
            boost::str(boost::format("ShaderNetworkAlgo::addShaders : Output shader \"%1%\" "
                                     "not in source network") %
                       sourceOutput.shader.string()));
    }

    // Maps each source handle to the handle its shader received in the target.
    std::unordered_map<Zedra::InternedString, Zedra::InternedString> handles;
    for (const ShaderNetwork::Node& node : sourceNetwork->shaders())
    {
        handles[node.handle] = network->addShader(node.handle, node.shader.get());
    }

    // Connections wait until all shaders are added, since a source may come later in the walk than
    // its destination.
    if (connections)
    {
        for (const ShaderNetwork::Node& node : sourceNetwork->shaders())
        {
            for (const Connection& connection : node.inputs)
            {
                network->addConnection(Connection(
                    Parameter(handles.at(connection.source.shader), connection.source.name),
                    Parameter(handles.at(connection.destination.shader), connection.destination.name)));
            }
        }
    }

    if (sourceOutput.shader.empty())
    {
        return Parameter();
    }
    return Parameter(handles.at(sourceOutput.shader), sourceOutput.name);
}

// Keeps the output shader and everything upstream of it. Reachability is worked out in full before
// the first removal, because removing shaders during the search could cut the paths it follows.
void ShaderNetworkAlgo::removeUnusedShaders(ShaderNetwork* network)
{
    requireNetwork(network, "removeUnusedShaders", "The network");
    std::unordered_set<Zedra::InternedString> visited;
    visitInputs(network, network->getOutput().shader, visited);
    for (auto it = network->shaders().begin(); it != network->shaders().end();)
    {
        if (visited.count(it->handle))
        {
            ++it;
        }
        else
        {
            // The iterator returned by the removal continues the walk, as the old one referred to
            // the removed shader.
            it = network->removeShader(it);
        }
    }
}

void ShaderNetworkAlgo::convertOSLComponentConnections(ShaderNetwork* network, int oslVersion)
{
    requireNetwork(network, "convertOSLComponentConnections", "The network");
    // A conversion can fail half-way (a component input whose indexed name or base parameter is
    // already connected). It is rehearsed on a copy, which shares the shaders and so costs only
    // the graph, so that a failure leaves the network as it was; the conversion is deterministic,
    // so the second run on the network itself then succeeds.
    ShaderNetworkPtr rehearsal = network->copy();
    convertComponentOutputs(rehearsal.get(), oslVersion);
    convertComponentInputs(rehearsal.get(), oslVersion);
    convertComponentOutputs(network, oslVersion);
    convertComponentInputs(network, oslVersion);
}

void ShaderNetworkAlgo::convertOSLComponentConnections(ShaderNetwork* network)
{
    // This version number selects the adapter route in both passes, so the result holds no indexed
    // names made by the conversion.
    convertOSLComponentConnections(network, 10900);
}

} // namespace ZedraScene
