#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace lonstack {

// A wait on the stack's clock that setClock may end: the clock it replaces can then be freed
// while the wait goes on, on the new clock, to the same deadline. Made before the mutex is
// locked and kept until it is unlocked, since setClock takes the mutex of every such wait.
class ClockWait {
public:
    ClockWait(std::mutex& mutex, std::condition_variable& cv);
    ~ClockWait();
    ClockWait(const ClockWait&) = delete;
    ClockWait& operator=(const ClockWait&) = delete;

    // With lock (on the mutex given) held: as Clock::waitUntil.
    bool until(std::unique_lock<std::mutex>& lock, uint64_t deadlineMs, const std::function<bool()>& ready);

    // Called by setClock once the new clock is in place: every wait is past the old one
    // when this returns.
    static void clockChanged();

private:
    std::mutex& _mutex;
    std::condition_variable& _cv;
};

} // namespace lonstack
