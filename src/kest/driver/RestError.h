#pragma once

#include "kest/base/KestApi.h"

namespace kest {
namespace driver {

// The texts that REST handlers throw (as const char*) to end a request. The driver
// catches them where it dispatches the request and logs them.
struct KEST_API RestError {
    static const char* const noConfig;            // "The object has no config"
    static const char* const cannotConvert;       // "Doc cannot be converted"
    static const char* const notAccepted;         // "Doc not accepted by driver"
    static const char* const unexpectedUri;       // "Unexpected URI"
    static const char* const cannotProcessFragment; // "Cannot process fragment"
    static const char* const differentType;       // "Object has already different type"
    static const char* const noPost;              // "Driver should not receive POST"
    static const char* const noMasterDoc;         // "Command has no master doc"
};

} // namespace driver
} // namespace kest
