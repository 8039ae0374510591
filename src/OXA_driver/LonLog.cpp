/*
 * Formats a printf-style message in full and hands it to the Logger behind the calling thread's
 * kernel id, source file, line and function.
 */
#include "OXA_driver/LonLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace kest {
namespace lon_driver {

using base::Logger;

unsigned LonLog::threadId() { return static_cast<unsigned>(::syscall(SYS_gettid)); }

void LonLog::at(Logger::Level level, const char* file, int line, const char* function, const char* format, ...)
{
    if (Logger::_logLevel < level) return;
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // The measuring pass uses up its argument list, so the writing pass needs a copy taken
    // beforehand.
    va_copy(again, arguments);
    const int n = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&message[0], message.size() + 1, format, again);
    va_end(again);
    Logger::log(level, "<%08x>[%s:%d][%s]%s", threadId(), file, line, function, message.c_str());
}

} // namespace lon_driver
} // namespace kest
