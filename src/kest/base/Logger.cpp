#include "kest/base/Logger.h"

#include "kest/base/Task.h"
#include "kest/util/DateTimeUtils.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdio_ext.h>
#include <string>
#include <thread>
#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace kest {
namespace base {

std::atomic<Logger::Level> Logger::_logLevel{Logger::INFO};
std::atomic<bool> Logger::_showThreads{false};
std::atomic<bool> Logger::_flush{false};

namespace {

std::atomic<LogSink*> gSink{nullptr};
// Held while a line goes to a sink and while the sink is replaced.
std::mutex gSinkMutex;

// Written whole: a line that does not fit in what is left of the buffer goes after the
// buffer was written out, one longer than the buffer straight to the file. So a process
// that is killed leaves no half line behind. The caller holds the stream's lock.
void writeWhole(const char* text, size_t length)
{
    const size_t capacity = __fbufsize(stdout);
    if (capacity != 0 && __fpending(stdout) + length > capacity) std::fflush(stdout);
    if (capacity == 0 || length <= capacity) {
        fwrite_unlocked(text, 1, length, stdout);
        return;
    }
    const int fd = fileno(stdout);
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
}

// Without flushing after each line, the buffer is written out once a second, so a
// process that is killed loses at most the last second of its log. Never destroyed: the
// thread may still run while the process ends.
void startPeriodicFlush()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                flockfile(stdout);
                if (__fpending(stdout) != 0) std::fflush(stdout);
                funlockfile(stdout);
            }
        }).detach();
    });
}

} // namespace

LogSink::~LogSink() = default;

LogSink* Logger::setSink(LogSink* sink)
{
    std::lock_guard<std::mutex> lock(gSinkMutex);
    return gSink.exchange(sink);
}

void Logger::emit(const char* text, size_t length)
{
    // Standard output, the normal case, takes no lock.
    if (gSink.load() != nullptr) {
        std::lock_guard<std::mutex> lock(gSinkMutex);
        if (LogSink* sink = gSink.load()) {
            sink->write(text, length);
            return;
        }
    }
    flockfile(stdout);
    writeWhole(text, length);
    if (_flush) std::fflush(stdout);
    funlockfile(stdout);
}

const char* Logger::prefix(int32_t level)
{
    static const char* const prefixes[] = {"ERROR - ", "WARN  - ", "INFO  - ", "DEBUG - ",
                                           "TRACE - ", "TRACE1- ", "TRACE2- "};
    return level >= 0 && level <= 6 ? prefixes[level] : "";
}

void Logger::print(Level level, const char* format, va_list arguments)
{
    if (_logLevel < level) return;

    // Time, prefix, thread and message are composed into one text and written with
    // one call, so lines of different threads never mix and keep their order.
    timespec now{};
    std::string line = util::DateTimeUtils::toIsoLocalTimeString(util::DateTimeUtils::nowRealTime(now));
    line += ' ';
    line += prefix(level);
    if (_showThreads) {
        char thread[128];
        std::snprintf(thread, sizeof thread, "%s{%ld} ", Task::getCurrentThreadName().c_str(),
                      static_cast<long>(syscall(SYS_gettid)));
        line += thread;
    }

    char stackBody[1024];
    va_list copy;
    va_copy(copy, arguments);
    const int needed = std::vsnprintf(stackBody, sizeof stackBody, format, copy);
    va_end(copy);
    if (needed < 0) return;
    if (static_cast<size_t>(needed) < sizeof stackBody) {
        line.append(stackBody, static_cast<size_t>(needed));
    } else {
        const size_t head = line.size();
        line.resize(head + static_cast<size_t>(needed) + 1);
        std::vsnprintf(&line[head], static_cast<size_t>(needed) + 1, format, arguments);
        line.resize(head + static_cast<size_t>(needed));
    }
    emit(line.data(), line.size());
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
    static const char enabled[] = "flushing messages enabled\n";
    static const char disabled[] = "flushing messages disabled\n";
    if (!_flush && on) {
        emit(enabled, sizeof enabled - 1);
        std::fflush(stdout);
    } else if (_flush && !on) {
        emit(disabled, sizeof disabled - 1);
        std::fflush(stdout);
    }
    _flush = on;
    if (on)
        std::fflush(stdout);
    else
        startPeriodicFlush();
}

bool Logger::getFlush() { return _flush; }

void Logger::flush()
{
    std::fflush(stderr);
    std::fflush(stdout);
}

} // namespace base
} // namespace kest
