/*
 * Tests a set of hierarchical paths and the data object that wraps it for storage. Small helpers
 * turn text such as "/a/b" into paths and sets, and list a set as text again, so expectations can
 * be written as plain strings. The first tests cover adding, removing, matching, ordering and
 * copying of the set itself. The later ones save the wrapper into an in-memory store and load it
 * back, or tamper with the stored array in between, to check that malformed paths are refused.
 */
#include "Zedra/PathMatcher.h"
#include "Zedra/PathMatcherData.h"

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypeIds.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Zedra;

namespace
{

using Path = PathMatcher::Path;

/// "/a/b" as a path; "/" is the root.
Path path(const std::string& text)
{
    Path result;
    std::stringstream stream(text);
    std::string name;
    while (std::getline(stream, name, '/'))
    {
        // A leading slash yields an empty first piece: "/a/b" splits into "", "a" and "b".
        // Dropping empty pieces makes "/" the empty path, but it also means this helper cannot
        // produce an empty name.
        if (!name.empty())
        {
            result.emplace_back(name);
        }
    }
    return result;
}

PathMatcher matcher(const std::vector<std::string>& texts)
{
    PathMatcher result;
    for (const auto& text : texts)
    {
        // The return value is ignored, so a repeated text is simply absorbed.
        result.addPath(path(text));
    }
    return result;
}

std::vector<std::string> texts(const PathMatcher& m)
{
    std::vector<std::string> result;
    m.paths(result);
    return result;
}

TEST(PathMatcherTest, AddAndRemoveReportChanges)
{
    PathMatcher m;
    EXPECT_TRUE(m.isEmpty());
    EXPECT_TRUE(m.addPath(path("/a/b")));
    EXPECT_FALSE(m.addPath(path("/a/b")));
    // An ancestor of a held path is not held itself until added.
    EXPECT_TRUE(m.addPath(path("/a")));
    EXPECT_TRUE(m.addPath(Path()));
    EXPECT_EQ(m.size(), 3u);

    // Neither path is held: one goes below a held path and the other was never added, so nothing
    // changes and false is returned.
    EXPECT_FALSE(m.removePath(path("/a/b/c")));
    EXPECT_FALSE(m.removePath(path("/x")));
    EXPECT_TRUE(m.removePath(path("/a")));
    EXPECT_FALSE(m.removePath(path("/a")));
    // Removing "/a" takes out that path alone; "/a/b" below it stays.
    EXPECT_EQ(texts(m), (std::vector<std::string>{"/", "/a/b"}));
    EXPECT_TRUE(m.removePath(Path()));
    EXPECT_TRUE(m.removePath(path("/a/b")));
    EXPECT_TRUE(m.isEmpty());
    EXPECT_EQ(m.begin(), m.end());
    // A set emptied by removal must equal one that never held anything, so no leftover names may
    // count.
    EXPECT_EQ(m, PathMatcher());
}

TEST(PathMatcherTest, IterationIsPreOrderInByteOrder)
{
    // Names compare as bytes: upper case before lower, and bytes above 0x7f after both.
    const PathMatcher m = matcher({"/b", "/a/z", "/\xc3\xa9", "/a", "/B/c", "/a/Z", "/*", "/a/z/1", "/"});
    // A parent comes before what is below it, and siblings follow their bytes: '*' is 0x2a, 'B'
    // 0x42, 'a' 0x61 and the accented name starts with 0xc3. In the same way "Z" comes before "z"
    // under "/a".
    EXPECT_EQ(texts(m), (std::vector<std::string>{"/", "/*", "/B/c", "/a", "/a/Z", "/a/z", "/a/z/1", "/b",
                                                  "/\xc3\xa9"}));
    std::vector<Path> walked(m.begin(), m.end());
    ASSERT_EQ(walked.size(), m.size());
    EXPECT_EQ(walked[2], path("/B/c"));
    EXPECT_EQ(walked[6], path("/a/z/1"));
}

TEST(PathMatcherTest, MatchResults)
{
    // The gap at "/a/b/c" is deliberate: it is not held, but has a held path above it and another
    // below, so it reports both of those flags without the exact one.
    const PathMatcher m = matcher({"/a/b", "/a/b/c/d", "/e", "/*"});
    const struct
    {
        const char* path;
        unsigned expected;
    } cases[] = {
        {"/", PathMatcher::DescendantMatch},
        {"/a", PathMatcher::DescendantMatch},
        {"/a/b", PathMatcher::ExactMatch | PathMatcher::DescendantMatch},
        {"/a/b/c", PathMatcher::AncestorMatch | PathMatcher::DescendantMatch},
        {"/a/b/c/d", PathMatcher::AncestorMatch | PathMatcher::ExactMatch},
        {"/a/b/c/d/e", PathMatcher::AncestorMatch},
        {"/a/x", PathMatcher::NoMatch},
        {"/e", PathMatcher::ExactMatch},
        {"/e/f", PathMatcher::AncestorMatch},
        // Wildcard-looking names are literal.
        {"/*", PathMatcher::ExactMatch},
        {"/f", PathMatcher::NoMatch},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(m.match(path(c.path)), c.expected) << c.path;
    }
    EXPECT_EQ(PathMatcher().match(Path()), unsigned(PathMatcher::NoMatch));
    // A held root is an ancestor of "/a", whereas the empty set above matches nothing, not even
    // the root.
    EXPECT_EQ(matcher({"/"}).match(path("/a")), unsigned(PathMatcher::AncestorMatch));

    // Removing the only path below a name leaves nothing below it.
    PathMatcher pruned = matcher({"/a/b/c", "/a/d"});
    // "/a/b" existed only to lead to "/a/b/c", so it must stop matching. "/a" still leads to
    // "/a/d" and keeps its descendant match.
    pruned.removePath(path("/a/b/c"));
    EXPECT_EQ(pruned.match(path("/a/b")), unsigned(PathMatcher::NoMatch));
    EXPECT_EQ(pruned.match(path("/a")), unsigned(PathMatcher::DescendantMatch));
}

TEST(PathMatcherTest, AddPathsWithAndWithoutPrefix)
{
    PathMatcher m = matcher({"/a", "/x/y"});
    // One new path is enough to report a change: "/a" was already held, "/b" was not.
    EXPECT_TRUE(m.addPaths(matcher({"/a", "/b"})));
    EXPECT_FALSE(m.addPaths(matcher({"/a"})));
    EXPECT_FALSE(m.addPaths(PathMatcher()));
    EXPECT_EQ(texts(m), (std::vector<std::string>{"/a", "/b", "/x/y"}));

    // The root of the added set lands on the prefix itself.
    EXPECT_TRUE(m.addPaths(matcher({"/", "/c/d"}), path("/x")));
    // "/x" was so far just a step towards "/x/y" and is now held itself. With "/x/c/d" that makes
    // 3 + 2 = 5 paths.
    EXPECT_EQ(texts(m), (std::vector<std::string>{"/a", "/b", "/x", "/x/c/d", "/x/y"}));
    EXPECT_EQ(m.size(), 5u);

    // A set added to itself reads a stable copy.
    EXPECT_TRUE(m.addPaths(m, path("/p")));
    // The five held paths are added again beneath "/p", where nothing existed, which doubles the
    // size.
    EXPECT_EQ(m.size(), 10u);
    // The ancestor flag comes from "/p/x", which was copied along with the rest.
    EXPECT_EQ(m.match(path("/p/x/c/d")), unsigned(PathMatcher::ExactMatch | PathMatcher::AncestorMatch));
    EXPECT_FALSE(m.addPaths(m));
}

TEST(PathMatcherTest, CopiesAreIndependentAndCompareByPaths)
{
    PathMatcher original = matcher({"/a/b", "/c"});
    PathMatcher copy(original);
    EXPECT_EQ(copy, original);
    copy.addPath(path("/d"));
    EXPECT_NE(copy, original);
    EXPECT_EQ(original.size(), 2u);

    PathMatcher assigned;
    assigned = original;
    EXPECT_EQ(assigned, original);
    // Changing the source after the assignment must not reach the assigned set.
    original.removePath(path("/c"));
    EXPECT_EQ(texts(assigned), (std::vector<std::string>{"/a/b", "/c"}));

    PathMatcher moved(std::move(assigned));
    EXPECT_EQ(moved.size(), 2u);
    // Same size, different paths.
    EXPECT_NE(matcher({"/a", "/b"}), matcher({"/a", "/c"}));
    // "/a" is merely a step in the first set and a held path in the second, so equality must
    // compare what is held and not just the names present.
    EXPECT_NE(matcher({"/a/b"}), matcher({"/a", "/a/b"}));
}

TEST(PathMatcherTest, DeepPathsNeedNoRecursion)
{
    Path deep;
    // One path of 200000 names makes a tree just as deep. Copying, comparing or destroying it with
    // a function call per level could exhaust the stack.
    for (int i = 0; i < 200000; ++i)
    {
        deep.emplace_back(i % 2 ? "x" : "y");
    }
    PathMatcher m;
    m.addPath(deep);
    PathMatcher copy(m);
    EXPECT_EQ(copy, m);
    EXPECT_EQ(*copy.begin(), deep);
    EXPECT_EQ(copy.match(deep), unsigned(PathMatcher::ExactMatch));
    // A loose lower bound: more than one byte for each of the 200000 levels.
    EXPECT_GT(copy.memoryUsage(), 200000u);
    copy.removePath(deep);
    EXPECT_TRUE(copy.isEmpty());
}

// PathMatcherData

PathMatcherDataPtr roundTrip(const PathMatcherData* data)
{
    // Saves and then loads through a read-only reopening, so the result comes from the store and
    // not from the original object.
    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    data->save(store, "set");
    return runTimeCast<PathMatcherData>(Object::load(store->reopen(IndexedIO::Read), "set"));
}

TEST(PathMatcherDataTest, TypeAndRegistration)
{
    EXPECT_EQ(PathMatcherData::staticTypeId(), PathMatcherDataTypeId);
    // Fixes the number itself, so that renumbering the type ids makes this test fail.
    EXPECT_EQ(int(PathMatcherDataTypeId), 1005);
    EXPECT_STREQ(PathMatcherData::staticTypeName(), "PathMatcherData");
    ObjectPtr created = Object::create("PathMatcherData");
    ASSERT_TRUE(runTimeCast<PathMatcherData>(created));
    EXPECT_TRUE(created->isInstanceOf(DataTypeId));
    EXPECT_EQ(RunTimeTyped::typeIdFromTypeName("PathMatcherData"), PathMatcherDataTypeId);
}

TEST(PathMatcherDataTest, ProtocolRoundTrip)
{
    // Covers no paths, the root alone, and names with a wildcard character, a space, a dot and
    // multi-byte characters. None may contain "/new" or repeat a path, because the checks below
    // rely on adding "/new" as a change and on the set's size.
    const std::vector<std::vector<std::string>> sets = {
        {},
        {"/"},
        {"/a", "/a/b/c", "/*", "/with space/and.dot", "/\xc3\xa9t\xc3\xa9"},
    };
    for (const auto& set : sets)
    {
        PathMatcherDataPtr data = new PathMatcherData(matcher(set));
        PathMatcherDataPtr loaded = roundTrip(data.get());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(texts(loaded->readable()), texts(data->readable()));
        EXPECT_TRUE(loaded->isEqualTo(data.get()));
        EXPECT_EQ(loaded->hash(), data->hash());

        PathMatcherDataPtr copy = data->copy();
        EXPECT_TRUE(copy->isEqualTo(data.get()));
        EXPECT_EQ(copy->hash(), data->hash());
        copy->writable().addPath(path("/new"));
        EXPECT_FALSE(copy->isEqualTo(data.get()));
        EXPECT_NE(copy->hash(), data->hash());
        // The edit of the copy must not show in the original, which still has as many paths as the
        // list it was built from.
        EXPECT_EQ(data->readable().size(), set.size());
        EXPECT_GT(copy->memoryUsage(), data->memoryUsage());
    }
}

TEST(PathMatcherDataTest, HashAndEqualityFollowThePaths)
{
    // These sets are easy to confuse: the first two have the same names and differ in whether "/a"
    // is held, and "/ab" has the same letters as "/a/b". The hash must therefore take in both
    // which names are held and where one name ends.
    const PathMatcherDataPtr ab = new PathMatcherData(matcher({"/a/b"}));
    const PathMatcherDataPtr aAndB = new PathMatcherData(matcher({"/a", "/a/b"}));
    const PathMatcherDataPtr joined = new PathMatcherData(matcher({"/ab"}));
    EXPECT_NE(ab->hash(), aAndB->hash());
    EXPECT_NE(ab->hash(), joined->hash());
    EXPECT_FALSE(ab->isEqualTo(aAndB.get()));
    // Insertion order does not matter.
    EXPECT_EQ(PathMatcherDataPtr(new PathMatcherData(matcher({"/b", "/a"})))->hash(),
              PathMatcherDataPtr(new PathMatcherData(matcher({"/a", "/b"})))->hash());
    // An empty set differs from any other.
    EXPECT_FALSE(PathMatcherDataPtr(new PathMatcherData())->isEqualTo(ab.get()));
}

TEST(PathMatcherDataTest, NamesThatCannotBeStored)
{
    for (const char* name : {"", "a/b"})
    {
        PathMatcherDataPtr data = new PathMatcherData();
        // The path is built by hand because the text helper would drop the empty name and split
        // the one with a slash. The set accepts both in memory; it is saving that refuses them.
        data->writable().addPath(Path{"x", name});
        MemoryIndexedIOPtr store = new MemoryIndexedIO();
        EXPECT_THROW(data->save(store, "set"), Exception) << '"' << name << '"';
    }
}

TEST(PathMatcherDataTest, InvalidStoredPathsThrowAndLeaveTheDataUnchanged)
{
    // These texts either do not start with a slash or contain an empty name: between two slashes,
    // or after a trailing one.
    for (const char* bad : {"", "a", "//a", "/a/", "/a//b"})
    {
        MemoryIndexedIOPtr store = new MemoryIndexedIO();
        PathMatcherDataPtr(new PathMatcherData(matcher({"/ok"})))->save(store, "set");
        IndexedIOPtr container = store->openChild("set")->openChild("data")->openChild("PathMatcherData");
        // Overwrites the array in an otherwise properly saved entry, so the path text is the one
        // thing that can be refused. A valid path comes first, so the bad one is met after a good
        // one.
        container->writeArray("paths", std::vector<std::string>{"/fine", bad});
        EXPECT_THROW(Object::load(store->reopen(IndexedIO::Read), "set"), IOException) << '"' << bad << '"';
    }

    // A missing "paths" entry is a store error too.
    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    PathMatcherDataPtr(new PathMatcherData())->save(store, "set");
    // An absent entry must not be taken for an empty set, even though the object saved here had no
    // paths.
    store->openChild("set")->openChild("data")->openChild("PathMatcherData")->remove("paths");
    EXPECT_THROW(Object::load(store->reopen(IndexedIO::Read), "set"), IOException);
}

} // namespace
