#pragma once

// A timer listener that records every call, for the timer and timer proxy tests.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kest/base/Timer.h"
#include "kest/base/TimerTestTask.h"

namespace kest {
namespace testing {

// One onTimer call.
struct TimerCall {
    base::Timer* timer;
    int64_t at;         // ms, when it was called
    bool running;       // the timer's flag during the call
    std::thread::id thread;
    int tick;           // the tick counter's value during the call, 0 without one
};

// Counts and records calls; `tick` gives the number of the dispatched timer event a call
// belongs to. beforeTimer suppresses one expiry when suppressNext is set.
class TimerRecorder : public base::ITimerListener {
public:
    explicit TimerRecorder(const std::atomic<int>* tick = nullptr) : _tick(tick) {}

    bool beforeTimer(base::Timer&) override
    {
        ++befores;
        return suppressNext.exchange(false);
    }
    void onTimer(base::Timer& timer) override
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _calls.push_back(
                {&timer, nowMs(), timer.getRunning(), std::this_thread::get_id(), _tick ? _tick->load() : 0});
        }
        if (then) then(timer);
        ++count;
    }

    std::vector<TimerCall> copy()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    // The timers called, in call order.
    std::vector<base::Timer*> timers()
    {
        std::vector<base::Timer*> result;
        for (const TimerCall& c : copy()) result.push_back(c.timer);
        return result;
    }

    std::atomic<int> count{0};
    std::atomic<int> befores{0};
    std::atomic<bool> suppressNext{false};
    std::function<void(base::Timer&)> then; // set before starting

private:
    const std::atomic<int>* _tick;
    std::mutex _mutex;
    std::vector<TimerCall> _calls;
};

} // namespace testing
} // namespace kest
