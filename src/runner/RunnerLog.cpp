#include "runner/RunnerLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace kest {
namespace runner {

using base::Logger;

unsigned threadId() { return static_cast<unsigned>(::syscall(SYS_gettid)); }

void logAt(Logger::Level level, const char* file, int line, const char* function, const char* format, ...)
{
    if (Logger::_logLevel < level) return;
    const char* slash = std::strrchr(file, '/');
    const char* base = slash ? slash + 1 : file;
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(needed > 0 ? static_cast<size_t>(needed) : 0, '\0');
    if (needed > 0) std::vsnprintf(&text[0], text.size() + 1, format, arguments);
    va_end(arguments);
    Logger::log(level, "<%08x>[%s:%d][%s]%s", threadId(), base, line, function, text.c_str());
}

} // namespace runner
} // namespace kest
