#pragma once

#include <cstdint>

namespace lonstack {
class LtLtLogicalChannel;
}

namespace kest {
namespace lon_driver {

// One open LonStack channel of an interface with the number of its users. The driver's
// table owns the channel.
struct LtChannelEntry {
    lonstack::LtLtLogicalChannel* channel = nullptr;
    int32_t refCount = 1;
};

} // namespace lon_driver
} // namespace kest
