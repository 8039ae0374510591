#pragma once

#include "kest/driver/Channel.h"

namespace kest {
namespace lon_driver {

// A LON channel document: its kind, interface, transaction timing and scans.
class DriverChannel : public driver::Channel {
public:
    DriverChannel();
    ~DriverChannel() override;
};

} // namespace lon_driver
} // namespace kest
