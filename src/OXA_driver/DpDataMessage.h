#pragma once

#include "OXA_driver/LonMessage.h"
#include "OXA_driver/NeuronId.h"
#include "kest/base/Buffer.h"

#include <cstdint>

namespace kest {
namespace lon_driver {

// One read or write of a data point on its way to the low-level bus task, and its result
// on the way back to the driver.
class DpDataMessage : public LonMessage {
public:
    // The bytes are copied; none gives an empty buffer.
    DpDataMessage(int64_t objectId, bool isWrite, const uint8_t* bytes, uint32_t length, bool ok)
        : rid(objectId), write(isWrite), data(bytes, bytes ? length : 0), success(ok)
    {
    }

    int64_t rid;
    int32_t transactionId = 0;
    int32_t transactionTimer = 0;
    int32_t retryCount = 0;
    int32_t deviceId = -1;
    NeuronId neuronId;
    int32_t subnet = 0;
    int32_t node = 0;
    uint16_t selector = 0;
    int32_t nvIndex = 0;
    bool local = false;
    int32_t deviceHandle = -1;
    bool router = false;
    bool farSide = false;
    bool write;
    base::Buffer data;
    int32_t direction = 3;
    bool success;
    int32_t mode = 0;
};

} // namespace lon_driver
} // namespace kest
