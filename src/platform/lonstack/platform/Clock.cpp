/*
 * Reads time from the standard clocks and lets a thread wait for a condition until a deadline,
 * either in real time or against a clock that is advanced by hand.
 */
#include "platform/lonstack/platform/Clock.h"

#include <chrono>

namespace lonstack {

uint64_t RealClock::monotonicMs() const
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint64_t RealClock::monotonicUs() const
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Wall-clock time can jump when the system time is set; the deadlines below use the steady clock.
uint64_t RealClock::utcMs() const
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

bool RealClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadlineMs,
                          const std::function<bool()>& ready)
{
    if (deadlineMs == FOREVER) {
        cv.wait(lock, ready);
        return true;
    }
    // The deadline is a point on the scale of monotonicMs(), not a duration.
    const std::chrono::steady_clock::time_point deadline{std::chrono::milliseconds(deadlineMs)};
    // Gives the last result of ready(), so a condition met right at the deadline still counts.
    return cv.wait_until(lock, deadline, ready);
}

bool ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadlineMs,
                            const std::function<bool()>& ready)
{
    // Advancing does not know the waiters, so they look at the time again
    // every millisecond.
    while (!ready()) {
        if (monotonicMs() >= deadlineMs) return false;
        // Releases the lock meanwhile, so other threads can change what ready() tests.
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace lonstack
