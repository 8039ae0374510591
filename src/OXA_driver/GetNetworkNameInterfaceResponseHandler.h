#pragma once

#include "kest/driver/RestClient.h"

namespace kest {
namespace lon_driver {

class LonDriver;

// Receives the host's answers to the driver's questions for the hardware path of the host's network interface.
class GetNetworkNameInterfaceResponseHandler : public driver::RestResponseHandler {
public:
    explicit GetNetworkNameInterfaceResponseHandler(LonDriver* driver) : _driver(driver) {}
    ~GetNetworkNameInterfaceResponseHandler() override;

    void handleMsg(rest::RestRequest& answer) override;

    LonDriver* getDriver() const { return _driver; }

private:
    LonDriver* _driver;
};

} // namespace lon_driver
} // namespace kest
