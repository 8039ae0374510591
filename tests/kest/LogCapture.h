#pragma once

#include "kest/base/Logger.h"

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
        return _text;
    }

    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

private:
    void write(const char* text, size_t length) override { _text.append(text, length); }
    void end()
    {
        if (_capturing) base::Logger::setSink(_previous);
        _capturing = false;
    }

    base::Logger::Level _saved;
    base::LogSink* _previous = nullptr;
    bool _capturing = true;
    std::string _text;
};

} // namespace testing
} // namespace kest
