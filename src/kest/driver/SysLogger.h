#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kest {
namespace driver {

class Driver;
class SysLoggerImpl;

// Entries for the host's system log: each goes to the console and, as a POST to
// "/~/syslog", to the host.
class KEST_API SysLogger {
public:
    enum LogLevel : int32_t {
        debug = 0,
        info = 1,
        warning = 2,
        error = 3,
        critical = 4,
        fatal = 5,
    };
    enum AllowRepeatMessage : int32_t {
        ARM_Allow = 0,
        ARM_NoRepeat = 1,
        ARM_Clear = 2,
    };

    static const std::string str_syslog;   // "/~/syslog"
    static const std::string str_module;   // "module"
    static const std::string str_eventTime; // "eventTime"
    static const std::string str_level;    // "level"
    static const std::string str_message;  // "message"
    static const std::string str_noRepeat; // "noRepeat"
    static const std::string str_clear;    // "clear"

    explicit SysLogger(Driver* driver);
    ~SysLogger();
    SysLogger(const SysLogger&) = delete;
    SysLogger& operator=(const SysLogger&) = delete;

    // Nothing at all when the process log level is below the entry's.
    void log(const std::string& module, LogLevel level, const std::string& message,
             AllowRepeatMessage repeat = ARM_Allow);

    // Exact texts; any other text is info.
    static LogLevel toLogLevel(const std::string& text);
    // "???" for a value outside the enumeration.
    static const std::string& toString(LogLevel level);

private:
    std::unique_ptr<SysLoggerImpl> _impl;
};

} // namespace driver
} // namespace kest
