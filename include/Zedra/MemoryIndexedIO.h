#pragma once

#include "Zedra/Export.h"

#include "Zedra/IndexedIO.h"

namespace Zedra
{

namespace Detail
{
class ZEDRA_API MutableTree;
struct ZEDRA_API TreeNode;
} // namespace Detail

ZEDRA_FORWARD_DECLARE(MemoryIndexedIO)

/// A store held in memory, with every mode. It has no file, so it is made directly rather than
/// through `IndexedIO::create`, and `reopen` gives further handles over the same tree, for
/// instance a `Read` handle over what a `Write` handle has written.
///
/// All handles of one store share one lock, so a store may be used from several threads; their
/// operations run one after the other.
class ZEDRA_API MemoryIndexedIO : public IndexedIO
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(MemoryIndexedIO, IndexedIO)

    /// A new, empty store, returning the handle of `root`. With `Write` or `Append` a missing
    /// `root` is made; with `Read` only the store root exists.
    explicit MemoryIndexedIO(const EntryIDList& root = rootPath, OpenMode mode = Write);
    ~MemoryIndexedIO() override;

    MemoryIndexedIO(const MemoryIndexedIO&) = delete;
    MemoryIndexedIO& operator=(const MemoryIndexedIO&) = delete;

    /// Another handle over this same store, of the directory `root` (a path from the store root)
    /// and with the given mode. The tree is shared, never copied or cleared: `Write` and `Append`
    /// both change it in place, and `Read` refuses every change.
    IndexedIOPtr reopen(OpenMode mode, const EntryIDList& root = rootPath) const;

    OpenMode accessMode() const override;
    void locationPath(EntryIDList& path) const override;
    const EntryID& directoryName() const override;

    bool containsEntry(const EntryID& name) const override;
    Entry entryInfo(const EntryID& name) const override;
    void listEntries(EntryIDList& names, EntryType filter = AnyEntry) const override;

    IndexedIOPtr openChild(const EntryID& name, MissingBehaviour missing = ThrowIfMissing) override;
    ConstIndexedIOPtr openChild(const EntryID& name,
                                MissingBehaviour missing = ThrowIfMissing) const override;
    IndexedIOPtr makeChild(const EntryID& name) override;
    IndexedIOPtr openParent() override;
    ConstIndexedIOPtr openParent() const override;

    void remove(const EntryID& name) override;
    void clearEntries() override;
    /// Nothing to write out.
    void flush() override;

protected:
    void writeRaw(const EntryID& name, DataType type, const void* data, std::size_t count,
                  bool isArray) override;
    void readRaw(const EntryID& name, DataType type, void* data, std::size_t count,
                 bool isArray) const override;
    void readRawInto(const EntryID& name, DataType type, std::size_t count, ArraySink& sink) const override;

private:
    MemoryIndexedIO(boost::intrusive_ptr<Detail::MutableTree> tree, Detail::TreeNode* node, OpenMode mode);

    IndexedIOPtr childHandle(const EntryID& name, MissingBehaviour missing) const;
    IndexedIOPtr parentHandle() const;
    void checkWritable(const char* function) const;
    void readEntry(const EntryID& name, DataType type, std::size_t count, bool isArray,
                   ArraySink& sink) const;

    const boost::intrusive_ptr<Detail::MutableTree> m_tree;
    Detail::TreeNode* const m_node;
    const OpenMode m_mode;
};

} // namespace Zedra
