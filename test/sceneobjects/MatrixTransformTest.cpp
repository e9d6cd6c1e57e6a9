/*
 * Checks a transform object that holds one fixed 4x4 matrix and gives it out whatever time is
 * asked for. The first case creates it by name through the Object registry and looks at what it
 * sends to a recording renderer, the second ties equality and hash to the matrix, and the third
 * saves it, reads the raw floats and loads it again. The cases share just one constant matrix and
 * build their own objects, so they don't depend on running in order.
 */
#include "ZedraScene/MatrixTransform.h"

#include "ZedraScene/MatrixMotionTransform.h"

#include "support/RecordingRenderer.h"

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ZedraScene;
using namespace Zedra;

namespace
{

// The sixteen entries all differ, entry [i][j] being 4 * i + j + 1, so a transposed matrix or two
// swapped elements would not pass as equal.
const Imath::M44f g_matrix(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);

} // namespace

TEST(MatrixTransformTest, RegistryDefaultIsTheIdentityAtEveryTime)
{
    EXPECT_TRUE(Object::isAbstractType("Transform"));
    MatrixTransformPtr transform = runTimeCast<MatrixTransform>(Object::create("MatrixTransform"));
    ASSERT_TRUE(transform);
    EXPECT_TRUE(transform->isInstanceOf("Transform"));
    EXPECT_TRUE(transform->isInstanceOf("StateRenderable"));
    for (float time : {-1.0f, 0.0f, 7.5f})
    {
        EXPECT_EQ(transform->transform(time), Imath::M44f());
    }

    ZedraSceneTest::RecordingRendererPtr renderer = new ZedraSceneTest::RecordingRenderer;
    transform->render(renderer.get());
    ASSERT_EQ(renderer->names(), std::vector<std::string>{"concatenateTransform"});
    EXPECT_EQ(renderer->calls[0].matrix, Imath::M44f());

    // Without clearing, calls[0] would still be the identity recorded by the first render.
    renderer->calls.clear();
    transform->matrix = g_matrix;
    transform->render(renderer.get());
    EXPECT_EQ(renderer->calls[0].matrix, g_matrix);
    EXPECT_EQ(transform->transform(3.0f), g_matrix);
}

TEST(MatrixTransformTest, EqualityHashAndCopyFollowTheMatrix)
{
    const MatrixTransform a(g_matrix);
    const MatrixTransform b(g_matrix);
    EXPECT_TRUE(a.isEqualTo(&b));
    EXPECT_EQ(a.hash(), b.hash());

    // Changing one element at a time proves that both the comparison and the hash read the whole
    // matrix, not just part of it.
    for (int i = 0; i < 4; ++i)
    {
        for (int j = 0; j < 4; ++j)
        {
            MatrixTransformPtr changed = a.copy();
            changed->matrix[i][j] += 0.5f;
            EXPECT_FALSE(changed->isEqualTo(&a)) << i << j;
            EXPECT_NE(changed->hash(), a.hash()) << i << j;
        }
    }

    MatrixTransformPtr withNaN = a.copy();
    withNaN->matrix[1][1] = std::numeric_limits<float>::quiet_NaN();
    // NaN is unequal to itself, so the comparison has to look at the values even when both sides
    // are the same object; a shortcut on equal pointers would return true here.
    EXPECT_FALSE(withNaN->isEqualTo(withNaN.get()));

    // A motion transform of one snapshot is another type, so it is not equal.
    MatrixMotionTransformPtr motion = new MatrixMotionTransform;
    motion->snapshots()[0] = g_matrix;
    EXPECT_FALSE(a.isEqualTo(motion.get()));
    EXPECT_NE(a.hash(), motion->hash());

    EXPECT_EQ(a.memoryUsage(), MatrixTransform().memoryUsage());
}

TEST(MatrixTransformTest, SaveWritesSixteenFloatsRowMajorAndLoadsThemBack)
{
    MatrixTransformPtr transform = new MatrixTransform(g_matrix);
    MemoryIndexedIOPtr io = new MemoryIndexedIO();
    transform->save(io.get(), "t");
    ConstIndexedIOPtr data = io->openChild("t")->openChild("data");
    EXPECT_FALSE(data->containsEntry("Transform"));
    std::vector<float> values;
    data->openChild("MatrixTransform")->readArray("matrix", values);
    std::vector<float> expected(16);
    // The expected values run 1 to 16 along the rows; a column-major writer would begin 1, 5, 9,
    // 13.
    for (int i = 0; i < 16; ++i)
    {
        expected[i] = float(i + 1);
    }
    EXPECT_EQ(values, expected);

    ObjectPtr loaded = Object::load(io, "t");
    EXPECT_TRUE(loaded->isEqualTo(transform.get()));

    // A matrix entry of another length is refused rather than read short.
    io->openChild("t")
        ->openChild("data")
        ->openChild("MatrixTransform")
        ->writeArray("matrix", values.data(), 9);
    EXPECT_THROW(Object::load(io, "t"), IOException);
}
