// libFuzzer entry for the REST requests below a device; not part of the default build.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc
//       tests/fuzz/DeviceRestFuzz.cpp -Lbuild/<dir>/src/kest -lkest -o device_rest_fuzz
//   LD_LIBRARY_PATH=build/<dir>/src/kest ./device_rest_fuzz -max_len=4096
// The first byte picks the interface mode; the rest is one REST message for a driver
// that holds device 5 with a function block and two data points, put anew before every
// input. After each message the blocks and data points must still point into the
// device's configuration.
#include "FuzzDriver.h"
#include "kest/base/Logger.h"
#include "kest/base/Message.h"
#include "kest/base/MessageRouter.h"
#include "kest/driver/Device.h"
#include "kest/driver/Driver.h"
#include "kest/rest/RestRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using kest::fuzz::Discard;
using kest::fuzz::FuzzDriver;

const char* const kDevice =
    R"({"method":"PUT","url":"/~/5","body":{"meta":{"id":5,"type":"/~/type/dev/x/y","link":{"channel":"/~/20"}},)"
    R"("fb":{"f":{"meta":{"type":"/~/type/fb/x"},"dp":{"a":{"cfg":{"type":"/~/type/dpCfg","valueType":"number"},)"
    R"("dat":{"value":1}},"p":{"cfg":{"type":"/~/type/cpCfg"}}}}}}})";

void run(kest::driver::Driver& driver, const std::string& text)
{
    kest::rest::RestRequest request;
    if (request.parse(text)) driver.process(request);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Discard router;
    static FuzzDriver* driver = [] {
        auto* d = new FuzzDriver();
        d->setMessageRouter(&router);
        run(*d, R"({"method":"PUT","url":"/~/1","body":{"meta":{"id":1,"type":"/~/type/driver/x"}}})");
        run(*d, R"({"method":"PUT","url":"/~/20","body":{"meta":{"id":20,"type":"/~/type/channel/x"}}})");
        return d;
    }();
    kest::base::Logger::_logLevel = static_cast<kest::base::Logger::Level>(-1);
    if (size == 0) return 0;
    driver->setInterfaceMode((data[0] & 1) ? kest::driver::Driver::DIM_Corvex : kest::driver::Driver::DIM_Standard);
    run(*driver, kDevice);
    run(*driver, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    for (auto& entry : driver->getDevices())
        if (!kest::driver::checkConstraints(entry.second)) std::abort();
    return 0;
}
