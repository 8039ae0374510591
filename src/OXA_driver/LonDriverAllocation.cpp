// The addresses the LON driver hands out to the devices it runs itself: Neuron IDs from
// the outside allocator or its own table, subnet/node pairs, router subnets and IP ports.

#include "OXA_driver/LonDriver.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverUtil.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"

#include <bitset>
#include <map>
#include <set>

namespace kest {
namespace lon_driver {

using base::LogText;
using base::Logger;

namespace {

std::string logText(const std::string& text) { return LogText::excerpt(text); }

// The base new Neuron IDs count from (byte 2 upwards), since no MAC address is read.
const char* const kNeuronIdBase = "FE:12:34:56:78:00";
// How far a candidate moves on for each id the table already holds, so ids counted from one base
// lie at least this far apart.
constexpr unsigned kNeuronIdStep = 3;
const char* const kMacInterface = "eth0";

// The subnet and node searches run downwards from these limits, and the highest subnet is also the
// default when a caller gives none (a value below 1).
constexpr int32_t kHighestSubnet = 200;
constexpr int32_t kHighestNode = 100;
constexpr int32_t kFirstIpPort = 1500;
// A new port is picked only up to this one, while isFreeIpPort accepts ports up to kLastIpPort. A
// device may therefore keep 1650, for example, though getFreeIpPort never hands it out.
constexpr int32_t kLastNewIpPort = 1628;
constexpr int32_t kLastIpPort = 1700;

// Every LON device of the driver, in key order.
template <class F>
void forEachLonDevice(const driver::Driver::DeviceMap& devices, F&& f)
{
    // The cast passes over devices of other kinds as well as null entries, so the callback can
    // rely on its reference.
    for (const auto& entry : devices)
        if (const auto* device = dynamic_cast<const DriverDevice*>(entry.second)) f(*device);
}

// The ports that the devices with an interface use, except one device's, in a range from
// the first IP port to `last`.
IdRange usedIpPorts(const driver::Driver::DeviceMap& devices, int32_t last, const DriverDevice* except)
{
    IdRange ports(kFirstIpPort, last, -1);
    forEachLonDevice(devices, [&](const DriverDevice& device) {
        // The exception is matched by address; a null pointer excepts nobody.
        if (&device == except || !device.hasInterface()) return;
        // A port outside the range changes no answer of it.
        const int32_t port = device.getIpPort();
        if (port >= kFirstIpPort && port <= last) ports.take(port);
    });
    return ports;
}

} // namespace

// ---------------------------------------------------------------- Neuron IDs

NeuronId LonDriver::getFreeNeuronId(int32_t deviceNumber, std::string& ifacePort, const std::string& type)
{
    if (Logger::debugOn())
        Logger::debug("LonDriver::getFreeNeuronId for type: %s with iafcePort: '%s'\n", logText(type).c_str(),
                      logText(ifacePort).c_str());
    // The outside allocator's answer wins without a look at the table. If the table already has a
    // record for that id, addNeuronIdToTable below gives that record to this device.
    NeuronId nid = getNeuronIdIndex(deviceNumber, type);
    // A free record of the same type on the same port, then on a port that says little,
    // then of any type.
    if (!nid.isValid()) nid = findFreeNeuronId(deviceNumber, ifacePort, type, true);
    // From this pass on, an empty ifacePort may come back filled with the port of the record that
    // was found.
    if (!nid.isValid()) nid = findFreeNeuronId(deviceNumber, ifacePort, type, false);
    if (!nid.isValid()) nid = findFreeNeuronId(deviceNumber, ifacePort, std::string(), false);
    if (!nid.isValid()) {
        const std::string mac = DriverUtil::getMacAddress(kMacInterface);
        nid = NeuronId(mac.empty() ? std::string(kNeuronIdBase) : mac);
        // A MAC text that does not make a valid id falls back to the fixed base as well, so the
        // loop below starts from a usable value in either case.
        if (!nid.isValid()) nid = NeuronId(std::string(kNeuronIdBase));
        // Free records block a candidate too. One with port "eth1" is refused by all three passes
        // when "eth0" is asked for, so it is still in the table here and has to be stepped over.
        // With the base and the next candidate both held, the id taken lies two steps above the
        // base.
        for (auto held = _neuronIdTable.find(nid); held != _neuronIdTable.end(); held = _neuronIdTable.find(nid)) {
            if (Logger::debugOn())
                Logger::debug("LonDriver::getFreeNeuronId Nid: %s already allocated for ID: %d with type: %s\n",
                              nid.toString().c_str(), held->second.deviceNumber, logText(held->second.type).c_str());
            nid.increment(kNeuronIdStep);
        }
        if (Logger::debugOn())
            Logger::debug("LonDriver::getFreeNeuronId Nid: %s got from MAC address\n", nid.toString().c_str());
    }
    // The id is entered before it is returned, so the next call finds it held and cannot hand it
    // out again.
    addNeuronIdToTable(nid, deviceNumber, ifacePort, type);
    return nid;
}

NeuronId LonDriver::getNeuronIdIndex(int32_t deviceNumber, const std::string& type)
{
    if (Logger::debugOn())
        Logger::debug("LonDriver::getNeuronIdIndex ID: %d type: '%s'\n", deviceNumber, logText(type).c_str());
    // The type serves only the log; the allocator is asked by device number alone.
    return DriverUtil::getNeuronId(deviceNumber);
}

// This only searches: the record stays free until the caller enters the id with
// addNeuronIdToTable. Among several matches the first in key order wins.
NeuronId LonDriver::findFreeNeuronId(int32_t, std::string& ifacePort, const std::string& type, bool usePort)
{
    if (Logger::debugOn())
        Logger::debug("LonDriver::findFreeNeuronId Type: %s, IfacePort: '%s', UsePort; %s\n", logText(type).c_str(),
                      logText(ifacePort).c_str(), usePort ? "true" : "false");
    for (const auto& entry : _neuronIdTable) {
        const NeuronIdRecord& record = entry.second;
        // A device number of -1 marks a free record.
        if (record.deviceNumber != -1 || (!type.empty() && record.type != type)) continue;
        if (Logger::debugOn())
            Logger::debug("LonDriver::findFreeNeuronId Nid: %s found type: %s, IfacePort: '%s'\n",
                          entry.first.toString().c_str(), logText(record.type).c_str(),
                          logText(record.ifacePort).c_str());
        // A port of at most two characters names no real interface.
        const bool taken = (!usePort && record.ifacePort.size() <= 2) || record.ifacePort == ifacePort;
        // With usePort the ports must be equal, and two empty ones are. Without it, a request for
        // "eth0" also accepts a record with port "" or "0", but still not one with "eth1".
        if (!taken) continue;
        if (!usePort && ifacePort.empty()) ifacePort = record.ifacePort;
        if (Logger::debugOn())
            Logger::debug("LonDriver::findFreeNeuronId Nid: %s found for id %d, IfacePort: '%s'\n",
                          entry.first.toString().c_str(), record.deviceNumber, logText(ifacePort).c_str());
        return entry.first;
    }
    return NeuronId();
}

// Adds the record or takes over an existing one, whoever held it; callers that must respect the
// holder use checkNeuronId. The port goes both ways: an empty one is filled from an existing
// record, any other replaces the record's.
void LonDriver::addNeuronIdToTable(NeuronId nid, int32_t deviceNumber, std::string& ifacePort, const std::string& type)
{
    if (Logger::debugOn())
        Logger::debug("LonDriver::addNeuronIdToTable, Set NID: %s for id: %d, Type: %s, IfacePort: %s\n",
                      nid.toString().c_str(), deviceNumber, logText(type).c_str(), logText(ifacePort).c_str());
    std::string oldPort;
    auto held = _neuronIdTable.find(nid);
    if (held == _neuronIdTable.end()) {
        NeuronIdRecord record;
        record.ifacePort = ifacePort;
        record.type = type;
        record.deviceNumber = deviceNumber;
        _neuronIdTable.emplace(nid, record);
        return;
    }
    NeuronIdRecord& record = held->second;
    record.deviceNumber = deviceNumber;
    if (ifacePort.empty()) {
        ifacePort = record.ifacePort;
    } else {
        // Remembered for the renaming at the end. If two records have "eth0" and one is entered
        // again with "eth1", the other becomes "eth1" too. An empty old port starts no renaming,
        // as it would pull in every record without a port.
        oldPort = record.ifacePort;
        record.ifacePort = ifacePort;
    }
    record.type = type;
    // The other records of the device's old port follow it to the new one.
    if (!oldPort.empty()) replaceIfacePortInTable(oldPort, ifacePort);
}

// On success the caller's port is replaced by the record's, even by an empty one. On failure
// neither the table nor the port changes.
bool LonDriver::checkNeuronId(NeuronId nid, int32_t deviceNumber, std::string& ifacePort, const std::string& type)
{
    auto held = _neuronIdTable.find(nid);
    const bool fits = held != _neuronIdTable.end() && held->second.type == type &&
                      (held->second.deviceNumber == -1 || held->second.deviceNumber == deviceNumber);
    if (fits) {
        held->second.deviceNumber = deviceNumber;
        ifacePort = held->second.ifacePort;
    }
    if (Logger::debugOn())
        Logger::debug("LonDriver::checkNeuronId NeuronId: %s %s found\n", nid.toString().c_str(), fits ? "" : "NOT");
    return fits;
}

void LonDriver::replaceIfacePortInTable(const std::string& oldPort, const std::string& newPort)
{
    // Copies: a caller may pass a record's own port.
    const std::string from = oldPort;
    const std::string to = newPort;
    if (from == to) return;
    // Free and held records of every type are renamed alike. Only values change, not keys, so the
    // order of the map stands during the loop.
    for (auto& entry : _neuronIdTable) {
        if (entry.second.ifacePort != from) continue;
        if (Logger::debugOn())
            Logger::debug("LonDriver::replaceIfacePortInTable Nid: %s changed IfacePort from '%s' to '%s'\n",
                          entry.first.toString().c_str(), logText(from).c_str(), logText(to).c_str());
        entry.second.ifacePort = to;
    }
}

// Only the outside allocator is told. The record in the table keeps its device number, so
// findFreeNeuronId still passes over it.
void LonDriver::freeNeuronId(int32_t deviceNumber) { DriverUtil::freeNeuronId(deviceNumber); }

bool LonDriver::isDoubleNeuronId(const DriverDevice& device) const
{
    const NeuronId own = device.getUniqueId();
    bool inUse = false;
    forEachLonDevice(getDevices(), [&](const DriverDevice& other) {
        // Ids are compared without a validity check, so two devices with equal ids count as
        // doubles even when the id is not a valid one.
        if (&other != &device && other.getUniqueId() == own) inUse = true;
    });
    if (Logger::debugOn())
        Logger::debug("LonDriver::isDoubleNeuronId NeuronId: %s %s in use\n", own.toString().c_str(),
                      inUse ? "already" : "NOT");
    return inUse;
}

// ---------------------------------------------------------------- subnets and nodes

bool LonDriver::getFreeSubnet(int32_t& subnet) const
{
    // False means that subnet is unchanged: either no router uses the given one, or all of 1 to
    // 200 are taken. With routers on 200 and 199 and a given subnet of 0, the result is 198.
    if (Logger::debugOn()) Logger::debug("LonDriver::getFreeSubnet\n");
    std::set<int32_t> used;
    bool anyRouter = false;
    forEachLonDevice(getDevices(), [&](const DriverDevice& device) {
        if (!device.isRouter()) return;
        anyRouter = true;
        used.insert(device.getSubnet(0));
    });
    bool found = false;
    if (!anyRouter) {
        if (subnet < 1) subnet = kHighestSubnet;
        found = true;
    } else if (subnet < 1 || used.count(subnet) > 0) {
        // The search starts at the top, not at the given subnet: if 50 is given but taken, the
        // answer is 200 when that is free.
        for (int32_t candidate = kHighestSubnet; candidate >= 1 && !found; --candidate) {
            if (used.count(candidate) > 0) continue;
            subnet = candidate;
            found = true;
        }
    }
    if (Logger::debugOn()) Logger::debug("LonDriver::getFreeSubnet found free Subnet: %d\n", subnet);
    return found;
}

bool LonDriver::getFreeSubnetNode(int32_t& subnet, int32_t& node) const
{
    // The node passed in is only logged, never used as a wish. With one device at 200/100 and no
    // subnet given, the result is 200/99; once nodes 1 to 100 of subnet 200 are used up, it is
    // 199/100.
    if (Logger::debugOn()) Logger::debug("LonDriver::getFreeSubnetNode: subnet: %d, Node: %d\n", subnet, node);
    // Only nodes 1..100 are ever handed out, so only those need remembering per subnet.
    std::map<int32_t, std::bitset<kHighestNode + 1>> nodesBySubnet;
    bool anyDevice = false;
    forEachLonDevice(getDevices(), [&](const DriverDevice& device) {
        anyDevice = true;
        int32_t s = 0;
        int32_t n = 0;
        device.getSubnetAndNode(0, s, n);
        std::bitset<kHighestNode + 1>& nodes = nodesBySubnet[s];
        // The bit index is the node number itself, hence the extra bit for 0. The check is needed
        // because set() throws for an index beyond the bitset.
        if (n >= 1 && n <= kHighestNode) nodes.set(static_cast<size_t>(n));
    });
    bool found = false;
    if (!anyDevice) {
        if (subnet < 1) subnet = kHighestSubnet;
        node = kHighestNode;
        found = true;
    } else {
        // Subnets above a given one are not tried: from 5 the search covers 5 to 1 and returns
        // false, with both outputs unchanged, when those are full.
        for (int32_t s = subnet > 0 ? subnet : kHighestSubnet; s >= 1 && !found; --s) {
            auto taken = nodesBySubnet.find(s);
            for (int32_t n = kHighestNode; n >= 1 && !found; --n) {
                // A subnet without an entry has no devices, so its node 100 is taken at once.
                if (taken != nodesBySubnet.end() && taken->second.test(static_cast<size_t>(n))) continue;
                subnet = s;
                node = n;
                found = true;
            }
        }
    }
    if (Logger::debugOn()) Logger::debug("LonDriver::getFreeSubnetNode found free Subnet/Node: %d/%d\n", subnet, node);
    return found;
}

bool LonDriver::isDoubleSubnetNode(const DriverDevice& device) const
{
    int32_t subnet = 0;
    int32_t node = 0;
    device.getSubnetAndNode(0, subnet, node);
    // A device without a complete address is no double, however many others lack one too.
    if (subnet < 1 || node < 1) return false;
    bool inUse = false;
    forEachLonDevice(getDevices(), [&](const DriverDevice& other) {
        // The walk over the devices cannot be stopped early. Without the test of inUse, the
        // assignment below would let a later device overwrite a match with false.
        if (inUse || &other == &device) return;
        int32_t otherSubnet = 0;
        int32_t otherNode = 0;
        other.getSubnetAndNode(0, otherSubnet, otherNode);
        inUse = otherSubnet == subnet && otherNode == node;
    });
    return inUse;
}

// ---------------------------------------------------------------- IP ports

int32_t LonDriver::getFreeIpPort() const
{
    // No device is excepted here, so a device asking for a new port gets one other than its
    // present one. With 1628 in use the answer is 1627.
    return usedIpPorts(getDevices(), kLastNewIpPort, nullptr).findHighestFree();
}

bool LonDriver::isFreeIpPort(int32_t port, const DriverDevice& device) const
{
    // The device's own port is left out, so it does not collide with itself when it keeps its
    // setting.
    return usedIpPorts(getDevices(), kLastIpPort, &device).isFree(port);
}

} // namespace lon_driver
} // namespace kest
