/*
 * Runs an application's callbacks on one thread of its own. Registration starts the thread, which
 * pumps events until stopApp wakes and joins it, while a timer that rearms itself reports
 * callbacks that run too long. _mutex ties the stop flag to the timer and guards the loop's end
 * mark.
 */
#include "platform/lonstack/stack/LtaBase.h"

#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/LtReport.h"
#include "platform/lonstack/platform/TimerService.h"
#include "platform/lonstack/values/LtNetworkVariable.h"

#include <chrono>

namespace lonstack {

LtaBase::LtaBase(const char* name, int, int, LtLogicalChannel* channel, int arrivalQueue, int eventQueue)
    : LtDeviceStack(channel), _appName(name != nullptr ? name : "application")
{
    setNodeName(_appName);
    setEventLimits(arrivalQueue, eventQueue);
}

LtaBase::~LtaBase()
{
    stopApp();
    shutDown();
}

void LtaBase::onRegistered()
{
    // Registering again while the thread exists keeps that thread.
    if (_thread.joinable()) return;
    // Clears what an earlier stopApp left, or the new loop would end at once.
    _stopping.store(false);
    resetEventWake();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _loopDone = false;
    }
    _thread = std::thread([this] {
        _threadId.store(std::this_thread::get_id());
        LtPlatform::nameThisThread("app " + _appName);
        eventLoop();
        std::lock_guard<std::mutex> lock(_mutex);
        _loopDone = true;
        _finished.notify_all();
    });
    watchdog();
}

void LtaBase::eventLoop()
{
    while (!isAppStopping())
        if (waitForEvent(-1)) eventPump();
}

void LtaBase::watchdog()
{
    // A callback that does not return blocks every other callback of the
    // node; say so once per callback.
    const uint64_t started = callbackStartedMs();
    const uint64_t now = LtPlatform::getClock().monotonicMs();
    // A start of 0 counts as no callback. One begun at 5000 and seen at 6200 is reported as 1200
    // ms, then not again for that start.
    if (started != 0 && started != _reportedStart && now - started >= static_cast<uint64_t>(BLOCKED_REPORT_MS)) {
        _reportedStart = started;
        vxlReportEvent("callback on %s blocked %d ms", _appName.c_str(), static_cast<int>(now - started));
    }
    // Testing the flag under the lock stopApp sets it under means that either stopApp sees this
    // timer or none is scheduled.
    std::lock_guard<std::mutex> lock(_mutex);
    if (_stopping.load()) return;
    _watchdogTimer = TimerService::instance().schedule(now + BLOCKED_REPORT_MS, [this] { watchdog(); });
}

void LtaBase::stopApp()
{
    if (std::this_thread::get_id() == _threadId.load()) {
        vxlReportEvent("stopApp of %s called on its own application thread", _appName.c_str());
        return;
    }
    if (!_thread.joinable()) return;
    uint64_t timer = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping.store(true);
        timer = _watchdogTimer;
        _watchdogTimer = 0;
    }
    // Cancelled without holding _mutex, which a running watchdog needs to finish.
    TimerService::instance().cancel(timer);
    // The loop waits without limit, so it must be woken to see the stop flag.
    wakeEvents();
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if (!_finished.wait_for(lock, std::chrono::milliseconds(JOIN_REPORT_MS), [this] { return _loopDone; })) {
            // Released during the report, so that the thread can set _loopDone meanwhile.
            lock.unlock();
            vxlReportEvent("Urgent: application thread of %s still running after %d ms", _appName.c_str(),
                           JOIN_REPORT_MS);
            lock.lock();
            // Waits on without limit, since the thread still uses this object.
            _finished.wait(lock, [this] { return _loopDone; });
        }
    }
    _thread.join();
}

LtErrorType LtaBase::defineNv(int index, int type, int length, uint32_t flags, const char* name)
{
    const LtErrorType result = createDynamicNv(index, type, length, flags, name);
    // LT_IN_USE is left to the caller without a report.
    if (result != LT_NO_ERROR && result != LT_IN_USE)
        vxlReportEvent("variable %d of %s not created (%d)", index, _appName.c_str(), static_cast<int>(result));
    return result;
}

} // namespace lonstack
