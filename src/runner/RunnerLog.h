#pragma once

#include "kest/base/Logger.h"
#include "kest/base/SourceLog.h"

namespace kest {
namespace runner {

// The calling thread's id, as the runner's log lines show it.
inline unsigned threadId() { return base::SourceLog::threadId(); }

// A log line that begins with where it was written: "<thread>[file:line][function]", the
// file without its folders.
void logAt(base::Logger::Level level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

} // namespace runner
} // namespace kest
