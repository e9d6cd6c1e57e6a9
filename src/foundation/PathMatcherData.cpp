/*
 * Lets a path matcher be compared, hashed, copied, saved, loaded and measured as a data object. In
 * a store the matcher is a single array of path texts such as "/a/b". Saving turns down names that
 * this text could not carry, and loading splits each text by the same rules, so both ends must
 * change together. Each of these methods runs its `Data` counterpart before it deals with the
 * matcher.
 */
#include "Zedra/PathMatcherData.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Zedra
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(PathMatcherData)

namespace
{

const IndexedIO::EntryID g_pathsEntry("paths");

// The names of a path text "/a/b"; false when it is not one that `save` writes.
bool parsePath(const std::string& text, PathMatcher::Path& path)
{
    // `load` passes the same `path` for every text, so names from the previous one must go first.
    path.clear();
    if (text.empty() || text[0] != '/')
    {
        return false;
    }
    // A lone "/" is the root, which is a valid path with no names.
    if (text.size() == 1)
    {
        return true;
    }
    // For "/a/b" the first pass finds the slash at 2 and takes "a", then `start` is 3, no slash is
    // left, and "b" ends the path.
    std::size_t start = 1;
    while (true)
    {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string::npos ? text.size() : slash;
        // Refuses an empty name, as in "/a//b" or after the last slash of "/a/".
        if (end == start)
        {
            return false;
        }
        path.emplace_back(std::string_view(text).substr(start, end - start));
        if (slash == std::string::npos)
        {
            return true;
        }
        start = slash + 1;
    }
}

} // namespace

PathMatcherData::~PathMatcherData() = default;

bool PathMatcherData::isEqualTo(const Object* other) const
{
    // The base comparison comes first and cuts the test short, so the cast is reached only for an
    // object it accepted.
    return Data::isEqualTo(other) && m_matcher == static_cast<const PathMatcherData*>(other)->m_matcher;
}

void PathMatcherData::hash(MurmurHash& h) const
{
    Data::hash(h);
    h.append(std::uint64_t(m_matcher.size()));
    for (const auto& path : m_matcher)
    {
        // The length first, so that paths split differently hash apart.
        h.append(std::uint64_t(path.size()));
        h.append(path.data(), path.size());
    }
}

void PathMatcherData::copyFrom(const Object* other, CopyContext* context)
{
    Data::copyFrom(other, context);
    m_matcher = static_cast<const PathMatcherData*>(other)->m_matcher;
}

void PathMatcherData::save(SaveContext* context) const
{
    Data::save(context);
    std::vector<std::string> texts;
    texts.reserve(m_matcher.size());
    for (const auto& path : m_matcher)
    {
        for (const auto& name : path)
        {
            // A name "b/c" would come back as two names and an empty one would be refused by
            // `parsePath`. Checking here, before the container is asked for, stops the save
            // instead of storing a path that cannot be read back.
            if (name.empty() || name.string().find('/') != std::string::npos)
            {
                throw Exception(boost::str(
                    boost::format("PathMatcherData::save : Path \"%s\" has a name that cannot be stored.") %
                    PathMatcher::pathToString(path)));
            }
        }
        texts.push_back(PathMatcher::pathToString(path));
    }
    IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    container->writeArray(g_pathsEntry, texts);
}

void PathMatcherData::load(LoadContextPtr context)
{
    Data::load(context);
    unsigned int ioVersion = 0;
    ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    std::vector<std::string> texts;
    container->readArray(g_pathsEntry, texts);

    // Built aside, so that a bad entry leaves the data as it was.
    PathMatcher matcher;
    PathMatcher::Path path;
    for (const auto& text : texts)
    {
        if (!parsePath(text, path))
        {
            throw IOException(
                boost::str(boost::format("PathMatcherData::load : Invalid path \"%s\".") % text));
        }
        matcher.addPath(path);
    }
    m_matcher = std::move(matcher);
}

void PathMatcherData::memoryUsage(MemoryAccumulator& accumulator) const
{
    Data::memoryUsage(accumulator);
    accumulator.accumulate(sizeof(PathMatcherData) + m_matcher.memoryUsage());
}

} // namespace Zedra
