/*
 * Exercises the scene cache behind SharedSceneInterfaces::get through a stub file format whose
 * opener counts its calls. A test creates small files, asks the cache for them by name, and
 * compares the returned pointers, the number of cached scenes and the open count to tell a cache
 * hit from a new open. The cache and the counter are static state, so the fixture resets both
 * before a test runs.
 */
#include "ZedraScene/SharedSceneInterfaces.h"

#include "support/SceneTestSupport.h"
#include "support/TemporaryFiles.h"
#include "support/TestSampledScene.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using Zedra::IndexedIO;

namespace
{

// Atomic because the threaded test reaches the opener from several threads at once.
std::atomic<int> g_opens{0};

// A format whose files only need to exist; it counts the opens to show what the cache shares.
SceneInterfacePtr openExisting(const std::string& fileName, IndexedIO::OpenMode)
{
    // Counted before the existence check, so a failed open counts too; the test of remembered
    // failures relies on this.
    ++g_opens;
    if (!std::ifstream(fileName))
    {
        throw Zedra::IOException("cannot open " + fileName);
    }
    return new TestSampledScene(fileName);
}

class SharedSceneInterfacesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Registered once for the suite rather than for each test; only the Read mode gets a
        // creator.
        SceneInterface::registerCreator(".tstshared", IndexedIO::Read, &openExisting);
    }

    void SetUp() override
    {
        SharedSceneInterfaces::clear();
        SharedSceneInterfaces::setMaxScenes(200);
        g_opens = 0;
    }
    void TearDown() override
    {
        SharedSceneInterfaces::clear();
        SharedSceneInterfaces::setMaxScenes(200);
    }

    /// A file for the test scene format, in a directory of the test's own.
    std::string file(int i) const
    {
        // The temporary stream below closes at the end of its statement, so the file exists on
        // disk when the name is returned.
        const std::string name = m_directory.file("shared" + std::to_string(i) + ".tstshared");
        std::ofstream(name) << "x";
        return name;
    }

    ZedraTestSupport::TemporaryDirectory m_directory;
};

} // namespace

TEST_F(SharedSceneInterfacesTest, SharesOneSceneUntilErased)
{
    EXPECT_EQ(SharedSceneInterfaces::getMaxScenes(), 200u);
    const std::string name = file(0);
    ConstSceneInterfacePtr first = SharedSceneInterfaces::get(name);
    EXPECT_EQ(SharedSceneInterfaces::get(name), first);
    EXPECT_EQ(SharedSceneInterfaces::numScenes(), 1u);
    EXPECT_EQ(g_opens, 1);

    SharedSceneInterfaces::erase(name);
    SharedSceneInterfaces::erase("never-cached.tstshared");
    ConstSceneInterfacePtr second = SharedSceneInterfaces::get(name);
    // The first scene is still held here, so its address cannot be reused and the two pointers
    // must differ.
    EXPECT_NE(second, first);
    EXPECT_EQ(first->fileName(), name);
    EXPECT_EQ(g_opens, 2);

    // Names are keys as written: another spelling of the file is another entry.
    const std::size_t slash = name.rfind('/');
    // A path such as dir/shared0.tstshared becomes dir/./shared0.tstshared, which names the same
    // file but makes a second entry.
    SharedSceneInterfaces::get(name.substr(0, slash) + "/./" + name.substr(slash + 1));
    EXPECT_EQ(SharedSceneInterfaces::numScenes(), 2u);
}

TEST_F(SharedSceneInterfacesTest, LoweringTheLimitEvicts)
{
    for (int i = 0; i < 3; ++i)
    {
        SharedSceneInterfaces::get(file(i));
    }
    EXPECT_EQ(SharedSceneInterfaces::numScenes(), 3u);
    SharedSceneInterfaces::setMaxScenes(2);
    EXPECT_EQ(SharedSceneInterfaces::numScenes(), 2u);
    EXPECT_EQ(SharedSceneInterfaces::getMaxScenes(), 2u);
    // Raising the limit brings no evicted scene back, so the count stays at 2.
    SharedSceneInterfaces::setMaxScenes(5);
    EXPECT_EQ(SharedSceneInterfaces::numScenes(), 2u);
}

TEST_F(SharedSceneInterfacesTest, FailuresAreRememberedUntilCleared)
{
    const std::string missing = "missing-file.tstshared";
    std::remove(missing.c_str());
    const std::string message = messageOf<Zedra::IOException>([&] { SharedSceneInterfaces::get(missing); });
    EXPECT_EQ(message, "cannot open " + missing);
    expectMessage<Zedra::IOException>([&] { SharedSceneInterfaces::get(missing); }, message);
    // One open for two calls: the second call throws the remembered message without running the
    // opener.
    EXPECT_EQ(g_opens, 1);
    EXPECT_EQ(SharedSceneInterfaces::numScenes(), 0u);
    // An unregistered format fails with the file name.
    expectMessage<Zedra::IOException>([] { SharedSceneInterfaces::get("x.unregistered"); }, "x.unregistered");

    SharedSceneInterfaces::clear();
    EXPECT_THROW(SharedSceneInterfaces::get(missing), Zedra::IOException);
    EXPECT_EQ(g_opens, 2);
}

TEST_F(SharedSceneInterfacesTest, ManyThreadsGetTheRightScenesWhileTheCacheEvicts)
{
    constexpr int files = 6;
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i)
    {
        names.push_back(file(i));
    }
    SharedSceneInterfaces::setMaxScenes(3);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                std::vector<ConstSceneInterfacePtr> held;
                for (int i = 0; i < 300; ++i)
                {
                    // Threads walk the names with different strides: thread 0 takes 0, 1, 2 and so
                    // on, thread 1 takes 1, 3, 5, and thread 5 stays on 5 because its stride is 6.
                    const std::string& name = names[(i * (t + 1) + t) % files];
                    ConstSceneInterfacePtr scene = SharedSceneInterfaces::get(name);
                    if (!scene || scene->fileName() != name)
                    {
                        ++wrong;
                    }
                    // Keeps 43 of the 300 scenes (i = 0, 7, up to 294) alive while other threads
                    // evict.
                    if (i % 7 == 0)
                    {
                        held.push_back(scene);
                    }
                }
                // Scenes held across evictions stay valid.
                for (const ConstSceneInterfacePtr& scene : held)
                {
                    if (scene->fileName().find(".tstshared") == std::string::npos)
                    {
                        ++wrong;
                    }
                }
            });
    }
    // Joined before the count is read and before the captured locals go out of scope.
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
    // Threads that find another one evicting leave the limit to it; the next open alone evicts
    // down to the limit.
    SharedSceneInterfaces::get(file(files));
    EXPECT_LE(SharedSceneInterfaces::numScenes(), 3u);
}
