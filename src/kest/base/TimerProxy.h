#pragma once

#include "kest/base/KestApi.h"

#include "kest/base/Timer.h"

namespace kest {
namespace base {

// A light Timer: all running proxies share one 10 ms service timer, so thousands of
// them cost one timer-service entry. Resolution: the 10 ms tick plus the dispatch delay.
class KEST_API TimerProxy : public Timer {
public:
    TimerProxy();
    // A copy is not running.
    TimerProxy(const TimerProxy& other) = default;
    // Stops this proxy and drops its schedule, then takes listener, period and kind.
    TimerProxy& operator=(const TimerProxy& other);
    // Drops the schedule by the multiplexer's record, not by the running flag.
    ~TimerProxy() override;

    bool start(ITimerListener* listener, long ms, bool recurrent) override;
    // False when not running. Also cancels a call still pending in the current tick.
    bool stop() override;
};

} // namespace base
} // namespace kest
