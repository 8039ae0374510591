#pragma once

#include "kest/driver/RestClient.h"

#include <string>

namespace kest {
namespace lon_driver {

class LonDriver;

// A receiver of the host's answers to the LON driver's own requests; one object serves
// every request of its kind.
class LonResponseHandler : public driver::RestResponseHandler {
public:
    explicit LonResponseHandler(LonDriver* driver) : _driver(driver) {}

    LonDriver* getDriver() const { return _driver; }

protected:
    // Logs the answer; true with its text when its body is a JSON string and there is a
    // driver to take it. Any other answer only shows in the log.
    bool stringAnswer(const rest::RestRequest& answer, const char* function, std::string& text) const;

private:
    LonDriver* _driver;
};

} // namespace lon_driver
} // namespace kest
