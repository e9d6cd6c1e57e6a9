#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Shader.h"
#include "ZedraScene/TypeIds.h"

#include "Zedra/BlindDataHolder.h"
#include "Zedra/CompoundObject.h"
#include "Zedra/InternedString.h"
#include "Zedra/MurmurHash.h"

#include <boost/range/iterator_range.hpp>

#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string_view>

namespace ZedraScene
{

/// A graph of shaders. Each shader is stored under a handle that is unique in the network; each
/// connection carries one parameter of a source shader into one input parameter of a destination
/// shader; one parameter is the network's output.
///
/// Shaders and connections are kept in the byte order of the handle texts, so iteration, hashing
/// and saving follow one stable order whatever order the network was built in. Shaders inside a
/// network are never modified, only replaced, so copies of a network share their shader objects.
///
/// Threads: const operations may run concurrently. The hash and the substitution tables are
/// rebuilt lazily, once per change, under the network's own mutex, and copying a network takes
/// that mutex while it copies them. Operations that change a network need exclusive access.
class ZEDRASCENE_API ShaderNetwork : public Zedra::BlindDataHolder
{
public:
    ZEDRA_DECLARE_OBJECT(ShaderNetwork, Zedra::BlindDataHolder)

    /// One parameter of one shader. Empty when both fields are.
    struct Parameter
    {
        Parameter() = default;
        Parameter(const Zedra::InternedString& shader, const Zedra::InternedString& name)
            : shader(shader), name(name)
        {
        }

        bool empty() const { return shader.empty() && name.empty(); }
        bool operator==(const Parameter& other) const { return shader == other.shader && name == other.name; }
        bool operator!=(const Parameter& other) const { return !(*this == other); }
        /// By the text of `shader`, then of `name` (not by interned handle).
        bool operator<(const Parameter& other) const
        {
            const int order = shader.string().compare(other.shader.string());
            return order != 0 ? order < 0 : name.string() < other.name.string();
        }

        Zedra::InternedString shader;
        Zedra::InternedString name;
    };

    /// A value flowing from `source` into the input parameter `destination`.
    struct Connection
    {
        Connection() = default;
        Connection(const Parameter& source, const Parameter& destination)
            : source(source), destination(destination)
        {
        }

        bool operator==(const Connection& other) const
        {
            return source == other.source && destination == other.destination;
        }
        bool operator!=(const Connection& other) const { return !(*this == other); }

        Parameter source;
        Parameter destination;
    };

    /// Orders connections by destination alone, and finds them by a destination parameter.
    struct DestinationOrder
    {
        using is_transparent = void;
        bool operator()(const Connection& a, const Connection& b) const
        {
            return a.destination < b.destination;
        }
        bool operator()(const Connection& a, const Parameter& b) const { return a.destination < b; }
        bool operator()(const Parameter& a, const Connection& b) const { return a < b.destination; }
    };
    using ConnectionSet = std::set<Connection, DestinationOrder>;

    /// Orders handles by their text, and finds them by any text.
    struct HandleTextOrder
    {
        using is_transparent = void;
        bool operator()(const Zedra::InternedString& a, const Zedra::InternedString& b) const
        {
            return a.string() < b.string();
        }
        bool operator()(const Zedra::InternedString& a, std::string_view b) const { return a.string() < b; }
        bool operator()(std::string_view a, const Zedra::InternedString& b) const { return a < b.string(); }
    };

    /// One shader of the network with the connections into it (`inputs`) and out of it
    /// (`outputs`), each ordered by destination. Callers see nodes read-only.
    struct Node
    {
        Zedra::InternedString handle;
        ConstShaderPtr shader;
        ConnectionSet inputs;
        ConnectionSet outputs;
    };
    using NodeMap = std::map<Zedra::InternedString, Node, HandleTextOrder>;

    /// Iterates the shaders in handle text order; each element gives `handle` and `shader`.
    class ShaderIterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Node;
        using difference_type = std::ptrdiff_t;
        using pointer = const Node*;
        using reference = const Node&;

        ShaderIterator() = default;

        reference operator*() const { return m_iterator->second; }
        pointer operator->() const { return &m_iterator->second; }
        ShaderIterator& operator++()
        {
            ++m_iterator;
            return *this;
        }
        ShaderIterator operator++(int)
        {
            ShaderIterator result = *this;
            ++m_iterator;
            return result;
        }
        bool operator==(const ShaderIterator& other) const { return m_iterator == other.m_iterator; }
        bool operator!=(const ShaderIterator& other) const { return m_iterator != other.m_iterator; }

    private:
        friend class ShaderNetwork;
        explicit ShaderIterator(NodeMap::const_iterator iterator) : m_iterator(iterator) {}
        NodeMap::const_iterator m_iterator;
    };
    using ShaderRange = boost::iterator_range<ShaderIterator>;

    /// Iterates `Connection` values in destination order.
    using ConnectionIterator = ConnectionSet::const_iterator;
    using ConnectionRange = boost::iterator_range<ConnectionIterator>;

    class ZEDRASCENE_NO_EXPORT Implementation;

    /// An empty network: no shaders, an empty output.
    ShaderNetwork();
    ~ShaderNetwork() override;

    Implementation* implementation() { return m_implementation.get(); }
    const Implementation* implementation() const { return m_implementation.get(); }

    // Shaders
    // -------

    /// Stores a deep copy of `shader` under `handle`, or, when `handle` is taken, under the first
    /// free one of `handle` followed by 1, 2, 3 ...; returns the handle used.
    Zedra::InternedString addShader(const Zedra::InternedString& handle, const Shader* shader);
    /// As above, but stores `shader` itself, which must have no other reference; the caller's
    /// pointer is left null on success and untouched on failure.
    Zedra::InternedString addShader(const Zedra::InternedString& handle, ShaderPtr&& shader);
    /// Stores a deep copy under exactly `handle`, replacing any shader there but keeping its
    /// connections and the output.
    void setShader(const Zedra::InternedString& handle, const Shader* shader);
    /// As above, storing `shader` itself (it must have no other reference).
    void setShader(const Zedra::InternedString& handle, ShaderPtr&& shader);
    /// Null when no shader has the handle.
    const Shader* getShader(const Zedra::InternedString& handle) const;
    /// Removes the shader with every connection into or out of it; throws when it is absent.
    void removeShader(const Zedra::InternedString& handle);
    /// Removes the shader at `iterator` and returns the next one, for removing while iterating.
    ShaderIterator removeShader(const ShaderIterator& iterator);
    ShaderRange shaders() const;
    std::size_t size() const;

    // Output
    // ------

    /// Throws when no shader has the output's handle. Setting the current value changes nothing.
    void setOutput(const Parameter& output);
    const Parameter& getOutput() const;
    /// The shader that the output names, or null.
    const Shader* outputShader() const;

    // Connections
    // -----------

    /// Both shaders must exist and the destination parameter must not be connected yet.
    void addConnection(const Connection& connection);
    /// The connection must exist with all four fields equal.
    void removeConnection(const Connection& connection);
    /// The source connected to `destination`, or an empty parameter; throws when the
    /// destination's shader is absent.
    Parameter input(const Parameter& destination) const;
    /// The connections into and out of a shader, in destination order; throw when it is absent.
    ConnectionRange inputConnections(const Zedra::InternedString& handle) const;
    ConnectionRange outputConnections(const Zedra::InternedString& handle) const;

    // Attribute substitutions
    // -----------------------
    //
    // String parameters (and elements of string vector parameters) may refer to attributes as
    // "<attr:name>"; a backslash before an angle bracket escapes it.

    /// Appends the string values of the attributes the parameters refer to (the integer 0 for
    /// one that is absent or not a string), in the byte order of the attribute names.
    void hashSubstitutions(const Zedra::CompoundObject* attributes, Zedra::MurmurHash& h) const;
    /// Replaces every reference by the attribute's string value and drops the escapes. Every
    /// shader is replaced by a new object.
    void applySubstitutions(const Zedra::CompoundObject* attributes);

    static const unsigned int m_ioVersion = 0;

private:
    std::unique_ptr<Implementation> m_implementation;
};

ZEDRA_DECLARE_PTR(ShaderNetwork)

} // namespace ZedraScene
