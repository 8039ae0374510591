#pragma once

#include "OXA_driver/lon_ltip_config_server/Status.h"
#include "platform/lonstack/values/LtUniqueId.h"

#include <cstdint>
#include <string>

namespace kest {
namespace base {
class JsonSchema;
}
namespace driver {
class Command;
}
namespace lon_driver {
class DriverDevice;
}
namespace lon_ltip_config_server {

class CfgSrvDriverChannel;

// The configuration server's view of a LON device that takes part in the served IP-852
// channel: its settings from the document's "address", the member's status set published as
// the document's status flags, and the changes handed to the channel.
class CfgSrvDriverDevice {
public:
    // In publishing order.
    static const char* const statusNames[12];

    explicit CfgSrvDriverDevice(lon_driver::DriverDevice& device);
    virtual ~CfgSrvDriverDevice();
    CfgSrvDriverDevice(const CfgSrvDriverDevice&) = delete;
    CfgSrvDriverDevice& operator=(const CfgSrvDriverDevice&) = delete;

    // Clears what two configurations may differ in without differing.
    virtual void stripCfgForCompare(base::JsonSchema& document);
    virtual void inheritCfgFrom(const base::JsonSchema& document);
    virtual void onCreate();
    virtual void onUpdate();
    virtual void onDelete();
    virtual void onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType);
    virtual void onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                                       const base::JsonSchema& document);
    // "updateDevice" and "timeSync" queue member commands; any command is then answered done.
    virtual void onServiceCommand(driver::Command& command);

    // The channel of the owner's channel scanner; null without.
    CfgSrvDriverChannel* getCfgSrvDriverChannel() const;
    std::string getDeviceName() const;
    // Zero when the document has none of the right length.
    lonstack::LtUniqueId getUniqueId() const;
    bool isDisabled() const { return m_bDisabled; }

    // Reads the address keys; true when something the channel model holds changed.
    bool update();
    // A resolved address (host order); true when it changed.
    bool updateIpV4Address(uint32_t address);
    void updateHost(const base::JsonSchema& host);
    void setStatus(const Status& status);
    void clearStatus();
    void setDisable(bool disabled);
    void setIncompatible(const std::string& reason);
    void setMaintenance();
    bool resetIncompatible(const std::string& modeStatus);
    // Makes the document's status flags equal to the status set.
    void publishStatus();

    const Status& getStatus() const { return m_status; }
    Status& getStatusChangeable() { return m_status; }
    bool getRestart() const { return m_bRestart; }
    void setRestart(bool restart) { m_bRestart = restart; }
    bool getDoubleCheck() const { return m_bDoubleCheck; }
    void setDoubleCheck(bool check) { m_bDoubleCheck = check; }
    uint32_t getIpV4Address() const { return m_u32IpAddress; }
    uint16_t getUdpPort() const { return m_u16Port; }
    bool isAddressResolved() const { return m_bAddressResolved; }
    uint32_t getNatAddress() const { return m_u32NatAddress; }
    const std::string& getHostAddressText() const { return m_strHostAddress; }
    uint32_t getConfigServerAddress() const { return m_u32CfgSrvAddress; }
    uint32_t getConfigServerPort() const { return m_u32CfgSrvPort; }
    lon_driver::DriverDevice& getDevice() const { return m_owner; }

private:
    // The queued steps of onCreate and onUpdate once the device belongs to the channel.
    void joinChannel(CfgSrvDriverChannel& channel, bool arm);

    std::string m_strHostAddress;
    std::string m_strNatAddress;
    bool m_bNatAddressResolved = false;
    uint32_t m_u32NatAddress = 0;
    std::string m_strHostName;
    uint16_t m_u16Port = 0;
    bool m_bDoubleCheck = false;
    bool m_bAddressResolved = false;
    bool m_bAddressChanged = false;
    uint32_t m_u32IpAddress = 0;
    bool m_bDisabled = false;
    Status m_status;
    uint32_t m_u32CfgSrvAddress = 0;
    uint32_t m_u32CfgSrvPort = 0;
    bool m_bRestart = false;
    lon_driver::DriverDevice& m_owner;
};

} // namespace lon_ltip_config_server
} // namespace kest
