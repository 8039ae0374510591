#pragma once

#include "OXA_driver/DriverDeviceAddress.h"
#include "OXA_driver/NeuronId.h"

#include <cstdint>
#include <string>

namespace kest {
namespace lon_driver {

// Keyed values of a LON device's address and meta.
class DriverDeviceProperties : public DriverDeviceAddress {
public:
    enum RouterSide : int32_t {
        RS_None = -1,
        RS_Near = 0,
        RS_Far = 1,
    };

    static const std::string str_routerSide; // "routerSide"
    static const std::string str_near;       // "Near"
    static const std::string str_far;        // "Far"
    static const std::string str_ipPort;     // "ipPort"
    static const std::string str_channelId;  // "channelId"
    static const std::string str_routerMode; // "routerMode"
    static const std::string str_initialAuthenticationKey; // "initialAuthenticationKey"
    static const std::string str_firmwareVersion;  // "firmwareVersion"
    static const std::string str_rxTransactions;   // "rxTransactions"
    static const std::string str_rniPort;          // "rniPort"
    static const std::string str_rniAuthKey;       // "rniAuthKey"
    static const std::string str_ipAuthKey;        // "ipAuthKey"
    static const std::string str_lsEnable;         // "lsEnable"
    static const std::string str_lsPort;           // "lsPort"

    explicit DriverDeviceProperties(driver::Device& device) : DriverDeviceAddress(device) {}

    // The text under the key, empty when missing or not a text.
    std::string getAddressString(const std::string& key) const;
    bool hasAddressValue(const std::string& key) const { return findAddressValue(key) != nullptr; }
    // A decimal text or a number under the key (0 for anything else); -1 when missing.
    int32_t getAddressInt(const std::string& key) const;
    // The address and the key are made when missing; a present member is replaced.
    void setAddressString(const std::string& key, const std::string& text);
    void setAddressInt(const std::string& key, int32_t value);
    // The address key "ipPort".
    int32_t getIpPort() const { return getAddressInt(str_ipPort); }
    void setIpPort(int32_t port) { setAddressInt(str_ipPort, port); }
    // The address key "channelId"; -1 when missing.
    int32_t getChannelId() const;
    void setChannelId(int32_t id) { setAddressInt(str_channelId, id); }
    // "routerMode" as its text (DriverUtil); 5 when missing or unknown. A mode outside 0..3
    // is not written.
    int32_t getRouterMode() const;
    void setRouterMode(int32_t mode);
    // "Near" or "Far"; RS_None for anything else.
    RouterSide getRouterSide() const;
    // RS_None (or any other value) is not written.
    void setRouterSide(int32_t side);
    void setInitialAuthenticationKey(const std::string& key) { setAddressString(str_initialAuthenticationKey, key); }
    void setFirmwareVersion(int32_t version) { setAddressInt(str_firmwareVersion, version); }
    int32_t getRxTransactions() const { return getAddressInt(str_rxTransactions); }
    int32_t getRniPort() const { return getAddressInt(str_rniPort); }
    void setRniPort(int32_t port) { setAddressInt(str_rniPort, port); }
    std::string getRniAuthKey() const { return getAddressString(str_rniAuthKey); }
    void setRniAuthKey(const std::string& key) { setAddressString(str_rniAuthKey, key); }
    bool hasRniAuthKey() const { return hasAddressValue(str_rniAuthKey); }
    std::string getIpAuthKey() const { return getAddressString(str_ipAuthKey); }
    void setIpAuthKey(const std::string& key) { setAddressString(str_ipAuthKey, key); }
    bool hasIpAuthKey() const { return hasAddressValue(str_ipAuthKey); }
    void removeIpAuthKey() { removeAddressValue(str_ipAuthKey); }
    // true/false or their texts; false when missing.
    bool getLsEnable() const;
    void setLsEnable(bool on) { setAddressString(str_lsEnable, on ? "true" : "false"); }
    bool hasLsEnable() const { return hasAddressValue(str_lsEnable); }
    int32_t getLsPort() const { return getAddressInt(str_lsPort); }
    void setLsPort(int32_t port) { setAddressInt(str_lsPort, port); }
    // "lsEnable" when given, else whether an "lsPort" is.
    bool isLsEnabled() const;
    // The meta "handle"; -1 without configuration.
    int32_t getHandle() const;
    void setHandle(int32_t handle);
    // 0 and -1 are no handle.
    bool hasHandle() const;
    void clearHandle() { setHandle(0); }
    // The meta "uniqueId"; all zero when absent or not a Neuron ID.
    NeuronId getUniqueId() const;
    void setUniqueId(const NeuronId& id);
    // Only a present, non-empty "replacementId" is one; "000000000000" asks to unassign.
    bool hasReplacementId() const;
    NeuronId getReplacementId() const;
    void clearReplacementId();
    // The meta "enabled"; true when there is no configuration or no flag.
    bool isEnabled() const;

protected:
    ~DriverDeviceProperties() = default;

private:
    // The meta "uniqueId" as last read, and what it gave (the driver's thread only).
    mutable std::string _uniqueIdText;
    mutable NeuronId _uniqueId;
};

} // namespace lon_driver
} // namespace kest
