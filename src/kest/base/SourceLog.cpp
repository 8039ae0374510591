/*
 * Formats a message and passes it to Logger with its thread and source position in front. at wraps
 * its variable arguments for atV, which does the formatting.
 */
#include "kest/base/SourceLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace kest {
namespace base {

unsigned SourceLog::threadId() { return static_cast<unsigned>(::syscall(SYS_gettid)); }

void SourceLog::at(Logger::Level level, const char* file, int line, const char* function, const char* format, ...)
{
    if (Logger::_logLevel < level) return;
    va_list arguments;
    va_start(arguments, format);
    atV(level, file, line, function, format, arguments);
    va_end(arguments);
}

void SourceLog::atV(Logger::Level level, const char* file, int line, const char* function, const char* format,
                    va_list arguments)
{
    if (Logger::_logLevel < level) return;
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and the second pass reads
    // the original.
    va_copy(copy, arguments);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(needed > 0 ? static_cast<size_t>(needed) : 0, '\0');
    if (needed > 0) std::vsnprintf(&text[0], text.size() + 1, format, arguments);
    // The finished text is passed through %s, so percent signs in it are not interpreted again.
    Logger::log(level, "<%08x>[%s:%d][%s]%s", threadId(), file, line, function, text.c_str());
}

} // namespace base
} // namespace kest
