#pragma once

// What must hold whatever length the devices answer the reads of a discovery with: the host
// network interface asks simulated devices for their identity, status, domain, program id,
// memory and a router's far side while each answer is cut or padded to a length the input
// gives, or refused. A read that succeeds gives the device's own values, and only when the
// answer held them; one that fails leaves the caller's value as it was. The seeded fuzz test
// and the libFuzzer entry check the same. Needs the LON driver's code and the virtual network.

#include "OXA_driver/DriverDevice.h"
#include "fuzz/LonFuzzRig.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonLowLevelTask.h"
#include "fuzz/FuzzDriver.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"
#include "fuzz/FuzzSeeds.h"
#include "kest/base/Buffer.h"
#include "kest/util/BinaryUtils.h"
#include "platform/lonstack/LonStack.h"
#include "platform/lonstack/sim/Install.h"
#include "platform/lonstack/sim/Network.h"
#include "platform/lonstack/sim/SimFaults.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace kest {
namespace fuzz {

// A configured device, an unconfigured one and a router with its far side on a network of
// their own, the driver, and the host network interface in domain 11 with the zero-length
// domain.
class DiscoveryRig : public LonFuzzRig {
public:
    DiscoveryRig() : LonFuzzRig("discovery_fuzz", description())
    {
        const byte domainId[] = {0x11};
        lonstack::LtDomain own;
        own.setDomain(domainId, 1);
        ni->updateDomainConfiguration(0, lonstack::LtDomainConfiguration(0, &own, nullptr, 1, 126, 0), false, false);
        lonstack::LtDomain zero;
        zero.setZeroLength();
        ni->updateDomainConfiguration(1, lonstack::LtDomainConfiguration(1, &zero, nullptr, 1, 127, 0), false, false);
        ni->goConfigured();
        ni->setOffline(false);
    }

    void clear()
    {
        for (const char* node : {"fcu1", "new1", "rtr1"}) network().clearFaults(node);
    }

private:
    static std::string description()
    {
        return R"({
            "segments": {"tp1": {}, "tp2": {}},
            "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
            "nodes": [
                {"name": "fcu1", "neuronId": "0A0000000001", "programId": "9000010203040501",
                 "attach": {"segment": "tp1"}, "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5}],
                 "channelId": 5, "selected": true},
                {"name": "new1", "neuronId": "0A0000000002", "programId": "9000010203040502",
                 "attach": {"segment": "tp1"}, "state": 2},
                {"name": "rtr1", "neuronId": "0A0000000010", "programId": "8000010101010401",
                 "attach": {"segment": "tp1"}, "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 9}],
                 "router": {"type": 3, "far": {"neuronId": "0A0000000011", "programId": "8000010101010402",
                                               "attach": {"segment": "tp2"}}}}
            ]})";
    }
};

inline std::string hexOf(const uint8_t* data, size_t length)
{
    return util::BinaryUtils::toString(base::Buffer(data, static_cast<uint32_t>(length)), "");
}

// One input: up to 12 reads, each with the answer length its bytes give.
inline std::string discoveryReadFault(DiscoveryRig& rig, std::string_view input)
{
    using lonstack::LtUniqueId;
    static const LtUniqueId fcu1(reinterpret_cast<const byte*>("\x0A\x00\x00\x00\x00\x01"));
    static const LtUniqueId rtr1(reinterpret_cast<const byte*>("\x0A\x00\x00\x00\x00\x10"));
    // Long timers for requests to one device (their answers come at once); a short one for
    // the broadcast, whose retries hold back what follows.
    constexpr int kTimer = 1000;
    constexpr int kBroadcastTimer = 16;
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < input.size() ? static_cast<uint8_t>(input[at++]) : 0; };
    CMutexLock guard;
    HostNI* ni = HostNI::getHostNI(guard);
    if (!ni) return "no host node";
    for (int step = 0; step < 12 && at < input.size(); ++step) {
        const int op = next() % 10;
        const uint8_t how = next();
        // Mostly lengths around what each answer needs; sometimes refused or untouched.
        const int length = how >= 0xF8 ? -1 : (how >= 0xF0 ? -2 : how % 40);
        const bool cut = length >= 0;
        const bool refused = length == -1;
        uint8_t mark[32];
        std::memset(mark, 0x5A, sizeof(mark));
        uint8_t out[32];
        std::memcpy(out, mark, sizeof(out));
        const std::string where = "step " + std::to_string(step) + " op " + std::to_string(op) + " length " +
                                  std::to_string(length) + ": ";
        // whole: the answer holds what the read takes; truth: what that is; kept: a failure
        // left the caller's value as it was.
        auto check = [&](bool ok, bool whole, const std::string& truth, const std::string& got,
                         bool kept) -> std::string {
            if (ok && refused) return where + "a refused read succeeded";
            if (ok && !whole) return where + "a read of an answer that does not hold it succeeded";
            if (ok && got != truth) return where + "read " + got + " instead of " + truth;
            if (!ok && !kept) return where + "a failed read changed its value";
            if (!ok && !refused && whole) return where + "a read with a whole answer failed";
            return "";
        };
        auto holds = [&](size_t needed) { return !cut || static_cast<size_t>(length) >= needed; };
        auto untouched = [&](size_t count) { return std::memcmp(out, mark, count) == 0; };
        std::string report;
        switch (op) {
        case 0: { // status
            rig.answer("fcu1", 0x51, length);
            lonstack::LtStatus status;
            status.setNodeState(0x5A);
            const bool ok = ni->queryStatus(&fcu1, kTimer, 0, status, false);
            report = check(ok, holds(lonstack::LtStatus::WIRE_SIZE), "4", std::to_string(status.getNodeState() & 7),
                           status.getNodeState() == 0x5A);
            break;
        }
        case 1: { // the domain: the classic and the expanded answer cut alike
            rig.answer("fcu1", 0x6A, length);
            rig.answer("fcu1", 0x70, length, false);
            lonstack::LtDomainConfiguration domain(0, nullptr, nullptr, 0x5A, 0x5A, 0);
            const bool ok = ni->queryDomain(&fcu1, kTimer, 0, domain, false, 0);
            const std::string got =
                hexOf(domain.getDomain().getData(), static_cast<size_t>(domain.getDomain().getLength())) + " " +
                std::to_string(domain.getSubnet()) + "/" + std::to_string(domain.getNode());
            report = check(ok, holds(lonstack::LtDomainConfiguration::STYLE0_SIZE), "11 1/5", got,
                           domain.getSubnet() == 0x5A && domain.getNode() == 0x5A);
            break;
        }
        case 2:   // program id
        case 5: { // the far side's, through the near side
            const bool far = op == 5;
            rig.answer(far ? "rtr1" : "fcu1", far ? 0x7E : 0x6D, length);
            lonstack::LtProgramId id(mark);
            const bool ok = ni->queryProgramId(far ? &rtr1 : &fcu1, kTimer, 0, id, far);
            id.getData(out);
            // Exactly 8 bytes: a padded answer is no program id either.
            report = check(ok, !cut || length == 8, far ? "8000010101010402" : "9000010203040501", hexOf(out, 8), untouched(8));
            break;
        }
        case 3:   // the channel id in the configuration structure
        case 6: { // the far side's communication parameters
            const bool far = op == 6;
            rig.answer(far ? "rtr1" : "fcu1", far ? 0x7E : 0x6D, length);
            const size_t count = far ? 16 : 2;
            const bool ok = ni->readMemory(far ? &rtr1 : &fcu1, kTimer, 0, far ? 8 : 0, 2, out, static_cast<int>(count), far);
            // The far side's parameters are whatever its description gave; only their length counts.
            const std::string truth = far ? hexOf(out, 16) : "0005";
            report = check(ok, holds(count), truth, hexOf(out, count), untouched(sizeof(out)));
            break;
        }
        case 4: { // the far side's Neuron ID
            rig.answer("rtr1", 0x7E, length);
            LtUniqueId far(mark);
            const bool ok = ni->readFarSideNeuronId(&rtr1, kTimer, 0, far);
            far.getData(out);
            report = check(ok, holds(6), "0A0000000011", hexOf(out, 6), untouched(6));
            break;
        }
        case 8: { // what the driver reads of a found device, every answer cut alike
            for (int code : {0x6A, 0x70, 0x6D, 0x51}) rig.answer("fcu1", code, length, code == 0x6A);
            lon_driver::DriverDevice found;
            found.setDriver(rig.driver.get());
            const lon_driver::NeuronId id("0A0000000001");
            // Another thread would wait for the lock this one holds: it is re-entrant here.
            rig.driver->createDevice(id, base::ProgId("9000010203040501"), found, id);
            json::Value meta;
            found.getCfg()->getMeta()->toJson(meta);
            const json::Value& address = meta["address"];
            const bool domain = address["domain"].isObject();
            const bool channelId = address.findProperty("channelId") != nullptr;
            const bool firmware = address.findProperty("firmwareVersion") != nullptr;
            // Each value is there exactly when its answer held it.
            if (domain != (!refused && holds(lonstack::LtDomainConfiguration::STYLE0_SIZE)))
                report = where + "domain " + address.stringify(0);
            else if (domain && (address["domain"]["0"]["domainId"].asString() != "11" ||
                                address["domain"]["0"]["nodeId"].asInt32() != 5))
                report = where + "domain " + address.stringify(0);
            else if (channelId != (!refused && holds(2)) || (channelId && address["channelId"].asInt32() != 5))
                report = where + "channel id " + address.stringify(0);
            else if (firmware != (!refused && holds(lonstack::LtStatus::WIRE_SIZE)))
                report = where + "firmware " + address.stringify(0);
            else if (meta["uniqueId"].asString() != "0A 00 00 00 00 01" || meta["programId"].asString() != "9000010203040501")
                report = where + "identity " + meta.stringify(0);
            break;
        }
        case 9: { // the transceiver from the communication parameters
            rig.answer("fcu1", 0x6D, length);
            const int32_t xcvrId = rig.driver->queryTransceiverId(lon_driver::NeuronId("0A0000000001"), false);
            if (xcvrId != -1 && (refused || !holds(16))) report = where + "transceiver " + std::to_string(xcvrId);
            break;
        }
        default: { // Query ID: whoever answers first
            rig.answer("fcu1", 0x61, length);
            const bool ok = ni->queryId(0, kBroadcastTimer, 0, false, out, 14);
            const std::string got = hexOf(out, 14);
            if (ok && refused) report = where + "a refused query found a device";
            else if (ok && cut && length < 14) report = where + "a cut identity was taken";
            else if (ok && got != "0A00000000019000010203040501") report = where + "found " + got;
            else if (!ok && std::memcmp(out, mark, sizeof(out)) != 0) report = where + "a failed query changed its buffer";
            break;
        }
        }
        rig.clear();
        if (!report.empty()) return report;
    }
    return "";
}

inline const FuzzInputs& discoveryReadInputs()
{
    static const FuzzInputs inputs{
        {
            // every read with its whole answer
            std::string("\x00\xF0\x01\xF0\x02\xF0\x03\xF0\x04\xF0\x05\xF0\x06\xF0\x07\xF0", 16),
            // a found device whose answers hold two, fifteen or no bytes, and its transceiver
            std::string("\x08\x02\x08\x0F\x08\x00\x08\xF0\x08\xF8\x09\x0F\x09\x10\x09\xF0", 16),
            // every read one byte short
            std::string("\x00\x0E\x01\x0E\x02\x07\x03\x01\x04\x05\x05\x07\x06\x0F\x07\x0D", 16),
            // lengths that just fit, and padded ones
            std::string("\x00\x0F\x01\x0F\x02\x08\x03\x02\x04\x06\x05\x08\x06\x10\x07\x0E", 16),
            std::string("\x00\x27\x01\x11\x02\x09\x03\x27\x04\x27\x05\x00\x06\x27\x07\x27", 16),
            // refused
            std::string("\x00\xF8\x01\xF8\x02\xF8\x03\xF8\x04\xF8\x05\xF8\x06\xF8\x07\xF8", 16),
        },
        {std::string("\xF0", 1), std::string("\xF8", 1), std::string("\x0E", 1), std::string("\x0F", 1),
         std::string("\x08", 1), std::string("\x07", 1)},
        std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x0D\x0E\x0F\x10\x11\x27\xF0\xF8\xFF", 18)};
    return inputs;
}

} // namespace fuzz
} // namespace kest
