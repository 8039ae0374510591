#pragma once

#include "kest/driver/Channel.h"

#include <cstdint>
#include <string>

namespace kest {
namespace lon_driver {

// A LON channel document: its kind, interface, transaction timing and scans.
class DriverChannel : public driver::Channel {
public:
    static const std::string str_typePrefix; // "/~/type/channel/LON/"

    DriverChannel();
    ~DriverChannel() override;

    // 512 ms and 3 retries, or the meta "retryCount" and a non-zero "timeout"; without a
    // timeout the timer follows the transceiver the channel's type names. Unchanged without
    // meta.
    void getTransactionTimerAndRetries(int32_t& timer, int32_t& retries) const;
    // The transaction timer of a transceiver (ms); 512 for one that is not listed.
    static int32_t timerForTransceiver(int32_t xcvrId);
    // The id of the transceiver the channel type's sub type names ("_" for "/"); -1 for none.
    int32_t getTransceiverId() const;
};

} // namespace lon_driver
} // namespace kest
