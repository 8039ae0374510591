#pragma once

// A LON driver for the process of a fuzz entry: initialised in a folder of its own below
// /tmp, sending into nowhere, with its own document at /~/1. Needs the LON driver's code.

#include "OXA_driver/LonDriver.h"
#include "fuzz/FuzzDriver.h"

#include <string>
#include <unistd.h>

namespace kest {
namespace fuzz {

// prefix: the start of the folder's name. The driver lives as long as the process.
inline lon_driver::LonDriver* newLonFuzzDriver(const std::string& prefix)
{
    static Discard router;
    std::string folder = "/tmp/" + prefix + "_XXXXXX";
    if (!::mkdtemp(&folder[0])) folder = "/tmp";
    auto* d = new lon_driver::LonDriver();
    d->setMessageRouter(&router);
    driver::Driver::DriverConfig config;
    config.dbDir = folder + "/";
    config.resDir = folder + "/";
    d->setDriverConfig(config);
    d->init();
    run(*d, R"({"method":"PUT","url":"/~/1","body":{"meta":{"id":1,"type":"/~/type/driver/LON"}}})");
    return d;
}

} // namespace fuzz
} // namespace kest
