#pragma once

#include "OXA_driver/LonResponseHandler.h"

namespace kest {
namespace lon_driver {

// Receives the host's answers to the driver's questions for the hardware path of the host's network interface.
class GetNetworkNameInterfaceResponseHandler : public LonResponseHandler {
public:
    explicit GetNetworkNameInterfaceResponseHandler(LonDriver* driver) : LonResponseHandler(driver) {}
    ~GetNetworkNameInterfaceResponseHandler() override;

    void handleMsg(rest::RestRequest& answer) override;
};

} // namespace lon_driver
} // namespace kest
