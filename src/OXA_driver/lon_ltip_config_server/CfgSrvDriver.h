#pragma once

#include "OXA_driver/lon_ltip_config_server/CLtipChannel.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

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
namespace lon_driver {
class LonDriver;
}
namespace lon_ltip_config_server {

class CfgSrvDriverChannel;
class ConfigServerMessage;
class LonIpScanner;

// The IP-852 configuration server's side of the LON driver, embedded in it. It holds the
// channel where routers from unknown addresses are parked and the host's address, and finds
// the configuration-server channel of the network interface; the rest it counts for now.
class CfgSrvDriver {
public:
    explicit CfgSrvDriver(lon_driver::LonDriver& driver);
    virtual ~CfgSrvDriver();
    CfgSrvDriver(const CfgSrvDriver&) = delete;
    CfgSrvDriver& operator=(const CfgSrvDriver&) = delete;

    void onDriverInitialized();
    void processMessage(ConfigServerMessage& message);
    void onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                               const base::JsonSchema& document);
    void onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType);
    // The driver document's service commands the driver does not know: done and answered.
    void onServiceCommand(driver::Command& command);
    // A changed data point of the configuration-server scanner.
    void onNiDpUpdate(const std::string& name, driver::Dp& dp);

    // The network interface's configuration-server scanner, and its channel; null without
    // network interface or scanner.
    LonIpScanner* getLonIpScanner() const;
    CfgSrvDriverChannel* getCfgSrvDriverChannel() const;
    // Hands the host address to that channel, which restarts after 500 ms when it runs.
    void updateChannelHostAddress();

    CLtipChannel& getOrphanChannel() { return _orphans; }
    // Network byte order; 0 until the host's address is known.
    uint32_t* getHostAddress() { return &_hostAddress; }
    void setHostAddress(uint32_t address) { _hostAddress = address; }

    lon_driver::LonDriver& getDriver() { return _driver; }
    int32_t getInitializedCount() const { return _initialized; }
    int32_t getMessageCount() const { return _messages; }
    int32_t getRelatedUpdateCount() const { return _relatedUpdates; }
    int32_t getRelatedDeleteCount() const { return _relatedDeletes; }
    int32_t getServiceCommandCount() const { return _serviceCommands; }
    const std::vector<std::string>& getNiDpUpdates() const { return _niDpUpdates; }

private:
    lon_driver::LonDriver& _driver;
    CLtipChannel _orphans;
    uint32_t _hostAddress = 0;
    int32_t _initialized = 0;
    int32_t _messages = 0;
    int32_t _relatedUpdates = 0;
    int32_t _relatedDeletes = 0;
    int32_t _serviceCommands = 0;
    std::vector<std::string> _niDpUpdates;
};

// The device ids in the "installed" and "autoinstall" arrays of a scanner's "existing" value;
// elements that are not integers are skipped.
void getInstalledDeviceIds(const json::Value& existing, std::set<int32_t>& ids);

} // namespace lon_ltip_config_server
} // namespace kest
