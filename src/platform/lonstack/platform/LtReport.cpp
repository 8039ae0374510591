#include "platform/lonstack/platform/LtReport.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace lonstack {

namespace {

constexpr const char* kUrgentPrefix = "Urgent:";

// The callback is called with no lock held. Each call counts against the
// generation of the receiver it went to, so that replacing the receiver can
// wait for the calls still running in the old one.
struct Reports {
    std::mutex mutex;
    std::condition_variable idle;
    LtReportCallback callback = nullptr;
    uint64_t generation = 0;
    std::map<uint64_t, int> running; // generation -> calls in flight
    int replacing = 0;               // threads waiting for them
    std::atomic<int> level{1};
};

Reports& reports()
{
    static Reports instance;
    return instance;
}

// Calls in flight on this thread: a receiver that replaces itself does not
// wait for its own call.
thread_local int tDelivering = 0;

} // namespace

void vxlSetReportCallback(LtReportCallback callback)
{
    Reports& r = reports();
    std::unique_lock<std::mutex> lock(r.mutex);
    r.callback = callback;
    const uint64_t replaced = r.generation++;
    auto done = [&] {
        int others = 0;
        for (const auto& entry : r.running)
            if (entry.first <= replaced) others += entry.second;
        return others <= tDelivering;
    };
    if (done()) return;
    ++r.replacing;
    r.idle.wait(lock, done);
    --r.replacing;
}

int vxlReportReplacementsWaiting()
{
    std::lock_guard<std::mutex> lock(reports().mutex);
    return reports().replacing;
}

void vxlSetReportEventLevel(int level) { reports().level.store(level); }

int vxlGetReportEventLevel() { return reports().level.load(); }

void vxlReportEvent(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Reports& r = reports();
    if (r.level.load() < 2 && std::strncmp(text, kUrgentPrefix, std::strlen(kUrgentPrefix)) != 0) return;
    LtReportCallback callback = nullptr;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        callback = r.callback;
        if (callback == nullptr) return;
        generation = r.generation;
        ++r.running[generation];
    }
    ++tDelivering;
    callback(text);
    --tDelivering;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.running.find(generation);
        if (--it->second == 0) r.running.erase(it);
    }
    r.idle.notify_all();
}

} // namespace lonstack
