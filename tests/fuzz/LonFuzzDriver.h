#pragma once

// The LON driver of a fuzz rig: initialised in a folder of its own below /tmp, sending to
// the rig's router. Needs the LON driver's code.

#include "OXA_driver/LonDriver.h"
#include "fuzz/FuzzDriver.h"
#include "kest/base/MessageRouter.h"

#include <memory>
#include <string>
#include <unistd.h>

namespace kest {
namespace fuzz {

// name: the start of the folder's name; empty when none could be made.
inline std::string makeFuzzFolder(const std::string& name)
{
    std::string pattern = "/tmp/" + name + "_XXXXXX";
    return ::mkdtemp(&pattern[0]) ? pattern : std::string();
}

inline std::unique_ptr<lon_driver::LonDriver> makeLonDriver(const std::string& folder, base::MessageRouter& router)
{
    auto driver = std::make_unique<lon_driver::LonDriver>();
    driver->setMessageRouter(&router);
    driver::Driver::DriverConfig config;
    config.dbDir = (folder.empty() ? std::string("/tmp") : folder) + "/";
    config.resDir = config.dbDir;
    driver->setDriverConfig(config);
    driver->init();
    return driver;
}

// The driver of a fuzz entry's process, sending into nowhere, with its own document at /~/1;
// it lives as long as the process. prefix: the start of the folder's name.
inline lon_driver::LonDriver* newLonFuzzDriver(const std::string& prefix)
{
    static Discard router;
    lon_driver::LonDriver* d = makeLonDriver(makeFuzzFolder(prefix), router).release();
    run(*d, R"({"method":"PUT","url":"/~/1","body":{"meta":{"id":1,"type":"/~/type/driver/LON"}}})");
    return d;
}

} // namespace fuzz
} // namespace kest
