#include "platform/lonstack/platform/OsLayer.h"

#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/TimerService.h"

#include <condition_variable>
#include <mutex>

namespace lonstack {

struct LtBinarySemaphore {
    std::mutex mutex;
    std::condition_variable given;
    bool full = false;
};

struct LtWatchdog {
    std::mutex mutex;
    uint64_t timerId = 0;
};

namespace {

uint64_t deadlineAfter(int ticks)
{
    return LtPlatform::getClock().monotonicMs() + static_cast<uint64_t>(ticks > 0 ? ticks : 0);
}

uint64_t takeTimerId(WDOG_ID watchdog)
{
    std::lock_guard<std::mutex> lock(watchdog->mutex);
    const uint64_t id = watchdog->timerId;
    watchdog->timerId = 0;
    return id;
}

} // namespace

SEM_ID semBCreatez(int, int initialState)
{
    SEM_ID semaphore = new LtBinarySemaphore;
    semaphore->full = initialState == SEM_FULL;
    return semaphore;
}

int semTake(SEM_ID semaphore, int ticks)
{
    if (semaphore == nullptr) return -1;
    std::unique_lock<std::mutex> lock(semaphore->mutex);
    const uint64_t deadline = ticks < 0 ? Clock::FOREVER : deadlineAfter(ticks);
    if (!semaphore->full && ticks != NO_WAIT)
        LtPlatform::getClock().waitUntil(lock, semaphore->given, deadline, [semaphore] { return semaphore->full; });
    if (!semaphore->full) return -1;
    semaphore->full = false;
    return 0;
}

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

int semDelete(SEM_ID semaphore)
{
    delete semaphore;
    return 0;
}

int msToTicksX(int ms) { return ms; }

uint32_t tickGet() { return static_cast<uint32_t>(LtPlatform::getClock().monotonicMs()); }

void taskDelay(int ticks)
{
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    LtPlatform::getClock().waitUntil(lock, never, deadlineAfter(ticks), [] { return false; });
}

void OsalSleep(int ms) { taskDelay(msToTicksX(ms)); }

WDOG_ID wdCreate() { return new LtWatchdog; }

int wdStart(WDOG_ID watchdog, int ticks, LtWdRoutine routine, void* arg)
{
    if (watchdog == nullptr || routine == nullptr) return -1;
    TimerService& timers = TimerService::instance();
    timers.cancel(takeTimerId(watchdog));
    const uint64_t id = timers.schedule(deadlineAfter(ticks), [routine, arg] { routine(arg); });
    uint64_t replaced = 0;
    {
        std::lock_guard<std::mutex> lock(watchdog->mutex);
        replaced = watchdog->timerId;
        watchdog->timerId = id;
    }
    // Two starts at once: the later one wins.
    if (replaced != 0) timers.cancel(replaced);
    return 0;
}

int wdCancel(WDOG_ID watchdog)
{
    if (watchdog == nullptr) return -1;
    TimerService::instance().cancel(takeTimerId(watchdog));
    return 0;
}

int wdDelete(WDOG_ID watchdog)
{
    if (watchdog == nullptr) return -1;
    wdCancel(watchdog);
    delete watchdog;
    return 0;
}

} // namespace lonstack
