#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Logger.h"

#include <cstdarg>

namespace kest {
namespace base {

// Log lines that say where they were written: "<thread>[file:line][function]" before the
// message, the thread as the kernel's id in eight hexadecimal digits. Nothing below the
// current level is formatted.
class KEST_API SourceLog {
public:
    SourceLog() = delete;

    // The calling thread's kernel id.
    static unsigned threadId();

    static void at(Logger::Level level, const char* file, int line, const char* function, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    static void atV(Logger::Level level, const char* file, int line, const char* function, const char* format,
                    va_list arguments) __attribute__((format(printf, 5, 0)));
};

} // namespace base
} // namespace kest
