#pragma once

#include "OXA_driver/LonMessage.h"
#include "platform/lonstack/values/LtMsgIn.h"

namespace kest {
namespace lon_driver {

// An explicit message that arrived at the host network interface.
class ExplicitLonMessage : public LonMessage {
public:
    explicit ExplicitLonMessage(const lonstack::LtMsgIn& in) : message(in) {}

    lonstack::LtMsgIn message;
};

} // namespace lon_driver
} // namespace kest
