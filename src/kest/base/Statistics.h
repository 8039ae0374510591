#pragma once

#include "kest/base/KestApi.h"

namespace kest {
namespace base {

// Process-wide statistics holder; it keeps nothing in this system.
class KEST_API Statistics {
public:
    Statistics() = default;
    ~Statistics() = default;
    Statistics& operator=(const Statistics&) = default;

    static Statistics& getInstance();

    // Writes nothing.
    void print();
};

} // namespace base
} // namespace kest
