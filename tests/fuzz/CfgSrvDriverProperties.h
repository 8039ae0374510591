#pragma once

// What must hold whatever the listeners post and the host asks of the configuration server in
// the LON driver. Update messages of any kind and fields leave every member's "disabled" a
// plain "true" or "false" and its status set within the known names, and a Neuron ID that
// came in a packet never removes an enabled document while authentication is off. Service
// commands with any arguments end done or in error with a reason, and are answered. The
// seeded fuzz test and the libFuzzer entries check the same. Needs the LON driver's code.

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriver.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvDriverDevice.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvFlags.h"
#include "OXA_driver/lon_ltip_config_server/UpdateMsg.h"
#include "fuzz/FuzzDriver.h"
#include "fuzz/FuzzSeeds.h"
#include "fuzz/LonFuzzDriver.h"
#include "kest/base/MessageRouter.h"
#include "kest/json/Parser.h"
#include "kest/rest/RestRequest.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kest {
namespace fuzz {

// Keeps the last service-command answer the driver sent.
class AnswerRouter : public base::MessageRouter {
public:
    bool send(base::Message* message) override
    {
        std::unique_ptr<base::Message> owned(message);
        const auto* request = dynamic_cast<const rest::RestRequest*>(message);
        if (request && request->getUri().toString().find("/~/cmd/1/service/") == 0)
            answer = request->getBody().stringify(0);
        return true;
    }
    std::string answer;
};

// A LON driver whose network interface /~/7 carries the enabled configuration-server scanner,
// and the members /~/11 to /~/14 with their companions.
class CfgSrvDriverRig {
public:
    static constexpr int kFirstMember = 11;
    static constexpr int kMembers = 4;

    CfgSrvDriverRig() : _folder(makeFuzzFolder("cfgsrv_fuzz")), driver(makeLonDriver(_folder, router))
    {
        put("/~/1", R"({"meta":{"id":1,"type":"/~/type/driver/LON"}})");
        put("/~/20", R"({"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10"}})");
        put("/~/7", R"({"meta":{"id":7,"type":"/~/type/dev/LON/NI/local.json","interface":"LON1","link":{"channel":"/~/20"}},)"
                    R"("fb":{"cs":{"meta":{"type":"/~/type/fb/LON/configServerScanner","handle":0},"dp":{)"
                    R"("enable":{"cfg":{"type":"/~/type/dpCfg","direction":"inout"},"dat":{"value":true}},)"
                    R"("autoMember":{"cfg":{"type":"/~/type/dpCfg","direction":"inout"},"dat":{"value":"true"}}}}}})");
        restore();
    }
    ~CfgSrvDriverRig()
    {
        driver.reset();
        if (!_folder.empty()) std::system(("rm -rf '" + _folder + "'").c_str());
    }
    CfgSrvDriverRig(const CfgSrvDriverRig&) = delete;
    CfgSrvDriverRig& operator=(const CfgSrvDriverRig&) = delete;

    void put(const std::string& url, const std::string& body)
    {
        run(*driver, R"({"method":"PUT","url":")" + url + R"(","body":)" + body + "}");
        drain(*driver);
    }
    lon_driver::DriverDevice* member(int id) { return dynamic_cast<lon_driver::DriverDevice*>(driver->getDevice(id)); }
    // The members as they start: 11 and 12 enabled, 13 and 14 disabled, Neuron IDs
    // 00 11 22 33 44 50 to 53 and addresses 10.0.0.11 to 14.
    void restore()
    {
        // Routers the inputs made documents of go, so that inputs do not pile them up.
        std::vector<driver::Device*> made;
        for (const auto& entry : driver->getDevices()) {
            const int id = entry.second->getId();
            if (id != 7 && (id < kFirstMember || id >= kFirstMember + kMembers)) made.push_back(entry.second);
        }
        for (driver::Device* device : made) driver->deleteDevice(device);
        for (int i = 0; i < kMembers; ++i) {
            const int id = kFirstMember + i;
            const std::string disabled = i < 2 ? "false" : "true";
            const std::string nid = "00 11 22 33 44 5" + std::to_string(i);
            put("/~/" + std::to_string(id),
                R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/dev/LON/field","link":{"channel":"/~/20"},)"
                R"("uniqueId":")" + nid + R"(","address":{"disabled":")" + disabled + R"(","ipAddress":"10.0.0.)" +
                std::to_string(id) + R"(","ipPort":1628}}})");
            lon_driver::DriverDevice* d = member(id);
            if (!d) continue;
            d->setAddressString("disabled", disabled);
            if (!d->getCfgSrvDevice()) d->setCfgSrvDevice(std::make_unique<lon_ltip_config_server::CfgSrvDriverDevice>(*d));
            d->getCfgSrvDevice()->update();
        }
        lon_ltip_config_server::CfgSrvFlags::packetDump = false;
        lon_ltip_config_server::CfgSrvFlags::packetLog = false;
        lon_ltip_config_server::CfgSrvFlags::apiLog = false;
    }

    AnswerRouter router;

private:
    std::string _folder;

public:
    std::unique_ptr<lon_driver::LonDriver> driver;
};

inline CfgSrvDriverRig& cfgSrvDriverRig()
{
    static auto* rig = new CfgSrvDriverRig();
    return *rig;
}

// Reads the input as update messages: per message a kind byte, a member byte, a name length
// and name, then address, port, unique id, server address and port, as far as bytes last.
inline std::vector<lon_ltip_config_server::UpdateMsg> updateMessagesOf(std::string_view input)
{
    std::vector<lon_ltip_config_server::UpdateMsg> out;
    size_t at = 0;
    const auto byte = [&]() -> uint32_t { return at < input.size() ? static_cast<uint8_t>(input[at++]) : 0u; };
    const auto word = [&](int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | byte();
        return value;
    };
    while (at < input.size() && out.size() < 8) {
        lon_ltip_config_server::UpdateMsg m;
        m.m_nKind = byte() % 12;
        const uint32_t who = byte();
        m.m_nDeviceId = who < 200 ? CfgSrvDriverRig::kFirstMember + static_cast<int>(who % 6) - 1 : static_cast<int>(who);
        const size_t length = byte() % 24;
        m.m_strName = std::string(input.substr(std::min(at, input.size()), length));
        at += length;
        m.m_u32IpAddress = word(4);
        m.m_u16Port = static_cast<uint16_t>(word(2));
        uint8_t nid[6];
        for (uint8_t& b : nid) b = static_cast<uint8_t>(byte());
        m.m_uniqueId = lonstack::LtUniqueId(nid);
        m.m_u32CsAddress = word(4);
        m.m_u32CsPort = word(2);
        out.push_back(m);
    }
    return out;
}

inline std::string cfgSrvUpdateFault(CfgSrvDriverRig& rig, std::string_view input)
{
    // A message may disable a member (its router names another server), and a later one may
    // then remove it as a disabled double: what counts is whether it was enabled just before
    // the message whose handling removed it.
    std::string fault;
    for (const auto& message : updateMessagesOf(input)) {
        std::set<int> enabledBefore;
        for (int i = 0; i < CfgSrvDriverRig::kMembers; ++i)
            if (auto* d = rig.member(CfgSrvDriverRig::kFirstMember + i))
                if (d->getAddressString("disabled") == "false") enabledBefore.insert(d->getId());
        rig.driver->getCfgSrvDriver().processUpdateMessage(message);
        drain(*rig.driver);
        for (const int id : enabledBefore)
            if (!rig.member(id) && fault.empty())
                fault = "enabled member " + std::to_string(id) + " was deleted by a message of kind " +
                        std::to_string(message.m_nKind);
    }
    static const std::set<std::string> known(std::begin(lon_ltip_config_server::CfgSrvDriverDevice::statusNames),
                                             std::end(lon_ltip_config_server::CfgSrvDriverDevice::statusNames));
    for (int i = 0; i < CfgSrvDriverRig::kMembers && fault.empty(); ++i) {
        const int id = CfgSrvDriverRig::kFirstMember + i;
        lon_driver::DriverDevice* d = rig.member(id);
        if (!d) continue;
        const std::string disabled = d->getAddressString("disabled");
        if (disabled != "true" && disabled != "false") fault = "member " + std::to_string(id) + " disabled '" + disabled + "'";
        if (auto* companion = d->getCfgSrvDevice())
            for (const std::string& name : companion->getStatus().names())
                if (!known.count(name)) fault = "member " + std::to_string(id) + " has status '" + name + "'";
    }
    rig.restore();
    return fault;
}

inline const FuzzInputs& cfgSrvUpdateInputs()
{
    static const FuzzInputs inputs = [] {
        FuzzInputs in;
        const auto message = [](int kind, int who, const std::string& name, const std::string& rest) {
            return std::string(1, static_cast<char>(kind)) + std::string(1, static_cast<char>(who)) +
                   std::string(1, static_cast<char>(name.size())) + name + rest;
        };
        const std::string address("\x0a\x00\x00\x0c\x06\x5c", 6);         // 10.0.0.12:1628
        const std::string nid("\x00\x11\x22\x33\x44\x50", 6); // member 11's
        const std::string server("\x0a\x00\x00\x05\x06\x5d", 6);          // 10.0.0.5:1629
        const std::string none(6, '\0');
        in.seeds = {
            message(1, 1, "Router", address + nid + server),
            message(2, 2, "Renamed", address + nid + none),
            message(3, 2, "", address + nid + none),
            message(3, 4, "", address + nid + none),
            message(4, 1, "", address + nid + none),
            message(6, 3, "", address + nid + none),
            message(8, 1, "", address + nid + server) + message(8, 1, "", address + nid + none),
            message(7, 2, "", address + nid + none) + message(9, 2, "", address + nid + none) +
                message(10, 0, "", address + nid + none),
            // Member 11's router names another server, then 12 reports 11's Neuron ID.
            message(8, 1, "", address + nid + server) + message(3, 2, "", address + nid + none),
        };
        in.tokens = {nid, server, address, std::string("\x03", 1), std::string("\x08", 1)};
        return in;
    }();
    return inputs;
}

// A service command: the first byte picks the name, the rest is the "arg" object's text.
inline std::string cfgSrvCommandFault(CfgSrvDriverRig& rig, std::string_view input)
{
    static const char* const names[] = {"scanNetwork", "cancelScanNetwork", "loadConfig", "saveConfig", "show",
                                        "showObjects", "updateDevices", "timeSync", "enableLog", "disableApiLog",
                                        "foo", ""};
    if (input.empty()) return std::string();
    const std::string name = names[static_cast<uint8_t>(input[0]) % (sizeof names / sizeof names[0])];
    if (name.empty()) return std::string();
    rig.router.answer.clear();
    std::string args(input.substr(1));
    json::Value parsed;
    rest::RestRequest request;
    const std::string text = R"({"method":"PUT","url":"/~/cmd/1/service/)" + name +
                             R"(","body":{"processingState":"request","arg":)" + (args.empty() ? "{}" : args) + "}}";
    if (!request.parse(text)) return std::string();
    rig.driver->process(request);
    drain(*rig.driver);
    const std::string answer = rig.router.answer;
    rig.restore();
    if (answer.empty()) return std::string(); // the framework refused the request itself
    // The command's own state and result: its arguments may hold any of these texts too.
    if (json::Parser(&parsed).parse(answer.data(), answer.size()) != json::Parser::Done || !parsed.isObject())
        return name + " answered " + answer;
    const json::Value& state = parsed["processingState"];
    const bool done = state.isString() && state.asString() == "done";
    const bool error = state.isString() && state.asString() == "error";
    if (!done && !error) return name + " answered " + answer;
    const bool reason = parsed.hasProperty("result") && parsed["result"].isObject() &&
                        parsed["result"].hasProperty("error") && parsed["result"]["error"].isString();
    if (error && !reason) return name + " failed without a reason: " + answer;
    return std::string();
}

inline const FuzzInputs& cfgSrvCommandInputs()
{
    static const FuzzInputs inputs = [] {
        FuzzInputs in;
        in.seeds = {
            std::string(1, '\0') +
                R"({"firstAddress":"10.0.0.1","lastAddress":"10.0.0.9","firstPort":"1620","lastPort":"1639"})",
            std::string(1, '\0') + R"({"firstAddress":"0.0.0.0","lastAddress":"0.0.0.0","firstPort":"0","lastPort":"0"})",
            std::string(1, '\0') + R"({"firstPort":"-1","lastPort":"99999999999"})",
            std::string(1, '\1') + "{}",
            std::string(1, '\2') + "{}",
            std::string(1, '\4') + R"({"x":"y"})",
            std::string(1, '\7') + "{}",
            std::string(1, '\12') + R"({"a":"b"})",
        };
        in.tokens = {"firstAddress", "lastAddress", "firstPort", "lastPort", "\"", "{", "}", ":", ","};
        return in;
    }();
    return inputs;
}

} // namespace fuzz
} // namespace kest
