/*
 * Stores shaders by unique handle together with the connections between their parameters and one
 * output, and fills attribute references in string parameters. Edits are checked before they are
 * made and then mark the derived state dirty. Hashing and substitution first call update, which
 * rebuilds the hash, the lists of parameters to substitute and the sorted attribute names if
 * anything has changed. Const calls may run on several threads at once, but a change needs
 * exclusive access. Loading builds a separate graph and swaps it in at the end.
 */
#include "ZedraScene/ShaderNetwork.h"

#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <boost/format.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(ShaderNetwork)

namespace
{

const Zedra::IndexedIO::EntryID g_shadersEntry("shaders");
const Zedra::IndexedIO::EntryID g_connectionsEntry("connections");
const Zedra::IndexedIO::EntryID g_outputEntry("output");

using NameSet = std::unordered_set<Zedra::InternedString>;

// Substitutions
// -------------

const boost::regex& attributeRegex()
{
    // A reference not preceded by a backslash, whose name is not empty and ends neither in a
    // backslash nor in ">". Built on first use; function-local statics initialise thread-safely.
    static const boost::regex regex(R"((?<!\\)<attr:([^>]*[^\\>])>)", boost::regex::perl);
    // In a text that refers to the attribute lod, group 0 spans the whole reference with its angle
    // brackets and group 1 holds just lod. Group 0 tells what to cut out of the text, group 1
    // which attribute to look up.
    return regex;
}

/// Records the names `text` refers to; true when it refers to any or holds an escape.
bool stringFindSubstitutions(const std::string& text, NameSet& names)
{
    // An escape counts even without a reference, because applySubstitutions has to strip its
    // backslash. It adds no name, so it makes a parameter be rewritten on application but gives
    // hashSubstitutions nothing more to look up.
    const bool hasEscape = text.find("\\<") != std::string::npos || text.find("\\>") != std::string::npos;
    // Most strings hold no reference at all, and this is much cheaper than the regex search.
    if (text.find("<attr:") == std::string::npos)
    {
        return hasEscape;
    }
    // The marker alone proves nothing: an escaped reference or one with an empty name contains it
    // but does not match, and then found stays false.
    bool found = false;
    const boost::sregex_iterator end;
    for (boost::sregex_iterator it(text.begin(), text.end(), attributeRegex()); it != end; ++it)
    {
        names.insert(Zedra::InternedString((*it)[1].str()));
        found = true;
    }
    return found || hasEscape;
}

const Zedra::StringData* stringAttribute(const Zedra::CompoundObject* attributes,
                                         const Zedra::InternedString& name)
{
    // An absent attribute and one that is not a StringData both give null, so callers treat the
    // two alike: a reference to either inserts nothing.
    const auto it = attributes->members().find(name);
    return it == attributes->members().end() ? nullptr
                                             : Zedra::runTimeCast<const Zedra::StringData>(it->second.get());
}

void replaceAll(std::string& text, const char* from, const char* to)
{
    const std::size_t fromLength = std::char_traits<char>::length(from);
    const std::size_t toLength = std::char_traits<char>::length(to);
    // Each search resumes after the text just inserted, so a replacement is never replaced in
    // turn. The from text must not be empty: find would then match at every position and the loop
    // would not end.
    for (std::size_t position = text.find(from); position != std::string::npos;
         position = text.find(from, position + toLength))
    {
        text.replace(position, fromLength, to);
    }
}

std::string stringApplySubstitutions(const std::string& text, const Zedra::CompoundObject* attributes)
{
    std::string result;
    result.reserve(text.size());
    // previousEnd marks how far text has been consumed. For a, a reference to x, then b, with x
    // set to 1, the pieces appended are a, 1 and b; with x unset the result is ab. The result is a
    // separate string, so callers may assign it back over text.
    std::string::const_iterator previousEnd = text.begin();
    const boost::sregex_iterator end;
    for (boost::sregex_iterator it(text.begin(), text.end(), attributeRegex()); it != end; ++it)
    {
        const boost::smatch& match = *it;
        result.append(previousEnd, match[0].first);
        if (const Zedra::StringData* value =
                stringAttribute(attributes, Zedra::InternedString(match[1].str())))
        {
            result += value->readable();
        }
        previousEnd = match[0].second;
    }
    result.append(previousEnd, text.end());
    // Inserted values are unescaped too, but never searched for references again.
    replaceAll(result, "\\<", "<");
    replaceAll(result, "\\>", ">");
    return result;
}

void eraseConnection(ShaderNetwork::ConnectionSet& connections, const ShaderNetwork::Parameter& destination)
{
    // The destination alone identifies a connection, since addConnection lets a destination
    // parameter have just one. A missing one is ignored.
    const auto it = connections.find(destination);
    if (it != connections.end())
    {
        connections.erase(it);
    }
}

} // namespace

// Implementation
// --------------

class ShaderNetwork::Implementation
{
public:
    using ParametersNeedingSubstitution = std::map<Zedra::InternedString, std::vector<Zedra::InternedString>>;

    // Each connection is held twice, in the inputs of its destination node and in the outputs of
    // its source node, and both nodes are in the map. Code below follows a connection to the other
    // node without a null check on the strength of this.
    NodeMap m_nodes;
    Parameter m_output;

    // The derived state. `m_dirty` is set by changes (which have exclusive access) and cleared
    // only by `update`, under `m_mutex`; once clear, readers use the rest without the lock.
    mutable Zedra::MurmurHash m_hash;
    // After update this has an entry for every handle, with an empty list where a shader has
    // nothing to substitute.
    mutable ParametersNeedingSubstitution m_parametersNeedingSubstitution;
    /// The attribute names referred to, unique and in byte order of their texts, so that
    /// `hashSubstitutions` does not depend on the order in which names were interned or found.
    mutable std::vector<Zedra::InternedString> m_neededSubstitutions;
    // Starts true so that the first update builds the derived state even for a network that was
    // never changed.
    mutable std::atomic<bool> m_dirty{true};
    mutable std::mutex m_mutex;

    // An edit of m_nodes or m_output in place has to include this call, or hash and the
    // substitutions would keep answering from the old state.
    void dirty() { m_dirty.store(true, std::memory_order_release); }

    Node* findNode(const Zedra::InternedString& handle)
    {
        const auto it = m_nodes.find(handle);
        return it == m_nodes.end() ? nullptr : &it->second;
    }
    const Node* findNode(const Zedra::InternedString& handle) const
    {
        const auto it = m_nodes.find(handle);
        return it == m_nodes.end() ? nullptr : &it->second;
    }

    // Returns handle itself when it is free, otherwise handle with the first free number from 1
    // upwards: with noise and noise1 taken, noise gives noise2.
    Zedra::InternedString uniqueHandle(const Zedra::InternedString& handle) const
    {
        if (m_nodes.find(handle) == m_nodes.end())
        {
            return handle;
        }
        // Candidates are tested as plain text, so that only the chosen one is interned.
        std::string candidate;
        for (unsigned long long suffix = 1;; ++suffix)
        {
            candidate = handle.string() + std::to_string(suffix);
            if (m_nodes.find(std::string_view(candidate)) == m_nodes.end())
            {
                return Zedra::InternedString(candidate);
            }
        }
    }

    void setShader(const Zedra::InternedString& handle, ShaderPtr&& shader, const char* function)
    {
        if (!shader)
        {
            throw Zedra::InvalidArgumentException(std::string("ShaderNetwork::") + function +
                                                  " : The shader must not be null.");
        }
        // The network must be the sole owner. Another holder could alter the shader later without
        // setting m_dirty, and the cached hash and tables would no longer match it. The shader
        // arrives by rvalue reference, so passing it down adds nothing to the count.
        if (shader->refCount() != 1)
        {
            throw Zedra::Exception("Shader reference count must be 1");
        }
        const auto it = m_nodes.find(handle);
        if (it != m_nodes.end())
        {
            // Only the shader is replaced; the node keeps its connections and, if it is the
            // output, stays so.
            it->second.shader = std::move(shader);
        }
        else
        {
            Node& node = m_nodes[handle];
            node.handle = handle;
            node.shader = std::move(shader);
        }
        dirty();
    }

    // The iterator must not be at the end. Other nodes lose their record of each connection first
    // and the node itself goes last, since node and its connection sets are read up to that point.
    // Returns the iterator to the following node.
    NodeMap::const_iterator removeShader(NodeMap::const_iterator it)
    {
        const Node& node = it->second;
        if (m_output.shader == node.handle)
        {
            m_output = Parameter();
        }
        for (const Connection& connection : node.inputs)
        {
            // A shader connected to itself is skipped here, because erasing from its own sets
            // would disturb the loops that walk them; those entries disappear with the node.
            if (connection.source.shader != node.handle)
            {
                eraseConnection(m_nodes.find(connection.source.shader)->second.outputs,
                                connection.destination);
            }
        }
        for (const Connection& connection : node.outputs)
        {
            if (connection.destination.shader != node.handle)
            {
                eraseConnection(m_nodes.find(connection.destination.shader)->second.inputs,
                                connection.destination);
            }
        }
        dirty();
        return m_nodes.erase(it);
    }

    // One source may feed many destinations, but a destination accepts a single connection. All
    // checks come before the first insert, so a refused connection changes neither node.
    void addConnection(const Connection& connection)
    {
        Node* source = findNode(connection.source.shader);
        if (!source)
        {
            throw Zedra::Exception(boost::str(boost::format("Source shader \"%1%\" not in network") %
                                              connection.source.shader.string()));
        }
        Node* destination = findNode(connection.destination.shader);
        if (!destination)
        {
            throw Zedra::Exception(boost::str(boost::format("Destination shader \"%1%\" not in network") %
                                              connection.destination.shader.string()));
        }
        if (destination->inputs.find(connection.destination) != destination->inputs.end())
        {
            throw Zedra::Exception(
                boost::str(boost::format("Destination parameter \"%1%.%2%\" already has a connection") %
                           connection.destination.shader.string() % connection.destination.name.string()));
        }
        destination->inputs.insert(connection);
        source->outputs.insert(connection);
        dirty();
    }

    void removeConnection(const Connection& connection)
    {
        Node* destination = findNode(connection.destination.shader);
        if (!destination)
        {
            throw Zedra::Exception(boost::str(boost::format("Destination shader \"%1%\" not in network") %
                                              connection.destination.shader.string()));
        }
        const auto it = destination->inputs.find(connection.destination);
        // The destination finds the entry, yet its source has to match as well: asking to remove a
        // to c when b feeds c throws and removes nothing.
        if (it == destination->inputs.end() || it->source != connection.source)
        {
            throw Zedra::Exception(
                boost::str(boost::format("Connection \"%1%.%2% -> %3%.%4%\" not in network") %
                           connection.source.shader.string() % connection.source.name.string() %
                           connection.destination.shader.string() % connection.destination.name.string()));
        }
        destination->inputs.erase(it);
        // The invariant guarantees the source node holds the connection too.
        eraseConnection(findNode(connection.source.shader)->outputs, connection.destination);
        dirty();
    }

    /// Rebuilds the hash and the substitution tables when the network has changed.
    void update() const
    {
        // The path for an unchanged network, taken without the lock. The acquire pairs with the
        // release store at the end, so a thread that reads false there also sees the finished
        // tables.
        if (!m_dirty.load(std::memory_order_acquire))
        {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // Another thread may have rebuilt everything while this one waited. The mutex already
        // orders the memory, so a relaxed load is enough.
        if (!m_dirty.load(std::memory_order_relaxed))
        {
            return;
        }

        // All results are built in locals; if anything throws, the old state stays whole and still
        // marked dirty.
        Zedra::MurmurHash hash;
        ParametersNeedingSubstitution parametersNeedingSubstitution;
        NameSet neededSubstitutions;
        for (const auto& [handle, node] : m_nodes)
        {
            hash.append(handle);
            node.shader->hash(hash);
            // Inputs alone cover every connection, as each appears in the inputs of exactly one
            // node. The destination shader is the handle appended above, so only its parameter
            // name is added.
            for (const Connection& connection : node.inputs)
            {
                hash.append(connection.source.shader);
                hash.append(connection.source.name);
                hash.append(connection.destination.name);
            }

            std::vector<Zedra::InternedString>& parameters = parametersNeedingSubstitution[handle];
            for (const auto& [name, value] : node.shader->parameters())
            {
                if (const auto* stringData = Zedra::runTimeCast<const Zedra::StringData>(value.get()))
                {
                    if (stringFindSubstitutions(stringData->readable(), neededSubstitutions))
                    {
                        parameters.push_back(name);
                    }
                }
                else if (const auto* stringVectorData =
                             Zedra::runTimeCast<const Zedra::StringVectorData>(value.get()))
                {
                    // Every element is scanned, so that every name is recorded.
                    bool needed = false;
                    for (const std::string& element : stringVectorData->readable())
                    {
                        // The call stands to the left of the or: the other way round, a needed
                        // that is already true would skip it and lose the names in later elements.
                        needed = stringFindSubstitutions(element, neededSubstitutions) || needed;
                    }
                    if (needed)
                    {
                        parameters.push_back(name);
                    }
                }
            }
        }
        hash.append(m_output.shader);
        hash.append(m_output.name);

        std::vector<Zedra::InternedString> sortedNames(neededSubstitutions.begin(),
                                                       neededSubstitutions.end());
        std::sort(sortedNames.begin(), sortedNames.end(),
                  [](const Zedra::InternedString& a, const Zedra::InternedString& b)
                  { return a.string() < b.string(); });

        // Published under the lock, with the flag cleared last: a reader outside the lock could
        // otherwise see a clear flag beside stale tables.
        m_hash = hash;
        m_parametersNeedingSubstitution.swap(parametersNeedingSubstitution);
        m_neededSubstitutions.swap(sortedNames);
        m_dirty.store(false, std::memory_order_release);
    }
};

// ShaderNetwork
// -------------

ShaderNetwork::ShaderNetwork() : m_implementation(new Implementation) {}

ShaderNetwork::~ShaderNetwork() = default;

Zedra::InternedString ShaderNetwork::addShader(const Zedra::InternedString& handle, const Shader* shader)
{
    if (!shader)
    {
        throw Zedra::InvalidArgumentException("ShaderNetwork::addShader : The shader must not be null.");
    }
    // The copy comes first, so that a shader of this network can be added again safely.
    ShaderPtr copy = shader->copy();
    // The handle may differ from the one asked for, so callers must use the returned one in
    // connections.
    const Zedra::InternedString uniqueHandle = m_implementation->uniqueHandle(handle);
    m_implementation->setShader(uniqueHandle, std::move(copy), "addShader");
    return uniqueHandle;
}

Zedra::InternedString ShaderNetwork::addShader(const Zedra::InternedString& handle, ShaderPtr&& shader)
{
    const Zedra::InternedString uniqueHandle = m_implementation->uniqueHandle(handle);
    m_implementation->setShader(uniqueHandle, std::move(shader), "addShader");
    return uniqueHandle;
}

void ShaderNetwork::setShader(const Zedra::InternedString& handle, const Shader* shader)
{
    if (!shader)
    {
        throw Zedra::InvalidArgumentException("ShaderNetwork::setShader : The shader must not be null.");
    }
    // The network stores its own copy, so later edits to the caller's shader do not reach it.
    m_implementation->setShader(handle, shader->copy(), "setShader");
}

void ShaderNetwork::setShader(const Zedra::InternedString& handle, ShaderPtr&& shader)
{
    m_implementation->setShader(handle, std::move(shader), "setShader");
}

const Shader* ShaderNetwork::getShader(const Zedra::InternedString& handle) const
{
    // An unknown handle gives null rather than an exception. The pointer is borrowed:
    // applySubstitutions and setShader put another shader in the node, after which it may dangle.
    const Node* node = m_implementation->findNode(handle);
    return node ? node->shader.get() : nullptr;
}

void ShaderNetwork::removeShader(const Zedra::InternedString& handle)
{
    const auto it = m_implementation->m_nodes.find(handle);
    if (it == m_implementation->m_nodes.end())
    {
        throw Zedra::Exception(boost::str(boost::format("Shader \"%1%\" not in network") % handle.string()));
    }
    m_implementation->removeShader(it);
}

ShaderNetwork::ShaderIterator ShaderNetwork::removeShader(const ShaderIterator& iterator)
{
    // Only the end is detected; the iterator has to come from this network. A loop that removes
    // while walking should continue from the returned iterator, as the one passed in is no longer
    // valid.
    if (iterator.m_iterator == m_implementation->m_nodes.end())
    {
        throw Zedra::InvalidArgumentException("ShaderNetwork::removeShader : The iterator is at the end.");
    }
    return ShaderIterator(m_implementation->removeShader(iterator.m_iterator));
}

ShaderNetwork::ShaderRange ShaderNetwork::shaders() const
{
    return ShaderRange(ShaderIterator(m_implementation->m_nodes.begin()),
                       ShaderIterator(m_implementation->m_nodes.end()));
}

std::size_t ShaderNetwork::size() const
{
    return m_implementation->m_nodes.size();
}

void ShaderNetwork::setOutput(const Parameter& output)
{
    // Setting the same output again is no change, so the cached hash survives. It also lets an
    // empty output be set on a network that has none.
    if (output == m_implementation->m_output)
    {
        return;
    }
    if (!m_implementation->findNode(output.shader))
    {
        throw Zedra::Exception(
            boost::str(boost::format("Output shader \"%1%\" not in network") % output.shader.string()));
    }
    m_implementation->m_output = output;
    m_implementation->dirty();
}

const ShaderNetwork::Parameter& ShaderNetwork::getOutput() const
{
    return m_implementation->m_output;
}

const Shader* ShaderNetwork::outputShader() const
{
    return getShader(m_implementation->m_output.shader);
}

void ShaderNetwork::addConnection(const Connection& connection)
{
    m_implementation->addConnection(connection);
}

void ShaderNetwork::removeConnection(const Connection& connection)
{
    m_implementation->removeConnection(connection);
}

ShaderNetwork::Parameter ShaderNetwork::input(const Parameter& destination) const
{
    const Node* node = m_implementation->findNode(destination.shader);
    if (!node)
    {
        throw Zedra::Exception(boost::str(boost::format("Destination shader \"%1%\" not in network") %
                                          destination.shader.string()));
    }
    const auto it = node->inputs.find(destination);
    return it == node->inputs.end() ? Parameter() : it->source;
}

ShaderNetwork::ConnectionRange ShaderNetwork::inputConnections(const Zedra::InternedString& handle) const
{
    const Node* node = m_implementation->findNode(handle);
    if (!node)
    {
        throw Zedra::Exception(
            boost::str(boost::format("Destination shader \"%1%\" not in network") % handle.string()));
    }
    // The range looks straight into the node's set, so connections must not be added or removed
    // while it is walked.
    return ConnectionRange(node->inputs.begin(), node->inputs.end());
}

ShaderNetwork::ConnectionRange ShaderNetwork::outputConnections(const Zedra::InternedString& handle) const
{
    const Node* node = m_implementation->findNode(handle);
    if (!node)
    {
        throw Zedra::Exception(
            boost::str(boost::format("Source shader \"%1%\" not in network") % handle.string()));
    }
    return ConnectionRange(node->outputs.begin(), node->outputs.end());
}

void ShaderNetwork::hashSubstitutions(const Zedra::CompoundObject* attributes, Zedra::MurmurHash& h) const
{
    if (!attributes)
    {
        throw Zedra::InvalidArgumentException(
            "ShaderNetwork::hashSubstitutions : The attributes must not be null.");
    }
    m_implementation->update();
    for (const Zedra::InternedString& name : m_implementation->m_neededSubstitutions)
    {
        // Only values are appended, in the sorted order of the names. With a and b referred to and
        // b alone set to red, h receives 0 and then red; attributes the network never mentions
        // have no effect.
        if (const Zedra::StringData* value = stringAttribute(attributes, name))
        {
            h.append(value->readable());
        }
        else
        {
            h.append(int(0));
        }
    }
}

void ShaderNetwork::applySubstitutions(const Zedra::CompoundObject* attributes)
{
    if (!attributes)
    {
        throw Zedra::InvalidArgumentException(
            "ShaderNetwork::applySubstitutions : The attributes must not be null.");
    }
    Implementation& implementation = *m_implementation;
    implementation.update();

    // Every substituted shader is made before any is stored, so that a failure leaves the
    // network as it was.
    std::vector<std::pair<Node*, ShaderPtr>> substituted;
    substituted.reserve(implementation.m_parametersNeedingSubstitution.size());
    for (const auto& [handle, parameterNames] : implementation.m_parametersNeedingSubstitution)
    {
        // The tables were just brought up to date, so the handle is found. No node is added or
        // removed below, which keeps the pointer good until the final loop.
        Node* node = implementation.findNode(handle);
        // Copied because the stored shader may be shared with a copy of this network, which must
        // not see the substituted text.
        ShaderPtr shader = node->shader->copy();
        Zedra::CompoundDataMap& parameters = shader->parameters();
        for (const Zedra::InternedString& name : parameterNames)
        {
            const auto it = parameters.find(name);
            Zedra::Data* value = it == parameters.end() ? nullptr : it->second.get();
            if (auto* stringData = Zedra::runTimeCast<Zedra::StringData>(value))
            {
                stringData->writable() = stringApplySubstitutions(stringData->readable(), attributes);
            }
            else if (auto* stringVectorData = Zedra::runTimeCast<Zedra::StringVectorData>(value))
            {
                for (std::string& element : stringVectorData->writable())
                {
                    element = stringApplySubstitutions(element, attributes);
                }
            }
            else
            {
                throw Zedra::Exception(
                    "ShaderNetwork::applySubstitutions : parameter need substitution couldn't be found - was "
                    "the network somehow modified without being dirtied?");
            }
        }
        substituted.emplace_back(node, std::move(shader));
    }
    for (auto& [node, shader] : substituted)
    {
        node->shader = std::move(shader);
    }
    // The stored text is new, so the hash and tables are stale. An escaped reference has lost its
    // backslash by now and would count as a real one in a further call.
    implementation.dirty();
}

// Object protocol
// ---------------

bool ShaderNetwork::isEqualTo(const Zedra::Object* other) const
{
    if (!BlindDataHolder::isEqualTo(other))
    {
        return false;
    }
    const Implementation& a = *m_implementation;
    const Implementation& b = *static_cast<const ShaderNetwork*>(other)->m_implementation;
    // With equal counts, finding every handle of a in b proves the two sets of handles the same.
    if (a.m_nodes.size() != b.m_nodes.size())
    {
        return false;
    }
    for (const auto& [handle, node] : a.m_nodes)
    {
        const Node* otherNode = b.findNode(handle);
        if (!otherNode || !node.shader->isEqualTo(otherNode->shader.get()) ||
            node.inputs.size() != otherNode->inputs.size())
        {
            return false;
        }
        // Outputs are not compared, since they mirror the inputs.
        for (const Connection& connection : node.inputs)
        {
            // The lookup goes by destination only, so the source still has to be compared.
            const auto it = otherNode->inputs.find(connection.destination);
            if (it == otherNode->inputs.end() || *it != connection)
            {
                return false;
            }
        }
    }
    return a.m_output == b.m_output;
}

void ShaderNetwork::hash(Zedra::MurmurHash& h) const
{
    BlindDataHolder::hash(h);
    m_implementation->update();
    h.append(m_implementation->m_hash);
}

void ShaderNetwork::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)
{
    BlindDataHolder::copyFrom(other, context);
    const Implementation& source = *static_cast<const ShaderNetwork*>(other)->m_implementation;
    Implementation& target = *m_implementation;
    // The graph is only read by other threads' const operations; shaders stay shared.
    target.m_nodes = source.m_nodes;
    target.m_output = source.m_output;
    // The derived state may be being rebuilt by a hash on another thread.
    std::lock_guard<std::mutex> lock(source.m_mutex);
    // Copying the cached state along with the flag spares the copy a rebuild when the source is up
    // to date; when the source is dirty, the copy is dirty too and rebuilds on demand.
    target.m_hash = source.m_hash;
    target.m_parametersNeedingSubstitution = source.m_parametersNeedingSubstitution;
    target.m_neededSubstitutions = source.m_neededSubstitutions;
    target.m_dirty.store(source.m_dirty.load(std::memory_order_relaxed), std::memory_order_release);
}

void ShaderNetwork::save(Zedra::Object::SaveContext* context) const
{
    BlindDataHolder::save(context);
    Zedra::IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    Zedra::IndexedIOPtr shaders = container->openChild(g_shadersEntry, Zedra::IndexedIO::CreateIfMissing);
    Zedra::IndexedIOPtr connections =
        container->openChild(g_connectionsEntry, Zedra::IndexedIO::CreateIfMissing);
    // Runs across all nodes, so each connection gets its own entry name; inputs alone are written,
    // which stores each connection once.
    std::int64_t connectionIndex = 0;
    for (const auto& [handle, node] : m_implementation->m_nodes)
    {
        context->save(node.shader.get(), shaders.get(), handle);
        for (const Connection& connection : node.inputs)
        {
            const Zedra::InternedString fields[4] = {connection.source.shader, connection.source.name,
                                                     connection.destination.shader,
                                                     connection.destination.name};
            connections->writeArray(Zedra::InternedString::numberString(connectionIndex++), fields, 4);
        }
    }
    const Parameter& output = m_implementation->m_output;
    // Written even when no output is set, as two empty names, because load insists on finding two.
    const Zedra::InternedString outputFields[2] = {output.shader, output.name};
    container->writeArray(g_outputEntry, outputFields, 2);
}

void ShaderNetwork::load(Zedra::Object::LoadContextPtr context)
{
    BlindDataHolder::load(context);
    unsigned int ioVersion = m_ioVersion;
    Zedra::ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);

    // Loaded into a new graph that replaces this one only when all of it has been read.
    auto loaded = std::make_unique<Implementation>();

    // Shaders are read before connections, since addConnection needs both ends in the network.
    Zedra::ConstIndexedIOPtr shaders = container->openChild(g_shadersEntry);
    Zedra::IndexedIO::EntryIDList names;
    shaders->listEntries(names, Zedra::IndexedIO::DirectoryEntry);
    for (const Zedra::IndexedIO::EntryID& name : names)
    {
        Zedra::ObjectPtr object = context->loadObjectOrReference(shaders.get(), name);
        const Shader* shader = Zedra::runTimeCast<const Shader>(object.get());
        if (!shader)
        {
            throw Zedra::Exception(boost::str(
                boost::format("ShaderNetwork::load : Entry \"%1%\" of \"shaders\" is not a Shader.") %
                name.string()));
        }
        // A copy, since the loaded object may be shared through the load context.
        loaded->setShader(name, shader->copy(), "load");
    }

    Zedra::ConstIndexedIOPtr connections = container->openChild(g_connectionsEntry);
    connections->listEntries(names);
    std::vector<Zedra::InternedString> fields;
    for (const Zedra::IndexedIO::EntryID& name : names)
    {
        connections->readArray(name, fields);
        if (fields.size() != 4)
        {
            throw Zedra::Exception(boost::str(
                boost::format("ShaderNetwork::load : Connection \"%1%\" holds %2% names instead of 4.") %
                name.string() % fields.size()));
        }
        // The four names are in the order save writes them. addConnection applies its usual
        // checks, so an unknown shader or a second connection to one destination makes the load
        // throw.
        loaded->addConnection(Connection(Parameter(fields[0], fields[1]), Parameter(fields[2], fields[3])));
    }

    container->readArray(g_outputEntry, fields);
    if (fields.size() != 2)
    {
        throw Zedra::Exception(boost::str(
            boost::format("ShaderNetwork::load : \"output\" holds %1% names instead of 2.") % fields.size()));
    }
    // Taken as stored, without the check of setOutput.
    loaded->m_output = Parameter(fields[0], fields[1]);

    // The old graph is destroyed here, so iterators, ranges and shader pointers taken from it must
    // not be used again. The new one starts dirty, which is why setting its output needs no call
    // to dirty.
    m_implementation = std::move(loaded);
}

void ShaderNetwork::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const
{
    BlindDataHolder::memoryUsage(accumulator);
    accumulator.accumulate(m_implementation->m_nodes.size() * sizeof(Node));
    for (const auto& [handle, node] : m_implementation->m_nodes)
    {
        accumulator.accumulate(node.shader.get());
    }
}

} // namespace ZedraScene
