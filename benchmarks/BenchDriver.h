#pragma once

// A driver of a benchmark, initialised in a folder of the benchmark's own and sending to the
// router given, and the PUT requests that build its site.

#include "kest/base/MessageRouter.h"
#include "kest/driver/Driver.h"
#include "kest/rest/RestRequest.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace kest {
namespace bench {

// config: what else the driver is set to; its folders become the one given.
template <class D>
std::unique_ptr<D> newDriver(const std::string& folder, base::MessageRouter& router,
                             driver::Driver::DriverConfig config = driver::Driver::DriverConfig())
{
    auto driver = std::make_unique<D>();
    driver->setMessageRouter(&router);
    config.dbDir = folder + "/";
    config.resDir = folder + "/";
    driver->setDriverConfig(config);
    driver->init();
    return driver;
}

inline void put(driver::Driver& driver, const std::string& url, const std::string& body)
{
    rest::RestRequest request;
    if (!request.parse(R"({"method":"PUT","url":")" + url + R"(","body":)" + body + "}")) std::abort();
    driver.process(request);
}

} // namespace bench
} // namespace kest
