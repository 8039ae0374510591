#pragma once

#include "kest/base/Logger.h"

#include <gtest/gtest.h>

#include <string>

namespace kest {
namespace testing {

// Captures the log lines written while it lives, at the given level, and puts the
// level back when it goes.
class LogCapture {
public:
    explicit LogCapture(base::Logger::Level level = base::Logger::DEBUG) : _saved(base::Logger::_logLevel)
    {
        base::Logger::_logLevel = level;
        ::testing::internal::CaptureStdout();
    }
    ~LogCapture()
    {
        if (!_taken) ::testing::internal::GetCapturedStdout();
        base::Logger::_logLevel = _saved;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // What was printed so far; ends the capture.
    std::string text()
    {
        _taken = true;
        return ::testing::internal::GetCapturedStdout();
    }

    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

private:
    base::Logger::Level _saved;
    bool _taken = false;
};

} // namespace testing
} // namespace kest
