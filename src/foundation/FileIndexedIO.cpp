/*
 * Gives access to a tree of directories and values held in one file, through handles that each
 * stand for one directory. A handle works on one of two backends: with `m_reader` set it addresses
 * a directory by index, otherwise it addresses a node of the tree that `m_writer` holds. `create`
 * picks the backend from the open mode and walks down to the requested root, and handles opened
 * from there share that backend and mode. Code that touches the writer's tree holds the tree's
 * mutex, and an edit to the structure is followed by `changed`. Reader handles take no lock here.
 */
#include "Zedra/FileIndexedIO.h"

#include "Detail/FileReader.h"
#include "Detail/FileWriter.h"
#include "Detail/MutableTree.h"
#include "Detail/SpareBlocks.h"
#include "Detail/ValueCodec.h"

#include "Zedra/CompoundData.h"
#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

namespace Zedra
{

using Detail::FileReader;
using Detail::FileWriter;
using Detail::SpareBlocks;
using Detail::TreeNode;

namespace
{

const RunTimeTyped::TypeDescription<FileIndexedIO> g_typeDescription;

// The constructor does its work while `g_registration` is being initialised, so nothing has to
// call a registration function. Both extensions lead to the same `create`.
struct Registration
{
    Registration()
    {
        for (const char* extension : {".zio", ".fio"})
        {
            IndexedIO::registerCreator(extension, &FileIndexedIO::create);
        }
    }
};
const Registration g_registration;

using Lock = std::lock_guard<std::mutex>;

// How many handles opened one from another may keep a reader alive through each other.
constexpr std::uint32_t g_maxKeeperDepth = 32;

// Quotes inside the text are not escaped, so the result suits messages but cannot be parsed back.
std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The bare method name, as `fail` expects it; `writeContext` gives the qualified form that the
// codec's checks put in front of their messages.
const char* writeFunction(bool isArray)
{
    return isArray ? "writeArray" : "writeValue";
}

const char* readFunction(bool isArray)
{
    return isArray ? "readArray" : "readValue";
}

// Made once, so that reads and writes build no message text unless they fail.
const std::string& writeContext(bool isArray)
{
    static const std::string value = "FileIndexedIO::writeValue";
    static const std::string array = "FileIndexedIO::writeArray";
    return isArray ? array : value;
}

// At namespace scope rather than function-local, so that the hot reads test no guard for them.
const std::string g_readValueContext = "FileIndexedIO::readValue";
const std::string g_readArrayContext = "FileIndexedIO::readArray";

const std::string& readContext(bool isArray)
{
    return isArray ? g_readArrayContext : g_readValueContext;
}

// Being `[[noreturn]]`, it lets callers go straight on after a failed check: `readEntry` uses the
// entry index right after the test for a missing entry, with no `else`.
[[noreturn]] void fail(const char* function, const std::string& what)
{
    throw IOException(std::string("FileIndexedIO::") + function + " : " + what);
}

// The values given here are the ones that apply when an option is left out.
struct StoreOptions
{
    bool mmap = true;
    bool verifyChecksums = true;
    bool sync = false;
};

// Null options mean the defaults. Only the four names looked up below have an effect; members with
// other names are ignored.
StoreOptions parseOptions(const CompoundData* options)
{
    StoreOptions result;
    if (!options)
    {
        return result;
    }
    const CompoundDataMap& members = options->readable();
    // An absent member leaves `value` at its default, while a member of the wrong type throws, so
    // that a caller's setting is not silently dropped.
    const auto flag = [&](const char* name, bool& value)
    {
        const auto it = members.find(name);
        if (it == members.end())
        {
            return;
        }
        const BoolData* data = runTimeCast<const BoolData>(it->second.get());
        if (!data)
        {
            throw InvalidArgumentException(std::string("FileIndexedIO::create : The option \"") + name +
                                           "\" must be BoolData");
        }
        value = data->readable();
    };
    flag("mmap", result.mmap);
    flag("verifyChecksums", result.verifyChecksums);
    flag("sync", result.sync);
    const auto compression = members.find("compression");
    if (compression != members.end())
    {
        const StringData* data = runTimeCast<const StringData>(compression->second.get());
        // The option is accepted only with the value that asks for nothing, so a caller who wants
        // compression gets an error instead of an uncompressed file.
        if (!data || data->readable() != "none")
        {
            throw InvalidArgumentException(
                "FileIndexedIO::create : The option \"compression\" must be StringData \"none\"");
        }
    }
    return result;
}

} // namespace

IndexedIOPtr FileIndexedIO::create(const std::string& path, const EntryIDList& root, OpenMode mode,
                                   const CompoundData* options)
{
    // Masks off the other bits before the comparison, so extra flags do not make a mode invalid,
    // whereas none of the three, or a combination such as `Read | Write`, is refused. The handles
    // are given the full `mode`, not `kind`.
    const OpenMode kind = mode & (Read | Write | Append);
    if (kind != Read && kind != Write && kind != Append)
    {
        throw InvalidArgumentException("FileIndexedIO::create : Invalid open mode " + std::to_string(mode) +
                                       " for " + quoted(path) + " (expected one of Read, Write or Append)");
    }
    // Parsed before either backend is constructed, so a bad option throws while the file is still
    // untouched.
    const StoreOptions storeOptions = parseOptions(options);

    if (kind == Read)
    {
        FileReader::Options readOptions;
        readOptions.mmap = storeOptions.mmap;
        readOptions.verifyChecksums = storeOptions.verifyChecksums;
        boost::intrusive_ptr<FileReader> reader = new FileReader(path, readOptions, "FileIndexedIO::create");
        // Index 0 is the root directory of the file, and the walk starts there. An empty `root`
        // list therefore yields a handle on it, named `rootName`.
        std::uint32_t directory = 0;
        EntryID name = rootName;
        for (const EntryID& child : root)
        {
            const std::uint32_t e = reader->findEntry(directory, child);
            // The test for a missing entry must come first, because `g_notFound` is not an index
            // that `entry` could be asked for.
            if (e == FileReader::g_notFound ||
                reader->entry(directory, e).kind != Detail::FileFormat::DirectoryKind)
            {
                fail("create", "No directory " + quoted(child) + " in " +
                                   quoted(reader->pathText(directory)) + " of " + quoted(path));
            }
            // In a directory's entry, `count` is the index of the child's own directory record,
            // not a number of elements: an entry with count 7 makes directory 7 the next one
            // searched.
            directory = std::uint32_t(reader->entry(directory, e).count);
            name = child;
        }
        return new FileIndexedIO(reader, directory, name, mode);
    }

    FileWriter::Options writeOptions;
    writeOptions.mmap = storeOptions.mmap;
    writeOptions.verifyChecksums = storeOptions.verifyChecksums;
    writeOptions.sync = storeOptions.sync;
    boost::intrusive_ptr<FileWriter> writer =
        new FileWriter(path, kind == Append, writeOptions, "FileIndexedIO::create");
    try
    {
        // Declared inside the `try`, so unwinding releases the mutex before the handler calls
        // `abandon`.
        Lock lock(writer->tree().mutex());
        TreeNode* node = writer->tree().root();
        for (const EntryID& child : root)
        {
            // Looks without creating first, so that `changed` is called only if a directory is
            // really added. Appending with a root path that already exists does not by itself mark
            // the store as changed.
            TreeNode* next = writer->tree().child(node, child, NullIfMissing, "create");
            if (!next)
            {
                next = writer->tree().child(node, child, CreateIfMissing, "create");
                writer->changed();
            }
            node = next;
        }
        return new FileIndexedIO(writer, node, mode);
    }
    catch (...)
    {
        // A failed open must not replace or change the file.
        writer->abandon();
        throw;
    }
}

// `m_reader` is set from `m_ownedReader`, not from the parameter, which has been moved from by
// then. This needs `m_ownedReader` to be declared before `m_reader` in the class.
FileIndexedIO::FileIndexedIO(boost::intrusive_ptr<Detail::FileReader> reader, std::uint32_t directory,
                             const EntryID& name, OpenMode mode)
    : m_ownedReader(std::move(reader)), m_reader(m_ownedReader.get()), m_directory(directory), m_name(name),
      m_mode(mode)
{
}

// Up to the depth limit the new handle keeps `from` alive, and through it the reader, instead of
// taking its own reference to the reader. With a limit of 32, a handle opened from depth 31 gets
// depth 32; one opened from that handle holds the reader itself and starts again at depth 0. This
// bounds the chain of handles that one handle can keep alive.
FileIndexedIO::FileIndexedIO(const FileIndexedIO& from, std::uint32_t directory, const EntryID& name)
    : m_ownedReader(from.m_keeperDepth < g_maxKeeperDepth ? nullptr : from.m_reader),
      m_keeper(from.m_keeperDepth < g_maxKeeperDepth ? &from : nullptr),
      m_keeperDepth(from.m_keeperDepth < g_maxKeeperDepth ? from.m_keeperDepth + 1 : 0),
      m_reader(from.m_reader), m_directory(directory), m_name(name), m_mode(from.m_mode)
{
}

// Reads `node`, so it must not be null, and the callers hold the tree's mutex while constructing.
// The handle keeps a plain pointer to the node, which is why later calls check that the node is
// still alive.
FileIndexedIO::FileIndexedIO(boost::intrusive_ptr<Detail::FileWriter> writer, Detail::TreeNode* node,
                             OpenMode mode)
    : m_name(node->name), m_writer(std::move(writer)), m_node(node), m_mode(mode)
{
}

FileIndexedIO::~FileIndexedIO() = default;

// Belongs with the `operator delete` below: a block from `take` has to go back through `give`, so
// the two can only be changed together.
void* FileIndexedIO::operator new(std::size_t size)
{
    return SpareBlocks<FileIndexedIO>::take(size);
}

void FileIndexedIO::operator delete(void* block, std::size_t size) noexcept
{
    SpareBlocks<FileIndexedIO>::give(block, size);
}

const std::string& FileIndexedIO::fileName() const
{
    return m_reader ? m_reader->fileName() : m_writer->fileName();
}

// Returns the mode as it was passed to `create`, including bits beyond Read, Write and Append.
IndexedIO::OpenMode FileIndexedIO::accessMode() const
{
    return m_mode;
}

void FileIndexedIO::locationPath(EntryIDList& path) const
{
    if (m_reader)
    {
        m_reader->locationPath(m_directory, path);
        return;
    }
    // One lock covers both the check and the walk. If it were released in between, another handle
    // could remove the node before its path is read.
    Lock lock(m_writer->tree().mutex());
    m_writer->tree().checkAlive(m_node, "locationPath");
    m_writer->tree().locationPath(m_node, path);
}

// The lock serves only the check that the node is alive. The returned reference is to this
// handle's own member, so it must not be used after the handle is gone.
const IndexedIO::EntryID& FileIndexedIO::directoryName() const
{
    if (m_writer)
    {
        Lock lock(m_writer->tree().mutex());
        m_writer->tree().checkAlive(m_node, "directoryName");
    }
    return m_name;
}

bool FileIndexedIO::containsEntry(const EntryID& name) const
{
    if (m_reader)
    {
        return m_reader->findEntry(m_directory, name) != FileReader::g_notFound;
    }
    Lock lock(m_writer->tree().mutex());
    m_writer->tree().checkAlive(m_node, "containsEntry");
    return m_writer->tree().containsEntry(m_node, name);
}

IndexedIO::Entry FileIndexedIO::entryInfo(const EntryID& name) const
{
    if (m_reader)
    {
        const std::uint32_t e = m_reader->findEntry(m_directory, name);
        if (e == FileReader::g_notFound)
        {
            fail("entryInfo", "No entry " + quoted(name) + " in " + quoted(m_reader->pathText(m_directory)));
        }
        const FileReader::Entry rec = m_reader->entry(m_directory, e);
        if (rec.kind == Detail::FileFormat::DirectoryKind)
        {
            // The record's `count` is a directory index here, so it is not passed on; a directory
            // reports no data type and a count of 0.
            return Entry(name, DirectoryEntry, InvalidDataType, false, 0);
        }
        const bool isArray = rec.kind == Detail::FileFormat::ArrayKind;
        // Only an array reports its element count. A single value reports 0, so callers have to
        // look at the array flag and not at the count to tell the two apart.
        return Entry(name, ValueEntry, DataType(rec.dataType), isArray, isArray ? rec.count : 0);
    }
    Lock lock(m_writer->tree().mutex());
    m_writer->tree().checkAlive(m_node, "entryInfo");
    return m_writer->tree().entryInfo(m_node, name, "entryInfo");
}

void FileIndexedIO::listEntries(EntryIDList& names, EntryType filter) const
{
    if (filter != DirectoryEntry && filter != ValueEntry && filter != AnyEntry)
    {
        fail("listEntries", "Unknown entry filter " + std::to_string(int(filter)));
    }
    if (m_reader)
    {
        const FileReader::DirectoryRecord dir = m_reader->directory(m_directory);
        // Collected in a local list and swapped in at the end: an exception on the way leaves
        // `names` as it was, and success replaces its old contents instead of adding to them.
        EntryIDList result;
        result.reserve(dir.entryCount);
        // A directory's entries have consecutive indices: with `firstEntry` 10 and `entryCount` 3
        // the loop visits 10, 11 and 12.
        for (std::uint32_t e = dir.firstEntry; e < dir.firstEntry + dir.entryCount; ++e)
        {
            const FileReader::Entry rec = m_reader->entry(m_directory, e);
            const bool isDirectory = rec.kind == Detail::FileFormat::DirectoryKind;
            // With `ValueEntry` the inner comparison is false, which equals `isDirectory` just for
            // values; with `DirectoryEntry` it is true and matches just directories.
            if (filter == AnyEntry || (filter == DirectoryEntry) == isDirectory)
            {
                result.push_back(m_reader->name(rec.name));
            }
        }
        names.swap(result);
        return;
    }
    Lock lock(m_writer->tree().mutex());
    m_writer->tree().checkAlive(m_node, "listEntries");
    m_writer->tree().listEntries(m_node, names, filter);
}

IndexedIOPtr FileIndexedIO::openChild(const EntryID& name, MissingBehaviour missing)
{
    return childHandle(name, missing);
}

ConstIndexedIOPtr FileIndexedIO::openChild(const EntryID& name, MissingBehaviour missing) const
{
    return childHandle(name, missing);
}

// Serves both `openChild` overloads. It is const because it changes the shared tree or makes a new
// handle, but not this handle.
IndexedIOPtr FileIndexedIO::childHandle(const EntryID& name, MissingBehaviour missing) const
{
    // Refuses `CreateIfMissing` on a reader handle even if the child exists. The reader branch
    // below therefore has only two valid behaviours left to accept.
    if (missing == CreateIfMissing)
    {
        checkWritable("openChild");
    }
    if (m_reader)
    {
        if (missing != ThrowIfMissing && missing != NullIfMissing)
        {
            fail("openChild", "Unknown missing behaviour " + std::to_string(int(missing)));
        }
        const std::uint32_t e = m_reader->findEntry(m_directory, name);
        if (e != FileReader::g_notFound)
        {
            const FileReader::Entry rec = m_reader->entry(m_directory, e);
            // A value of the same name falls through: it gives null under `NullIfMissing`, and
            // otherwise an error that says it is a value, not that the name is missing.
            if (rec.kind == Detail::FileFormat::DirectoryKind)
            {
                // Nearly every child is looked in next, and its record is seldom in cache.
                m_reader->prefetchDirectory(std::uint32_t(rec.count));
                return new FileIndexedIO(*this, std::uint32_t(rec.count), name);
            }
        }
        if (missing == NullIfMissing)
        {
            return nullptr;
        }
        const std::string where = quoted(m_reader->pathText(m_directory));
        if (e != FileReader::g_notFound)
        {
            fail("openChild", quoted(name) + " in " + where + " is a value, not a directory");
        }
        fail("openChild", "No child directory " + quoted(name) + " in " + where);
    }
    Lock lock(m_writer->tree().mutex());
    Detail::MutableTree& tree = m_writer->tree();
    tree.checkAlive(m_node, "openChild");
    // Has to be worked out before `tree.child`, since afterwards an existing child and a newly
    // created one look the same. Opening an existing child thus needs no usable writer and does
    // not mark the store as changed.
    const bool creates = missing == CreateIfMissing && !tree.containsEntry(m_node, name);
    if (creates)
    {
        m_writer->checkUsable("openChild");
    }
    TreeNode* child = tree.child(m_node, name, missing, "openChild");
    if (!child)
    {
        return nullptr;
    }
    if (creates)
    {
        m_writer->changed();
    }
    return new FileIndexedIO(m_writer, child, m_mode);
}

// The checks come before the edit and `changed` after it, so an edit that throws does not reach
// `changed`. `remove` and `clearEntries` keep the same order.
IndexedIOPtr FileIndexedIO::makeChild(const EntryID& name)
{
    checkWritable("makeChild");
    Lock lock(m_writer->tree().mutex());
    m_writer->tree().checkAlive(m_node, "makeChild");
    m_writer->checkUsable("makeChild");
    TreeNode* child = m_writer->tree().makeChild(m_node, name, "makeChild");
    m_writer->changed();
    return new FileIndexedIO(m_writer, child, m_mode);
}

IndexedIOPtr FileIndexedIO::openParent()
{
    return parentHandle();
}

ConstIndexedIOPtr FileIndexedIO::openParent() const
{
    return parentHandle();
}

// For a reader, going up is a step like going down: the new handle is made from this one, so
// opening a child and then its parent goes from depth 0 to 1 to 2.
IndexedIOPtr FileIndexedIO::parentHandle() const
{
    if (m_reader)
    {
        if (m_directory == 0)
        {
            fail("openParent", "The root directory has no parent");
        }
        const std::uint32_t parent = m_reader->parent(m_directory);
        // The root is given `rootName` instead of a name looked up in the file, which matches what
        // `create` does.
        const EntryID name = parent == 0 ? rootName : m_reader->name(m_reader->directoryName(parent));
        return new FileIndexedIO(*this, parent, name);
    }
    Lock lock(m_writer->tree().mutex());
    m_writer->tree().checkAlive(m_node, "openParent");
    return new FileIndexedIO(m_writer, m_writer->tree().parent(m_node, "openParent"), m_mode);
}

void FileIndexedIO::remove(const EntryID& name)
{
    checkWritable("remove");
    Lock lock(m_writer->tree().mutex());
    m_writer->tree().checkAlive(m_node, "remove");
    m_writer->checkUsable("remove");
    m_writer->tree().remove(m_node, name, "remove");
    m_writer->changed();
}

void FileIndexedIO::clearEntries()
{
    checkWritable("clearEntries");
    Lock lock(m_writer->tree().mutex());
    m_writer->tree().checkAlive(m_node, "clearEntries");
    m_writer->checkUsable("clearEntries");
    m_writer->tree().clearEntries(m_node, "clearEntries");
    m_writer->changed();
}

// Does nothing on a reader handle. Otherwise it acts on the writer that the handles share, so it
// concerns the whole store and not just this directory.
void FileIndexedIO::flush()
{
    if (m_reader)
    {
        return;
    }
    Lock lock(m_writer->tree().mutex());
    m_writer->tree().checkAlive(m_node, "flush");
    m_writer->close("flush");
}

void FileIndexedIO::writeRaw(const EntryID& name, DataType type, const void* data, std::size_t count,
                             bool isArray)
{
    const char* function = writeFunction(isArray);
    // Must come before the lock: a reader handle has no writer, so reaching for the tree's mutex
    // would go through a null pointer.
    checkWritable(function);
    Lock lock(m_writer->tree().mutex());
    m_writer->writeValue(m_node, name, type, data, count, isArray, function, writeContext(isArray));
}

// The array form of `writeRaw` that also tells the writer which object owns `data`.
void FileIndexedIO::writeRawShared(const EntryID& name, DataType type, const void* data, std::size_t count,
                                   const RefCounted& owner)
{
    checkWritable("writeArray");
    Lock lock(m_writer->tree().mutex());
    m_writer->writeValue(m_node, name, type, data, count, true, "writeArray", writeContext(true), &owner);
}

void FileIndexedIO::readRaw(const EntryID& name, DataType type, void* data, std::size_t count,
                            bool isArray) const
{
    Detail::checkReadArguments(readContext(isArray), type, data, count, isArray);
    // This shortcut never reports an error itself. A missing entry, another kind or another type
    // drops through to `readEntry`, which looks the name up again and throws the matching message.
    if (m_reader && Detail::isInlineValue(type, isArray))
    {
        // Versions, interpretations and the like are most of the entries an object's load reads:
        // one that is what was asked for is decoded in place. Anything else takes the checks
        // below, which say what is wrong.
        const std::uint32_t e = m_reader->findEntry(m_directory, name);
        if (e != FileReader::g_notFound)
        {
            const FileReader::Entry rec = m_reader->entry(m_directory, e);
            if (rec.kind == Detail::FileFormat::ScalarKind && DataType(rec.dataType) == type)
            {
                // An inline value has its bits in `offset`, the field that places a payload for
                // other entries. A `UShort` of 513 is held as 0x0201, and `decodeInline` copies
                // its two low bytes.
                Detail::decodeInline(type, rec.offset, data);
                return;
            }
        }
    }
    Detail::BufferSink sink(data, type);
    readEntry(name, type, count, isArray, sink);
}

// Fills `identity` only when it returns true; on false the caller's object is untouched.
bool FileIndexedIO::payloadIdentity(const EntryID& name, PayloadIdentity& identity) const
{
    // A store open for writing or appending may still replace what an entry holds.
    if (!m_reader)
    {
        return false;
    }
    const std::uint32_t e = m_reader->findEntry(m_directory, name);
    if (e == FileReader::g_notFound)
    {
        return false;
    }
    const FileReader::Entry rec = m_reader->entry(m_directory, e);
    // Inline numbers are left out because their `offset` holds the value and not a place in the
    // file. A single `InternedString` also gets false, as only `String` is tested for.
    const bool text = rec.kind == Detail::FileFormat::ScalarKind && DataType(rec.dataType) == String;
    if (rec.kind != Detail::FileFormat::ArrayKind && !text)
    {
        return false;
    }
    // Size and checksum as well as the place: two records naming one place with different
    // checksums (a damaged index) must not let the second skip its own check.
    identity.store = m_reader->serial();
    identity.offset = rec.offset;
    identity.size = rec.size;
    identity.checksum = rec.checksum;
    identity.count = rec.count;
    identity.dataType = DataType(rec.dataType);
    return true;
}

// Skips `checkReadArguments` because there is no caller's buffer to check: the sink supplies the
// room. Type and count are still compared with the stored entry in `readEntry`.
void FileIndexedIO::readRawInto(const EntryID& name, DataType type, std::size_t count, ArraySink& sink) const
{
    readEntry(name, type, count, true, sink);
}

// The order of the checks matters. A directory has to be ruled out before `dataType` and `count`
// are read as those of a value, and the sink is asked for room only after all checks here have
// passed, so a mismatch hands out nothing.
void FileIndexedIO::readEntry(const EntryID& name, DataType type, std::size_t count, bool isArray,
                              ArraySink& sink) const
{
    const char* function = readFunction(isArray);
    if (m_writer)
    {
        Lock lock(m_writer->tree().mutex());
        m_writer->readValue(m_node, name, type, count, isArray, sink, function, readContext(isArray));
        return;
    }
    const std::uint32_t e = m_reader->findEntry(m_directory, name);
    // The location text is only built when a check fails: reads are the hot path.
    const auto where = [&] { return quoted(name) + " in " + quoted(m_reader->pathText(m_directory)); };
    if (e == FileReader::g_notFound)
    {
        fail(function, "No entry " + where());
    }
    const FileReader::Entry rec = m_reader->entry(m_directory, e);
    if (rec.kind == Detail::FileFormat::DirectoryKind)
    {
        fail(function, "Entry " + where() + " is a directory, not a value");
    }
    const DataType stored = DataType(rec.dataType);
    // Types must match exactly and nothing is converted: an `Int` entry cannot be read as `Int64`.
    if (stored != type)
    {
        fail(function, "Entry " + where() + " holds " + Detail::dataTypeName(stored) + " data, not " +
                           Detail::dataTypeName(type));
    }
    const bool storedIsArray = rec.kind == Detail::FileFormat::ArrayKind;
    if (storedIsArray != isArray)
    {
        fail(function,
             "Entry " + where() +
                 (storedIsArray ? " is an array, not a single value" : " is a single value, not an array"));
    }
    // Compared for arrays only; a single value's stored count plays no part here.
    if (isArray && rec.count != count)
    {
        fail(function, "Entry " + where() + " holds " + std::to_string(rec.count) + " elements, not " +
                           std::to_string(count));
    }
    if (Detail::isInlineValue(type, isArray))
    {
        Detail::decodeInline(type, rec.offset, sink.next(1));
        return;
    }
    m_reader->readPayload(rec, type, count, isArray, sink, readContext(isArray));
}

// Goes by the backend and not by `m_mode`: having a reader is what makes a handle read-only.
void FileIndexedIO::checkWritable(const char* function) const
{
    if (m_reader)
    {
        fail(function, "The store " + quoted(m_reader->fileName()) + " is open for reading only");
    }
}

} // namespace Zedra
