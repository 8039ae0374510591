#pragma once

#include <cstdint>

namespace lonstack {

using byte = uint8_t;

// Results of stack calls. Callers test for 0 and LT_IN_USE only.
enum LtErrorType : int {
    LT_NO_ERROR = 0,
    LT_INVALID_PARAMETER = 1,
    LT_NOT_FOUND = 2,
    LT_NOT_READY = 3,
    LT_NO_INTERFACE = 4,
    LT_NO_RESOURCES = 5,
    LT_PERSISTENCE_FAILURE = 6,
    LT_IN_USE = 19,
};

// Link status codes; 1 is good.
enum LtSts : int {
    LTSTS_OK = 1,
    LTSTS_LINK_DOWN = 2,
    LTSTS_ERROR = 12,
    LTSTS_NOSLOT = 15,
};

// Largest APDU data after the code byte.
constexpr int LT_MAX_APDU_DATA = 228;

} // namespace lonstack
