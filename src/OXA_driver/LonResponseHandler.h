#pragma once

#include "kest/driver/RestClient.h"

namespace kest {
namespace lon_driver {

class LonDriver;

// A receiver of the host's answers to the LON driver's own requests; one object serves
// every request of its kind.
class LonResponseHandler : public driver::RestResponseHandler {
public:
    explicit LonResponseHandler(LonDriver* driver) : _driver(driver) {}

    LonDriver* getDriver() const { return _driver; }

private:
    LonDriver* _driver;
};

} // namespace lon_driver
} // namespace kest
