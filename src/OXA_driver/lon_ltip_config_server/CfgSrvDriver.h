#pragma once

#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"

#include <cstdint>
#include <set>
#include <string>

namespace kest {
namespace base {
class JsonSchema;
}
namespace driver {
class Command;
class Dp;
}
namespace json {
class Value;
}
namespace schema {
class Host;
}
namespace lon_driver {
class DriverDevice;
class LonDriver;
}
namespace lon_ltip_config_server {

class CfgSrvDriverChannel;
class CfgSrvDriverDevice;
class ConfigServerMessage;
class Event;
class LonIpScanner;
class UpdateMsg;

// The IP-852 configuration server's seat in the LON driver. What the listener threads and the
// scanner learn reaches it as messages on the driver task; it turns them into changes of the
// device documents and into calls on the served channel. It also holds the channel where
// routers from unknown addresses are parked, and the host's address.
class CfgSrvDriver {
public:
    explicit CfgSrvDriver(lon_driver::LonDriver& driver);
    virtual ~CfgSrvDriver();
    CfgSrvDriver(const CfgSrvDriver&) = delete;
    CfgSrvDriver& operator=(const CfgSrvDriver&) = delete;

    // Former members (of the saved channel) go back on the scanner's "existing" list.
    void onDriverInitialized();
    void processMessage(ConfigServerMessage& message);
    void processUpdateMessage(const UpdateMsg& message);
    void onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                               const base::JsonSchema& document);
    void onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType);
    // The driver document's service commands the driver does not know. An unknown name, or
    // one that cannot act now, ends in state error with the reason.
    void onServiceCommand(driver::Command& command);
    // A changed data point of the configuration-server scanner.
    void onNiDpUpdate(const std::string& name, driver::Dp& dp);

    // The network interface's configuration-server scanner, and its channel; null without
    // network interface or scanner.
    LonIpScanner* getLonIpScanner() const;
    CfgSrvDriverChannel* getCfgSrvDriverChannel() const;
    // Hands the host address to the channel, which restarts after 500 ms when that changed
    // its settings.
    void updateChannelHostAddress();
    // The driver's own host document, when it has one, hands its network interface to the
    // channel.
    void initHostFromDriver();

    // --- companions of the driver's devices ---
    CfgSrvDriverDevice* findDeviceByAddress(uint32_t address, uint16_t port) const;
    CfgSrvDriverDevice* findDeviceById(int32_t id) const;
    CfgSrvDriverDevice* findDevice(const UpdateMsg& message) const;
    // The companion of another device with the same (non-empty) unique id.
    CfgSrvDriverDevice* findDeviceByUniqueId(const CfgSrvDriverDevice& companion) const;
    // Deletes the other devices with the companion's unique id (once the running handler is
    // done). While the channel does not authenticate, ids may come from any sender: only
    // disabled devices go then. True when one goes.
    bool deleteDevicesWithUniqueId(const CfgSrvDriverDevice* companion);
    // The channel signs its packets: what members report can be trusted.
    bool isAuthenticated() const;
    // The id is in the scanner's "existing" lists.
    bool isInstalledDevice(int32_t id) const;

    // The "show" text: the channel, its members and the parked routers.
    void dumpConfiguration() const;

    CLtipChannel& getOrphanChannel() { return _orphans; }
    // Network byte order; 0 until the host's address is known.
    uint32_t* getHostAddress() { return &_hostAddress; }
    void setHostAddress(uint32_t address) { _hostAddress = address; }
    lon_driver::LonDriver& getDriver() { return _driver; }

private:
    void createNewRouter(const UpdateMsg& message);
    void updateRouterName(const UpdateMsg& message);
    void updateUniqueId(const UpdateMsg& message);
    void updateIpAddress(const UpdateMsg& message);
    void timeSyncDevice(const UpdateMsg& message);
    void updateDeviceStatus(const UpdateMsg& message);
    void updateCSAddress(const UpdateMsg& message);
    void newIpDevice(const Event& event);
    void applyInstalledDevices(const std::set<int32_t>& ids);
    void updateHost(const schema::Host& host);
    void updateSntpHostFromService(const std::string& link, bool first);
    // The scanner's "configurationDump" loaded into a fresh channel that replaces the
    // active one; the reason in error when it cannot.
    bool loadConfig(std::string& error);
    // The service command's effect; false with the reason when it cannot act.
    bool runServiceCommand(const std::string& name, driver::Command& command, std::string& error);
    lon_driver::DriverDevice* ownerOf(const CfgSrvDriverDevice* companion) const;

    lon_driver::LonDriver& _driver;
    CLtipChannel _orphans;
    uint32_t _hostAddress = 0;
};

// The device ids in the "installed" and "autoinstall" arrays of a scanner's "existing" value;
// elements that are not integers are skipped.
void getInstalledDeviceIds(const json::Value& existing, std::set<int32_t>& ids);

} // namespace lon_ltip_config_server
} // namespace kest
