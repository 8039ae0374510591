#pragma once

// The two C entry points of a driver plug-in, looked up by name by the runner. A plug-in
// includes this header and defines both; the runner only takes their types from here.

namespace kest {
namespace base {
class Task;
}
}

extern "C" {

// A new driver task; the caller owns it. Null when none can be made.
__attribute__((visibility("default"))) kest::base::Task* createTask();

// Passes the runner's driver-mode option (for instance "nss") to the task made above.
__attribute__((visibility("default"))) void setDriverMode(kest::base::Task* task, const char* mode);

typedef kest::base::Task* (*CreateTaskFunction)();
typedef void (*SetDriverModeFunction)(kest::base::Task* task, const char* mode);
}
