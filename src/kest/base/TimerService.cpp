/*
 * Keeps the registry of started timers and turns their expiries into listener calls. Starting a
 * timer assigns an id, records it by id and by timer, and hands id, target queue and period to the
 * timer thread. An expiry comes back as a message with only that id; process() looks the timer up
 * and calls its listener on the calling thread, with the mutex released.
 */
#include "kest/base/TimerService.h"

#include <cassert>

#include "kest/base/Message.h"
#include "kest/base/Timer.h"
#include "kest/base/TimerEventMessage.h"
#include "kest/base/TimerProxyImpl.h"

namespace kest {
namespace base {

TimerService* TimerService::getInstance()
{
    static TimerService instance;
    return &instance;
}

void TimerService::init() { _timerThread.start(); }

void TimerService::stop() { _timerThread.stop(); }

bool TimerService::onDispatchThread() const
{
    const std::thread::id dispatcher = _dispatchThread.load();
    // A default id means that no target queue is set; any thread passes then.
    return dispatcher == std::thread::id() || dispatcher == std::this_thread::get_id();
}

bool TimerService::addTimer(Timer* timer)
{
    assert(onDispatchThread() && "timers are started on the thread that dispatches their events");
    std::lock_guard<std::mutex> lock(_mutex);
    // After 2147483647 the next candidate is 1, since getTimerId() returns 0 for an unknown timer.
    // Ids still registered are skipped: if 1 is in use, the result is 2.
    do {
        if (_lastId == 0x7FFFFFFF) _lastId = 0;
        ++_lastId;
    } while (_timersById.count(_lastId) != 0);
    const uint32_t id = _lastId;
    _timersById[id] = Registration{timer, _targetQueue};
    _idsByTimer[timer] = id;
    _timerThread.addTimer(id, _targetQueue, timer->getMillis(), timer->getRecurrent());
    return true;
}

bool TimerService::removeTimer(Timer* timer)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _idsByTimer.find(timer);
    if (found == _idsByTimer.end()) return false;
    // Checked only once a registration is found, so an idle timer can be destroyed on any thread.
    assert(onDispatchThread() && "timers are stopped on the thread that dispatches their events");
    const uint32_t id = found->second;
    _timerThread.removeTimer(id);
    _timersById.erase(id);
    _idsByTimer.erase(found);
    return true;
}

bool TimerService::process(Message& message)
{
    auto* event = dynamic_cast<TimerEventMessage*>(&message);
    if (event == nullptr) return false;
    dispatch(*event);
    return true;
}

void TimerService::dispatch(TimerEventMessage& event)
{
    Timer* timer = nullptr;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _timersById.find(event.getId());
        // An event still queued when its timer was removed ends here; a restarted timer has
        // another id.
        if (found == _timersById.end()) return;
        // Only the lookup holds the lock, because stop() below and calls from the listener lock it
        // again.
        timer = found->second.timer;
    }
    // A one-shot timer is idle and unregistered before its listener runs.
    if (!timer->getRecurrent()) timer->stop();
    ITimerListener* listener = timer->getListener();
    if (listener == nullptr) return;
    if (!listener->beforeTimer(*timer)) listener->onTimer(*timer);
}

void TimerService::setTargetQueue(MessageQueue* queue)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _targetQueue = queue;
        // The caller becomes the dispatching thread, so a queue must be set from the thread that
        // processes it.
        _dispatchThread = queue != nullptr ? std::this_thread::get_id() : std::thread::id();
    }
    // Proxies started before there was a target must not wait forever.
    if (queue != nullptr) TimerProxyImpl::getInstance()->recover();
}

MessageQueue* TimerService::getTargetQueue()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _targetQueue;
}

void TimerService::clearTargetQueue(MessageQueue* queue)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // A late call for an old queue leaves a newer target in place.
    if (_targetQueue == queue) {
        _targetQueue = nullptr;
        _dispatchThread = std::thread::id();
    }
    _timerThread.removeTimersFor(queue);
    // Also one-shot timers whose event sat in that queue: that event will never come.
    for (auto& entry : _timersById)
        if (entry.second.queue == queue) entry.second.queue = nullptr;
}

bool TimerService::isArmed(const Timer* timer)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _idsByTimer.find(timer);
    // A registration with a null queue counts as not armed, which makes TimerProxyImpl start its
    // base timer again.
    return found != _idsByTimer.end() && _timersById[found->second].queue != nullptr;
}

size_t TimerService::getTimerCount()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _timersById.size();
}

uint32_t TimerService::getTimerId(const Timer* timer)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _idsByTimer.find(timer);
    return found == _idsByTimer.end() ? 0 : found->second;
}

void TimerService::setLastId(uint32_t id)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _lastId = id;
}

} // namespace base
} // namespace kest
