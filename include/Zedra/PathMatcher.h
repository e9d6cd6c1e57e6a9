#pragma once

#include "Zedra/Export.h"

#include "Zedra/InternedString.h"

#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Zedra
{

/// A set of paths, each a list of names from the root, held as a tree of names. Names are
/// literal: "*" or "..." are names like any other. The empty path (the root) is a path too.
///
/// Iteration is depth first, pre-order, with the children of a name in byte order of their
/// names, so it is the same in every run. Every operation walks the tree with explicit stacks,
/// so paths of any depth are safe.
class ZEDRA_API PathMatcher
{
public:
    using Name = InternedString;
    using Path = std::vector<InternedString>;

    /// What `match` finds for a path: bits, combined.
    enum Result : unsigned
    {
        NoMatch = 0,
        /// The set holds a path below the one asked.
        DescendantMatch = 1,
        /// The set holds the path asked.
        ExactMatch = 2,
        /// The set holds a path above the one asked.
        AncestorMatch = 4,
        EveryMatch = DescendantMatch | ExactMatch | AncestorMatch,
    };

private:
    struct NameOrder
    {
        bool operator()(const Name& a, const Name& b) const { return a.string() < b.string(); }
    };
    struct Node
    {
        bool terminator = false;
        std::map<Name, std::unique_ptr<Node>, NameOrder> children;
    };

public:
    /// Walks the paths in iteration order. Changing the set invalidates its iterators.
    class Iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Path;
        using difference_type = std::ptrdiff_t;
        using pointer = const Path*;
        using reference = const Path&;

        Iterator() = default;

        reference operator*() const { return m_path; }
        pointer operator->() const { return &m_path; }
        Iterator& operator++();
        Iterator operator++(int)
        {
            Iterator previous = *this;
            ++*this;
            return previous;
        }
        bool operator==(const Iterator& other) const;
        bool operator!=(const Iterator& other) const { return !(*this == other); }

    private:
        friend class PathMatcher;
        explicit Iterator(const Node* root);

        struct Frame
        {
            const Node* node;
            std::map<Name, std::unique_ptr<Node>, NameOrder>::const_iterator next;
        };
        std::vector<Frame> m_stack;
        Path m_path;
    };

    PathMatcher();
    /// A set of the given paths.
    explicit PathMatcher(const std::vector<Path>& paths);
    PathMatcher(const PathMatcher& other);
    PathMatcher(PathMatcher&& other) noexcept;
    PathMatcher& operator=(const PathMatcher& other);
    PathMatcher& operator=(PathMatcher&& other) noexcept;
    ~PathMatcher();

    /// Adds the path; returns whether it was new.
    bool addPath(const Path& path);
    /// Removes the path (not its descendants); returns whether it was held.
    bool removePath(const Path& path);
    /// Adds every path of `other`; returns whether any was new.
    bool addPaths(const PathMatcher& other);
    /// Adds every path of `other` under `prefix` (prefix followed by the path); returns whether
    /// any was new.
    bool addPaths(const PathMatcher& other, const Path& prefix);
    void clear();

    /// The `Result` bits for the path.
    unsigned match(const Path& path) const;

    bool isEmpty() const { return m_size == 0; }
    /// The number of paths.
    std::size_t size() const { return m_size; }

    Iterator begin() const;
    Iterator end() const;

    /// The paths as texts, "/a/b" (the root "/"), in iteration order, replacing `paths`.
    void paths(std::vector<std::string>& paths) const;
    /// The text form of one path.
    static std::string pathToString(const Path& path);

    bool operator==(const PathMatcher& other) const;
    bool operator!=(const PathMatcher& other) const { return !(*this == other); }

    /// An estimate of the bytes the tree uses, for memory accounting.
    std::size_t memoryUsage() const;

private:
    /// Merges `source`'s paths into the tree at `target`; returns the number of new paths.
    static std::size_t merge(const Node& source, Node& target);
    /// Deletes the children of `node` without recursion.
    static void destroyChildren(Node& node);

    std::unique_ptr<Node> m_root;
    std::size_t m_size;
};

} // namespace Zedra
