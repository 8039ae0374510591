#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "kest/base/Timer.h"

namespace kest {
namespace base {

class TimerProxy;
class TimerService;

// The multiplexer behind TimerProxy (internal to the library): one one-shot 10 ms base
// timer, re-armed while any proxy runs; each tick fires the proxies that are due.
class TimerProxyImpl : public ITimerListener {
public:
    static constexpr int32_t BaseMillis = 10;

    static TimerProxyImpl* getInstance();

    bool addTimer(TimerProxy* proxy);
    bool removeTimer(TimerProxy* proxy);
    // Drops a proxy from the calls still pending in the current tick.
    void forget(TimerProxy* proxy);
    // Drops whatever the multiplexer still holds of a proxy, whatever its running flag.
    void drop(TimerProxy* proxy);
    // Re-arms the base timer when proxies run but it is not armed (it was started
    // while no target queue was set, or its entry was dropped with an old queue).
    void recover();

    // The tick.
    void onTimer(Timer& timer) override;

    Timer& getBaseTimer() { return _baseTimer; }
    size_t getProxyCount();

private:
    TimerProxyImpl();
    ~TimerProxyImpl() override;

    void insert(TimerProxy* proxy);  // mutex held
    bool remove(TimerProxy* proxy);  // mutex held
    void armIfIdle();                // mutex held

    TimerService* _service;
    std::mutex _mutex;
    std::multimap<int64_t, TimerProxy*> _next;
    std::map<TimerProxy*, int64_t> _dueByProxy;
    std::set<TimerProxy*> _pending; // due in the running tick, not yet called
    Timer _baseTimer;
};

} // namespace base
} // namespace kest
