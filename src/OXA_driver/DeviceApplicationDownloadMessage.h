#pragma once

#include "OXA_driver/LonMessage.h"
#include "OXA_driver/NeuronId.h"

#include <cstdint>
#include <string>

namespace kest {
namespace lon_driver {

// Downloads an application image file into a device.
class DeviceApplicationDownloadMessage : public LonMessage {
public:
    DeviceApplicationDownloadMessage(bool authenticated, const NeuronId& neuronId, const std::string& imagePath,
                                     int32_t txTimer, int32_t retries, int32_t minResponseTime);

    // Sends the download's requests authenticated; false from the driver.
    bool flag;
    NeuronId neuronId;
    std::string imagePath;
    int32_t txTimer;
    int32_t retries;
    int32_t minResponseTime;
};

} // namespace lon_driver
} // namespace kest
