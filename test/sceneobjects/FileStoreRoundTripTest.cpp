// Scene graphs saved to the file-backed store and loaded from a fresh read handle come back equal,
// with their shared members still shared, and can be loaded from many threads at once.

#include "ZedraScene/Camera.h"
#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/Group.h"
#include "ZedraScene/MatrixTransform.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/MotionPrimitive.h"
#include "ZedraScene/PointsPrimitive.h"
#include "ZedraScene/Shader.h"
#include "ZedraScene/ShaderNetwork.h"

#include "Zedra/FileIndexedIO.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

using namespace ZedraScene;

namespace
{

// Gives each test a temporary directory of its own, so that tests running side by side do not
// write to the same file. The directory and the store in it are removed at the end.
class FileStoreRoundTripTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "zedra-roundtrip-XXXXXX";
        // `mkdtemp` replaces the six X characters in the buffer it is given, so it needs writable
        // memory, and `pattern` holds the real directory name only after this call.
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        m_directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_directory); }

    std::string path() const { return m_directory + "/scene.fio"; }

    Zedra::IndexedIOPtr open(Zedra::IndexedIO::OpenMode mode) const
    {
        return Zedra::IndexedIO::create(path(), Zedra::IndexedIO::rootPath, mode);
    }

private:
    std::string m_directory;
};

// Builds the graph both tests save. It shares on two levels: the box stands under the root and in
// both snapshots of the motion primitive, and the curves and points use the same position data.
GroupPtr sceneGraph()
{
    MeshPrimitivePtr box = MeshPrimitive::createBox(Imath::Box3f(Imath::V3f(-1), Imath::V3f(1)));
    box->variables["Cs"] =
        PrimitiveVariable(PrimitiveVariable::Constant, new Zedra::Color3fData(Imath::Color3f(1, 0.5f, 0)));

    // Two curves of four vertices each take up the eight positions below.
    Zedra::IntVectorDataPtr verticesPerCurve = new Zedra::IntVectorData({4, 4});
    Zedra::V3fVectorDataPtr curveP = new Zedra::V3fVectorData(std::vector<Imath::V3f>(8, Imath::V3f(0.25f)));
    CurvesPrimitivePtr curves =
        new CurvesPrimitive(verticesPerCurve, Zedra::CubicBasisf::bSpline(), false, curveP);

    PointsPrimitivePtr points = new PointsPrimitive(3);
    points->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, curveP);

    MotionPrimitivePtr motion = new MotionPrimitive;
    motion->addSnapshot(0.0f, box);
    motion->addSnapshot(1.0f, box);

    GroupPtr child = new Group;
    child->setTransform(new MatrixTransform(Imath::M44f().setTranslation(Imath::V3f(1, 2, 3))));
    child->addChild(curves);
    child->addChild(points);

    GroupPtr root = new Group;
    root->addState(new Shader("plastic", "surface"));
    root->addChild(box);
    root->addChild(child);
    root->addChild(motion);
    return root;
}

} // namespace

TEST_F(FileStoreRoundTripTest, ObjectsComeBackEqualWithSharedMembersShared)
{
    GroupPtr root = sceneGraph();
    CameraPtr camera = new Camera;
    ShaderNetworkPtr network = new ShaderNetwork;
    network->addShader("surface", ShaderPtr(new Shader("plastic", "surface")));
    network->setOutput(ShaderNetwork::Parameter("surface", ""));
    {
        // The scope ends the write handle's life after the flush, so the read handle below opens a
        // finished file and nothing can come from the writer's memory.
        Zedra::IndexedIOPtr io = open(Zedra::IndexedIO::Write);
        root->save(io, "root");
        camera->save(io, "camera");
        network->save(io, "network");
        io->flush();
    }

    Zedra::ConstIndexedIOPtr io = open(Zedra::IndexedIO::Read);
    const std::pair<const char*, Zedra::ConstObjectPtr> saved[] = {
        {"root", root}, {"camera", camera}, {"network", network}};
    for (const auto& [name, object] : saved)
    {
        SCOPED_TRACE(name);
        Zedra::ObjectPtr loaded = Zedra::Object::load(io, name);
        ASSERT_TRUE(loaded);
        EXPECT_STREQ(loaded->typeName(), object->typeName());
        EXPECT_TRUE(loaded->isEqualTo(object.get()));
        EXPECT_EQ(loaded->hash(), object->hash());
    }

    // The box stands in the group and twice in the motion primitive: it is stored once, so the
    // loaded graph shares one box too.
    GroupPtr loadedRoot = Zedra::runTimeCast<Group>(Zedra::Object::load(io, "root"));
    ASSERT_TRUE(loadedRoot);
    const auto& children = loadedRoot->children();
    ASSERT_EQ(children.size(), 3u);
    // The motion primitive was added to the root last and the box first, which is why `back` and
    // `front` find them.
    const MotionPrimitive* motion = Zedra::runTimeCast<const MotionPrimitive>(children.back().get());
    ASSERT_TRUE(motion);
    for (const auto& [time, snapshot] : motion->snapshots())
    {
        EXPECT_EQ(snapshot.get(), children.front().get()) << time;
    }
}

TEST_F(FileStoreRoundTripTest, ManyThreadsLoadFromOneReadHandle)
{
    GroupPtr root = sceneGraph();
    {
        Zedra::IndexedIOPtr io = open(Zedra::IndexedIO::Write);
        // The same graph is stored four times under the names 0 to 3, so the threads read
        // different entries as well as the same ones.
        for (int i = 0; i < 4; ++i)
        {
            root->save(io, Zedra::IndexedIO::EntryID(i));
        }
        io->flush();
    }
    Zedra::ConstIndexedIOPtr io = open(Zedra::IndexedIO::Read);
    const Zedra::MurmurHash expected = root->hash();
    // Each thread counts in its own slot, so no lock is needed. The counts are checked on the main
    // thread after the joins.
    std::vector<int> matches(8, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < matches.size(); ++t)
    {
        // `t` is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 4; ++i)
                {
                    if (Zedra::Object::load(io, Zedra::IndexedIO::EntryID(i))->hash() == expected)
                    {
                        ++matches[t];
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    for (int count : matches)
    {
        EXPECT_EQ(count, 4);
    }
}
