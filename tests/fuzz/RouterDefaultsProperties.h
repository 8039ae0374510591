/*
 * Parses the input as a defaults file, reads it through the driver's two static readers and
 * compares each output with a value worked out directly from the JSON. The texts read for mode and
 * domain are then set on one router and read back. The first mismatch ends the check with a text
 * that names it; an empty text means that all held or that the input was not JSON. The two
 * interfaces are shared by all calls.
 */
#pragma once

// What must hold for any router defaults file the driver reads: the result says whether the
// file is an object and the interface has a "uniqueId"; only values of their own kind reach
// the outputs; a mode and a domain taken from it give a router what they read as. The seeded
// fuzz test and the libFuzzer entry check the same. Needs the LON driver's code.

#include "OXA_driver/DomainId.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/LonDriver.h"
#include "fuzz/FuzzSeeds.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"
#include "kest/schema/Iface.h"

#include <string>
#include <string_view>

namespace kest {
namespace fuzz {

inline const FuzzInputs& routerDefaultsInputs()
{
    // Besides valid files, the seeds hold members of the wrong kind, a file that is an array, an
    // interface entry that is no object, and a domain of seven bytes.
    static const FuzzInputs inputs{
        {R"({"U1":{"name":"GW","routerMode":"Repeater","domainId":"2A","port":1630,"index":2}})",
         R"({"U1":{"name":7,"port":"1630","routerMode":"repeater","domainId":"11 22 33 44 55 66 77"}})",
         R"({"U2":{"name":"other"},"U1":{}})", R"([{"U1":{"name":"GW"}}])", R"({"U1":"GW"})", R"({"U1":null})",
         R"({"U1":{"port":1.5e3,"index":-1,"domainId":"","routerMode":"Learning"}})", "{}", "\"U1\"", "{"},
        {"\"U1\"", "\"name\"", "\"port\"", "\"index\"", "\"routerMode\"", "\"domainId\"", "\"Configured\"",
         "\"Learning\"", "\"Bridge\"", "\"Repeater\"", "{", "}", "[", "]", ":", ",", "null", "true", "2147483648",
         "-2147483649", "\"2A\""},
        std::string("{}[]\":,.-+eE0123456789 ABCDEFabcdefU_nmrpt\\u\x01\xc3\xa9")};
    return inputs;
}

// Both interfaces are made once and kept for the whole run, so the returned reference stays valid.
inline const schema::Iface& routerDefaultsIface(bool withUniqueId)
{
    static const schema::Iface* with = [] {
        auto* iface = new schema::Iface();
        iface->getMeta()->setUniqueId("U1");
        return iface;
    }();
    static const schema::Iface* without = new schema::Iface();
    return withUniqueId ? *with : *without;
}

inline std::string routerDefaultsFault(std::string_view input)
{
    json::Value file;
    if (json::Parser(&file).parse(std::string(input)) != json::Parser::Done) return std::string();
    const schema::Iface& iface = routerDefaultsIface(true);
    const json::Value& member = file["U1"];

    // Starting values that must survive when a member is missing or of another kind:
    // {"name":7,"port":"1630"} leaves "default" and 0.
    std::string name = "default";
    int32_t port = 0;
    int32_t index = -1;
    const bool read = lon_driver::LonDriver::routerDefaultsOf(file, iface, name, port, index);
    // The result speaks only of the file: {"U1":"GW"} and {} must both read as true, an array as
    // false.
    if (read != file.isObject()) return "read " + std::to_string(read) + " for a file of kind " + std::to_string(file.getType());
    const bool given = read && member.isObject();
    const std::string expectedName = given && member["name"].isString() ? member["name"].asString() : "default";
    if (name != expectedName) return "name '" + name + "'";
    if (port != (given && member["port"].isInteger() ? member["port"].asInt32() : 0)) return "port " + std::to_string(port);
    if (index != (given && member["index"].isInteger() ? member["index"].asInt32() : -1))
        return "index " + std::to_string(index);
    std::string ignored;
    int32_t p = 0;
    int32_t i = 0;
    // Without a uniqueId the read must fail even for a file that is an object.
    if (lon_driver::LonDriver::routerDefaultsOf(file, routerDefaultsIface(false), ignored, p, i))
        return "read for an interface without uniqueId";

    // The texts a router pair takes, and what the router then holds.
    lon_driver::DriverDevice router;
    auto* cfg = new schema::Device();
    cfg->getMeta()->setType("/~/type/dev/LON/RouterLt");
    router.setCfg(cfg, false);
    for (const char* key : {"routerMode", "domainId"}) {
        // A marker that shows whether the reader wrote anything. An empty text in the file differs
        // from it, so "domainId":"" goes on to the domain check.
        std::string text = "unset";
        if (lon_driver::LonDriver::routerDefaultOf(file, iface, key, text) != file.isObject())
            return std::string("read of ") + key;
        const json::Value* value = given ? member.findProperty(key) : nullptr;
        const std::string expected = value && value->isString() ? value->asString() : "unset";
        if (text != expected) return std::string(key) + " '" + text + "'";
        if (text == "unset") continue;
        // Made a std::string so that the characters are compared, not the pointers.
        if (key == std::string("routerMode")) {
            const int32_t mode = lon_driver::DriverUtil::routerTypeFromString(text);
            const std::string before = router.getAddressString("routerMode");
            router.setRouterMode(mode);
            const std::string after = router.getAddressString("routerMode");
            // A mode from 0 to 3 must read back in exactly the file's spelling, upper and lower
            // case included. Any other mode must leave the router's earlier text as it was, which
            // is why that was taken before the call.
            if (mode >= 0 && mode <= 3 ? after != text : after != before) return "router mode '" + after + "'";
        } else {
            const lon_driver::DomainId domain(text);
            router.setDomain(domain, 0);
            // The router must hold the very domain made from the text, at no more than 6 bytes, so
            // a longer text has to be limited when the DomainId is made and not later in
            // setDomain.
            if (router.getDomainId(0) != domain || router.getDomainId(0).getLength() > 6)
                return "domain '" + router.getDomainId(0).toString() + "'";
        }
    }
    return std::string();
}

} // namespace fuzz
} // namespace kest
