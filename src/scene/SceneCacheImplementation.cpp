/*
 * Answers the questions about a location that do not depend on the mode: its name, its file, and
 * which attributes, children, sets and tags it has. Each kind lies in a named subdirectory of the
 * location's directory, and a subdirectory that does not exist counts as empty. Tag lookups try
 * the directories for local, descendant and ancestor tags first and then fall back to the single
 * directory of older files.
 */
#include "SceneCacheImplementation.h"
#include "TransformDataAlgo.h"

#include "Zedra/FileIndexedIO.h"
#include "Zedra/TypedData.h"

#include <algorithm>

namespace ZedraScene
{

using namespace SceneCacheEntries;

SceneCache::Implementation::Implementation(Zedra::IndexedIOPtr directory, bool reading)
    : m_directory(std::move(directory)), m_reading(reading)
{
}

SceneCache::Implementation::~Implementation() = default;

const std::string* SceneCache::Implementation::fileNameIfFile() const
{
    if (const auto* file = Zedra::runTimeCast<const Zedra::FileIndexedIO>(m_directory.get()))
    {
        // Borrowed from the file object, so it must not be kept longer than this location holds
        // its directory.
        return &file->fileName();
    }
    return nullptr;
}

std::string SceneCache::Implementation::fileName() const
{
    if (const std::string* name = fileNameIfFile())
    {
        return *name;
    }
    // Reached for stores that are not files, such as one held in memory.
    throw Zedra::Exception("File name not available in scene cache!");
}

std::string SceneCache::Implementation::pathText() const
{
    Path p;
    path(p);
    std::string text;
    SceneInterface::pathToString(p, text);
    return text;
}

SceneCache::Implementation::Name SceneCache::Implementation::name() const
{
    Path p;
    path(p);
    // The root has an empty path, on which back() would be undefined, so it gets a fixed name; for
    // {a, b} the name is b.
    return p.empty() ? SceneInterface::rootName : p.back();
}

Zedra::ConstIndexedIOPtr SceneCache::Implementation::subdirectory(const Name& directoryName) const
{
    const Zedra::IndexedIO* directory = m_directory.get();
    // Null is an ordinary answer here, and callers must test for it.
    return directory->openChild(directoryName, Zedra::IndexedIO::NullIfMissing);
}

bool SceneCache::Implementation::subdirectoryContains(const Name& directoryName, const Name& entry) const
{
    const Zedra::ConstIndexedIOPtr directory = subdirectory(directoryName);
    return directory && directory->containsEntry(entry);
}

void SceneCache::Implementation::listDirectory(const Name& directoryName, NameList& names,
                                               Zedra::IndexedIO::EntryType kind) const
{
    if (const Zedra::ConstIndexedIOPtr directory = subdirectory(directoryName))
    {
        directory->listEntries(names, kind);
    }
    else
    {
        // Clears what the caller passed in, so old names are not taken for the contents of a
        // missing directory.
        names.clear();
    }
}

void SceneCache::Implementation::attributeNames(NameList& names) const
{
    listDirectory(attributes, names);
}

void SceneCache::Implementation::childNames(NameList& names) const
{
    listDirectory(children, names);
}

SceneCache::Implementation::NameList SceneCache::Implementation::readChildSets() const
{
    NameList names;
    listDirectory(childSets, names);
    return names;
}

bool SceneCache::Implementation::hasTag(const Name& name, int filter) const
{
    if (!filter)
    {
        return false;
    }
    if ((filter & SceneInterface::LocalTag) && subdirectoryContains(localTags, name))
    {
        return true;
    }
    if ((filter & SceneInterface::DescendentTag) && subdirectoryContains(descendentTags, name))
    {
        return true;
    }
    if ((filter & SceneInterface::AncestorTag) && subdirectoryContains(ancestorTags, name))
    {
        return true;
    }
    // Older files keep every tag in one directory, the location's own as value entries.
    const Zedra::ConstIndexedIOPtr legacy = subdirectory(tags);
    // Reached only when none of the directories asked for above has the tag.
    if (!legacy || !legacy->containsEntry(name))
    {
        return false;
    }
    // Only a filter of exactly LocalTag looks at the entry's type. With LocalTag | DescendentTag,
    // or AncestorTag alone, any entry of that name counts.
    return filter != SceneInterface::LocalTag ||
           legacy->entryInfo(name).entryType() == Zedra::IndexedIO::ValueEntry;
}

void SceneCache::Implementation::readTags(NameList& result, int filter) const
{
    result.clear();
    if (!filter)
    {
        return;
    }
    NameList names;
    const std::pair<int, const Name*> kinds[] = {{SceneInterface::LocalTag, &localTags},
                                                 {SceneInterface::AncestorTag, &ancestorTags},
                                                 {SceneInterface::DescendentTag, &descendentTags}};
    for (const auto& [bit, directoryName] : kinds)
    {
        if (filter & bit)
        {
            listDirectory(*directoryName, names, Zedra::IndexedIO::AnyEntry);
            // Duplicates are kept: a tag that is both local and descendant is listed twice when
            // both are asked for.
            result.insert(result.end(), names.begin(), names.end());
        }
    }
    // The older directory is read only if the newer ones gave nothing, so the two layouts are
    // never mixed in one list.
    if (result.empty())
    {
        listDirectory(tags, result,
                      filter == SceneInterface::LocalTag ? Zedra::IndexedIO::ValueEntry
                                                         : Zedra::IndexedIO::AnyEntry);
    }
}

Imath::M44d SceneCache::Implementation::dataToMatrix(const Zedra::Data* data)
{
    return Detail::transformDataToMatrix(data, "Unsupported transform data type!");
}

} // namespace ZedraScene
