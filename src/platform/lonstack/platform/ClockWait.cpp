#include "platform/lonstack/platform/ClockWait.h"

#include "platform/lonstack/platform/LtPlatform.h"

#include <atomic>
#include <set>

namespace lonstack {

namespace {

struct Waits {
    std::mutex mutex;
    std::set<ClockWait*> all;
    std::atomic<uint64_t> generation{0};
};

Waits& waits()
{
    // Never destroyed: threads may wait until the very end.
    static Waits* registry = new Waits;
    return *registry;
}

} // namespace

ClockWait::ClockWait(std::mutex& mutex, std::condition_variable& cv) : _mutex(mutex), _cv(cv)
{
    std::lock_guard<std::mutex> lock(waits().mutex);
    waits().all.insert(this);
}

ClockWait::~ClockWait()
{
    std::lock_guard<std::mutex> lock(waits().mutex);
    waits().all.erase(this);
}

bool ClockWait::until(std::unique_lock<std::mutex>& lock, uint64_t deadlineMs, const std::function<bool()>& ready)
{
    for (;;) {
        // The generation before the clock: a change in between shows as a new generation.
        const uint64_t seen = waits().generation.load();
        Clock& clock = LtPlatform::getClock();
        bool replaced = false;
        const bool done = clock.waitUntil(lock, _cv, deadlineMs, [&] {
            if (ready()) return true;
            replaced = waits().generation.load() != seen;
            return replaced;
        });
        if (!replaced) return done;
    }
}

void ClockWait::clockChanged()
{
    Waits& registry = waits();
    registry.generation.fetch_add(1);
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (ClockWait* wait : registry.all) {
        // Once the waiter's mutex was ours, it is in its condition wait or past the check of
        // the generation: it reads the old clock no more.
        { std::lock_guard<std::mutex> waiter(wait->_mutex); }
        wait->_cv.notify_all();
    }
}

} // namespace lonstack
