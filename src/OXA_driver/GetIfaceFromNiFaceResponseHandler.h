#pragma once

#include "kest/driver/RestClient.h"

namespace kest {
namespace lon_driver {

class LonDriver;

// Receives the host's answers to the driver's questions for the interface document behind the network interface's "niface" link.
class GetIfaceFromNiFaceResponseHandler : public driver::RestResponseHandler {
public:
    explicit GetIfaceFromNiFaceResponseHandler(LonDriver* driver) : _driver(driver) {}
    ~GetIfaceFromNiFaceResponseHandler() override;

    void handleMsg(rest::RestRequest& answer) override;

    LonDriver* getDriver() const { return _driver; }

private:
    LonDriver* _driver;
};

} // namespace lon_driver
} // namespace kest
