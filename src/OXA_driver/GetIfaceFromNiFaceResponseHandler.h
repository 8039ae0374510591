#pragma once

#include "OXA_driver/LonResponseHandler.h"

namespace kest {
namespace lon_driver {

// Receives the host's answers to the driver's questions for the interface document behind the network interface's "niface" link.
class GetIfaceFromNiFaceResponseHandler : public LonResponseHandler {
public:
    explicit GetIfaceFromNiFaceResponseHandler(LonDriver* driver) : LonResponseHandler(driver) {}
    ~GetIfaceFromNiFaceResponseHandler() override;

    void handleMsg(rest::RestRequest& answer) override;
};

} // namespace lon_driver
} // namespace kest
