/*
 * Runs timed routines one after another on a single thread that sleeps until the earliest deadline
 * of the platform clock. schedule and cancel edit two maps under one mutex: byDeadline gives the
 * order, routines the deadline and code of an id, and whenever the mutex is free an id is in both
 * or in neither. The thread takes an entry out of both, then runs it unlocked, so a routine may
 * itself schedule or cancel.
 */
#include "platform/lonstack/platform/TimerService.h"

#include "platform/lonstack/platform/LtPlatform.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace lonstack {

struct TimerService::Impl {
    mutable std::mutex mutex;
    std::condition_variable changed;  // schedule, cancel, stop
    std::condition_variable finished; // a routine returned
    std::multimap<uint64_t, uint64_t> byDeadline;
    std::map<uint64_t, std::pair<uint64_t, std::function<void()>>> routines; // id -> deadline, routine
    uint64_t nextId = 1;
    // Raised under the mutex to make the thread look again. A wait compares it with the value seen
    // before, so a change is not lost even when its signal comes before the wait begins.
    uint64_t generation = 0;
    // 0 while no routine runs; ids start at 1, so 0 never names one.
    uint64_t runningId = 0;
    std::thread::id runningThread;
    bool stopping = false;
    std::thread thread;

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            Clock& clock = LtPlatform::getClock();
            const uint64_t seen = generation;
            auto ready = [&] { return stopping || generation != seen; };
            if (byDeadline.empty()) {
                clock.waitUntil(lock, changed, Clock::FOREVER, ready);
                continue;
            }
            auto first = byDeadline.begin();
            if (clock.monotonicMs() < first->first) {
                clock.waitUntil(lock, changed, first->first, ready);
                continue;
            }
            const uint64_t id = first->second;
            // Both entries go before the lock is released: from then on cancel finds nothing
            // pending and goes by runningId instead.
            byDeadline.erase(first);
            auto it = routines.find(id);
            std::function<void()> routine = std::move(it->second.second);
            routines.erase(it);
            runningId = id;
            runningThread = std::this_thread::get_id();
            lock.unlock();
            routine();
            lock.lock();
            runningId = 0;
            finished.notify_all();
        }
    }

    // Timers may share a deadline, so the id decides within the range: with ids 3 and 4 both at
    // 500, erasing by key would lose the other one too.
    void removeDeadline(uint64_t id, uint64_t deadline)
    {
        auto range = byDeadline.equal_range(deadline);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == id) {
                byDeadline.erase(it);
                return;
            }
    }
};

TimerService& TimerService::instance()
{
    static TimerService service;
    return service;
}

TimerService::TimerService() : _impl(new Impl)
{
    // The clock is made first, so that it outlives this service at exit.
    LtPlatform::getClock();
    _impl->thread = std::thread([this] {
        LtPlatform::nameThisThread("lt-timer");
        _impl->run();
    });
}

TimerService::~TimerService()
{
    stop();
    delete _impl;
}

void TimerService::stop()
{
    {
        std::lock_guard<std::mutex> lock(_impl->mutex);
        _impl->stopping = true;
        ++_impl->generation;
    }
    _impl->changed.notify_all();
    // A second call finds nothing to join. A routine that calls stop is on the thread itself,
    // which cannot join itself.
    if (_impl->thread.joinable() && _impl->thread.get_id() != std::this_thread::get_id()) _impl->thread.join();
}

uint64_t TimerService::schedule(uint64_t deadlineMs, std::function<void()> routine)
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    const uint64_t id = _impl->nextId++;
    // The thread only needs waking when this deadline comes before the one it
    // waits for; most timers are retry timers that are cancelled long before.
    const bool first = _impl->byDeadline.empty() || deadlineMs < _impl->byDeadline.begin()->first;
    _impl->routines.emplace(id, std::make_pair(deadlineMs, std::move(routine)));
    _impl->byDeadline.emplace(deadlineMs, id);
    // While the thread waits for 1000, a deadline of 900 wakes it; 1000 or 1500 does not.
    if (first) {
        ++_impl->generation;
        _impl->changed.notify_all();
    }
    return id;
}

bool TimerService::cancel(uint64_t id)
{
    std::unique_lock<std::mutex> lock(_impl->mutex);
    auto it = _impl->routines.find(id);
    if (it != _impl->routines.end()) {
        // No wake-up: a thread waiting for this deadline finds a later one
        // when it gets there.
        _impl->removeDeadline(id, it->second.first);
        _impl->routines.erase(it);
        return true;
    }
    // A routine cancelling its own id must not wait here, as it would wait for its own return.
    if (_impl->runningId == id && id != 0 && _impl->runningThread != std::this_thread::get_id())
        _impl->finished.wait(lock, [&] { return _impl->runningId != id; });
    return false;
}

void TimerService::clockChanged()
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    ++_impl->generation;
    _impl->changed.notify_all();
}

// A routine that is running no longer counts, since run erases it before the call.
int TimerService::pending() const
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return static_cast<int>(_impl->routines.size());
}

} // namespace lonstack
