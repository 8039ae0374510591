#include "kest/base/Timer.h"

#include <cstdint>

#include "kest/base/TimerService.h"

namespace kest {
namespace base {

bool ITimerListener::beforeTimer(Timer&) { return false; }

// Touching the service here makes it outlive every timer, also timers of static storage.
Timer::Timer() { TimerService::getInstance(); }

Timer::Timer(const Timer& other)
    : _listener(other._listener), _millis(other._millis), _running(false), _recurrent(other._recurrent)
{
    TimerService::getInstance();
}

Timer& Timer::operator=(const Timer& other)
{
    if (this != &other) {
        stop();
        // By the registration, not the flag, as in the destructor.
        TimerService::getInstance()->removeTimer(this);
        _listener = other._listener;
        _millis = other._millis;
        _recurrent = other._recurrent;
    }
    return *this;
}

Timer::~Timer()
{
    Timer::stop();
    // By the registration, not the flag: setRunning(false) may have cleared the flag.
    TimerService::getInstance()->removeTimer(this);
}

bool Timer::start(ITimerListener* listener, long ms, bool recurrent)
{
    stop();
    if (listener == nullptr || ms < 1 || ms > INT32_MAX) return false;
    _millis = static_cast<int32_t>(ms);
    _listener = listener;
    _recurrent = recurrent;
    _running = true;
    return TimerService::getInstance()->addTimer(this);
}

bool Timer::stop()
{
    if (!_running) return false;
    _running = false;
    return TimerService::getInstance()->removeTimer(this);
}

bool Timer::Continue()
{
    if (_running) return true;
    if (_listener == nullptr) return false;
    return start(_listener, _millis, _recurrent);
}

void Timer::setTimer(ITimerListener* listener, long ms, bool recurrent)
{
    if (listener == nullptr) return;
    _listener = listener;
    _millis = static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms < INT32_MIN ? INT32_MIN : ms);
    _recurrent = recurrent;
}

} // namespace base
} // namespace kest
