/*
 * Checks that NaN is kept out of the snapshot map both when a motion is edited and when it is
 * loaded. The load test saves a valid motion to memory, overwrites one stored time and loads it
 * again.
 */
#include "ZedraScene/MotionPrimitive.h"

#include "ZedraScene/PointsPrimitive.h"

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <typeinfo>

using namespace Zedra;
using namespace ZedraScene;

namespace
{

const float g_nan = std::numeric_limits<float>::quiet_NaN();

// Builds a new motion on each call, so one result can be edited while another serves as the
// untouched reference.
MotionPrimitivePtr twoSnapshots()
{
    const MotionPrimitivePtr motion = new MotionPrimitive;
    motion->addSnapshot(0.0f, new PointsPrimitive(1));
    motion->addSnapshot(1.0f, new PointsPrimitive(1));
    return motion;
}

// A NaN key compares equivalent to every time, so taking one would overwrite or erase snapshots
// at other times.
TEST(MotionPrimitiveNaNTimeTest, EditsWithNaNTimeLeaveTheSnapshots)
{
    const MotionPrimitivePtr motion = twoSnapshots();
    try
    {
        motion->addSnapshot(g_nan, new PointsPrimitive(1));
        ADD_FAILURE() << "nothing thrown";
    }
    catch (const InvalidArgumentException& e)
    {
        EXPECT_EQ(std::string(e.what()), "MotionPrimitive::addSnapshot : time must not be NaN");
    }
    // Unlike adding, removing at NaN is silently ignored.
    motion->removeSnapshot(g_nan);
    EXPECT_TRUE(motion->isEqualTo(twoSnapshots().get()));
}

TEST(MotionPrimitiveNaNTimeTest, LoadRefusesNaNTime)
{
    const MemoryIndexedIOPtr store = new MemoryIndexedIO();
    twoSnapshots()->save(store.get(), "object");
    // Child "1" is the second snapshot in time order, the one saved at time 1.
    store->openChild("object")
        ->openChild("data")
        ->openChild("MotionPrimitive")
        ->openChild("snapshots")
        ->openChild("1")
        ->writeValue("time", g_nan);
    try
    {
        Object::load(store, "object");
        ADD_FAILURE() << "nothing thrown";
    }
    catch (const Exception& e)
    {
        // The handler would also take a derived type, so the dynamic type is compared to pin down
        // exactly Exception.
        EXPECT_EQ(typeid(e), typeid(Exception));
        EXPECT_EQ(std::string(e.what()), "MotionPrimitive::load : snapshot \"1\" has a NaN time");
    }
}

} // namespace
