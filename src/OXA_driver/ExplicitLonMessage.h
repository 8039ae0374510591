#pragma once

#include "kest/base/Message.h"
#include "platform/lonstack/values/LtMsgIn.h"

namespace kest {
namespace lon_driver {

// An explicit message that arrived at the host network interface.
class ExplicitLonMessage : public base::Message {
public:
    explicit ExplicitLonMessage(const lonstack::LtMsgIn& in) : message(in) {}

    lonstack::LtMsgIn message;
};

} // namespace lon_driver
} // namespace kest
