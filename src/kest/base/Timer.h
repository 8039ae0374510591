#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>

namespace kest {
namespace base {

class Timer;

// Receiver of timer expiries; always called on the thread that dispatches timer events
// (the driver's), never on the timer thread.
class KEST_API ITimerListener {
public:
    virtual ~ITimerListener() = default;
    // Called first on every expiry; true means handled, onTimer is then skipped.
    virtual bool beforeTimer(Timer& timer);
    virtual void onTimer(Timer& timer) = 0;
};

// A one-shot or recurrent millisecond timer served by the process-wide timer service.
// A timer must stay alive while it runs; it is normally started, stopped and destroyed
// on the thread that dispatches timer events.
class KEST_API Timer {
public:
    Timer();
    // A copy takes listener, period and kind but is not running (it has no registration).
    Timer(const Timer& other);
    // Stops this timer first, then takes listener, period and kind; it stays stopped.
    Timer& operator=(const Timer& other);
    // Stops the timer and drops any registration it still has.
    virtual ~Timer();

    // Restarts: stops first, then schedules `ms` from now. False for a null listener
    // or a period outside 1..2147483647 ms (the timer is then left stopped).
    virtual bool start(ITimerListener* listener, long ms, bool recurrent);
    // False when not running.
    virtual bool stop();
    // True when running; otherwise starts again with the stored values.
    virtual bool Continue();

    // Stores the values (when `listener` is not null) without starting.
    void setTimer(ITimerListener* listener, long ms, bool recurrent);

    bool getRunning() const { return _running; }
    // Writes the flag only; the service is not told.
    void setRunning(bool running) { _running = running; }
    ITimerListener* getListener() const { return _listener; }
    int32_t getMillis() const { return _millis; }
    bool getRecurrent() const { return _recurrent; }

    bool operator==(const Timer& other) const { return this == &other; }

private:
    // The flags after the period: a timer sits in every data point, several times.
    ITimerListener* _listener = nullptr;
    int32_t _millis = 0;
    bool _running = false;
    bool _recurrent = false;
};

} // namespace base
} // namespace kest
