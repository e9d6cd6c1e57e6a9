#pragma once

#include "Zedra/Export.h"

#include <atomic>

namespace Zedra
{

/// Thrown by `Canceller::check`. Deliberately not an `Exception`, so that code catching library
/// errors lets a cancellation through.
class ZEDRA_API Cancelled
{
};

/// A flag that long computations poll. The caller owns it; a null canceller is never polled.
class ZEDRA_API Canceller
{
public:
    Canceller() noexcept : m_cancelled(false) {}
    Canceller(const Canceller&) = delete;
    Canceller& operator=(const Canceller&) = delete;

    void cancel() noexcept { m_cancelled.store(true, std::memory_order_relaxed); }
    bool cancelled() const noexcept { return m_cancelled.load(std::memory_order_relaxed); }

    /// Throws `Cancelled` when `canceller` is not null and has been cancelled.
    static void check(const Canceller* canceller)
    {
        if (canceller && canceller->cancelled())
        {
            throw Cancelled();
        }
    }

private:
    std::atomic<bool> m_cancelled;
};

} // namespace Zedra
