/*
 * Checks copying a scene and reading it whole in parallel, over a frame range and a mask of what
 * to touch. A small source scene is written to a temporary file; the tests open it for reading,
 * run the algorithm and compare a reopened copy or the returned counts with numbers worked out
 * from that source. Writers sit in their own blocks, so they are released before the copied file
 * is opened for reading.
 */
#include "ZedraScene/SceneAlgo.h"
#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/PointsPrimitive.h"
#include "ZedraScene/SceneCache.h"

#include "support/SceneCacheTestSupport.h"
#include "support/SceneTestSupport.h"

#include <gtest/gtest.h>

using namespace ZedraScene;
using namespace ZedraSceneTest;
using Zedra::IndexedIO;

namespace
{

// /a (a 6-face mesh, moving) with /a/x, then /b (points): children written in the order b, a.
void writeSource(const std::string& fileName)
{
    SceneCachePtr root = new SceneCache(fileName, IndexedIO::Write);
    SceneInterfacePtr b = root->createChild("b");
    SceneInterfacePtr a = root->createChild("a");
    // Five samples at double-precision times. The first copy test asks for frames 1 to 3 of these,
    // so the samples of frames 0 and 4 must not show up in its result.
    for (int frame = 0; frame <= 4; ++frame)
    {
        const double t = frame / 24.0;
        a->writeObject(cubeMesh(Imath::V3f(float(frame), 0, 0)).get(), t);
        a->writeTransform(translation(Imath::V3d(frame)).get(), t);
        a->writeAttribute("user:f", Zedra::ConstObjectPtr(new Zedra::IntData(frame)).get(), t);
    }
    b->writeObject(
        Zedra::ConstObjectPtr(new PointsPrimitive(new Zedra::V3fVectorData({Imath::V3f(0), Imath::V3f(1)})))
            .get(),
        0.0);
    a->createChild("x")->writeTags({"tagged"});
    root->writeSet("s", Zedra::PathMatcher({{"b"}}));
}

// Divides in float and widens afterwards, as the copied times are expected to be formed; frame 1
// gives a slightly different double from 1 / 24.0.
double frameTime(int frame)
{
    return double(float(frame) / 24.0f);
}

} // namespace

TEST(SceneAlgo, CopyWritesEachFrameAtItsSinglePrecisionTime)
{
    TemporarySceneFile source("source"), copied("copied");
    writeSource(source);
    {
        SceneCachePtr src = new SceneCache(source, IndexedIO::Read);
        SceneCachePtr dst = new SceneCache(copied, IndexedIO::Write);
        SceneAlgo::copy(src.get(), dst.get(), 1, 3, 24.0f, SceneAlgo::All);
        // Frames 5 to 4 are an empty range, so this second call must add nothing to the three
        // samples already written.
        SceneAlgo::copy(src.get(), dst.get(), 5, 4, 24.0f, SceneAlgo::All);
    }
    SceneCachePtr result = new SceneCache(copied, IndexedIO::Read);
    SceneInterface::NameList names;
    result->childNames(names);
    EXPECT_EQ(sortedStrings(names), (std::vector<std::string>{"a", "b"}));
    const ConstSceneInterfacePtr a = result->child("a");
    const auto sampled = static_cast<const SceneCache*>(a.get());
    ASSERT_EQ(sampled->numObjectSamples(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(sampled->objectSampleTime(i), frameTime(i + 1));
        EXPECT_EQ(sampled->transformSampleTime(i), frameTime(i + 1));
        EXPECT_EQ(sampled->attributeSampleTime("user:f", i), frameTime(i + 1));
    }
    EXPECT_NE(frameTime(1), 1.0 / 24.0);
    EXPECT_TRUE(result->child("a")->child("x")->hasTag("tagged", SceneInterface::LocalTag));
    // The root's transform is read but never written; sets are copied at the root.
    EXPECT_FALSE(openStore(copied)->openChild("root")->containsEntry("transform"));
    EXPECT_EQ(result->readSet("s", false), Zedra::PathMatcher({{"b"}}));

    // Copying into a scene that refuses the writes stops with its error.
    SceneCachePtr src = new SceneCache(source, IndexedIO::Read);
    EXPECT_THROW(SceneAlgo::copy(src.get(), src.get(), 0, 0, 24.0f), Zedra::Exception);
    EXPECT_THROW(SceneAlgo::copy(src.get(), nullptr, 0, 0, 24.0f), Zedra::InvalidArgumentException);
}

TEST(SceneAlgo, CopyVisitsChildrenInTheSourcesOrder)
{
    TemporarySceneFile source("source"), copied("copied");
    writeSource(source);
    {
        SceneCachePtr src = new SceneCache(source, IndexedIO::Read);
        SceneCachePtr dst = new SceneCache(copied, IndexedIO::Write);
        SceneAlgo::copy(src.get(), dst.get(), 0, 0, 24.0f, SceneAlgo::All);
    }
    SceneCachePtr src = new SceneCache(source, IndexedIO::Read);
    SceneCachePtr dst = new SceneCache(copied, IndexedIO::Read);
    SceneInterface::NameList sourceNames, copiedNames;
    src->childNames(sourceNames);
    dst->childNames(copiedNames);
    // Compared unsorted, since the order itself is under test; the source created b before a.
    EXPECT_EQ(sourceNames, copiedNames);
    EXPECT_TRUE(dst->child("a")->readObject(0.0)->isEqualTo(src->child("a")->readObject(0.0).get()));
}

TEST(SceneAlgo, ParallelReadAllCountsWhatItRead)
{
    TemporarySceneFile source;
    writeSource(source);
    SceneCachePtr src = new SceneCache(source, IndexedIO::Read);
    const auto counts = SceneAlgo::parallelReadAll(src.get(), 1, 2, 24.0f, SceneAlgo::All);
    // The locations are the root, /a, /a/x and /b, counted once per frame: 4 * 2 = 8. Likewise the
    // 6 faces give 12 polygons and the 2 points give 4.
    EXPECT_EQ(counts.at("locations"), 8u);
    EXPECT_EQ(counts.at("polygons"), 12u);
    EXPECT_EQ(counts.at("points"), 4u);
    EXPECT_EQ(counts.at("curves"), 0u);
    EXPECT_EQ(counts.at("sets"), 2u * src->setNames(true).size());
    // /a holds "user:f" and the reserved list, /b the list.
    EXPECT_EQ(counts.at("attributes"), 2u * 3);
    // Per frame: an object-type tag on /a and on /b, and "tagged" on /a/x.
    EXPECT_EQ(counts.at("tags"), 2u * 3);

    const auto none = SceneAlgo::parallelReadAll(src.get(), 2, 1, 24.0f);
    // An empty range still returns its seven keys, with zero counts, so at() works on the result
    // without a check.
    EXPECT_EQ(none.size(), 7u);
    for (const auto& [key, count] : none)
    {
        EXPECT_EQ(count, 0u) << key;
    }
    const auto objectsOnly = SceneAlgo::parallelReadAll(src.get(), 0, 0, 24.0f, SceneAlgo::Objects);
    EXPECT_EQ(objectsOnly.at("tags"), 0u);
    EXPECT_EQ(objectsOnly.at("polygons"), 6u);
}
