#include "Zedra/IndexedIO.h"

#include "Zedra/Exception.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace Zedra
{

namespace
{

const RunTimeTyped::TypeDescription<IndexedIO> g_typeDescription;

// Stores register themselves from static initialisers of other translation units, so the
// registry is made on first use. It is never destroyed, so that late static destructors may still
// open stores.
struct CreatorRegistry
{
    std::mutex mutex;
    std::map<std::string, IndexedIO::CreatorFn> creators;
};

CreatorRegistry& creatorRegistry()
{
    static CreatorRegistry* registry = new CreatorRegistry;
    return *registry;
}

// Only ASCII letters: extensions are matched byte for byte otherwise, whatever the locale.
std::string lowerCase(std::string text)
{
    for (char& c : text)
    {
        if (c >= 'A' && c <= 'Z')
        {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

// The lower-cased extension of the file-name part, with its dot; empty when there is none.
std::string extensionOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart)
    {
        return std::string();
    }
    return lowerCase(path.substr(dot));
}

} // namespace

const IndexedIO::EntryID IndexedIO::rootName("/");
const IndexedIO::EntryIDList IndexedIO::rootPath;

IndexedIO::~IndexedIO() = default;

void IndexedIO::writeRawShared(const EntryID& name, DataType type, const void* data, std::size_t count,
                               const RefCounted&)
{
    writeRaw(name, type, data, count, true);
}

bool IndexedIO::payloadIdentity(const EntryID&, PayloadIdentity&) const
{
    return false;
}

IndexedIOPtr IndexedIO::create(const std::string& path, const EntryIDList& root, OpenMode mode,
                               const CompoundData* options)
{
    const std::string extension = extensionOf(path);
    if (extension.empty())
    {
        throw IOException("IndexedIO::create : No file extension in \"" + path + "\"");
    }

    CreatorFn creator;
    {
        CreatorRegistry& registry = creatorRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        const auto it = registry.creators.find(extension);
        if (it == registry.creators.end())
        {
            throw IOException("IndexedIO::create : No store registered for extension \"" + extension +
                              "\" of \"" + path + "\"");
        }
        creator = it->second;
    }

    // Called outside the lock: opening a store may take long and may itself open other stores.
    IndexedIOPtr result = creator(path, root, mode, options);
    if (!result)
    {
        throw IOException("IndexedIO::create : The store for \"" + extension + "\" gave no directory for \"" +
                          path + "\"");
    }
    return result;
}

void IndexedIO::registerCreator(const std::string& extension, CreatorFn creator)
{
    if (extension.size() < 2 || extension[0] != '.' || extension.find('/') != std::string::npos ||
        extension.find('.', 1) != std::string::npos)
    {
        throw InvalidArgumentException("IndexedIO::registerCreator : \"" + extension +
                                       "\" is not an extension such as \".zio\"");
    }
    if (!creator)
    {
        throw InvalidArgumentException("IndexedIO::registerCreator : No creator given for \"" + extension +
                                       "\"");
    }
    CreatorRegistry& registry = creatorRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.creators[lowerCase(extension)] = std::move(creator);
}

void IndexedIO::supportedExtensions(std::vector<std::string>& extensions)
{
    CreatorRegistry& registry = creatorRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    extensions.clear();
    for (const auto& [extension, creator] : registry.creators)
    {
        extensions.push_back(extension);
    }
}

void IndexedIO::writeArray(const EntryID& name, const std::vector<bool>& values)
{
    std::vector<unsigned char> bytes((values.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        if (values[i])
        {
            bytes[i / 8] |= (unsigned char)(1u << (i % 8));
        }
    }
    writeRaw(name, Bool, bytes.data(), values.size(), true);
}

void IndexedIO::readArray(const EntryID& name, std::vector<bool>& values) const
{
    const Entry entry = entryInfo(name);
    const std::size_t count = entry.isArray() ? std::size_t(entry.arrayLength()) : 0;
    std::vector<unsigned char> bytes(count / 8 + (count % 8 ? 1 : 0));
    // readRaw checks the type, shape and length, so a scalar or a directory still throws.
    readRaw(name, Bool, bytes.data(), count, true);
    std::vector<bool> result(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        result[i] = (bytes[i / 8] >> (i % 8)) & 1u;
    }
    values.swap(result);
}

} // namespace Zedra
