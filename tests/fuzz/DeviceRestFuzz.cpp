// libFuzzer entry: the REST requests below a device. Built and run by scripts/fuzz.sh
// (clang, address and undefined-behaviour sanitizers). The first byte picks the interface
// mode; the rest is one REST message for a driver that holds device 5 with a function
// block and two data points, put anew before every input. After each message the blocks
// and data points must still point into the device's configuration.
#include "fuzz/FuzzDriver.h"
#include "fuzz/FuzzEntry.h"
#include "kest/driver/Device.h"
#include "kest/rest/RestRequest.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return kest::fuzz::initialize(kest::fuzz::deviceRestInputs());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check(
        [](std::string_view text) -> std::string {
            if (text.empty()) return std::string();
            kest::driver::Driver& driver = kest::fuzz::driverWithChannel();
            driver.setInterfaceMode((text[0] & 1) ? kest::driver::Driver::DIM_Corvex
                                                  : kest::driver::Driver::DIM_Standard);
            kest::fuzz::run(driver, kest::fuzz::deviceRestInputs().seeds.front());
            kest::fuzz::run(driver, text.substr(1));
            for (auto& entry : driver.getDevices())
                if (!kest::driver::checkConstraints(entry.second))
                    return "device " + entry.first + " no longer agrees with its configuration";
            return std::string();
        },
        data, size);
}
