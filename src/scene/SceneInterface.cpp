/*
 * Chooses the code that opens a scene file from its extension and open mode, and converts scene
 * paths to and from slash-separated text. Creators go into one process-wide map under an extension
 * and a single mode flag, and opening a file finds its creator there and calls it. An extension
 * must therefore be registered for a mode before a file is opened that way.
 */
#include "ZedraScene/SceneInterface.h"

#include "Zedra/Exception.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <locale>
#include <ostream>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<SceneInterface> SceneInterface::g_typeDescription;

const SceneInterface::Name& SceneInterface::rootName = Zedra::IndexedIO::rootName;
const SceneInterface::Path& SceneInterface::rootPath = Zedra::IndexedIO::rootPath;

namespace
{
const SceneInterface::Name g_visibilityName("scene:visible");
} // namespace

const SceneInterface::Name& SceneInterface::visibilityName = g_visibilityName;

SceneInterface::~SceneInterface() = default;

bool SceneInterface::hasBound() const
{
    return true;
}

void SceneInterface::hash(HashType, double, Zedra::MurmurHash& h) const
{
    // Neither the hash type nor the double plays a part, so objects with the same type id append
    // the same value; an override has to append whatever tells them apart.
    h.append(std::uint32_t(typeId()));
}

void SceneInterface::hashSet(const Name&, Zedra::MurmurHash& h) const
{
    h.append(std::uint32_t(typeId()));
}

SceneInterface::FileCreatorMap& SceneInterface::fileCreators()
{
    // Never freed, so that formats registered by other libraries' initialisers stay valid until exit.
    static FileCreatorMap* const creators = new FileCreatorMap;
    return *creators;
}

SceneInterfacePtr SceneInterface::create(const std::string& fileName, Zedra::IndexedIO::OpenMode mode)
{
    std::string extension = boost::filesystem::path(fileName).extension().string();
    const std::ctype<char>& ctype = std::use_facet<std::ctype<char>>(std::locale());
    for (char& c : extension)
    {
        c = ctype.tolower(c);
    }
    const FileCreatorMap& creators = fileCreators();
    // Keys hold one flag each, so a mode that still combines two flags after the mask finds no
    // creator and throws. The creator itself receives the mode unmasked.
    const auto it = creators.find(FileCreatorKey(extension, mode & 7));
    if (it == creators.end())
    {
        throw Zedra::IOException(fileName);
    }
    return it->second(fileName, mode);
}

// The extension must include its leading dot, because create looks up ".abc" for "shot.ABC" and
// supportedExtensions cuts off the first character.
void SceneInterface::registerCreator(const std::string& extension, Zedra::IndexedIO::OpenMode modes,
                                     CreatorFn creator)
{
    const std::string lowered = boost::algorithm::to_lower_copy(extension);
    FileCreatorMap& creators = fileCreators();
    for (unsigned bit : {Zedra::IndexedIO::Read, Zedra::IndexedIO::Write, Zedra::IndexedIO::Append})
    {
        if (modes & bit)
        {
            // An entry already present is left as it is, so registering again does not replace the
            // earlier creator.
            creators.emplace(FileCreatorKey(lowered, bit), creator);
        }
    }
}

std::vector<std::string> SceneInterface::supportedExtensions(Zedra::IndexedIO::OpenMode modes)
{
    std::vector<std::string> result;
    for (const auto& [key, creator] : fileCreators())
    {
        if (!(key.second & modes))
        {
            continue;
        }
        const std::string extension = key.first.substr(1);
        // An extension registered for several modes has one key per mode, and is listed once.
        if (std::find(result.begin(), result.end(), extension) == result.end())
        {
            result.push_back(extension);
        }
    }
    return result;
}

void SceneInterface::pathToString(const Path& path, std::string& text)
{
    if (path.empty())
    {
        text = "/";
        return;
    }
    std::size_t size = 0;
    for (const Name& name : path)
    {
        size += name.string().size() + 1;
    }
    // Sized up front so that the loop can write in place: "a" and "bc" need 2 + 3 = 5 characters
    // for "/a/bc".
    text.resize(size);
    std::size_t position = 0;
    for (const Name& name : path)
    {
        text[position++] = '/';
        std::copy(name.string().begin(), name.string().end(), text.begin() + position);
        position += name.string().size();
    }
}

void SceneInterface::stringToPath(const std::string& text, Path& path)
{
    path.clear();
    std::size_t start = 0;
    while (start <= text.size())
    {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos)
        {
            end = text.size();
        }
        // Empty pieces are skipped, so "//a/b/" gives "a" and "b", while "" and "/" both give the
        // empty root path.
        if (end > start)
        {
            path.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
}

std::ostream& operator<<(std::ostream& stream, const SceneInterface::Path& path)
{
    if (path.empty())
    {
        return stream << "/";
    }
    for (const SceneInterface::Name& name : path)
    {
        stream << "/" << name.string();
    }
    return stream;
}

} // namespace ZedraScene
