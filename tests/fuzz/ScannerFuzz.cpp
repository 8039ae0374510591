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

void run(kest::driver::Driver& driver, std::string_view text)
{
    kest::rest::RestRequest request;
    if (request.parse(std::string(text))) driver.process(request);
}

void drain(kest::driver::Driver& driver)
{
    kest::base::MessageQueue* queue = driver.getMessageQueue();
    for (int i = 0; i < 100 && queue->getSize() > 0; ++i) {
        std::unique_ptr<kest::base::Message> message(queue->pop());
        if (message) driver.process(*message);
    }
}

kest::driver::Driver& theDriver()
{
    static kest::fuzz::Discard router;
    static kest::fuzz::FuzzDriver* driver = [] {
        auto* d = new kest::fuzz::FuzzDriver();
        d->setMessageRouter(&router);
        run(*d, R"({"method":"PUT","url":"/~/1","body":{"meta":{"id":1,"type":"/~/type/driver/test"}}})");
        run(*d, R"({"method":"PUT","url":"/~/20","body":{"meta":{"id":20,"type":"/~/type/channel/test"}}})");
        return d;
    }();
    return *driver;
}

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
            kest::driver::Driver& driver = theDriver();
            run(driver, kest::fuzz::scannerInputs().seeds.front());
            drain(driver);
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
                run(driver, text.substr(1));
            }
            drain(driver);
            return staleExisting(driver);
        },
        data, size);
}
