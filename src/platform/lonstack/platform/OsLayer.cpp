/*
 * Provides binary semaphores, delays and watchdog timers on the stack's clock, with one tick equal
 * to one millisecond. Waits go through ClockWait, so they follow a clock that is replaced
 * meanwhile. A started watchdog passes from TimerService to a thread of its own, which runs the
 * routine only if that start is still the armed one. Each start has its own number, and this is
 * how a cancel or a newer start defeats a routine already on its way.
 */
#include "platform/lonstack/platform/OsLayer.h"

#include "platform/lonstack/platform/ClockWait.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/TimerService.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace lonstack {

struct LtBinarySemaphore {
    std::mutex mutex;
    std::condition_variable given;
    bool full = false;
};

// What a watchdog's pending start and running routine share; closures keep
// it alive after wdDelete.
struct WatchdogState {
    std::mutex mutex;
    std::condition_variable idle;
    uint64_t timerId = 0;
    uint64_t armed = 0; // the start that may run; 0: none
    bool running = false;
    // Means something only while running is true; it lets wdCancel notice that the routine itself
    // is calling.
    std::thread::id runner;
    int cancelling = 0; // threads in wdCancel waiting for the routine
};

struct LtWatchdog {
    std::shared_ptr<WatchdogState> state = std::make_shared<WatchdogState>();
};

namespace {

// At 5000 ms, 200 ticks give 5200; zero or negative ticks give the present moment. semTake handles
// its endless wait before coming here.
uint64_t deadlineAfter(int ticks)
{
    return LtPlatform::getClock().monotonicMs() + static_cast<uint64_t>(ticks > 0 ? ticks : 0);
}

// The watchdog routines' own thread: a routine that blocks holds up the
// other routines, never the stack's timers.
class WatchdogThread {
public:
    // Never destroyed: the timer thread may post to it until the very end.
    static WatchdogThread& instance()
    {
        static WatchdogThread* runner = new WatchdogThread;
        return *runner;
    }
    void post(std::function<void()> routine)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _queue.push_back(std::move(routine));
        }
        _ready.notify_one();
    }
private:
    WatchdogThread()
    {
        // The members are built before this body runs, so the thread finds its mutex and queue
        // ready. It can be detached because the object is never destroyed.
        std::thread([this] {
            LtPlatform::nameThisThread("lt-wd");
            run();
        }).detach();
    }
    void run()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            _ready.wait(lock, [this] { return !_queue.empty(); });
            std::function<void()> routine = std::move(_queue.front());
            _queue.pop_front();
            // Unlocked while the routine runs, so that post never waits for a routine, and a
            // routine may itself start a watchdog.
            lock.unlock();
            routine();
            lock.lock();
        }
    }

    std::mutex _mutex;
    std::condition_variable _ready;
    std::deque<std::function<void()>> _queue;
};

// Unique across all watchdogs and never 0, which in armed means that no start may run.
std::atomic<uint64_t> nextStart{1};

// Claims the start under the lock, then calls the routine without it, so the routine may start,
// cancel or delete its own watchdog. If start 8 replaced start 7 before 7 got here, armed is 8: 7
// returns at once and 8 runs later.
void runWatchdog(const std::shared_ptr<WatchdogState>& state, uint64_t start, LtWdRoutine routine, void* arg)
{
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->armed != start) return; // cancelled or started again meanwhile
        state->armed = 0;
        state->timerId = 0;
        state->running = true;
        state->runner = std::this_thread::get_id();
    }
    routine(arg);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->running = false;
    }
    state->idle.notify_all();
}

} // namespace

// The first argument is ignored. Any initial state but SEM_FULL makes the semaphore empty.
SEM_ID semBCreatez(int, int initialState)
{
    SEM_ID semaphore = new LtBinarySemaphore;
    semaphore->full = initialState == SEM_FULL;
    return semaphore;
}

// Returns 0 when taken and -1 for null or when time runs out. Negative ticks wait without limit.
// The deadline is fixed first, so time spent getting the mutex counts towards it.
int semTake(SEM_ID semaphore, int ticks)
{
    if (semaphore == nullptr) return -1;
    const uint64_t deadline = ticks < 0 ? Clock::FOREVER : deadlineAfter(ticks);
    {
        // A take that need not wait stays off the waits' registry, which has one lock for all.
        std::lock_guard<std::mutex> lock(semaphore->mutex);
        if (semaphore->full) {
            semaphore->full = false;
            return 0;
        }
        if (ticks == NO_WAIT) return -1;
    }
    // Declared before the lock so that it is destroyed after the unlock. Its destructor needs the
    // waits' registry, which clockChanged holds while it locks this mutex; the other order could
    // deadlock.
    ClockWait wait(semaphore->mutex, semaphore->given);
    std::unique_lock<std::mutex> lock(semaphore->mutex);
    // The semaphore may have been given between the two locks, so it is looked at again before
    // waiting.
    if (!semaphore->full) wait.until(lock, deadline, [semaphore] { return semaphore->full; });
    if (!semaphore->full) return -1;
    semaphore->full = false;
    return 0;
}

// Gives do not add up: two in a row let only one take through, which is why waking one waiter is
// enough.
int semGive(SEM_ID semaphore)
{
    if (semaphore == nullptr) return -1;
    {
        std::lock_guard<std::mutex> lock(semaphore->mutex);
        semaphore->full = true;
    }
    semaphore->given.notify_one();
    return 0;
}

// Null is harmless, but no thread may still be using the semaphore.
int semDelete(SEM_ID semaphore)
{
    delete semaphore;
    return 0;
}

int msToTicksX(int ms) { return ms; }

// Wraps to 0 after about 49.7 days. Unsigned subtraction still gives the right interval: from
// 4294967290 to 10 is 16.
uint32_t tickGet() { return static_cast<uint32_t>(LtPlatform::getClock().monotonicMs()); }

// Nobody signals the condition, so only the deadline ends the delay.
void taskDelay(int ticks)
{
    std::mutex mutex;
    std::condition_variable never;
    ClockWait wait(mutex, never);
    std::unique_lock<std::mutex> lock(mutex);
    wait.until(lock, deadlineAfter(ticks), [] { return false; });
}

void OsalSleep(int ms) { taskDelay(msToTicksX(ms)); }

WDOG_ID wdCreate() { return new LtWatchdog; }

// Replaces any start still pending. The new number is armed before the old timer is cancelled, so
// an old routine already queued finds itself outdated.
int wdStart(WDOG_ID watchdog, int ticks, LtWdRoutine routine, void* arg)
{
    if (watchdog == nullptr || routine == nullptr) return -1;
    std::shared_ptr<WatchdogState> state = watchdog->state;
    const uint64_t start = nextStart.fetch_add(1);
    uint64_t replaced = 0;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        replaced = state->timerId;
        state->timerId = 0;
        state->armed = start;
    }
    TimerService& timers = TimerService::instance();
    timers.cancel(replaced);
    // The timer thread only posts; the closures hold their own share of the state, so the watchdog
    // may be deleted meanwhile.
    const uint64_t id = timers.schedule(deadlineAfter(ticks), [state, start, routine, arg] {
        WatchdogThread::instance().post([state, start, routine, arg] { runWatchdog(state, start, routine, arg); });
    });
    bool stale = false;
    {
        // Since schedule, the routine may have begun or wdCancel may have come, both leaving armed
        // at 0. The id then counts as stale and is cancelled below, because wdCancel could not
        // have seen it.
        std::lock_guard<std::mutex> lock(state->mutex);
        // Two starts at once: the later one wins.
        stale = state->armed != start;
        if (!stale) state->timerId = id;
    }
    if (stale) timers.cancel(id);
    return 0;
}

// Once this returns, the routine is not running, unless the routine itself made the call. The
// caller must not hold a lock the routine needs, since this waits for it to finish.
int wdCancel(WDOG_ID watchdog)
{
    if (watchdog == nullptr) return -1;
    std::shared_ptr<WatchdogState> state = watchdog->state;
    uint64_t timer = 0;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Stops a routine that has left the timer and sits in the watchdog thread's queue, where
        // cancelling the timer no longer reaches it.
        state->armed = 0;
        timer = state->timerId;
        state->timerId = 0;
    }
    TimerService::instance().cancel(timer);
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->running && state->runner != std::this_thread::get_id()) {
        ++state->cancelling;
        state->idle.notify_all();
        state->idle.wait(lock, [&] { return !state->running; });
        --state->cancelling;
    }
    return 0;
}

int wdDelete(WDOG_ID watchdog)
{
    if (watchdog == nullptr) return -1;
    wdCancel(watchdog);
    delete watchdog;
    return 0;
}

int wdCancelsWaiting(WDOG_ID watchdog)
{
    if (watchdog == nullptr) return 0;
    std::lock_guard<std::mutex> lock(watchdog->state->mutex);
    return watchdog->state->cancelling;
}

} // namespace lonstack
