/*
 * Keeps a directory tree in three kinds of storage: nodes in fixed blocks, the entries of each
 * directory in an array whose room comes from one shared pool, and payload bytes, where the tree
 * keeps them, in numbered vectors. An entry's `word` ties these together, as a node's address for
 * a directory and as an inline value or the payload's place otherwise. Calls on the tree look a
 * name up in the node's entries, then read, add, replace or remove what they find. Removal and
 * replacement both go through `release`, which needs the old entry intact and so runs before its
 * slot is erased or overwritten. Nothing here locks the mutex; the caller holds it throughout.
 */
#include "MutableTree.h"

#include "ValueCodec.h"

#include "Zedra/Exception.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace Zedra::Detail
{

namespace
{

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Directories with more entries than this get a hash index; below it a scan of the names
// (compared as handles) is faster.
constexpr std::size_t g_scanLimit = 8;

} // namespace

// `add` moves entries to larger room with `memcpy`, and the pool takes room back without running
// destructors, so an entry must own nothing that needs either.
static_assert(std::is_trivially_copyable_v<TreeEntry>, "entries are moved as bytes");

// Serves a room from the free list of its size if there is one, and otherwise cuts it from the
// current chunk. The capacity selects the list by its exponent: 8 entries use `m_free[3]`. It must
// not be 0, for which `__builtin_ctz` is undefined.
TreeEntry* EntryPool::allocate(std::uint32_t capacity)
{
    const unsigned power = unsigned(__builtin_ctz(capacity));
    if (void* released = m_free[power])
    {
        // The first bytes of a released room hold the link to the next one, so this pops the head
        // of the list.
        std::memcpy(&m_free[power], released, sizeof(void*));
        return static_cast<TreeEntry*>(released);
    }
    const std::size_t bytes = std::size_t(capacity) * sizeof(TreeEntry);
    if (bytes > m_left)
    {
        // What is left of the chunk is lost; a chunk is large beside all but the largest rooms.
        const std::size_t chunk = std::max(bytes, g_chunkBytes);
        // A room larger than `g_chunkBytes` gets a chunk of exactly its size. That leaves `m_left`
        // at 0 below, so the next room that no free list can serve starts another chunk.
        m_chunks.emplace_back(new unsigned char[chunk]);
        m_next = m_chunks.back().get();
        m_left = chunk;
    }
    unsigned char* room = m_next;
    m_next += bytes;
    m_left -= bytes;
    return reinterpret_cast<TreeEntry*>(room);
}

// Pushes the room onto the list for its size, overwriting its first bytes with the link.
// `capacity` must be the one given to `allocate`, or the room would later be handed out as a
// different size.
void EntryPool::release(TreeEntry* entries, std::uint32_t capacity) noexcept
{
    static_assert(sizeof(TreeEntry) >= sizeof(void*), "released room holds a link");
    const unsigned power = unsigned(__builtin_ctz(capacity));
    std::memcpy(static_cast<void*>(entries), &m_free[power], sizeof(void*));
    m_free[power] = entries;
}

TreeEntries::~TreeEntries()
{
    // The entries' room belongs to the pool.
    delete[] m_index;
}

std::size_t TreeEntries::home(const InternedString& name) const
{
    // Names hash by address, whose low bits are all alike: mix before taking bits.
    const std::uint64_t h = std::uint64_t(std::hash<InternedString>()(name)) * 0x9E3779B97F4A7C15ull;
    // The shift leaves 32 mixed bits. That is enough for the largest index, which has 2^31 slots
    // for 2^30 entries.
    return std::size_t(h >> 32) & indexMask();
}

TreeEntry* TreeEntries::find(const InternedString& name)
{
    return const_cast<TreeEntry*>(static_cast<const TreeEntries*>(this)->find(name));
}

const TreeEntry* TreeEntries::find(const InternedString& name) const
{
    if (!m_index)
    {
        for (const TreeEntry& entry : *this)
        {
            if (entry.name == name)
            {
                return &entry;
            }
        }
        return nullptr;
    }
    const std::size_t mask = indexMask();
    // The loop needs no bound: the index is at most half full, so a probe for an absent name
    // reaches an empty slot.
    for (std::size_t slot = home(name);; slot = (slot + 1) & mask)
    {
        const std::uint32_t number = m_index[slot];
        if (number == g_empty)
        {
            return nullptr;
        }
        if (m_entries[number].name == name)
        {
            return &m_entries[number];
        }
    }
}

// Unlike `find`, this does not test for `g_empty`: for a name that is not in the index it would
// use that marker as an entry number and read outside the array.
std::size_t TreeEntries::slotOf(const InternedString& name) const
{
    const std::size_t mask = indexMask();
    for (std::size_t slot = home(name);; slot = (slot + 1) & mask)
    {
        if (m_entries[m_index[slot]].name == name)
        {
            return slot;
        }
    }
}

// The entry must already stand in `m_entries`, since its name is read from there. Duplicates are
// not looked for; `add` relies on its caller for that.
void TreeEntries::insertIntoIndex(std::uint32_t number)
{
    const std::size_t mask = indexMask();
    std::size_t slot = home(m_entries[number].name);
    while (m_index[slot] != g_empty)
    {
        slot = (slot + 1) & mask;
    }
    m_index[slot] = number;
}

void TreeEntries::rebuildIndex()
{
    delete[] m_index;
    // Cleared before the allocation below, so that if `new` throws, `find` scans the entries
    // instead of reading a freed index.
    m_index = nullptr;
    if (m_capacity <= g_scanLimit)
    {
        return;
    }
    const std::size_t slots = indexMask() + 1;
    m_index = new std::uint32_t[slots];
    std::fill(m_index, m_index + slots, g_empty);
    for (std::uint32_t i = 0; i < m_size; ++i)
    {
        insertIntoIndex(i);
    }
}

// Room doubles from 1, so capacities run 1, 2, 4, 8, 16. The ninth entry raises the capacity to
// 16, which is above `g_scanLimit`, and so brings the first index, with 32 slots.
TreeEntry& TreeEntries::add(const InternedString& name, EntryPool& pool)
{
    if (m_size == m_capacity)
    {
        // This limit keeps entry numbers well below `g_empty` and the doubled capacity within 32
        // bits.
        if (m_capacity >= (std::uint32_t(1) << 30))
        {
            throw std::length_error("too many entries in one directory");
        }
        const std::uint32_t capacity = m_capacity ? 2 * m_capacity : 1;
        TreeEntry* grown = pool.allocate(capacity);
        if (m_entries)
        {
            std::memcpy(static_cast<void*>(grown), m_entries, m_size * sizeof(TreeEntry));
            pool.release(m_entries, m_capacity);
        }
        m_entries = grown;
        m_capacity = capacity;
        // Should this fail, the entries are left without an index, which is scanned instead.
        // Most directories never grow past a scan, and have no index to rebuild.
        if (capacity > g_scanLimit)
        {
            rebuildIndex();
        }
    }
    TreeEntry* entry = new (m_entries + m_size) TreeEntry;
    entry->name = name;
    ++m_size;
    if (m_index)
    {
        // A rebuild above covered only the entries counted then, so the new one is indexed here
        // whether or not the array has just grown.
        insertIntoIndex(m_size - 1);
    }
    return *entry;
}

// Fills the gap with the last entry, so the array stays dense but loses its order. The index is
// mended first, because `home` and `slotOf` read names through the entry numbers, which must still
// match the array. The room does not shrink.
void TreeEntries::erase(TreeEntry* entry)
{
    const std::uint32_t number = std::uint32_t(entry - m_entries);
    const std::uint32_t last = m_size - 1;
    if (m_index)
    {
        // Backward-shift deletion keeps every probe sequence unbroken without tombstones.
        const std::size_t mask = indexMask();
        std::size_t hole = slotOf(entry->name);
        for (std::size_t next = (hole + 1) & mask; m_index[next] != g_empty; next = (next + 1) & mask)
        {
            // With 32 slots, a hole at 30 and `next` at 1, an entry whose home is 31 stays, since
            // its probe starts past the hole. One whose home is 29 moves back to slot 30, because
            // its probe would otherwise stop at the hole.
            const std::size_t wanted = home(m_entries[m_index[next]].name);
            // It stays unless its home lies cyclically outside (hole, next].
            const bool stays =
                hole <= next ? (wanted > hole && wanted <= next) : (wanted > hole || wanted <= next);
            if (!stays)
            {
                m_index[hole] = m_index[next];
                hole = next;
            }
        }
        m_index[hole] = g_empty;
        if (number != last)
        {
            // The last entry is about to move to `number`, so its slot is renumbered while its old
            // position can still be looked up.
            m_index[slotOf(m_entries[last].name)] = number;
        }
    }
    if (number != last)
    {
        m_entries[number] = m_entries[last];
    }
    --m_size;
}

void TreeEntries::clear(EntryPool& pool)
{
    if (m_entries)
    {
        pool.release(m_entries, m_capacity);
    }
    m_entries = nullptr;
    m_size = 0;
    m_capacity = 0;
    // With a capacity of 0 this only frees the index and leaves it null.
    rebuildIndex();
}

MutableTree::MutableTree(std::string storeName, bool keepsBytes)
    : m_storeName(std::move(storeName)), m_keepsBytes(keepsBytes)
{
    m_root = newNode(IndexedIO::rootName, nullptr);
}

// Nodes were built in raw storage, so their destructors, which free the entry indexes, have to be
// called by hand. Removed directories are included, as their nodes stay in the blocks. Only the
// last block can be partly filled: 5000 nodes make one block of 4096 and one of 904.
MutableTree::~MutableTree()
{
    for (std::size_t b = 0; b < m_nodeBlocks.size(); ++b)
    {
        const std::size_t count = b + 1 == m_nodeBlocks.size() ? m_nodesInLastBlock : g_nodesPerBlock;
        for (std::size_t i = 0; i < count; ++i)
        {
            std::launder(reinterpret_cast<TreeNode*>(&m_nodeBlocks[b][i]))->~TreeNode();
        }
    }
}

void MutableTree::fail(const char* function, const std::string& what) const
{
    throw IOException(context(function) + " : " + what);
}

std::string MutableTree::context(const char* function) const
{
    return m_storeName + "::" + function;
}

// No other function here makes this test. Without it, a call on a removed directory would work on
// its emptied node, and anything added there could not be reached from the root.
void MutableTree::checkAlive(const TreeNode* node, const char* function) const
{
    if (!node->alive)
    {
        fail(function, "The directory " + quoted(node->name.string()) + " has been removed");
    }
}

// Also works for a removed directory, because its node keeps its name and its parent.
std::string MutableTree::pathText(const TreeNode* node) const
{
    if (!node->parent)
    {
        return IndexedIO::rootName.string();
    }
    std::vector<const TreeNode*> chain;
    for (; node->parent; node = node->parent)
    {
        chain.push_back(node);
    }
    std::string text;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        text += "/";
        text += (*it)->name.string();
    }
    return text;
}

// The root itself is left out, so the root's path is empty and a directory directly below it gives
// one name.
void MutableTree::locationPath(const TreeNode* node, EntryIDList& path) const
{
    path.clear();
    for (; node->parent; node = node->parent)
    {
        path.push_back(node->name);
    }
    std::reverse(path.begin(), path.end());
}

bool MutableTree::containsEntry(const TreeNode* node, const EntryID& name) const
{
    return node->entries.find(name) != nullptr;
}

IndexedIO::Entry MutableTree::entryInfo(const TreeNode* node, const EntryID& name, const char* function) const
{
    const TreeEntry* entry = node->entries.find(name);
    if (!entry)
    {
        fail(function, "No entry " + quoted(name) + " in " + quoted(pathText(node)));
    }
    if (entry->kind() == IndexedIO::DirectoryEntry)
    {
        return IndexedIO::Entry(name, IndexedIO::DirectoryEntry, IndexedIO::InvalidDataType, false, 0);
    }
    return IndexedIO::Entry(name, IndexedIO::ValueEntry, entry->value.dataType(), entry->value.isArray(),
                            entry->value.arrayLength);
}

void MutableTree::listEntries(const TreeNode* node, EntryIDList& names, IndexedIO::EntryType filter) const
{
    EntryIDList result;
    result.reserve(node->entries.size());
    for (const TreeEntry& entry : node->entries)
    {
        if (filter == IndexedIO::AnyEntry || entry.kind() == filter)
        {
            result.push_back(entry.name);
        }
    }
    // std::string compares as unsigned bytes, which is the order the file format keeps.
    std::sort(result.begin(), result.end(),
              [](const EntryID& a, const EntryID& b) { return a.string() < b.string(); });
    // The result is built aside and swapped in last, so `names` keeps its old contents if
    // something above throws.
    names.swap(result);
}

TreeNode* MutableTree::child(TreeNode* node, const EntryID& name, IndexedIO::MissingBehaviour missing,
                             const char* function)
{
    const TreeEntry* entry = node->entries.find(name);
    if (entry && entry->kind() == IndexedIO::DirectoryEntry)
    {
        return entry->directory();
    }
    // Tested before the case of a value, so with `NullIfMissing` a value of this name gives null,
    // while the other behaviours report it as an error.
    if (missing == IndexedIO::NullIfMissing)
    {
        return nullptr;
    }
    if (entry)
    {
        fail(function, quoted(name) + " in " + quoted(pathText(node)) + " is a value, not a directory");
    }
    if (missing == IndexedIO::CreateIfMissing)
    {
        return makeChild(node, name, function);
    }
    if (missing != IndexedIO::ThrowIfMissing)
    {
        fail(function, "Unknown missing behaviour " + std::to_string(int(missing)));
    }
    fail(function, "No child directory " + quoted(name) + " in " + quoted(pathText(node)));
}

TreeNode* MutableTree::makeChild(TreeNode* node, const EntryID& name, const char* function)
{
    checkNewName(node, name, function);
    if (node->entries.find(name))
    {
        fail(function, "An entry " + quoted(name) + " already exists in " + quoted(pathText(node)));
    }
    // The node first: an entry is never left naming no directory.
    TreeNode* directory = newNode(name, node);
    // Only `word` is set. The type bits stay at their default, by which `kind()` tells a directory
    // from a value.
    node->entries.add(name, m_entryPool).value.word = reinterpret_cast<std::uintptr_t>(directory);
    return directory;
}

// An empty path gives `node` itself. If a later name fails, directories already created for
// earlier names remain.
TreeNode* MutableTree::descend(TreeNode* node, const EntryIDList& path, bool create, const char* function)
{
    for (const EntryID& name : path)
    {
        node = child(node, name, create ? IndexedIO::CreateIfMissing : IndexedIO::ThrowIfMissing, function);
    }
    return node;
}

TreeNode* MutableTree::parent(TreeNode* node, const char* function) const
{
    if (!node->parent)
    {
        fail(function, "The root directory has no parent");
    }
    return node->parent;
}

void MutableTree::remove(TreeNode* node, const EntryID& name, const char* function)
{
    TreeEntry* entry = node->entries.find(name);
    if (!entry)
    {
        fail(function, "No entry " + quoted(name) + " in " + quoted(pathText(node)));
    }
    // Must come before `erase`, which may overwrite this entry with the last one of the array.
    release(*entry);
    node->entries.erase(entry);
}

// The directory itself stays alive and can be filled again; only the directories below it are
// marked dead.
void MutableTree::clearEntries(TreeNode* node, const char*)
{
    for (TreeEntry& entry : node->entries)
    {
        release(entry);
    }
    node->entries.clear(m_entryPool);
}

void MutableTree::setValue(TreeNode* node, const EntryID& name, TreeValue&& value, const char* function)
{
    checkNewName(node, name, function);
    TreeEntry* entry = node->entries.find(name);
    if (entry)
    {
        // The old payload or subtree is given up but the entry keeps its place, so the array and
        // its index need no change.
        release(*entry);
    }
    else
    {
        entry = &node->entries.add(name, m_entryPool);
    }
    // Overwrites the type bits along with the rest, which is what turns a former directory entry
    // into a value.
    entry->value = value;
}

// Stores the bytes under a number first and then records that number in the entry. `releaseBytes`
// gives a number back only if the tree keeps bytes and the value is not inline, so only such
// values belong here.
void MutableTree::setValue(TreeNode* node, const EntryID& name, TreeValue&& value,
                           std::vector<unsigned char>&& bytes, const char* function)
{
    checkNewName(node, name, function);
    std::uint64_t number;
    if (m_freeBytes.empty())
    {
        m_bytes.emplace_back();
        number = m_bytes.size() - 1;
    }
    else
    {
        // Taken before the replaced value gives up its own number, so the two never share one. If
        // number 1 is replaced while 3 is the next new number, the value moves to 3 and 1 becomes
        // free.
        number = m_freeBytes.back();
        m_freeBytes.pop_back();
    }
    m_bytes[number] = std::move(bytes);
    value.word = number;
    value.setPayloadSize(m_bytes[number].size());
    try
    {
        setValue(node, name, std::move(value), function);
    }
    catch (...)
    {
        // Swapping with an empty vector gives the memory back, which `clear()` would not promise.
        std::vector<unsigned char>().swap(m_bytes[number]);
        m_freeBytes.push_back(number);
        throw;
    }
}

// The reference points into the directory's entry array, so it must not be used after entries of
// that directory are added, replaced or removed. `count` is ignored for a single value.
const TreeValue& MutableTree::value(const TreeNode* node, const EntryID& name, IndexedIO::DataType type,
                                    std::size_t count, bool isArray, const char* function) const
{
    const TreeEntry* entry = node->entries.find(name);
    if (!entry)
    {
        fail(function, "No entry " + quoted(name) + " in " + quoted(pathText(node)));
    }
    // The location text is only built when a check fails: reads are the hot path.
    const auto where = [&] { return quoted(name) + " in " + quoted(pathText(node)); };
    if (entry->kind() == IndexedIO::DirectoryEntry)
    {
        fail(function, "Entry " + where() + " is a directory, not a value");
    }
    const TreeValue& stored = entry->value;
    if (stored.dataType() != type)
    {
        fail(function, "Entry " + where() + " holds " + dataTypeName(stored.dataType()) + " data, not " +
                           dataTypeName(type));
    }
    if (stored.isArray() != isArray)
    {
        fail(function, "Entry " + where() +
                           (stored.isArray() ? " is an array, not a single value"
                                             : " is a single value, not an array"));
    }
    if (isArray && stored.arrayLength != count)
    {
        fail(function, "Entry " + where() + " holds " + std::to_string(stored.arrayLength) +
                           " elements, not " + std::to_string(count));
    }
    return stored;
}

TreeNode* MutableTree::newNode(const EntryID& name, TreeNode* parent)
{
    if (m_nodeBlocks.empty() || m_nodesInLastBlock == g_nodesPerBlock)
    {
        // Blocks are never resized. When `m_nodeBlocks` grows, only the pointers to them move, so
        // node addresses last as long as the tree.
        m_nodeBlocks.emplace_back(new NodeRoom[g_nodesPerBlock]);
        m_nodesInLastBlock = 0;
    }
    TreeNode* node = new (&m_nodeBlocks.back()[m_nodesInLastBlock]) TreeNode(name, parent);
    // Counted only once the constructor has finished, so the tree's destructor never meets a node
    // that was not built.
    ++m_nodesInLastBlock;
    return node;
}

void MutableTree::checkNewName(const TreeNode* node, const EntryID& name, const char* function) const
{
    if (name.empty())
    {
        fail(function, "An entry in " + quoted(pathText(node)) + " needs a name");
    }
}

void MutableTree::releaseBytes(TreeValue& value)
{
    // Only here is `word` an index into `m_bytes`. For an inline value it is the value itself, for
    // a directory a node's address, and in a tree that does not keep bytes it is not a number of
    // kept bytes.
    if (m_keepsBytes && value.dataType() != IndexedIO::InvalidDataType &&
        !isInlineValue(value.dataType(), value.isArray()))
    {
        std::vector<unsigned char>().swap(m_bytes[value.word]);
        m_freeBytes.push_back(value.word);
    }
}

// Leaves the entry in its directory; the caller then erases or overwrites it, or clears the whole
// array.
void MutableTree::release(TreeEntry& entry)
{
    if (entry.kind() != IndexedIO::DirectoryEntry)
    {
        releaseBytes(entry.value);
        return;
    }
    // An explicit stack, so that the depth of the tree cannot exhaust the call stack.
    std::vector<TreeNode*> pending{entry.directory()};
    while (!pending.empty())
    {
        TreeNode* node = pending.back();
        pending.pop_back();
        node->alive = false;
        for (TreeEntry& child : node->entries)
        {
            if (child.kind() == IndexedIO::DirectoryEntry)
            {
                pending.push_back(child.directory());
            }
            else
            {
                releaseBytes(child.value);
            }
        }
        // Done after the loop has queued the child directories, since this gives up the array that
        // names them. The node itself stays, marked dead.
        node->entries.clear(m_entryPool);
    }
    entry.value.word = 0;
}

} // namespace Zedra::Detail
