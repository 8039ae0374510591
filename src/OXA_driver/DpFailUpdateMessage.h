#pragma once

#include "OXA_driver/LonMessage.h"

#include <cstdint>

namespace kest {
namespace lon_driver {

// The stack refused an update of a pending transaction.
class DpFailUpdateMessage : public LonMessage {
public:
    int32_t transactionId = -1;
};

} // namespace lon_driver
} // namespace kest
