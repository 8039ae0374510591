#pragma once

#include "kest/base/Logger.h"

namespace kest {
namespace lon_driver {

// The plug-in's log lines that say where they were written: "<thread>[file:line][function]"
// before the message, the thread as the kernel's id in eight hexadecimal digits.
class LonLog {
public:
    LonLog() = delete;

    static unsigned threadId();
    // Nothing below the current level.
    static void at(base::Logger::Level level, const char* file, int line, const char* function, const char* format,
                   ...) __attribute__((format(printf, 5, 6)));
};

} // namespace lon_driver
} // namespace kest
