#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <string>

namespace kest {
namespace driver {

// The speed of a serial bus interface: the baud rate itself, or one of the two names.
enum InterfaceSpeed : int32_t {
    InterfaceSpeed_Default = -1, // "default"
    InterfaceSpeed_Auto = 0,     // "auto"
};

// True for 0 and the listed baud rates (50 .. 4000000; 2500000 is not among them).
KEST_API bool isValidInterfaceSpeed(int32_t speed);
// "default" gives -1, "auto" 0, a valid rate's decimal text the rate; anything else -1.
KEST_API int32_t toInterfaceSpeed(const std::string& text);
// A valid rate other than 0 stays; anything else (also -1) gives 0.
KEST_API int32_t toInterfaceSpeed(int32_t speed);
// 0 gives "auto", a valid rate its decimal text, anything else "default".
KEST_API std::string toString(InterfaceSpeed speed);

} // namespace driver
} // namespace kest
