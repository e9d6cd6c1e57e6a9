/*
 * Stores a set of paths as a tree with one level per name, where a terminator flag marks the nodes
 * at which a path ends. The size counts those flags, so each change to a flag must be matched in
 * the count. Removal prunes branches that lead to no path, and matching relies on this when it
 * takes any child as proof of a longer path. Walks over the tree use explicit stacks, so deep
 * paths do not deepen the call stack.
 */
#include "Zedra/PathMatcher.h"

#include <utility>

namespace Zedra
{

// Iterator

PathMatcher::Iterator::Iterator(const Node* root)
{
    if (!root)
    {
        return;
    }
    m_stack.push_back(Frame{root, root->children.begin()});
    // A terminator on the root is the empty path, which then comes first. Otherwise this advances
    // to the first path, or empties the stack and so equals end().
    if (!root->terminator)
    {
        ++*this;
    }
}

// Walks depth first, giving a path before the ones beneath it. With a, a/b and c stored, it stops
// at a and a/b, pops both nodes, then stops at c.
PathMatcher::Iterator& PathMatcher::Iterator::operator++()
{
    // The path always names the node on top of the stack, so it is one shorter than the stack.
    while (!m_stack.empty())
    {
        Frame& top = m_stack.back();
        if (top.next == top.node->children.end())
        {
            m_stack.pop_back();
            // The root has no name, so the path is already empty when the root is popped.
            if (!m_path.empty())
            {
                m_path.pop_back();
            }
            continue;
        }
        const Node* child = top.next->second.get();
        m_path.push_back(top.next->first);
        // Must happen before the push below, which may reallocate the stack and leave `top`
        // dangling.
        ++top.next;
        m_stack.push_back(Frame{child, child->children.begin()});
        if (child->terminator)
        {
            return *this;
        }
    }
    return *this;
}

bool PathMatcher::Iterator::operator==(const Iterator& other) const
{
    // Each node is visited once per walk, so the node on top identifies the position.
    if (m_stack.empty() || other.m_stack.empty())
    {
        return m_stack.empty() == other.m_stack.empty();
    }
    return m_stack.back().node == other.m_stack.back().node;
}

// PathMatcher

PathMatcher::PathMatcher() : m_size(0) {}

PathMatcher::PathMatcher(const std::vector<Path>& paths) : PathMatcher()
{
    for (const auto& path : paths)
    {
        addPath(path);
    }
}

PathMatcher::PathMatcher(const PathMatcher& other) : PathMatcher()
{
    addPaths(other);
}

// The source ends up without a root and with a size of 0, which is a valid empty set.
PathMatcher::PathMatcher(PathMatcher&& other) noexcept
    : m_root(std::move(other.m_root)), m_size(std::exchange(other.m_size, 0))
{
}

PathMatcher& PathMatcher::operator=(const PathMatcher& other)
{
    if (this != &other)
    {
        // Copying before anything is replaced means that a failed allocation leaves this set
        // unchanged.
        PathMatcher copy(other);
        *this = std::move(copy);
    }
    return *this;
}

PathMatcher& PathMatcher::operator=(PathMatcher&& other) noexcept
{
    if (this != &other)
    {
        // Assigning over the old root directly would destroy its tree recursively, so it is taken
        // apart first.
        clear();
        m_root = std::move(other.m_root);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

PathMatcher::~PathMatcher()
{
    clear();
}

// Moves the children of each node to a list before that node is destroyed, so depth costs heap
// memory instead of call stack. The given node itself survives without children.
void PathMatcher::destroyChildren(Node& node)
{
    // Default destruction would recurse once per level of the tree.
    std::vector<std::unique_ptr<Node>> pending;
    for (auto& child : node.children)
    {
        pending.push_back(std::move(child.second));
    }
    node.children.clear();
    while (!pending.empty())
    {
        std::unique_ptr<Node> current = std::move(pending.back());
        pending.pop_back();
        for (auto& child : current->children)
        {
            pending.push_back(std::move(child.second));
        }
        current->children.clear();
    }
}

void PathMatcher::clear()
{
    if (m_root)
    {
        destroyChildren(*m_root);
        m_root.reset();
    }
    m_size = 0;
}

// Returns false when the path is already present. Adding a/b to an empty set creates nodes for a
// and b but flags only b, so a does not become a path itself. An empty path flags the root.
bool PathMatcher::addPath(const Path& path)
{
    if (!m_root)
    {
        m_root = std::make_unique<Node>();
    }
    Node* node = m_root.get();
    for (const auto& name : path)
    {
        std::unique_ptr<Node>& child = node->children[name];
        if (!child)
        {
            child = std::make_unique<Node>();
        }
        node = child.get();
    }
    if (node->terminator)
    {
        return false;
    }
    node->terminator = true;
    ++m_size;
    return true;
}

bool PathMatcher::removePath(const Path& path)
{
    if (!m_root)
    {
        return false;
    }
    // nodes[d] is the node reached after d names, so nodes[0] is the root and path[d - 1] is the
    // key of nodes[d] in its parent. Nothing is changed until the whole path has been found.
    std::vector<Node*> nodes{m_root.get()};
    nodes.reserve(path.size() + 1);
    for (const auto& name : path)
    {
        const auto it = nodes.back()->children.find(name);
        if (it == nodes.back()->children.end())
        {
            return false;
        }
        nodes.push_back(it->second.get());
    }
    if (!nodes.back()->terminator)
    {
        return false;
    }
    nodes.back()->terminator = false;
    --m_size;

    // Prunes the branch that no longer leads to a path, so that every leaf ends a path.
    for (std::size_t depth = path.size(); depth > 0; --depth)
    {
        Node* node = nodes[depth];
        if (node->terminator || !node->children.empty())
        {
            break;
        }
        // With a and a/b/c stored, removing a/b/c erases c and then b, and stops at a because a
        // path ends there. The root is kept even when the set becomes empty.
        nodes[depth - 1]->children.erase(path[depth - 1]);
    }
    return true;
}

// Returns how many paths were new to the target, which the caller must add to m_size. Paths
// already there are not counted again. The two trees must be distinct, since children are added to
// one while the other is being read.
std::size_t PathMatcher::merge(const Node& source, Node& target)
{
    std::size_t added = 0;
    std::vector<std::pair<const Node*, Node*>> pending{{&source, &target}};
    while (!pending.empty())
    {
        const auto [from, to] = pending.back();
        pending.pop_back();
        if (from->terminator && !to->terminator)
        {
            to->terminator = true;
            ++added;
        }
        for (const auto& child : from->children)
        {
            std::unique_ptr<Node>& destination = to->children[child.first];
            if (!destination)
            {
                destination = std::make_unique<Node>();
            }
            pending.emplace_back(child.second.get(), destination.get());
        }
    }
    return added;
}

bool PathMatcher::addPaths(const PathMatcher& other)
{
    return addPaths(other, Path());
}

bool PathMatcher::addPaths(const PathMatcher& other, const Path& prefix)
{
    // Leaving here keeps the prefix nodes from being created with no path below them. It also
    // ensures that the other set has a root, which the merge dereferences.
    if (other.isEmpty())
    {
        return false;
    }
    // A copy first, so that adding a set to itself under a prefix reads a tree that stays still.
    if (&other == this)
    {
        const PathMatcher copy(other);
        return addPaths(copy, prefix);
    }
    if (!m_root)
    {
        m_root = std::make_unique<Node>();
    }
    Node* node = m_root.get();
    for (const auto& name : prefix)
    {
        std::unique_ptr<Node>& child = node->children[name];
        if (!child)
        {
            child = std::make_unique<Node>();
        }
        node = child.get();
    }
    // Merging below the prefix node puts a/b at x/a/b when the prefix is x.
    const std::size_t added = merge(*other.m_root, *node);
    m_size += added;
    return added > 0;
}

// Combines flags for stored paths above, at and below the given one. With a and a/b/c stored, a/b
// gives AncestorMatch from a and DescendantMatch from c, but no ExactMatch. For a/x the walk ends
// at the missing name with AncestorMatch alone.
unsigned PathMatcher::match(const Path& path) const
{
    if (!m_root)
    {
        return NoMatch;
    }
    unsigned result = NoMatch;
    const Node* node = m_root.get();
    for (const auto& name : path)
    {
        // Tested before stepping down, so the node at the end of the path does not count as its
        // own ancestor.
        if (node->terminator)
        {
            result |= AncestorMatch;
        }
        const auto it = node->children.find(name);
        if (it == node->children.end())
        {
            return result;
        }
        node = it->second.get();
    }
    if (node->terminator)
    {
        result |= ExactMatch;
    }
    // Pruning keeps every leaf a path, so any child means a path below.
    if (!node->children.empty())
    {
        result |= DescendantMatch;
    }
    return result;
}

PathMatcher::Iterator PathMatcher::begin() const
{
    return Iterator(m_root.get());
}

PathMatcher::Iterator PathMatcher::end() const
{
    return Iterator();
}

// The names a and b give "/a/b"; the empty path gives "/" so that it does not become an empty
// string.
std::string PathMatcher::pathToString(const Path& path)
{
    if (path.empty())
    {
        return "/";
    }
    std::string result;
    for (const auto& name : path)
    {
        result += '/';
        result += name.string();
    }
    return result;
}

void PathMatcher::paths(std::vector<std::string>& paths) const
{
    std::vector<std::string> result;
    result.reserve(m_size);
    for (const auto& path : *this)
    {
        result.push_back(pathToString(path));
    }
    // Replaces whatever the caller's vector held.
    paths.swap(result);
}

bool PathMatcher::operator==(const PathMatcher& other) const
{
    if (m_size != other.m_size)
    {
        return false;
    }
    Iterator a = begin();
    Iterator b = other.begin();
    // Equal sizes mean both walks give the same number of paths, so only one needs testing against
    // its end. Both visit children in map order, so equal sets give equal sequences.
    for (; a != end(); ++a, ++b)
    {
        if (*a != *b)
        {
            return false;
        }
    }
    return true;
}

// An estimate: each node counts its own size plus one map entry per child. Memory that a name may
// hold outside itself is not included.
std::size_t PathMatcher::memoryUsage() const
{
    if (!m_root)
    {
        return 0;
    }
    // A map node holds its value and, in common implementations, three links and a colour.
    constexpr std::size_t mapNodeBytes =
        sizeof(std::pair<const Name, std::unique_ptr<Node>>) + 4 * sizeof(void*);
    std::size_t total = 0;
    std::vector<const Node*> pending{m_root.get()};
    while (!pending.empty())
    {
        const Node* node = pending.back();
        pending.pop_back();
        total += sizeof(Node) + node->children.size() * mapNodeBytes;
        for (const auto& child : node->children)
        {
            pending.push_back(child.second.get());
        }
    }
    return total;
}

} // namespace Zedra
