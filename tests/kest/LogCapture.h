#pragma once

#include "kest/base/Logger.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace kest {
namespace testing {

// Captures the log lines written while it lives, at the given level, through the
// logger's sink, and puts the level and the previous sink back when it goes.
class LogCapture : private base::LogSink {
public:
    explicit LogCapture(base::Logger::Level level = base::Logger::DEBUG) : _saved(base::Logger::_logLevel)
    {
        base::Logger::_logLevel = level;
        _previous = base::Logger::setSink(this);
    }
    ~LogCapture() override
    {
        end();
        base::Logger::_logLevel = _saved;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // What was logged so far; ends the capture.
    std::string text()
    {
        end();
        std::lock_guard<std::mutex> lock(_mutex);
        return _text;
    }

    // Waits up to ms for what to be logged, on any thread; the capture goes on.
    bool waitFor(const std::string& what, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _logged.wait_for(lock, std::chrono::milliseconds(ms),
                                [&] { return _text.find(what) != std::string::npos; });
    }

    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

private:
    void write(const char* text, size_t length) override
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _text.append(text, length);
        }
        _logged.notify_all();
    }
    void end()
    {
        if (_capturing) base::Logger::setSink(_previous);
        _capturing = false;
    }

    base::Logger::Level _saved;
    base::LogSink* _previous = nullptr;
    bool _capturing = true;
    std::mutex _mutex;
    std::condition_variable _logged;
    std::string _text;
};

} // namespace testing
} // namespace kest
