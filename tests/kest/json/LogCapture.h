/*
 * Switches the global log level and redirects stdout until text() or the destructor ends the
 * capture; the level returns only in the destructor. Call text() once at most, and never let two
 * captures overlap.
 */
#pragma once

#include "kest/base/Logger.h"

#include <gtest/gtest.h>

#include <string>

// Captures the log lines written while it lives, at the given level.
class LogCapture {
public:
    explicit LogCapture(kest::base::Logger::Level level = kest::base::Logger::DEBUG)
        : _saved(kest::base::Logger::_logLevel)
    {
        kest::base::Logger::_logLevel = level;
        testing::internal::CaptureStdout();
    }
    ~LogCapture()
    {
        if (!_taken) testing::internal::GetCapturedStdout();
        kest::base::Logger::_logLevel = _saved;
    }
    std::string text()
    {
        _taken = true;
        return testing::internal::GetCapturedStdout();
    }

    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        // Moving on by one also counts overlapping hits: "aa" occurs twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

private:
    kest::base::Logger::Level _saved;
    bool _taken = false;
};
