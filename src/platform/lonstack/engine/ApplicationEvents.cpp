/*
 * Queues events from the stack for the application and wakes the threads that wait for them. post
 * counts events against two limits and remembers refused state changes, which take later replaces
 * with the current state. Waits without a timeout sleep on a semaphore and timed ones on a
 * condition variable; the counters under _mutex decide who is signalled, and the signal itself is
 * given after unlocking. wake and close set a flag that ends waits even when the queue is empty.
 */
#include "platform/lonstack/engine/ApplicationEvents.h"

#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/platform/LtPlatform.h"

#include <algorithm>

namespace lonstack {

ApplicationEvents::ApplicationEvents() { ::sem_init(&_sleep, 0, 0); }

ApplicationEvents::~ApplicationEvents() { ::sem_destroy(&_sleep); }

void ApplicationEvents::setLimits(int arrivals, int others)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // At least 1, since a limit of 0 would refuse every event of its class.
    _arrivalLimit = arrivals < 1 ? 1 : arrivals;
    _otherLimit = others < 1 ? 1 : others;
}

ApplicationEvents::Posted ApplicationEvents::post(AppEvent& event)
{
    const bool arrival = event.kind == AppEvent::MSG_ARRIVES || event.kind == AppEvent::NV_UPDATE;
    const bool state = event.kind == AppEvent::RESET || event.kind == AppEvent::OFFLINE ||
                       event.kind == AppEvent::ONLINE;
    const bool other = state || event.kind == AppEvent::RESP_ARRIVES || event.kind == AppEvent::MEMORY_READ ||
                       event.kind == AppEvent::MEMORY_WRITE;
    Wakes wakes;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Kinds in neither class have no limit and are always queued. A refused event is not moved
        // from, so the caller still has it.
        if ((arrival && _arrivals >= _arrivalLimit) || (other && _others >= _otherLimit)) {
            const bool first = !_refusing; // one report until the application takes its events
            _refusing = true;
            // Told where the first refused one stood, so that what was
            // posted after it (a call that waits for the events before it)
            // comes after it too.
            if (state && !_stateLost) _stateLostAt = _events.size();
            if (state) _stateLost = true;
            if (event.kind == AppEvent::RESET) _resetLost = true;
            return first ? FIRST_REFUSAL : REFUSED;
        }
        if (arrival) ++_arrivals;
        if (other) ++_others;
        _events.push_back(std::move(event));
        // While a wake is deferred, further events just join the queue, and endOfTurn wakes once
        // for the whole batch. If the strand can't defer, the wake is decided here.
        if (!_wakeDeferred) {
            if (_strand && _strand->deferToTurnEnd(&ApplicationEvents::endOfTurn, this))
                _wakeDeferred = true;
            else
                wakes = wakeWaiterLocked();
        }
    }
    // Signalled outside the lock, so that the woken thread does not run straight into a held
    // mutex.
    signal(wakes);
    return QUEUED;
}

ApplicationEvents::Wakes ApplicationEvents::wakeWaiterLocked(bool all)
{
    // A waiter already signalled, or one not asleep, finds the events when it
    // looks; decided under the lock that the waiter checks.
    Wakes wakes;
    if (!all && _events.empty()) return wakes;
    // Sleepers whose post is still on its way are not counted again. With 2 sleepers and 1 post
    // given, one more event posts once and a further one not at all.
    const int unsignalled = _sleepers - _posted;
    wakes.posts = all ? unsignalled : (unsignalled > 0 ? 1 : 0);
    _posted += wakes.posts;
    // Timed waiters are notified for an event only if no sleeper got a post for it, and once until
    // one of them has looked.
    if (_waiters > 0 && (all || (wakes.posts == 0 && !_signalled))) {
        wakes.notify = true;
        _signalled = true;
    }
    return wakes;
}

void ApplicationEvents::signal(const Wakes& wakes)
{
    for (int i = 0; i < wakes.posts; ++i) ::sem_post(&_sleep);
    if (wakes.notify) _ready.notify_all();
}

void ApplicationEvents::endOfTurn(void* events)
{
    auto* self = static_cast<ApplicationEvents*>(events);
    Wakes wakes;
    {
        std::lock_guard<std::mutex> lock(self->_mutex);
        // Cleared under the same lock that decides the wake, so a later event arranges a new
        // deferral and none is left without a wake.
        self->_wakeDeferred = false;
        wakes = self->wakeWaiterLocked();
    }
    self->signal(wakes);
}

std::deque<AppEvent> ApplicationEvents::take(const std::function<bool()>& offline)
{
    std::deque<AppEvent> events;
    bool stateLost = false;
    bool resetLost = false;
    size_t lostAt = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        events.swap(_events);
        lostAt = _stateLostAt;
        _arrivals = 0;
        _others = 0;
        _refusing = false;
        stateLost = _stateLost;
        resetLost = _resetLost;
        _stateLost = _resetLost = false;
    }
    if (stateLost) {
        // Where the first refused change stood: a reset refused, then the
        // state as it is now.
        AppEvent now;
        // offline is called after unlocking, so it may take locks of its own without holding up
        // post.
        now.kind = offline() ? AppEvent::OFFLINE : AppEvent::ONLINE;
        // The position is capped because close empties the queue but leaves the stored position as
        // it was.
        const auto at = events.begin() + static_cast<std::ptrdiff_t>(std::min(lostAt, events.size()));
        const auto told = events.insert(at, std::move(now));
        if (resetLost) {
            AppEvent reset;
            reset.kind = AppEvent::RESET;
            // Inserted at the state event's place, so the reset comes before it. With a loss at 3
            // and five events queued, the order is events 0 to 2, reset, state, events 3 and 4.
            events.insert(told, std::move(reset));
        }
    }
    return events;
}

bool ApplicationEvents::wait(int ms)
{
    std::unique_lock<std::mutex> lock(_mutex);
    auto ready = [this] { return !_events.empty() || _wake; };
    if (ms < 0) {
        // Looks again after each wake, since another thread may have taken the events in the
        // meantime.
        while (!ready()) {
            // Counted before the lock is released: an event posted before sem_wait begins leaves
            // its post in the semaphore, and the wait returns at once.
            ++_sleepers;
            lock.unlock();
            // sem_wait also returns when a signal handler interrupts it; leaving then would take
            // back a post that was never received.
            while (::sem_wait(&_sleep) != 0) {
            }
            lock.lock();
            // Each wake, with an event or without, takes its post, so that
            // the next event signals again.
            --_sleepers;
            --_posted;
        }
    } else if (!ready() && ms != 0) {
        auto woken = [this, &ready] {
            // Cleared whenever the condition is looked at, so that the next event may notify
            // again.
            _signalled = false;
            return ready();
        };
        ++_waiters;
        const uint64_t deadline = LtPlatform::getClock().monotonicMs() + static_cast<uint64_t>(ms);
        LtPlatform::getClock().waitUntil(lock, _ready, deadline, woken);
        --_waiters;
    }
    // False after a wake without events or a timeout; woken() tells the two apart.
    return !_events.empty();
}

void ApplicationEvents::wake()
{
    Wakes wakes;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Stays set until resetWake, so a wait that starts after this call returns at once too.
        _wake = true;
        wakes = wakeWaiterLocked(true);
    }
    signal(wakes);
}

bool ApplicationEvents::woken() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _wake;
}

void ApplicationEvents::resetWake()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _wake = false;
}

std::deque<AppEvent> ApplicationEvents::close()
{
    std::deque<AppEvent> dropped;
    Wakes wakes;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The events go back to the caller, so they are destroyed outside the lock.
        dropped.swap(_events);
        _arrivals = 0;
        _wake = true;
        wakes = wakeWaiterLocked(true);
    }
    signal(wakes);
    return dropped;
}

} // namespace lonstack
