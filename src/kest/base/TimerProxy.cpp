/*
 * Serves many proxy timers from one base timer. Starting a proxy records its due time in two maps,
 * one ordered by time and one keyed by proxy, and arms the base timer if needed. A tick collects
 * the due proxies in a pending set, takes them off the schedule, reschedules the recurrent ones
 * and then calls the listeners one by one. One mutex guards the maps and the set but is free
 * during those calls, so a listener can stop or destroy a proxy whose call is still to come.
 */
#include "kest/base/TimerProxy.h"

#include <cassert>
#include <cstdint>
#include <vector>

#include "kest/base/Logger.h"
#include "kest/base/TimerProxyImpl.h"
#include "kest/base/TimerService.h"
#include "kest/util/DateTimeUtils.h"

namespace kest {
namespace base {

namespace {

bool tracing() { return Logger::_logLevel >= Logger::TRACE; }

} // namespace

// ---- TimerProxy

// Touching the multiplexer here makes it outlive every proxy, also proxies of static storage.
TimerProxy::TimerProxy() { TimerProxyImpl::getInstance(); }

TimerProxy& TimerProxy::operator=(const TimerProxy& other)
{
    if (this != &other) {
        stop();
        // setRunning(false) may have cleared the flag while the proxy is still scheduled.
        TimerProxyImpl::getInstance()->drop(this);
        // The base assignment calls the virtual stop() once more; the flag is clear by now, so
        // that call changes nothing in the schedule.
        Timer::operator=(other);
    }
    return *this;
}

TimerProxy::~TimerProxy()
{
    // The maps and the pending set hold raw pointers, so none may outlive the proxy. When stop()
    // returns false an entry may still exist, and drop() clears it.
    if (!TimerProxy::stop()) TimerProxyImpl::getInstance()->drop(this);
}

bool TimerProxy::start(ITimerListener* listener, long ms, bool recurrent)
{
    assert(TimerService::getInstance()->onDispatchThread() &&
           "timers are started on the thread that dispatches their events");
    if (tracing())
        Logger::trace("[%s, %d] Listener: %p, Msec: %d, recurrent: %s, Timer: %p\n", __FILE__, __LINE__,
                      static_cast<void*>(listener), static_cast<int>(ms), recurrent ? "true" : "false",
                      static_cast<void*>(this));
    stop();
    // Checked before setTimer(), which clamps instead of refusing: with a 64-bit long, 3000000000
    // would be stored as 2147483647 and scheduled.
    if (listener == nullptr || ms < 1 || ms > INT32_MAX) return false;
    setTimer(listener, ms, recurrent);
    setRunning(true);
    return TimerProxyImpl::getInstance()->addTimer(this);
}

bool TimerProxy::stop()
{
    if (tracing()) Logger::trace("[%s, %d] Timer: %p\n", __FILE__, __LINE__, static_cast<void*>(this));
    assert((!getRunning() || TimerService::getInstance()->onDispatchThread()) &&
           "timers are stopped on the thread that dispatches their events");
    if (!getRunning()) {
        // A one-shot proxy that is due in the running tick is idle but still pending.
        TimerProxyImpl::getInstance()->forget(this);
        return false;
    }
    setRunning(false);
    return TimerProxyImpl::getInstance()->removeTimer(this);
}

// ---- TimerProxyImpl

TimerProxyImpl* TimerProxyImpl::getInstance()
{
    static TimerProxyImpl instance;
    return &instance;
}

// Fetching the service completes its construction before this singleton's, so at exit it is
// destroyed later and _baseTimer.stop() can still reach it.
TimerProxyImpl::TimerProxyImpl() : _service(TimerService::getInstance()) {}

TimerProxyImpl::~TimerProxyImpl()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _baseTimer.stop();
    _next.clear();
    _dueByProxy.clear();
    _pending.clear();
}

bool TimerProxyImpl::addTimer(TimerProxy* proxy)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[TimerProxyImpl::addTimer] %p\n", static_cast<void*>(proxy));
    std::lock_guard<std::mutex> lock(_mutex);
    insert(proxy);
    return true;
}

bool TimerProxyImpl::removeTimer(TimerProxy* proxy)
{
    if (tracing()) Logger::trace("[%s, %d] Timer: %p\n", __FILE__, __LINE__, static_cast<void*>(proxy));
    std::lock_guard<std::mutex> lock(_mutex);
    // A recurrent proxy due in the running tick is both pending and already rescheduled, so
    // stopping it has to clear both places.
    _pending.erase(proxy);
    return remove(proxy);
}

void TimerProxyImpl::forget(TimerProxy* proxy)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _pending.erase(proxy);
}

void TimerProxyImpl::drop(TimerProxy* proxy)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _pending.erase(proxy);
    remove(proxy);
}

void TimerProxyImpl::recover()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_dueByProxy.empty()) armIfIdle();
}

size_t TimerProxyImpl::getProxyCount()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _dueByProxy.size();
}

// Called with _mutex held, and isArmed() and start() lock the service's mutex inside it. The order
// is therefore this mutex first; the service releases its own before it calls recover() or
// onTimer().
void TimerProxyImpl::armIfIdle()
{
    // Running but not armed: started while no target queue was set. Re-arming then is
    // what keeps the proxies from never firing.
    if (!_baseTimer.getRunning() || !_service->isArmed(&_baseTimer)) _baseTimer.start(this, BaseMillis, false);
}

void TimerProxyImpl::insert(TimerProxy* proxy)
{
    // Counted from now, not from the previous due time. A proxy with period 25 started at 1000 is
    // due at 1025; if the tick comes at 1030, its next due time is 1055.
    const int64_t due = util::DateTimeUtils::nowMs() + proxy->getMillis();
    if (tracing())
        Logger::trace("[%s, %d] Timer: %p Insert next: %lld, TimerMillis: %ld\n", __FILE__, __LINE__,
                      static_cast<void*>(proxy), static_cast<long long>(due), static_cast<long>(proxy->getMillis()));
    auto known = _dueByProxy.find(proxy);
    // Keeps one entry per proxy in _next; otherwise the old entry would stay behind and fire at
    // the old time as well.
    if (known != _dueByProxy.end()) remove(proxy);
    _next.emplace(due, proxy);
    _dueByProxy[proxy] = due;
    armIfIdle();
}

bool TimerProxyImpl::remove(TimerProxy* proxy)
{
    auto known = _dueByProxy.find(proxy);
    if (known == _dueByProxy.end()) return false;
    const int64_t due = known->second;
    // Proxies can share a due time, so the key alone does not identify the entry. If A and B are
    // both due at 500, removing B steps over A, and the first key above 500 ends the search.
    for (auto it = _next.lower_bound(due); it != _next.end(); ++it) {
        if (it->first > due) {
            if (tracing())
                Logger::trace("[%s, %d] Timer: %p, Timer not found in Next list\n", __FILE__, __LINE__,
                              static_cast<void*>(proxy));
            break;
        }
        if (it->second == proxy) {
            if (tracing())
                Logger::trace("[%s, %d] Timer: %p found in Next list\n", __FILE__, __LINE__, static_cast<void*>(proxy));
            _next.erase(it);
            break;
        }
    }
    _dueByProxy.erase(known);
    return true;
}

void TimerProxyImpl::onTimer(Timer& timer)
{
    if (&timer != &_baseTimer) return;
    const int64_t now = util::DateTimeUtils::nowMs();
    if (tracing()) Logger::trace("[%s, %d] %lld\n", __FILE__, __LINE__, static_cast<long long>(now));
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<TimerProxy*> reinsert;
        // Ordered by due time, so the first future entry ends the scan: at 1030, entries for 1025
        // and 1030 are due and 1031 is not. Entries are only collected here, because remove()
        // erases from _next and would break this iteration.
        for (const auto& entry : _next) {
            if (now < entry.first) {
                if (tracing()) Logger::trace("[%s, %d] %lld\n", __FILE__, __LINE__, static_cast<long long>(entry.first));
                break;
            }
            if (tracing()) Logger::trace("[%s, %d]\n", __FILE__, __LINE__);
            _pending.insert(entry.second);
        }
        for (TimerProxy* proxy : _pending) {
            // The flag is written directly because stop() would lock _mutex, which this thread
            // already holds.
            if (!proxy->getRecurrent())
                proxy->setRunning(false);
            else
                reinsert.push_back(proxy);
            if (tracing())
                Logger::trace("[%s, %d] removeTimer: currentTime %lld, timer: %p\n", __FILE__, __LINE__,
                              static_cast<long long>(now), static_cast<void*>(proxy));
            remove(proxy);
        }
        // Rescheduled before any listener runs, so that a stop() from a listener finds the new
        // entry and cancels the following expiries too.
        for (TimerProxy* proxy : reinsert) {
            if (tracing())
                Logger::trace("[%s, %d] addTimer: currentTime %lld, timer: %p\n", __FILE__, __LINE__,
                              static_cast<long long>(now), static_cast<void*>(proxy));
            insert(proxy);
        }
    }
    // One call at a time, in address order, without the lock: a listener may start, stop
    // or destroy proxies, and a proxy stopped or destroyed meanwhile leaves the pending set.
    for (;;) {
        TimerProxy* proxy;
        ITimerListener* listener;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_pending.empty()) break;
            // Taken from the front on each pass instead of through a kept iterator, since the
            // previous listener may have erased any entry.
            proxy = *_pending.begin();
            _pending.erase(_pending.begin());
            listener = proxy->getListener();
        }
        // Neither pointer is used after onTimer(), so that call may destroy its proxy. A
        // beforeTimer() that returns false must leave the proxy alive, as it is passed on.
        if (listener != nullptr && !listener->beforeTimer(*proxy)) listener->onTimer(*proxy);
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // If insert() or a listener has armed the base timer already, this restart moves the next
        // tick to 10 ms after the last listener returned. With nothing scheduled the timer stays
        // idle until the next insert().
        if (!_dueByProxy.empty()) _baseTimer.start(this, BaseMillis, false);
    }
    if (tracing()) Logger::trace("[%s, %d] %lld\n", __FILE__, __LINE__, static_cast<long long>(util::DateTimeUtils::nowMs()));
}

} // namespace base
} // namespace kest
