#pragma once

// The LON driver of a fuzz rig: initialised in a folder of its own below /tmp, sending to
// the rig's router. Needs the LON driver's code.

#include "OXA_driver/LonDriver.h"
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

} // namespace fuzz
} // namespace kest
