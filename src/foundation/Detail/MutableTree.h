#pragma once

#include "Zedra/IndexedIO.h"
#include "Zedra/RefCounted.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Zedra::Detail
{

struct TreeNode;

/// A stored value: its type and shape, and where its bytes are (in the layout of ValueCodec.h).
struct TreeValue
{
    IndexedIO::DataType dataType = IndexedIO::InvalidDataType;
    bool isArray = false;
    /// Elements of an array (bits for `Bool`); 0 for a single value.
    std::uint64_t arrayLength = 0;
    /// A numeric single value, kept inline.
    std::uint64_t inlineValue = 0;
    /// The payload of a string or an array when it is held in memory.
    std::vector<unsigned char> bytes;
    /// The payload's place when it lives in a data file instead.
    std::uint64_t payloadOffset = 0;
    std::uint64_t payloadSize = 0;
    std::uint64_t payloadChecksum = 0;
};

struct TreeEntry
{
    IndexedIO::EntryType kind = IndexedIO::ValueEntry;
    /// The child of a directory entry.
    TreeNode* directory = nullptr;
    TreeValue value;
};

/// One directory. Nodes never move, so handles point at them directly.
struct TreeNode
{
    TreeNode(const InternedString& nodeName, TreeNode* parentNode) : name(nodeName), parent(parentNode) {}

    const InternedString name;
    /// Null at the root.
    TreeNode* const parent;
    /// False once the directory, or one above it, has been removed.
    bool alive = true;
    std::unordered_map<InternedString, TreeEntry> entries;
};

/// The directory tree of a store that can change: the memory store, and the file store while
/// it writes or appends. It keeps the structure and the entries and applies the rules every store
/// shares (names are atoms, types are strict, listings come in byte order); the store decides
/// where payloads live and whether it may be changed at all.
///
/// One mutex serialises everything done to a tree: every function below expects the caller to
/// hold `mutex()`, so that a store can make a payload write and the entry that records it one
/// step. Misuse from several threads then serialises instead of corrupting the tree.
///
/// Removed directories are marked dead and emptied but keep their node, because handles may still
/// point at it; their memory is given back when the tree goes.
///
/// Errors are `IOException` "<storeName>::<function> : <what>".
class MutableTree : public RefCounted
{
public:
    using EntryID = IndexedIO::EntryID;
    using EntryIDList = IndexedIO::EntryIDList;

    explicit MutableTree(std::string storeName);
    ~MutableTree() override;

    MutableTree(const MutableTree&) = delete;
    MutableTree& operator=(const MutableTree&) = delete;

    std::mutex& mutex() const { return m_mutex; }
    TreeNode* root() { return m_root; }
    const std::string& storeName() const { return m_storeName; }

    [[noreturn]] void fail(const char* function, const std::string& what) const;
    /// "<storeName>::<function>", the start of every message.
    std::string context(const char* function) const;
    /// Throws when the node's directory has been removed.
    void checkAlive(const TreeNode* node, const char* function) const;
    /// The path of a directory as messages show it: "/" at the root, "/a/b" below.
    std::string pathText(const TreeNode* node) const;
    void locationPath(const TreeNode* node, EntryIDList& path) const;

    bool containsEntry(const TreeNode* node, const EntryID& name) const;
    IndexedIO::Entry entryInfo(const TreeNode* node, const EntryID& name, const char* function) const;
    void listEntries(const TreeNode* node, EntryIDList& names, IndexedIO::EntryType filter) const;

    /// The child directory by the rules of `IndexedIO::openChild`; null for `NullIfMissing` when
    /// there is none. `CreateIfMissing` creates, so the store checks first that it may change.
    TreeNode* child(TreeNode* node, const EntryID& name, IndexedIO::MissingBehaviour missing,
                    const char* function);
    TreeNode* makeChild(TreeNode* node, const EntryID& name, const char* function);
    /// The directory `path` below `node`, created as needed when `create` is true.
    TreeNode* descend(TreeNode* node, const EntryIDList& path, bool create, const char* function);
    TreeNode* parent(TreeNode* node, const char* function) const;

    void remove(TreeNode* node, const EntryID& name, const char* function);
    void clearEntries(TreeNode* node, const char* function);

    /// Stores a value under `name`, replacing any entry of that name (a directory too).
    void setValue(TreeNode* node, const EntryID& name, TreeValue&& value, const char* function);
    /// The value under `name`, after checking that it exists and has this type, shape and length.
    const TreeValue& value(const TreeNode* node, const EntryID& name, IndexedIO::DataType type,
                           std::size_t count, bool isArray, const char* function) const;

private:
    TreeNode* newNode(const EntryID& name, TreeNode* parent);
    void checkNewName(const TreeNode* node, const EntryID& name, const char* function) const;
    /// Marks the directories below an entry dead and frees what they hold.
    void release(TreeEntry& entry);

    mutable std::mutex m_mutex;
    const std::string m_storeName;
    std::deque<TreeNode> m_nodes;
    TreeNode* m_root;
};

ZEDRA_DECLARE_PTR(MutableTree)

} // namespace Zedra::Detail
