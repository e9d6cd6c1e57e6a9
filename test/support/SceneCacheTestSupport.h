#pragma once

// Helpers for tests of scene cache files: file names in the test's directory, small meshes, and
// looking at the stored tree of a file directly.

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/SceneCache.h"

#include "Zedra/IndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ZedraSceneTest
{

/// A file name unique to the running test, removed when the helper goes.
class TemporarySceneFile
{
public:
    explicit TemporarySceneFile(const std::string& suffix = "", const std::string& extension = ".scc")
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_name = std::string(info->test_suite_name()) + "_" + info->name() + suffix + extension;
        std::remove(m_name.c_str());
    }
    ~TemporarySceneFile() { std::remove(m_name.c_str()); }
    const std::string& name() const { return m_name; }
    operator const std::string&() const { return m_name; }

private:
    std::string m_name;
};

/// A unit cube mesh moved by `offset`, with a Vertex "P".
inline ZedraScene::MeshPrimitivePtr cubeMesh(const Imath::V3f& offset = Imath::V3f(0))
{
    return ZedraScene::MeshPrimitive::createBox(Imath::Box3f(offset, offset + Imath::V3f(1)));
}

inline Zedra::M44dDataPtr translation(const Imath::V3d& t)
{
    return new Zedra::M44dData(Imath::M44d().setTranslation(t));
}

/// The file's store, opened for reading at its top.
inline Zedra::ConstIndexedIOPtr openStore(const std::string& fileName)
{
    return Zedra::IndexedIO::create(fileName, Zedra::IndexedIO::rootPath, Zedra::IndexedIO::Read);
}

/// The directory at the store path written as names separated by "/".
inline Zedra::ConstIndexedIOPtr storeDirectory(const Zedra::ConstIndexedIOPtr& store, const std::string& path)
{
    ZedraScene::SceneInterface::Path names;
    ZedraScene::SceneInterface::stringToPath(path, names);
    Zedra::ConstIndexedIOPtr directory = store;
    for (const Zedra::InternedString& name : names)
    {
        directory = directory->openChild(name);
    }
    return directory;
}

inline std::vector<std::string> entryNames(const Zedra::ConstIndexedIOPtr& directory,
                                           Zedra::IndexedIO::EntryType kind = Zedra::IndexedIO::AnyEntry)
{
    Zedra::IndexedIO::EntryIDList names;
    directory->listEntries(names, kind);
    std::vector<std::string> result;
    for (const auto& name : names)
    {
        result.push_back(name.string());
    }
    return result;
}

/// The sample times a kind's directory refers to, through the file-wide table.
inline std::vector<double> storedTimes(const Zedra::ConstIndexedIOPtr& store, const std::string& kindPath)
{
    const std::vector<std::string> keys = entryNames(storeDirectory(store, kindPath + "/sampleTimes"));
    EXPECT_EQ(keys.size(), 1u);
    std::vector<double> times;
    store->openChild("sampleTimes")->readArray(Zedra::InternedString(keys.at(0)), times);
    return times;
}

inline std::vector<std::string> sortedStrings(const std::vector<Zedra::InternedString>& names)
{
    std::vector<std::string> result;
    for (const auto& name : names)
    {
        result.push_back(name.string());
    }
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace ZedraSceneTest
