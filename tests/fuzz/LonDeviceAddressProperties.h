#pragma once

// What must hold for any meta "address" object of a LON device document, with its seeds and
// tokens: the device is created, updated twice with the same document and deleted without a
// fault, the second identical update changes nothing, and the keys read back as their
// accessors promise. The seeded fuzz test and the libFuzzer entry check the same. Needs the
// LON driver's code.

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "fuzz/FuzzDriver.h"
#include "fuzz/LonFuzzDriver.h"
#include "fuzz/FuzzSeeds.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace kest {
namespace fuzz {

inline const FuzzInputs& lonDeviceAddressInputs()
{
    static const FuzzInputs inputs{
        {R"({})", R"({"domain":{"0":{"domainId":"11","domainLength":1,"subnet":1,"nodeId":5}}})",
         R"({"domain":[{"domainId":"2A","subnet":3,"nodeId":4},{"domainId":"","subnet":0}]})",
         R"({"domain":{"1":{"subnet":2}},"ipPort":"1700","routerSide":"Far"})", R"({"domain":"text","ipPort":[1]})",
         R"({"domain":{"0":[]},"lsEnable":"true","lsPort":1629,"rniPort":"x"})",
         R"({"ipPort":1628,"routerMode":"Repeater","channelId":"4","ipAuthKey":"00112233445566778899AABBCCDDEEFF"})",
         R"({"domain":{"0":{"domainId":7,"subnet":"1","nodeId":1.5}}})", R"(null)", R"([])"},
        {"\"domain\"", "\"0\"", "\"1\"", "\"domainId\"", "\"subnet\"", "\"nodeId\"", "\"ipPort\"", "\"routerSide\"",
         "\"Far\"", "\"routerMode\"", "\"lsEnable\"", "{", "}", "[", "]", ":", ",", "null", "true", "-1", "1700",
         "\"\""},
        std::string("{}[]:,\"0123456789-.abcdefAFtrunl ")};
    return inputs;
}

// A LON driver of the process, initialised in a folder of its own, sending into nowhere.
inline lon_driver::LonDriver& lonDeviceAddressDriver()
{
    static lon_driver::LonDriver* driver = [] {
        lon_driver::LonDriver* d = newLonFuzzDriver("kest_lon_address");
        run(*d, R"({"method":"PUT","url":"/~/20","body":{"meta":{"id":20,"type":"/~/type/channel/LON/IP-852",)"
                R"("hardwareType":"Ethernet"}}})");
        return d;
    }();
    return *driver;
}

inline std::string deviceJson(const lon_driver::DriverDevice& device)
{
    json::Value out;
    if (const schema::Device* cfg = device.getCfg()) cfg->toJson(out);
    return out.stringify(0);
}

inline std::string lonDeviceAddressFault(std::string_view input)
{
    lon_driver::LonDriver& driver = lonDeviceAddressDriver();
    json::Value address;
    // What does not parse is no document: nothing to check.
    json::Parser parser(&address);
    if (parser.parse(std::string(input)) != json::Parser::Done) return "";
    for (const char* type : {"/~/type/dev/LON/field", "/~/type/dev/LON/RouterLtIp"}) {
        json::Value body(json::JT_Object);
        json::Value& meta = body["meta"];
        meta["id"] = json::Value(30);
        meta["type"] = json::Value(type);
        meta["uniqueId"] = json::Value("0A 00 00 00 00 30");
        meta["link"]["channel"] = json::Value("/~/20");
        meta["link"]["host"] = json::Value("/~/40");
        meta["address"] = address;
        json::Value message(json::JT_Object);
        message["method"] = json::Value("PUT");
        message["url"] = json::Value("/~/30");
        message["body"] = body;
        const std::string put = message.stringify(0);
        run(driver, put);
        drain(driver);
        auto* device = dynamic_cast<lon_driver::DriverDevice*>(driver.getDevice(30));
        if (device) {
            // The accessors read whatever the host sent.
            for (int entry : {0, 1}) {
                int32_t subnet = 0;
                int32_t node = 0;
                device->getSubnetAndNode(entry, subnet, node);
                if (subnet != device->getSubnet(entry) || node != device->getNodeId(entry))
                    return std::string(type) + ": entry " + std::to_string(entry) + " reads two ways";
                (void)device->getDomainId(entry);
            }
            (void)device->getIpPort();
            (void)device->isLsEnabled();
            (void)device->getRouterMode();
            run(driver, put);
            drain(driver);
            device = dynamic_cast<lon_driver::DriverDevice*>(driver.getDevice(30));
            const std::string once = device ? deviceJson(*device) : "gone";
            run(driver, put);
            drain(driver);
            device = dynamic_cast<lon_driver::DriverDevice*>(driver.getDevice(30));
            const std::string twice = device ? deviceJson(*device) : "gone";
            if (once != twice) return std::string(type) + ": a second identical update changed " + once + " into " + twice;
        }
        run(driver, R"({"method":"DELETE","url":"/~/30"})");
        drain(driver);
        if (driver.getDevice(30)) return std::string(type) + ": the device stayed after its deletion";
    }
    return "";
}

} // namespace fuzz
} // namespace kest
