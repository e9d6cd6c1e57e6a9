/*
 * Keeps an indexed store in memory as a tree shared by light handles. Each handle holds a counted
 * reference to the tree, a plain pointer to one directory node and an open mode; opening children,
 * parents or other roots makes new handles on the same tree. Work on nodes happens under the
 * tree's mutex, and methods that use the handle's own node first check that it is still alive,
 * since another handle may have removed it. Values are encoded on writing and decoded on reading,
 * with small ones held in the node's value itself.
 */
#include "Zedra/MemoryIndexedIO.h"

#include "Detail/MutableTree.h"
#include "Detail/ValueCodec.h"

#include "Zedra/Exception.h"

namespace Zedra
{

using Detail::MutableTree;
using Detail::TreeNode;
using Detail::TreeValue;

namespace
{

const RunTimeTyped::TypeDescription<MemoryIndexedIO> g_typeDescription;

const char* const g_storeName = "MemoryIndexedIO";

using Lock = std::lock_guard<std::mutex>;

// The public function a raw read or write comes from, for messages.
const char* writeFunction(bool isArray)
{
    return isArray ? "writeArray" : "writeValue";
}

const char* readFunction(bool isArray)
{
    return isArray ? "readArray" : "readValue";
}

// Checked before the handle exists, so that a bad mode never reaches the tree.
TreeNode* openDirectory(MutableTree& tree, const IndexedIO::EntryIDList& root, IndexedIO::OpenMode mode,
                        const char* function)
{
    if (mode != IndexedIO::Read && mode != IndexedIO::Write && mode != IndexedIO::Append)
    {
        tree.fail(function,
                  "Invalid open mode " + std::to_string(mode) + " (expected Read, Write or Append)");
    }
    // The mutex is not recursive, so callers must not already hold it.
    Lock lock(tree.mutex());
    return tree.descend(tree.root(), root, mode != IndexedIO::Read, function);
}

} // namespace

// Each call makes a tree of its own, so two stores built this way share nothing. The initialiser
// of m_node dereferences m_tree, so m_tree has to be declared before it in the class.
MemoryIndexedIO::MemoryIndexedIO(const EntryIDList& root, OpenMode mode)
    : m_tree(new MutableTree(g_storeName, true)),
      m_node(openDirectory(*m_tree, root, mode, "MemoryIndexedIO")), m_mode(mode)
{
}

// Only stores its arguments and takes no lock, which lets methods build new handles while holding
// the tree's mutex.
MemoryIndexedIO::MemoryIndexedIO(boost::intrusive_ptr<Detail::MutableTree> tree, Detail::TreeNode* node,
                                 OpenMode mode)
    : m_tree(std::move(tree)), m_node(node), m_mode(mode)
{
}

MemoryIndexedIO::~MemoryIndexedIO() = default;

IndexedIOPtr MemoryIndexedIO::reopen(OpenMode mode, const EntryIDList& root) const
{
    // The path is followed from the root of the tree, not from this handle's directory, so neither
    // the node nor the mode of this handle plays a part.
    TreeNode* node = openDirectory(*m_tree, root, mode, "reopen");
    return new MemoryIndexedIO(m_tree, node, mode);
}

IndexedIO::OpenMode MemoryIndexedIO::accessMode() const
{
    return m_mode;
}

void MemoryIndexedIO::locationPath(EntryIDList& path) const
{
    Lock lock(m_tree->mutex());
    // Must run under the lock and before any use of m_node; otherwise another thread could remove
    // the directory between the check and the use.
    m_tree->checkAlive(m_node, "locationPath");
    m_tree->locationPath(m_node, path);
}

const IndexedIO::EntryID& MemoryIndexedIO::directoryName() const
{
    Lock lock(m_tree->mutex());
    m_tree->checkAlive(m_node, "directoryName");
    // A node's name never changes and the node never moves, so the reference outlives the lock.
    return m_node->name;
}

bool MemoryIndexedIO::containsEntry(const EntryID& name) const
{
    Lock lock(m_tree->mutex());
    m_tree->checkAlive(m_node, "containsEntry");
    return m_tree->containsEntry(m_node, name);
}

IndexedIO::Entry MemoryIndexedIO::entryInfo(const EntryID& name) const
{
    Lock lock(m_tree->mutex());
    m_tree->checkAlive(m_node, "entryInfo");
    return m_tree->entryInfo(m_node, name, "entryInfo");
}

void MemoryIndexedIO::listEntries(EntryIDList& names, EntryType filter) const
{
    Lock lock(m_tree->mutex());
    m_tree->checkAlive(m_node, "listEntries");
    // The filter is compared with the three known values, so a combined or cast value is refused
    // before names is touched.
    if (filter != DirectoryEntry && filter != ValueEntry && filter != AnyEntry)
    {
        m_tree->fail("listEntries", "Unknown entry filter " + std::to_string(int(filter)));
    }
    m_tree->listEntries(m_node, names, filter);
}

IndexedIOPtr MemoryIndexedIO::openChild(const EntryID& name, MissingBehaviour missing)
{
    return childHandle(name, missing);
}

ConstIndexedIOPtr MemoryIndexedIO::openChild(const EntryID& name, MissingBehaviour missing) const
{
    return childHandle(name, missing);
}

IndexedIOPtr MemoryIndexedIO::makeChild(const EntryID& name)
{
    Lock lock(m_tree->mutex());
    m_tree->checkAlive(m_node, "makeChild");
    checkWritable("makeChild");
    // The new handle inherits this one's mode, so a child is as writable as the handle it came
    // from.
    return new MemoryIndexedIO(m_tree, m_tree->makeChild(m_node, name, "makeChild"), m_mode);
}

IndexedIOPtr MemoryIndexedIO::openParent()
{
    return parentHandle();
}

ConstIndexedIOPtr MemoryIndexedIO::openParent() const
{
    return parentHandle();
}

void MemoryIndexedIO::remove(const EntryID& name)
{
    Lock lock(m_tree->mutex());
    m_tree->checkAlive(m_node, "remove");
    checkWritable("remove");
    m_tree->remove(m_node, name, "remove");
}

void MemoryIndexedIO::clearEntries()
{
    Lock lock(m_tree->mutex());
    m_tree->checkAlive(m_node, "clearEntries");
    checkWritable("clearEntries");
    m_tree->clearEntries(m_node, "clearEntries");
}

void MemoryIndexedIO::flush()
{
    Lock lock(m_tree->mutex());
    // There is no backing file to write to, so the only effect is the check on the handle.
    m_tree->checkAlive(m_node, "flush");
}

void MemoryIndexedIO::writeRaw(const EntryID& name, DataType type, const void* data, std::size_t count,
                               bool isArray)
{
    const char* function = writeFunction(isArray);
    const std::string context = m_tree->context(function);
    // Arguments are checked before the handle's state, so a bad type or null data is reported even
    // on a read-only handle.
    Detail::checkWriteArguments(context, type, data, count, isArray);

    // Encoded before the lock is taken and before the old entry goes, so that a failure leaves
    // the store as it was.
    TreeValue value(type, isArray, isArray ? count : 0);
    // Depends on type and shape alone, so readEntry() can repeat the same test to find out where
    // the value was put. Both must keep using the same function.
    const bool inlined = Detail::isInlineValue(type, isArray);
    std::vector<unsigned char> bytes;
    if (inlined)
    {
        value.word = Detail::encodeInline(type, data);
    }
    else
    {
        Detail::encodePayload(context, type, data, count, isArray, bytes);
    }

    Lock lock(m_tree->mutex());
    m_tree->checkAlive(m_node, function);
    checkWritable(function);
    if (inlined)
    {
        m_tree->setValue(m_node, name, std::move(value), function);
    }
    else
    {
        m_tree->setValue(m_node, name, std::move(value), std::move(bytes), function);
    }
}

void MemoryIndexedIO::readRaw(const EntryID& name, DataType type, void* data, std::size_t count,
                              bool isArray) const
{
    // Done here and not in readEntry(), because only this path has a caller's buffer to check;
    // readRawInto() gets its memory from the sink.
    Detail::checkReadArguments(m_tree->context(readFunction(isArray)), type, data, count, isArray);
    Detail::BufferSink sink(data, type);
    readEntry(name, type, count, isArray, sink);
}

void MemoryIndexedIO::readRawInto(const EntryID& name, DataType type, std::size_t count,
                                  ArraySink& sink) const
{
    readEntry(name, type, count, true, sink);
}

void MemoryIndexedIO::readEntry(const EntryID& name, DataType type, std::size_t count, bool isArray,
                                ArraySink& sink) const
{
    const char* function = readFunction(isArray);
    Lock lock(m_tree->mutex());
    m_tree->checkAlive(m_node, function);
    // The reference points into the tree, so it may be used only while the lock is held, and
    // decoding therefore stays inside it. The sink's next() also runs under the lock, so it must
    // not call back into this store.
    const TreeValue& value = m_tree->value(m_node, name, type, count, isArray, function);
    // Asked for only now that the entry is known to hold `count` elements of this type.
    void* data = sink.next(isArray ? count : 1);
    if (Detail::isInlineValue(type, isArray))
    {
        // Inline values live in the word itself and have no separate bytes to look up.
        Detail::decodeInline(type, value.word, data);
    }
    else
    {
        const std::vector<unsigned char>& bytes = m_tree->bytes(value);
        Detail::decodePayload(m_tree->context(function), type, bytes.data(), bytes.size(), data, count,
                              isArray);
    }
}

IndexedIOPtr MemoryIndexedIO::childHandle(const EntryID& name, MissingBehaviour missing) const
{
    Lock lock(m_tree->mutex());
    m_tree->checkAlive(m_node, "openChild");
    // Asking to create needs a writable handle even when the child already exists, because the
    // mode is checked before the look-up.
    if (missing == CreateIfMissing)
    {
        checkWritable("openChild");
    }
    TreeNode* child = m_tree->child(m_node, name, missing, "openChild");
    if (!child)
    {
        // A missing child can thus come back as a null handle, so callers that allow for absence
        // must test the result.
        return nullptr;
    }
    return new MemoryIndexedIO(m_tree, child, m_mode);
}

IndexedIOPtr MemoryIndexedIO::parentHandle() const
{
    Lock lock(m_tree->mutex());
    m_tree->checkAlive(m_node, "openParent");
    return new MemoryIndexedIO(m_tree, m_tree->parent(m_node, "openParent"), m_mode);
}

void MemoryIndexedIO::checkWritable(const char* function) const
{
    // Write and Append are treated alike here. Callers carry on as soon as this returns, so they
    // rely on fail() throwing to keep the tree unchanged.
    if (m_mode == Read)
    {
        m_tree->fail(function, "The store is open for reading only");
    }
}

} // namespace Zedra
