#pragma once

#include <cstdint>
#include <functional>

namespace lonstack {

// The stack's one timer thread. Routines run on it one at a time, in deadline
// order, at the time of the platform clock.
class TimerService {
public:
    static TimerService& instance();

    // Runs routine once the clock reaches deadlineMs; returns its id (never 0).
    uint64_t schedule(uint64_t deadlineMs, std::function<void()> routine);
    // Removes a pending routine (true when it was pending). When the routine is
    // running on another thread, waits until it has returned.
    bool cancel(uint64_t id);
    // The platform clock was replaced: waits on the old one end, so it is not
    // read again once this returns.
    void clockChanged();
    // Pending routines, for tests.
    int pending() const;
    // No routine runs from here on (one running is waited for); what is
    // scheduled later is kept and never run. At exit, before the threads the
    // routines post to go.
    void stop();

    ~TimerService();
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

private:
    TimerService();
    struct Impl;
    Impl* _impl;
};

} // namespace lonstack
