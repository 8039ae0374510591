#pragma once

#include "kest/base/Logger.h"

namespace kest {
namespace testing {

// Turns every log line off while it lives, without touching standard output, so that
// test failures stay visible.
class QuietLog {
public:
    QuietLog() : _saved(base::Logger::_logLevel) { base::Logger::_logLevel = static_cast<base::Logger::Level>(-1); }
    ~QuietLog() { base::Logger::_logLevel = _saved; }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

private:
    base::Logger::Level _saved;
};

} // namespace testing
} // namespace kest
