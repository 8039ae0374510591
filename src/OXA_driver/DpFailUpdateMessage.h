#pragma once

#include "kest/base/Message.h"

#include <cstdint>

namespace kest {
namespace lon_driver {

// The stack refused an update of a pending transaction.
class DpFailUpdateMessage : public base::Message {
public:
    int32_t transactionId = -1;
};

} // namespace lon_driver
} // namespace kest
