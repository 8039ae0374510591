#pragma once

#include "OXA_driver/LonMessage.h"
#include "OXA_driver/NeuronId.h"

#include <cstdint>
#include <string>

namespace kest {
namespace lon_driver {

// Progress, and at last the outcome, of an application download to a device.
class DeviceApplicationDownloadStatusMessage : public LonMessage {
public:
    // `status` empty when there is no error.
    DeviceApplicationDownloadStatusMessage(const NeuronId& id, int32_t totalCount, int32_t doneCount, bool finished,
                                           const std::string& statusText)
        : neuronId(id),
          total(totalCount),
          progress(doneCount),
          percent(totalCount < 1 ? 0.0 : static_cast<double>(doneCount) * 100.0 / totalCount),
          done(finished),
          status(statusText)
    {
    }

    NeuronId neuronId;
    int32_t total;
    int32_t progress;
    double percent;
    bool done;
    std::string status;
};

} // namespace lon_driver
} // namespace kest
