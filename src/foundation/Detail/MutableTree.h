#pragma once

#include "Zedra/IndexedIO.h"
#include "Zedra/RefCounted.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace Zedra::Detail
{

struct TreeNode;
struct TreeEntry;

/// A stored value: its type and shape, and where its bytes are (in the layout of ValueCodec.h).
/// Kept small, because the writer of a scene file holds one per entry of millions: the type and
/// shape share a word with the payload size.
class TreeValue
{
public:
    TreeValue() = default;
    TreeValue(IndexedIO::DataType type, bool isArray, std::uint64_t length)
        : arrayLength(length),
          m_sizeAndType((std::uint64_t(type) << g_typeShift) | (isArray ? g_arrayBit : 0))
    {
    }

    /// Payload sizes must stay below this, to leave room for the type.
    static constexpr std::uint64_t g_maxPayloadSize = (std::uint64_t(1) << 56) - 1;

    IndexedIO::DataType dataType() const { return IndexedIO::DataType(m_sizeAndType >> g_typeShift); }
    bool isArray() const { return m_sizeAndType & g_arrayBit; }
    std::uint64_t payloadSize() const { return m_sizeAndType & g_maxPayloadSize; }
    void setPayloadSize(std::uint64_t size) { m_sizeAndType = (m_sizeAndType & ~g_maxPayloadSize) | size; }

    /// Elements of an array (bits for `Bool`); 0 for a single value.
    std::uint64_t arrayLength = 0;
    /// A numeric single value, inline; otherwise where the payload is: its offset in a data
    /// file, or the number of the bytes the tree keeps for it.
    std::uint64_t word = 0;
    /// The payload's checksum when it lives in a data file.
    std::uint64_t payloadChecksum = 0;

private:
    static constexpr unsigned g_typeShift = 60;
    static constexpr std::uint64_t g_arrayBit = std::uint64_t(1) << 59;
    static_assert(IndexedIO::Bool < 16, "data types fit in 4 bits");
    std::uint64_t m_sizeAndType = 0;
};

/// One entry of a directory: a value, or (with no data type) a child directory.
struct TreeEntry
{
    InternedString name;
    TreeValue value;

    IndexedIO::EntryType kind() const
    {
        return value.dataType() == IndexedIO::InvalidDataType ? IndexedIO::DirectoryEntry
                                                              : IndexedIO::ValueEntry;
    }
    TreeNode* directory() const { return reinterpret_cast<TreeNode*>(value.word); }
};

/// Room for the entries of directories, in blocks of a power of two entries carved from large
/// chunks and reused as directories grow: a scene file's tree has millions of small directories,
/// which one allocation each made slow to build and slow to free. Everything is given back at
/// once when the pool goes.
class EntryPool
{
public:
    EntryPool() = default;
    EntryPool(const EntryPool&) = delete;
    EntryPool& operator=(const EntryPool&) = delete;

    /// Room for `capacity` entries, a power of two.
    TreeEntry* allocate(std::uint32_t capacity);
    /// Takes back room from `allocate` for later use.
    void release(TreeEntry* entries, std::uint32_t capacity) noexcept;

private:
    static constexpr std::size_t g_chunkBytes = std::size_t(1) << 20;

    std::vector<std::unique_ptr<unsigned char[]>> m_chunks;
    unsigned char* m_next = nullptr;
    std::size_t m_left = 0;
    /// Released room by the power of two of its capacity, linked through its first bytes.
    void* m_free[32] = {};
};

/// The entries of one directory, in no particular order: a plain array, with a hash index of
/// entry numbers once there are more than a few (most directories have only a few). Three words
/// in all, because a scene file has about as many directories as values.
class TreeEntries
{
public:
    TreeEntries() = default;
    ~TreeEntries();
    TreeEntries(const TreeEntries&) = delete;
    TreeEntries& operator=(const TreeEntries&) = delete;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const TreeEntry* begin() const { return m_entries; }
    const TreeEntry* end() const { return m_entries + m_size; }
    TreeEntry* begin() { return m_entries; }
    TreeEntry* end() { return m_entries + m_size; }

    TreeEntry* find(const InternedString& name);
    const TreeEntry* find(const InternedString& name) const;
    /// Adds an entry whose name is not there yet; earlier pointers into the entries may move.
    /// The room comes from `pool`, which outlives the entries.
    TreeEntry& add(const InternedString& name, EntryPool& pool);
    /// Removes the entry `entry` points at; other entries may move.
    void erase(TreeEntry* entry);
    void clear(EntryPool& pool);

private:
    static constexpr std::uint32_t g_empty = 0xffffffffu;
    /// The index has twice as many slots as there is room for entries, so it is half full at most.
    std::size_t indexMask() const { return 2 * std::size_t(m_capacity) - 1; }
    std::size_t home(const InternedString& name) const;
    /// The slot holding the entry of this name, which must be in the index.
    std::size_t slotOf(const InternedString& name) const;
    void rebuildIndex();
    void insertIntoIndex(std::uint32_t number);

    TreeEntry* m_entries = nullptr;
    std::uint32_t m_size = 0;
    /// A power of two (or 0).
    std::uint32_t m_capacity = 0;
    /// Entry numbers by hash of the name, open addressing with linear probes; null while the
    /// room for entries is small enough to scan.
    std::uint32_t* m_index = nullptr;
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
    TreeEntries entries;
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

    /// `keepsBytes`: values are stored with their bytes (the memory store), not with offsets.
    MutableTree(std::string storeName, bool keepsBytes);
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

    /// Stores a value under `name`, replacing any entry of that name (a directory too). The
    /// second form also keeps the payload's bytes, for a store that holds them in memory.
    void setValue(TreeNode* node, const EntryID& name, TreeValue&& value, const char* function);
    void setValue(TreeNode* node, const EntryID& name, TreeValue&& value, std::vector<unsigned char>&& bytes,
                  const char* function);
    /// The bytes kept for a value stored with them.
    const std::vector<unsigned char>& bytes(const TreeValue& value) const { return m_bytes[value.word]; }
    /// Whether this tree keeps payload bytes itself (a memory store) rather than offsets.
    bool keepsBytes() const { return m_keepsBytes; }
    /// The value under `name`, after checking that it exists and has this type, shape and length.
    const TreeValue& value(const TreeNode* node, const EntryID& name, IndexedIO::DataType type,
                           std::size_t count, bool isArray, const char* function) const;

private:
    TreeNode* newNode(const EntryID& name, TreeNode* parent);
    void checkNewName(const TreeNode* node, const EntryID& name, const char* function) const;
    /// Marks the directories below an entry dead and frees what they and the entry hold.
    void release(TreeEntry& entry);
    void releaseBytes(TreeValue& value);

    mutable std::mutex m_mutex;
    const std::string m_storeName;
    // Before the nodes, whose entries live in it.
    EntryPool m_entryPool;
    /// Room for nodes in large blocks, filled in order: a scene file's tree has millions of
    /// nodes, which a node container allocating a few at a time made slow to build and to free.
    using NodeRoom = std::aligned_storage_t<sizeof(TreeNode), alignof(TreeNode)>;
    static constexpr std::size_t g_nodesPerBlock = 4096;
    std::vector<std::unique_ptr<NodeRoom[]>> m_nodeBlocks;
    std::size_t m_nodesInLastBlock = 0;
    TreeNode* m_root;
    const bool m_keepsBytes;
    /// The payloads of values stored with their bytes, and the numbers free for reuse.
    std::vector<std::vector<unsigned char>> m_bytes;
    std::vector<std::uint64_t> m_freeBytes;
};

ZEDRA_DECLARE_PTR(MutableTree)

} // namespace Zedra::Detail
