/*
 * Keeps timer entries sorted by due time and runs one thread that posts an event for each entry as
 * it falls due. The public methods change entries or flags under _mutex and notify _condition when
 * the thread must look again. run() gives up that mutex only while it waits, so processDueTimers()
 * and fireTimer() work without locking. The wait is worked out afresh after each wake-up, so a
 * spurious one does no harm.
 */
#include "kest/base/TimerThread.h"

#include <chrono>

#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/base/Task.h"
#include "kest/base/TimerEventMessage.h"
#include "kest/util/DateTimeUtils.h"

namespace kest {
namespace base {

namespace {

constexpr int64_t kNothingDue = 0x7FFFFFFF;
constexpr int64_t kLongestWait = 0x7FFFFFFE;

} // namespace

// _quit is set under the mutex so that run() cannot miss it between its check and its wait; join()
// follows the unlock because run() needs the mutex to finish.
TimerThread::~TimerThread()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _quit = true;
    }
    _condition.notify_all();
    join();
}

void TimerThread::addTimer(uint32_t id, MessageQueue* queue, int32_t period, bool recurrent)
{
    if (queue == nullptr) return;
    std::lock_guard<std::mutex> lock(_mutex);
    const int64_t due = util::DateTimeUtils::nowMs() + period;
    _entries.emplace(due, Entry{due, id, queue, period, recurrent});
    // The new entry may be due before the one the thread is sleeping for.
    _condition.notify_one();
}

void TimerThread::removeTimer(uint32_t id)
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        if (it->second.id == id) {
            _entries.erase(it);
            return;
        }
    }
}

std::vector<uint32_t> TimerThread::removeTimersFor(MessageQueue* queue)
{
    std::vector<uint32_t> ids;
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto it = _entries.begin(); it != _entries.end();) {
        if (it->second.queue == queue) {
            ids.push_back(it->second.id);
            it = _entries.erase(it);
        } else {
            ++it;
        }
    }
    return ids;
}

void TimerThread::start()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_enabled) return;
    if (!Thread::start(Task::getCurrentThreadName() + "~Ti")) Logger::error("Cannot start timer thread\n");
    _enabled = true;
    _condition.notify_one();
}

void TimerThread::stop()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _enabled = false;
    _condition.notify_one();
}

bool TimerThread::isEnabled()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _enabled;
}

size_t TimerThread::getEntryCount()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _entries.size();
}

int64_t TimerThread::processDueTimers()
{
    if (_entries.empty()) return kNothingDue;
    const int64_t now = util::DateTimeUtils::nowMs();
    int64_t wait = 0;
    while (!_entries.empty()) {
        auto first = _entries.begin();
        wait = first->first - now;
        if (wait > 0) return wait;
        // Copied because erase() destroys the node that fireTimer() would otherwise read.
        const Entry entry = first->second;
        _entries.erase(first);
        fireTimer(now, entry);
    }
    return wait;
}

void TimerThread::fireTimer(int64_t now, const Entry& entry)
{
    if (entry.recurrent) {
        // Anchored to the first due time; periods missed meanwhile are skipped.
        int64_t next = entry.due;
        if (entry.period > 0) {
            // Due 1000, period 100, now 1250: 250 / 100 + 1 = 3 periods, so next is 1300. It ends
            // up later than now, which lets the loop in processDueTimers() finish.
            if (next <= now) next += ((now - next) / entry.period + 1) * entry.period;
        } else {
            // Without a positive period there is nothing to divide by; one millisecond ahead keeps
            // the same loop from firing this entry forever.
            next = now + 1;
        }
        _entries.emplace(next, Entry{next, entry.id, entry.queue, entry.period, entry.recurrent});
    }
    // The mutex is still held here, so once removeTimersFor() returns, no push from an entry it
    // dropped is under way.
    if (!entry.queue->push(new TimerEventMessage(entry.id)) && Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("Cannot send timer event message\n");
}

void TimerThread::run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_quit) {
        int64_t wait = kLongestWait;
        if (_enabled) {
            wait = processDueTimers();
            if (wait < 1) wait = 0;
            if (wait >= kNothingDue) wait = kLongestWait;
        }
        _condition.wait_for(lock, std::chrono::milliseconds(wait));
    }
}

} // namespace base
} // namespace kest
