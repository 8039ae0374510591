/*
 * Drops lines above the current log level before touching their arguments, and forwards the others
 * to SourceLog as a va_list.
 */
#include "runner/RunnerLog.h"

#include <cstdarg>
#include <cstring>

namespace kest {
namespace runner {

using base::Logger;

void logAt(Logger::Level level, const char* file, int line, const char* function, const char* format, ...)
{
    if (Logger::_logLevel < level) return;
    const char* slash = std::strrchr(file, '/');
    va_list arguments;
    va_start(arguments, format);
    // A path without a slash leaves the pointer null and goes out whole; "src/runner/Runner.cpp"
    // becomes "Runner.cpp".
    base::SourceLog::atV(level, slash ? slash + 1 : file, line, function, format, arguments);
    va_end(arguments);
}

} // namespace runner
} // namespace kest
