// libFuzzer entry: a scanner function block fed by the host and by its bus code. Built and
// run by scripts/fuzz.sh. The first byte chooses: odd, the rest is a device document that
// the bus code reports to channel 20; even, the rest is one REST message of the host. The
// scanner's device is put anew before every input, and what the driver posted into its own
// queue runs after it. Afterwards "existing" lists only devices the driver has.
#include "fuzz/FuzzDriver.h"
#include "fuzz/FuzzEntry.h"
#include "kest/base/JsonSchema.h"
#include "kest/base/MessageQueue.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Device.h"
#include "kest/driver/app/ScannerApp.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"
#include "kest/rest/RestRequest.h"
#include "kest/schema/Device.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace {

std::string staleExisting(kest::driver::Driver& driver)
{
    kest::driver::Device* device = driver.getDevice(std::string("30"));
    auto* scanner = device ? dynamic_cast<kest::driver::app::ScannerApp*>(device->getFbByName("s")) : nullptr;
    const kest::json::Value* existing = scanner ? scanner->getDpValueObj("existing") : nullptr;
    if (!existing || !existing->isObject()) return std::string();
    for (const char* list : {"installed", "autoinstall"}) {
        const kest::json::Value& ids = (*existing)[list];
        for (size_t i = 0; i < ids.getSize(); ++i)
            if (ids[i].isInteger() && !driver.getDevice(ids[i].asInt32()))
                return "\"existing\" lists the missing device " + ids[i].stringify(0);
    }
    return std::string();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kest::fuzz::initialize(kest::fuzz::scannerInputs()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kest::fuzz::check(
        [](std::string_view text) -> std::string {
            if (text.empty()) return std::string();
            kest::driver::Driver& driver = kest::fuzz::driverWithChannel();
            kest::fuzz::run(driver, kest::fuzz::scannerInputs().seeds.front());
            kest::fuzz::drain(driver);
            if (text[0] & 1) {
                kest::json::Value value;
                auto document = std::make_unique<kest::schema::Device>();
                kest::base::JsonParsingStack stack;
                kest::driver::Channel* channel = driver.getChannel(std::string("20"));
                kest::json::Parser parser(&value);
                if (channel && parser.parse(text.data() + 1, text.size() - 1) == kest::json::Parser::Done &&
                    document->fromJson(value, stack))
                    channel->deviceDetected("fuzz", document.release(), "");
            } else {
                kest::fuzz::run(driver, text.substr(1));
            }
            kest::fuzz::drain(driver);
            return staleExisting(driver);
        },
        data, size);
}
