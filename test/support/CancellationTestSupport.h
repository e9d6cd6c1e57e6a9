#pragma once

// Cancelling a computation from another thread while it runs, or through an enclosing task group.

#include "Zedra/Canceller.h"

#include <oneapi/tbb/task_group.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ZedraSceneTest
{

/// Runs `run(canceller)` `attempts` times while another thread cancels the canceller, a little
/// later at each attempt (`step` more). `run` checks its own result when it returns; a
/// `Zedra::Cancelled` it throws is the other outcome allowed.
template <typename Run> void runWhileCancelling(Run&& run, int attempts, std::chrono::microseconds step)
{
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        Zedra::Canceller canceller;
        std::atomic<bool> started(false);
        std::thread cancelling(
            [&]
            {
                while (!started)
                {
                    std::this_thread::yield();
                }
                std::this_thread::sleep_for(step * attempt);
                canceller.cancel();
            });
        try
        {
            started = true;
            run(&canceller);
        }
        catch (const Zedra::Cancelled&)
        {
        }
        cancelling.join();
    }
}

/// Whether `run()` throws `Zedra::Cancelled` when called from a task of a task group that has
/// just been cancelled, rather than handing back what it made before it noticed.
template <typename Run> bool throwsCancelledInCancelledGroup(Run&& run)
{
    tbb::task_group group;
    bool threw = false;
    group.run(
        [&]
        {
            group.cancel();
            try
            {
                run();
            }
            catch (const Zedra::Cancelled&)
            {
                threw = true;
            }
        });
    group.wait();
    return threw;
}

} // namespace ZedraSceneTest
