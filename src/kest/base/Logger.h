#pragma once

#include "kest/base/KestApi.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kest {
namespace base {

// Where log lines go instead of standard output while it is set (Logger::setSink).
class KEST_API LogSink {
public:
    virtual ~LogSink();
    // One whole line, its line end included. The logger serialises the calls.
    virtual void write(const char* text, size_t length) = 0;
};

// The process-wide log facility. Every line goes to standard output as one write:
// local ISO time, a blank, an eight-character level prefix, optionally the thread id
// in braces, then the message (which carries its own line end).
class KEST_API Logger {
public:
    enum Level : int32_t {
        ERROR = 0,
        WARN = 1,
        INFO = 2,
        DEBUG = 3,
        TRACE = 4,
        TRACE1 = 5,
        TRACE2 = 6,
    };

    // Read directly by call sites to skip formatting of dropped lines. Atomic, as a
    // driver command may change them while other threads log.
    static std::atomic<Level> _logLevel;
    static std::atomic<bool> _showThreads;
    static std::atomic<bool> _flush;

    static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void log(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

    // What call sites test before they format a DEBUG or TRACE line.
    static bool debugOn() { return _logLevel >= DEBUG; }
    static bool traceOn() { return _logLevel >= TRACE; }

    static void setLogLevel(const char* text);
    static void setShowThreads(bool on);
    // On: every line is flushed at once. Off: the buffer is flushed at least once a
    // second. Lines are written whole either way.
    static void setFlush(bool on);
    static bool getFlush();
    static void flush();

    // The eight-character prefix of a level; empty for values outside 0..6.
    static const char* prefix(int32_t level);

    // Sends every line to `sink` (null: standard output again) and returns the sink set
    // before. Once it returns, no line is being written to the sink it replaced.
    static LogSink* setSink(LogSink* sink);

private:
    static void emit(const char* text, size_t length);
    static void print(Level level, const char* format, __builtin_va_list arguments)
        __attribute__((format(printf, 2, 0)));
};

} // namespace base
} // namespace kest
