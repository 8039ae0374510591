// Routers: the two sides of a pair, the router applications the driver runs between a LonTalk
// and an IP-852 channel, their router type, and the forwarding tables of the
// "routerTableConfig" data points.

#include "OXA_driver/DriverDevice.h"

#include "OXA_driver/DriverDp.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "kest/base/Buffer.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/base/Uri.h"
#include "kest/driver/BusCallbacks.h"
#include "kest/driver/Fb.h"
#include "kest/json/Value.h"
#include "kest/util/UriUtils.h"
#include "platform/lonstack/channel/LtIpLogicalChannel.h"
#include "platform/lonstack/channel/LtLogicalChannel.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/stack/LtRouterApp.h"
#include "platform/lonstack/values/LtRoutingMap.h"

namespace kest {
namespace lon_driver {

using base::Logger;

// Runs a pair of devices as a router between a LonTalk and an IP-852 channel and keeps its type
// and forwarding tables in step with the configuration. startRouter works on the near side: it
// finds the partner through getRouterFar, opens the near channel and hands over to
// startRouterPair, which adds the far channel and both applications. Each side holds its own
// _routerApp and channels, and an application must be gone before the channel under it is deleted.
// setRouterType carries the configured mode into running applications, while
// checkExternalRouterType reads it from the bus into the configuration. The table methods convert
// between bit maps and lists of numbers.
const std::string DriverDevice::str_routerTableConfig = "routerTableConfig";
// The order matters: checkRouterTables picks an entry with kind * 2 + domainIndex and
// initRoutingTables counts from 0 to 3, so the subnets of both domains come first and the groups
// follow.
const char* const DriverDevice::routingTableDps[4] = {"forwardSubnetsDomain0", "forwardSubnetsDomain1",
                                                      "forwardGroupsDomain0", "forwardGroupsDomain1"};

namespace {

// Stands in only for a negative port on the near side; the far side must bring a port of its own
// between 1 and 65535.
constexpr int32_t kDefaultIpPort = 1628;
// With this mode setRouterType leaves the type of the application as it is.
constexpr int32_t kRouterModeNotSet = 5;
constexpr int kRouterTypeAddress = 0x37;
constexpr int kConfigRelative = 2;

// farAddress chooses the layout: with a pointer the far side appears as address and port, with
// null as an interface name, and farPort is ignored. The Lt lines carry the near side and the Ip
// lines the far side, even when the near channel is an IP one.
void logRouterParameters(const char* title, const DriverDevice& near, const DriverDevice& far, bool nearIp,
                         const std::string& nearName, const std::string& farName, const std::string* farAddress,
                         int32_t farPort)
{
    if (Logger::_logLevel < Logger::INFO) return;
    const base::ProgId progId = near.getProgId();
    Logger::info(title, nearIp ? "IP852" : "native");
    Logger::info("Label: '%s'\n", near.getLogName().c_str());
    Logger::info("Device:\t%s\n", base::LogText::excerpt(nearName).c_str());
    if (farAddress) {
        Logger::info("IpAddress:\t%s\n", farAddress->c_str());
        Logger::info("Port:\t%d\n", farPort);
    } else {
        Logger::info("EthDevice:\t%s\n", base::LogText::excerpt(farName).c_str());
    }
    Logger::info("LtNeuronId:\t%s\n", near.getUniqueId().toString().c_str());
    Logger::info("IpNeuronId:\t%s\n", far.getUniqueId().toString().c_str());
    Logger::info("LtIndex:\t%d\n", near.getHandle());
    Logger::info("IpIndex:\t%d\n", far.getHandle());
    Logger::info("Manufacturer:\t%d\n", 1);
    // A LonWorks program id has eight bytes, so index 7 is the last one; an invalid id is logged
    // as version 0.
    Logger::info("Version: \t%d\n", progId.isValid() ? progId.getData()[7] : 0);
}

} // namespace

// Resolves the router link through the owning driver, anew on each call. The result is null
// without a driver, without a link, or when the linked device is of another class, so callers have
// to check it.
DriverDevice* DriverDevice::getRouterFar() const
{
    std::string url;
    driver::Driver* owner = getDriver();
    if (!owner || !getLink(str_router, url)) {
        if (Logger::debugOn())
            Logger::debug("[DriverDevice::getRouterFar] No router Link for device: Label: %s\n", getLogName().c_str());
        return nullptr;
    }
    const bool trace = Logger::_logLevel >= Logger::TRACE;
    if (trace)
        Logger::trace("[DriverDevice::getRouterFar]Link: '%s', Label: %s\n", base::LogText::excerpt(url).c_str(),
                      getLogName().c_str());
    auto* far = dynamic_cast<DriverDevice*>(owner->getDevice(base::Uri(url)));
    if (trace)
        Logger::trace("[DriverDevice::getRouterFar]ID: '%s', RouterFar %s found, Label: %s\n",
                      base::LogText::excerpt(url).c_str(), far ? "" : "NOT ", far ? far->getLogName().c_str() : "NULL");
    return far;
}

// Cleans up on this device after a start that led to no router application. The IP channel is
// owned here and simply deleted, while the LonTalk channel came from openLtChannel and goes back
// through closeLtChannel. Both pointers end up null, so a second call finds nothing to do. The far
// side's channel is dropped in startRouterPair instead.
void DriverDevice::releaseRouterChannels()
{
    if (_routerApp) return; // the application's channels go with stopRouter
    _ipChannel.reset();
    if (_ltChannel) {
        if (LonDriver* driver = getLonDriver()) driver->closeLtChannel(_ltChannel);
        _ltChannel = nullptr;
    }
}

// Needs a driver, an interface and a partner on a different interface. Whatever happens, both
// sides get the same run state at the end, so a failed start also shows the partner as not
// running. A new attempt is scheduled when no near channel could be had, when the far channel
// reports a start error or when an application is not registered.
void DriverDevice::startRouter()
{
    DriverDevice* far = getRouterFar();
    bool isEthernet = false;
    bool ip70 = false;
    const std::string name = getInterface(isEthernet, ip70);
    bool started = false;
    bool retry = false;
    if (name.empty()) {
        if (Logger::debugOn())
            Logger::debug("DriverDevice::startRouter, stop device %s because no Interface\n", getLogName().c_str());
        // An interface that was taken away also ends what ran on it; the empty name then keeps the
        // start below from happening.
        stop();
    }
    bool farEthernet = false;
    bool farIp70 = false;
    // Stays empty when there is no partner or the partner has no interface, and either case blocks
    // the start below.
    const std::string farName = far && !name.empty() ? far->getInterface(farEthernet, farIp70) : std::string();
    LonDriver* driver = getLonDriver();
    if (!name.empty() && far && driver && !farName.empty() && farName != name) {
        const uint32_t farAddress = DriverUtil::getIpAddressFromInterface(farName);
        if (Logger::debugOn())
            Logger::debug("DriverDevice::startRouter, stop device %s before starting\n", getLogName().c_str());
        // Has to come before the assignments below. Resetting _ipChannel deletes the previous
        // channel, which a running application could still use, and overwriting _ltChannel would
        // lose the pointer needed to close it.
        stop();
        lonstack::LtLogicalChannel* native = nullptr;
        // A LonTalk interface gets its channel from the driver, an Ethernet one an IP-852 channel
        // owned by this device. For an Ethernet interface flagged ip70, an invalid address or a
        // port above 65535, native stays null and the start is retried later.
        if (!isEthernet) {
            _ltChannel = driver->openLtChannel(name, false, ip70);
            native = _ltChannel;
        } else if (!ip70) {
            int32_t port = getIpPort();
            // Only a negative port is replaced, 0 is passed on as it is. The upper limit below
            // protects the cast to 16 bits, which would turn 65537 into 1.
            if (port < 0) port = kDefaultIpPort;
            const uint32_t address = DriverUtil::getIpAddressFromInterface(name);
            if (DriverUtil::isValidIpAddress(address) && port <= 0xFFFF) {
                if (Logger::debugOn())
                    Logger::debug("DriverDevice::startRouter, create LtIp channel with ipAddress: %08X from interface: "
                                  "%s for dev: %s\n",
                                  address, base::LogText::excerpt(name).c_str(), getLogName().c_str());
                _ipChannel.reset(new lonstack::LtIpLogicalChannel(getHandle(), address, static_cast<uint16_t>(port),
                                                                  nullptr, nullptr, 0, nullptr));
                native = _ipChannel.get();
            }
        }
        validatePort();
        if (!native) {
            retry = true;
        } else {
            // A channel object can exist and still have failed to start, so the error is checked
            // before an application is built on it.
            const int startError = static_cast<int>(native->getStartError());
            if (Logger::debugOn())
                Logger::debug("[DriverDevice::%s][%p]Channel Start error: %d\n",
                              "kest::lon_driver::DriverDevice::startRouter", static_cast<void*>(this), startError);
            if (startError == 0 && farIp70) {
                logRouterParameters("Start an IP-70 to %s LonTalk Router with the following parameter:\n", *this, *far,
                                    isEthernet, name, farName, nullptr, 0);
            } else if (startError == 0) {
                started = startRouterPair(*far, *native, isEthernet, name, farName, farAddress, retry);
            }
        }
        // What no router application holds goes now, not with the next start.
        if (!started) releaseRouterChannels();
    }
    setRunState(started);
    if (far) far->setRunState(started);
    if (retry) startDelayed(failedStartDelayMs);
}

// Builds the far channel and both applications on top of a near channel that has already started.
// False with retry unset means that the settings do not allow a router, false with retry set that
// the failure may pass. A failure after the far channel was created undoes what was made here; the
// near channel is left to the caller.
bool DriverDevice::startRouterPair(DriverDevice& far, lonstack::LtLogicalChannel& native, bool isEthernet,
                                   const std::string& name, const std::string& farName, uint32_t farAddress,
                                   bool& retry)
{
    far.validatePort();
    const int32_t farPort = far.getIpPort();
    if (Logger::debugOn()) {
        Logger::debug("DriverDevice: %s, LTIpRouter found with port: %d\n", far.getLogName().c_str(), farPort);
        Logger::debug("DriverDevice: %s, LtRouterNid: %s, LTIpRouterNid: %s\n", getLogName().c_str(),
                      getUniqueId().toString().c_str(), far.getUniqueId().toString().c_str());
    }
    // Nothing has been created yet, so a plain return is enough. Both neuron ids must be valid
    // because they are handed to the platform further down.
    if (farPort < 1 || farPort > 0xFFFF || far.hasStatus(statusPortConflict, true) || !getUniqueId().isValid() ||
        !far.getUniqueId().isValid() || !DriverUtil::isValidIpAddress(farAddress))
        return false;
    const std::string dotted = DriverUtil::toDottedAddress(farAddress);
    logRouterParameters("Start an IP852 to %s LonTalk Router with the following parameter:\n", *this, far, isEthernet,
                        name, farName, &dotted, farPort);
    // Takes the Lre of the near channel, which is why that channel has to exist first.
    auto* ipChannel = new lonstack::LtIpLogicalChannel(far.getHandle(), farAddress, static_cast<uint16_t>(farPort),
                                                       nullptr, native.getLre(), 0, nullptr);
    // The far device owns the channel from here on; ipChannel is only borrowed and dangles once
    // far._ipChannel is reset.
    far._ipChannel.reset(ipChannel);
    // Only a LonTalk near channel has a link to offer; for an IP near channel the cast gives null
    // and no master link is set.
    if (auto* lonTalk = dynamic_cast<lonstack::LtLtLogicalChannel*>(&native)) ipChannel->setMasterLonLink(lonTalk->getLink());
    const int startError = static_cast<int>(ipChannel->getStartError());
    if (Logger::debugOn())
        Logger::debug("[DriverDevice::%s][%p]Start error: %d\n", "kest::lon_driver::DriverDevice::startRouter",
                      static_cast<void*>(this), startError);
    if (startError != 0) {
        // An endpoint someone else holds may come free: try again later, show nothing running.
        far._ipChannel.reset();
        retry = true;
        return false;
    }
    // The ids are stored under the same handles the applications are constructed with, so this
    // comes before their construction. The failure branch below clears them again.
    lonstack::LtPlatform::setUniqueId(getUniqueId().toLtUniqueId(), getHandle());
    lonstack::LtPlatform::setUniqueId(far.getUniqueId().toLtUniqueId(), far.getHandle());
    // Kept in a local pointer until both applications are registered, so that _routerApp is never
    // set for half a pair.
    auto nearApp = std::make_unique<lonstack::LtRouterApp>(getHandle(), &native, 1);
    if (Logger::debugOn())
        Logger::debug("[DriverDevice::%s]pLtRouterApp: %p\n", "kest::lon_driver::DriverDevice::startRouter",
                      static_cast<void*>(nearApp.get()));
    auto farApp = std::make_unique<lonstack::LtRouterApp>(far.getHandle(), ipChannel, 1);
    if (nearApp->getRegistrationResult() != lonstack::LT_NO_ERROR ||
        farApp->getRegistrationResult() != lonstack::LT_NO_ERROR) {
        Logger::info("DriverDevice::startRouter, router applications of '%s' not registered: %d, %d\n",
                     getLogName().c_str(), static_cast<int>(nearApp->getRegistrationResult()),
                     static_cast<int>(farApp->getRegistrationResult()));
        // The applications go before the channel: farApp was built on ipChannel and must not
        // outlive it.
        farApp.reset();
        nearApp.reset();
        far._ipChannel.reset();
        lonstack::LtPlatform::clearUniqueId(getHandle());
        lonstack::LtPlatform::clearUniqueId(far.getHandle());
        retry = true;
        return false;
    }
    // The partner link and, with the management service on, the internal domains are set before
    // setOffline(false), so neither side goes online half prepared.
    nearApp->setPartner(farApp.get());
    // The moves below empty nearApp and farApp, so plain pointers are kept for the calls after
    // them.
    lonstack::LtRouterApp* nearPtr = nearApp.get();
    lonstack::LtRouterApp* farPtr = farApp.get();
    _routerApp = std::move(nearApp);
    far._routerApp = std::move(farApp);
    if (isManagementServiceOn()) {
        setInternalDomain(true);
        far.setInternalDomain(true);
    }
    nearPtr->setOffline(false);
    farPtr->setOffline(false);
    far.setStatusFlag(statusPortConflict, false);
    // Works on the _routerApp members of both sides and would return at once if it ran before the
    // moves above.
    setRouterType();
    Logger::info("IP852 router started\n");
    far.setDefaultIPProperties(true, farAddress);
    // Written only after a successful start, so a failed attempt does not record its interfaces
    // here.
    far._startedInterface = farName;
    _startedInterface = name;
    far.startCheckConfigServer();
    return true;
}

// Does nothing without an application on this side, with mode 5, or when this side already has the
// wanted type. Only the near type is compared; a change is then applied to both sides.
void DriverDevice::setRouterType()
{
    ++_recorded.routerTypeSets;
    if (!_routerApp) return;
    const int32_t mode = getRouterMode();
    if (mode == kRouterModeNotSet) return;
    const int current = _routerApp->getRouterType();
    if (Logger::debugOn()) {
        Logger::debug("setRouterType: Type new: '%s', Type: %d, Device: '%s'\n",
                      DriverUtil::routerTypeToString(mode).c_str(), mode, getLogName().c_str());
        Logger::debug("setRouterType: Existing type: '%s', type new: '%s', Device: '%s'\n",
                      DriverUtil::routerTypeToString(current).c_str(), DriverUtil::routerTypeToString(mode).c_str(),
                      getLogName().c_str());
    }
    if (current == mode) return;
    if (Logger::debugOn())
        Logger::debug("Change router mode to %s for '%s'\n", DriverUtil::routerTypeToString(mode).c_str(),
                      getLogName().c_str());
    DriverDevice* far = getRouterFar();
    // A partner that is missing or has no application is passed over, and the other side still
    // gets the new type.
    for (DriverDevice* side : {this, far}) {
        if (!side || !side->_routerApp) continue;
        // The side is made unconfigured before its type changes. Modes 1 to 3 then get the
        // internal domain set again, mode 0 skips that step.
        side->_routerApp->goUnconfigured();
        side->_routerApp->setRouterType(mode);
        side->_routerApp->setRouterMode(1);
        // A configured router takes its tables as they are: no domain of ours.
        if (mode >= 1 && mode <= 3) side->setInternalDomain(true);
    }
}

// Asks this device for its router type and, only if that fails, the far side. The answer goes into
// the configured mode of both sides; when neither responds, the configured modes stay as they are.
void DriverDevice::checkExternalRouterType()
{
    if (Logger::debugOn())
        Logger::debug("DriverDevice::checkExternalRouterType for Device: %s\n", getLogName().c_str());
    if (!isRouter()) return;
    // Handed to getHostNI and kept in scope for as long as ni is used.
    CMutexLock guard;
    HostNI* ni = HostNI::getHostNI(guard);
    if (!ni || !getUniqueId().isValid()) return;
    uint8_t type = 0;
    BusTarget target;
    // Without a usable target the read is not attempted; read is then false and the far side gets
    // its turn.
    bool read = addressedTarget(target, false) &&
                ni->readMemory(&target.id, target.timer, target.retries, kRouterTypeAddress, kConfigRelative, &type, 1,
                               target.farSide);
    DriverDevice* far = getRouterFar();
    if (!read && far && far->getUniqueId().isValid()) {
        int32_t timer = 0;
        int32_t retries = 0;
        // target was built for this device, so the far side needs its own timer and retries,
        // adjusted to its own response time.
        far->getTransactionTimerAndRetries(timer, retries);
        adjustTimerToResponseTime(timer, retries, far->getMinResponseTime());
        const lonstack::LtUniqueId farId = far->getUniqueId().toLtUniqueId();
        read = ni->readMemory(&farId, timer, retries, kRouterTypeAddress, kConfigRelative, &type, 1, true);
    }
    if (!read) return;
    const std::string& text = DriverUtil::routerTypeToString(type);
    for (DriverDevice* side : {this, far}) {
        // A side that already has the type is not written again, so setRouterMode runs only for a
        // real change.
        if (!side || side->getRouterMode() == type) continue;
        if (Logger::debugOn())
            Logger::debug("Set RouterMode with %s to '%s'\n", text.c_str(), side->getLogName().c_str());
        side->setRouterMode(type);
    }
}

// Publishes the tables the running application uses as received values of the data points. It
// needs an application and the table block on this device; a single missing data point is skipped
// without affecting the others.
void DriverDevice::checkRouterTables()
{
    ++_recorded.routerTableChecks;
    if (!_routerApp) return;
    if (Logger::debugOn()) Logger::debug("checkRouterTables: Device: '%s'\n", getLogName().c_str());
    auto block = getFbs().find(str_routerTableConfig);
    if (block == getFbs().end()) return;
    for (int domainIndex = 0; domainIndex < 2; ++domainIndex) {
        lonstack::LtRoutingMap map;
        // A domain whose route cannot be read is left out, and its data points get no new value.
        if (_routerApp->getRoute(domainIndex, 0, map) != lonstack::LT_NO_ERROR) continue;
        // Both pointers come from map, which stays in scope until they have been converted.
        const uint8_t* tables[2] = {map.getSubnets(), map.getGroups()};
        for (int kind = 0; kind < 2; ++kind) {
            // Groups (kind 1) of domain 0 give index 1 * 2 + 0 = 2, which is forwardGroupsDomain0.
            auto dp = block->second->getDps().find(routingTableDps[kind * 2 + domainIndex]);
            auto* point = dp == block->second->getDps().end() ? nullptr : dynamic_cast<DriverDp*>(dp->second);
            if (!point) continue;
            // On the heap because the pointer is passed to valueReceived; it is not touched or
            // deleted here afterwards.
            auto* value = new json::Value();
            point->bufferToJson(base::Buffer(tables[kind], lonstack::LtRoutingMap::TABLE_SIZE), *value);
            driver::BusCallbacks::valueReceived(point->getRID(), true, value, false);
        }
    }
}

// Fills eight maps, the near side at 0 to 3 and the far side at 4 to 7, each in the order of
// routingTableDps. The far forwardGroupsDomain0 thus lands at 1 * 4 + 2 = 6. Bits are only added,
// so maps should arrive zeroed unless earlier entries are meant to remain. A side without the
// block leaves its four maps untouched.
void DriverDevice::initRoutingTables(RoutingMaps* maps, const DriverDevice* near, const DriverDevice* far)
{
    if (Logger::debugOn())
        Logger::debug("[DriverDevice::%s]Enter\n", "kest::lon_driver::DriverDevice::initRoutingTables");
    if (!maps || !near || !far) return;
    const DriverDevice* sides[2] = {near, far};
    for (int side = 0; side < 2; ++side) {
        auto block = sides[side]->getFbs().find(str_routerTableConfig);
        if (block == sides[side]->getFbs().end()) continue;
        for (int i = 0; i < 4; ++i) {
            auto dp = block->second->getDps().find(routingTableDps[i]);
            initRoutingTable((*maps)[static_cast<size_t>(side * 4 + i)].data(),
                             dp == block->second->getDps().end() ? nullptr : dp->second);
        }
    }
}

// The data point is checked before the map, so a missing one is logged even when there is no map
// to fill. In both cases nothing is written.
void DriverDevice::initRoutingTable(uint8_t* map, const driver::Dp* dp)
{
    static const char* const function = "kest::lon_driver::DriverDevice::initRoutingTable";
    if (!dp) {
        Logger::error("[DriverDevice::%s]DP not found\n", function);
        return;
    }
    if (!map) return;
    if (Logger::debugOn())
        Logger::debug("[DriverDevice::%s]Last update: %lld.%03ld\n", function,
                      static_cast<long long>(dp->getLastUpdate().tv_sec), dp->getLastUpdate().tv_nsec / 1000000);
    initRoutingTable(map, dp->getCurrentValue());
}

// Sets one bit for each listed number and clears none, so a duplicate has no further effect. A
// value that is no array leaves the map unchanged. The map must have 32 bytes, as the highest
// number gives index 255 / 8 = 31.
void DriverDevice::initRoutingTable(uint8_t* map, const json::Value& value)
{
    static const char* const function = "kest::lon_driver::DriverDevice::initRoutingTable";
    if (!map || !value.isArray()) return;
    if (Logger::debugOn())
        Logger::debug("[DriverDevice::%s]Array Size: %d\n", function, static_cast<int>(value.getSize()));
    for (size_t i = 0; i < value.getSize(); ++i) {
        const json::Value& element = value[i];
        // Numbers 0..255 name a bit (a fraction counts as its whole part); a negative one
        // read unsigned is far beyond the map, like anything that is no number.
        double number = -1;
        if (element.isInteger())
            number = static_cast<double>(element.asInt64());
        else if (element.isNumber())
            number = element.asDouble();
        // Written as a negation so that NaN, for which number >= 0 is false, is skipped as well.
        if (!(number >= 0) || number >= 256) continue;
        const int n = static_cast<int>(number);
        if (Logger::debugOn()) Logger::debug("[DriverDevice::%s]Value[%d]: %d\n", function, static_cast<int>(i), n);
        // Bits count from the low end of each byte: 10 goes to byte 10 / 8 = 1, bit 10 % 8 = 2,
        // which sets 0x04 in map[1].
        map[n / 8] = static_cast<uint8_t>(map[n / 8] | (1u << (n % 8)));
    }
}

} // namespace lon_driver
} // namespace kest
