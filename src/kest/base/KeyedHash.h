#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <string_view>

namespace kest {
namespace base {

// SipHash-2-4 under a key drawn at random once per process. Member names of JSON
// objects come from the network; with a fixed, public hash a sender could pick
// names that all collide and make every insert walk the whole index.
class KEST_API KeyedHash {
public:
    static uint64_t of(std::string_view text);
    // The same under a given key.
    static uint64_t of(std::string_view text, uint64_t k0, uint64_t k1);
};

} // namespace base
} // namespace kest
