#include "platform/lonstack/platform/LtReport.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace lonstack {

namespace {

constexpr const char* kUrgentPrefix = "Urgent:";

struct Reports {
    // Held while a report is delivered, so that removing the callback waits
    // for a delivery in progress. Recursive: a callback may report again.
    std::recursive_mutex mutex;
    LtReportCallback callback = nullptr;
    std::atomic<int> level{1};
};

Reports& reports()
{
    static Reports instance;
    return instance;
}

} // namespace

void vxlSetReportCallback(LtReportCallback callback)
{
    std::lock_guard<std::recursive_mutex> lock(reports().mutex);
    reports().callback = callback;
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
    if (reports().level.load() < 2 && std::strncmp(text, kUrgentPrefix, std::strlen(kUrgentPrefix)) != 0) return;
    std::lock_guard<std::recursive_mutex> lock(reports().mutex);
    if (reports().callback != nullptr) reports().callback(text);
}

} // namespace lonstack
