// libFuzzer entry: the driver's REST dispatch. Built and run by scripts/fuzz.sh (clang, address
// and undefined-behaviour sanitizers), with inputs up to fuzz-max-len=262144 bytes, so that
// request URIs reach the nesting bound and far beyond it.
// The first byte picks the interface mode and whether the driver counts as initialised;
// the rest is one REST message. The driver lives across inputs, as in a real run.
#include "fuzz/FuzzDriver.h"
#include "fuzz/FuzzEntry.h"
#include "kest/base/Logger.h"
#include "kest/base/Message.h"
#include "kest/base/MessageRouter.h"
#include "kest/driver/Driver.h"
#include "kest/rest/RestRequest.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using kest::fuzz::Discard;
using kest::fuzz::FuzzDriver;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(kest::fuzz::driverRestInputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Discard router;
    static FuzzDriver* driver = [] {
        auto* d = new FuzzDriver();
        d->setMessageRouter(&router);
        return d;
    }();
    kest::base::Logger::_logLevel = static_cast<kest::base::Logger::Level>(-1);
    if (size == 0) return 0;
    driver->setInterfaceMode((data[0] & 1) ? kest::driver::Driver::DIM_Corvex : kest::driver::Driver::DIM_Standard);
    if (data[0] & 2) driver->setDriverInited();
    kest::rest::RestRequest request;
    if (request.parse(std::string(reinterpret_cast<const char*>(data) + 1, size - 1))) driver->process(request);
    return 0;
}
