#include "kest/base/Logger.h"

#include "kest/base/Task.h"
#include "kest/util/DateTimeUtils.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace kest {
namespace base {

std::atomic<Logger::Level> Logger::_logLevel{Logger::INFO};
std::atomic<bool> Logger::_showThreads{false};
std::atomic<bool> Logger::_flush{false};

namespace {

size_t localTimeStamp(char* out, size_t size)
{
    timespec now{};
    const std::string text = util::DateTimeUtils::toIsoLocalTimeString(util::DateTimeUtils::nowRealTime(now));
    const size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return n;
}

} // namespace

const char* Logger::prefix(int32_t level)
{
    static const char* const prefixes[] = {"ERROR - ", "WARN  - ", "INFO  - ", "DEBUG - ",
                                           "TRACE - ", "TRACE1- ", "TRACE2- "};
    return level >= 0 && level <= 6 ? prefixes[level] : "";
}

void Logger::print(Level level, const char* format, va_list arguments)
{
    if (_logLevel < level) return;

    // Head (time, prefix, thread) and message are composed into one text and written
    // with one call, so lines of different threads never mix and keep their order.
    char head[192];
    size_t used = localTimeStamp(head, sizeof head);
    used += static_cast<size_t>(std::snprintf(head + used, sizeof head - used, " %s", prefix(level)));
    if (_showThreads && used < sizeof head) {
        char thread[128];
        std::snprintf(thread, sizeof thread, "%s{%ld} ", Task::getCurrentThreadName().c_str(),
                      static_cast<long>(syscall(SYS_gettid)));
        used += static_cast<size_t>(std::snprintf(head + used, sizeof head - used, "%s", thread));
    }
    if (used >= sizeof head) used = sizeof head - 1;

    char stackBody[1024];
    va_list copy;
    va_copy(copy, arguments);
    int needed = std::vsnprintf(stackBody, sizeof stackBody, format, copy);
    va_end(copy);
    if (needed < 0) return;

    std::string line;
    line.reserve(used + static_cast<size_t>(needed));
    line.append(head, used);
    if (static_cast<size_t>(needed) < sizeof stackBody) {
        line.append(stackBody, static_cast<size_t>(needed));
    } else {
        std::string body(static_cast<size_t>(needed) + 1, '\0');
        std::vsnprintf(&body[0], body.size(), format, arguments);
        body.resize(static_cast<size_t>(needed));
        line += body;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    if (_flush) std::fflush(stdout);
}

#define KEST_LOGGER_FORWARD(LEVEL)          \
    va_list arguments;                      \
    va_start(arguments, format);            \
    print(LEVEL, format, arguments);        \
    va_end(arguments)

void Logger::error(const char* format, ...) { KEST_LOGGER_FORWARD(ERROR); }
void Logger::warning(const char* format, ...) { KEST_LOGGER_FORWARD(WARN); }
void Logger::info(const char* format, ...) { KEST_LOGGER_FORWARD(INFO); }
void Logger::debug(const char* format, ...) { KEST_LOGGER_FORWARD(DEBUG); }
void Logger::trace(const char* format, ...) { KEST_LOGGER_FORWARD(TRACE); }
void Logger::log(Level level, const char* format, ...) { KEST_LOGGER_FORWARD(level); }

#undef KEST_LOGGER_FORWARD

void Logger::setLogLevel(const char* text)
{
    _logLevel = DEBUG;
    if (text == nullptr) return;
    static const struct { const char* text; Level level; } table[] = {
        {"error", ERROR}, {"warn", WARN}, {"info", INFO},
        {"trace", TRACE}, {"trace1", TRACE1}, {"trace2", TRACE2},
    };
    for (const auto& entry : table) {
        if (std::strcmp(text, entry.text) == 0) {
            _logLevel = entry.level;
            return;
        }
    }
}

void Logger::setShowThreads(bool on) { _showThreads = on; }

void Logger::setFlush(bool on)
{
    if (!_flush && on) {
        std::fputs("flushing messages enabled\n", stdout);
        std::fflush(stdout);
    } else if (_flush && !on) {
        std::fputs("flushing messages disabled\n", stdout);
        std::fflush(stdout);
    }
    _flush = on;
    if (on) std::fflush(stdout);
}

bool Logger::getFlush() { return _flush; }

void Logger::flush()
{
    std::fflush(stderr);
    std::fflush(stdout);
}

} // namespace base
} // namespace kest
