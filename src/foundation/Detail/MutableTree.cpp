#include "MutableTree.h"

#include "ValueCodec.h"

#include "Zedra/Exception.h"

#include <algorithm>

namespace Zedra::Detail
{

namespace
{

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

} // namespace

MutableTree::MutableTree(std::string storeName) : m_storeName(std::move(storeName))
{
    m_root = newNode(IndexedIO::rootName, nullptr);
}

MutableTree::~MutableTree() = default;

void MutableTree::fail(const char* function, const std::string& what) const
{
    throw IOException(context(function) + " : " + what);
}

std::string MutableTree::context(const char* function) const
{
    return m_storeName + "::" + function;
}

void MutableTree::checkAlive(const TreeNode* node, const char* function) const
{
    if (!node->alive)
    {
        fail(function, "The directory " + quoted(node->name.string()) + " has been removed");
    }
}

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
    return node->entries.count(name) != 0;
}

IndexedIO::Entry MutableTree::entryInfo(const TreeNode* node, const EntryID& name, const char* function) const
{
    const auto it = node->entries.find(name);
    if (it == node->entries.end())
    {
        fail(function, "No entry " + quoted(name) + " in " + quoted(pathText(node)));
    }
    const TreeEntry& entry = it->second;
    if (entry.kind == IndexedIO::DirectoryEntry)
    {
        return IndexedIO::Entry(name, IndexedIO::DirectoryEntry, IndexedIO::InvalidDataType, false, 0);
    }
    return IndexedIO::Entry(name, IndexedIO::ValueEntry, entry.value.dataType, entry.value.isArray,
                            entry.value.arrayLength);
}

void MutableTree::listEntries(const TreeNode* node, EntryIDList& names, IndexedIO::EntryType filter) const
{
    EntryIDList result;
    result.reserve(node->entries.size());
    for (const auto& [name, entry] : node->entries)
    {
        if (filter == IndexedIO::AnyEntry || entry.kind == filter)
        {
            result.push_back(name);
        }
    }
    // std::string compares as unsigned bytes, which is the order the file format keeps.
    std::sort(result.begin(), result.end(),
              [](const EntryID& a, const EntryID& b) { return a.string() < b.string(); });
    names.swap(result);
}

TreeNode* MutableTree::child(TreeNode* node, const EntryID& name, IndexedIO::MissingBehaviour missing,
                             const char* function)
{
    const auto it = node->entries.find(name);
    if (it != node->entries.end() && it->second.kind == IndexedIO::DirectoryEntry)
    {
        return it->second.directory;
    }
    if (missing == IndexedIO::NullIfMissing)
    {
        return nullptr;
    }
    if (it != node->entries.end())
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
    if (node->entries.count(name))
    {
        fail(function, "An entry " + quoted(name) + " already exists in " + quoted(pathText(node)));
    }
    TreeNode* directory = newNode(name, node);
    TreeEntry entry;
    entry.kind = IndexedIO::DirectoryEntry;
    entry.directory = directory;
    node->entries.emplace(name, std::move(entry));
    return directory;
}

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
    const auto it = node->entries.find(name);
    if (it == node->entries.end())
    {
        fail(function, "No entry " + quoted(name) + " in " + quoted(pathText(node)));
    }
    release(it->second);
    node->entries.erase(it);
}

void MutableTree::clearEntries(TreeNode* node, const char*)
{
    for (auto& [name, entry] : node->entries)
    {
        release(entry);
    }
    node->entries.clear();
}

void MutableTree::setValue(TreeNode* node, const EntryID& name, TreeValue&& value, const char* function)
{
    checkNewName(node, name, function);
    TreeEntry& entry = node->entries[name];
    release(entry);
    entry.kind = IndexedIO::ValueEntry;
    entry.directory = nullptr;
    entry.value = std::move(value);
}

const TreeValue& MutableTree::value(const TreeNode* node, const EntryID& name, IndexedIO::DataType type,
                                    std::size_t count, bool isArray, const char* function) const
{
    const auto it = node->entries.find(name);
    if (it == node->entries.end())
    {
        fail(function, "No entry " + quoted(name) + " in " + quoted(pathText(node)));
    }
    // The location text is only built when a check fails: reads are the hot path.
    const auto where = [&] { return quoted(name) + " in " + quoted(pathText(node)); };
    const TreeEntry& entry = it->second;
    if (entry.kind == IndexedIO::DirectoryEntry)
    {
        fail(function, "Entry " + where() + " is a directory, not a value");
    }
    const TreeValue& stored = entry.value;
    if (stored.dataType != type)
    {
        fail(function, "Entry " + where() + " holds " + dataTypeName(stored.dataType) + " data, not " +
                           dataTypeName(type));
    }
    if (stored.isArray != isArray)
    {
        fail(function,
             "Entry " + where() +
                 (stored.isArray ? " is an array, not a single value" : " is a single value, not an array"));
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
    return &m_nodes.emplace_back(name, parent);
}

void MutableTree::checkNewName(const TreeNode* node, const EntryID& name, const char* function) const
{
    if (name.empty())
    {
        fail(function, "An entry in " + quoted(pathText(node)) + " needs a name");
    }
}

void MutableTree::release(TreeEntry& entry)
{
    if (entry.kind != IndexedIO::DirectoryEntry || !entry.directory)
    {
        return;
    }
    // An explicit stack, so that the depth of the tree cannot exhaust the call stack.
    std::vector<TreeNode*> pending{entry.directory};
    while (!pending.empty())
    {
        TreeNode* node = pending.back();
        pending.pop_back();
        node->alive = false;
        for (auto& [name, child] : node->entries)
        {
            if (child.kind == IndexedIO::DirectoryEntry && child.directory)
            {
                pending.push_back(child.directory);
            }
        }
        node->entries.clear();
    }
    entry.directory = nullptr;
}

} // namespace Zedra::Detail
