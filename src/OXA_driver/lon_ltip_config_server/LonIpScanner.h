#pragma once

#include "kest/driver/app/ScannerApp.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace kest {
namespace json {
class Value;
}
namespace lon_ltip_config_server {

class CfgSrvDriverChannel;

// The configuration-server scanner block of the LON network interface: its data points hold
// the settings of the driver's IP-852 configuration server and the address and port range
// it scans. It owns the configuration server's channel and starts and stops it with
// "enable". "authenticationKey" is a secret: no log line shows it.
class LonIpScanner : public driver::app::ScannerApp {
public:
    static const std::string dpName_enable;            // "enable"
    static const std::string dpName_mode;              // "mode"
    static const std::string dpName_cfgSrvPort;        // "cfgSrvPort"
    static const std::string dpName_channelTimeout;    // "channelTimeout"
    static const std::string dpName_reorderTimeout;    // "reorderTimeout"
    static const std::string dpName_aggregationTime;   // "aggregationTime"
    static const std::string dpName_authentication;    // "authentication"
    static const std::string dpName_authenticationKey; // "authenticationKey"
    static const std::string dpName_configurationDump; // "configurationDump"
    static const std::string dpName_startAddress;      // "startAddress"
    static const std::string dpName_endAddress;        // "endAddress"
    static const std::string dpName_startPort;         // "startPort"
    static const std::string dpName_endPort;           // "endPort"
    static const std::string dpName_updateDevices;     // "updateDevices"
    static constexpr uint32_t defaultStartPort = 1620;
    static constexpr uint32_t defaultEndPort = 1639;

    LonIpScanner();
    ~LonIpScanner() override;

    // --- settings: a missing data point, or one of another kind, reads as false, 0 or empty ---
    bool isEnabled() const;
    std::string getMode() const;
    int32_t getCfgSrvPort() const;
    int32_t getChannelTimeout() const;
    void setChannelTimeout(int32_t value);
    int32_t getReorderTimeout() const;
    void setReorderTimeout(int32_t value);
    int32_t getAggregationTime() const;
    void setAggregationTime(int32_t value);
    bool getAuthentication() const;
    std::string getAuthenticationKey() const;
    std::string getConfigurationDump() const;
    void setConfigurationDump(const std::string& dump);
    // The value of "existing"; null without.
    const json::Value* getExistingDevices() const;

    // --- scan range ---
    // The first and last host of the network (host byte order) as the range, written to
    // their data points when they were empty or with force; zero ports become 1620 and 1639.
    void setDefaults(uint32_t address, uint32_t netmask, bool force);
    // Values the host set win; the data points then show the range in use. True when the
    // block has "endPort".
    bool setScanProperties();
    bool applyDefaults(uint32_t address, uint32_t netmask, bool force);
    const std::string& getStartAddress() const { return _startAddress; }
    const std::string& getEndAddress() const { return _endAddress; }
    uint32_t getStartPort() const { return _startPort; }
    uint32_t getEndPort() const { return _endPort; }

    CfgSrvDriverChannel* getCfgSrvChannel() const { return _cfgSrvChannel.get(); }

    // --- scanner ---
    void afterCreate() override;
    // The channel is torn down while the device and the driver are whole.
    void beforeDelete() override;
    void onDpDatUpdate(const std::string& dpId, driver::Dp& dp) override;
    // The ids listed as "installed" and "autoinstall" in "existing".
    void getDeviceIds(std::set<int32_t>& ids) override;
    // A found device that names a configuration server is created only when that is ours.
    AllowCreation createAllowed(const std::string& identifier, const schema::Device& device) override;
    bool scannerEnabled() override { return isEnabled(); }
    bool forceCreate() override { return true; }

private:
    const json::Value* valueOf(const std::string& name) const;
    int32_t intOf(const std::string& name) const;
    bool boolOf(const std::string& name) const;
    std::string textOf(const std::string& name) const;
    void setDpValue(const std::string& name, json::Value value);

    std::string _startAddress;
    std::string _endAddress;
    uint32_t _startPort = 0;
    uint32_t _endPort = 0;
    std::unique_ptr<CfgSrvDriverChannel> _cfgSrvChannel;
};

} // namespace lon_ltip_config_server
} // namespace kest
