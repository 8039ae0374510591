#pragma once

#include "OXA_driver/OwnedHandle.h"
#include "kest/driver/Channel.h"

#include <cstdint>
#include <string>

namespace kest {
namespace lon_driver {

class LonDriver;

// A LON channel document: its kind, handle, interface, transaction timing and scans.
class DriverChannel : public driver::Channel {
public:
    static const std::string str_typePrefix; // "/~/type/channel/LON/"
    static const std::string str_ip70;       // "IP-70"
    static const std::string str_ip852;      // "IP-852"
    static const std::string str_ethernet;   // "Ethernet"
    static constexpr int32_t restartDelayMs = 1000;
    static constexpr int32_t checkInitialObjectsDelayMs = 2000;
    static constexpr double defaultOfflineDelay = 10.0;

    DriverChannel();
    ~DriverChannel() override;

    LonDriver* getLonDriver() const;

    // --- kind ---
    // The type without "/~/type/channel/LON/"; empty for any other type.
    std::string getSubType() const;
    bool isIp70() const { return getSubType() == str_ip70; }
    bool isIp852() const { return getSubType() == str_ip852; }
    // The id of the transceiver the sub type names ("_" for "/"); -1 for none.
    int32_t getTransceiverId() const;

    // --- handle ---
    // -1 without meta.
    int32_t getHandle() const;
    // Writes the handle (the host receives it) and registers it as this channel's.
    void setHandle(int32_t handle);
    // A handle that another channel holds, or outside the range, is replaced by the lowest
    // free one.
    void validateHandle();

    // --- timing ---
    // 512 ms and 3 retries, or the meta "retryCount" and a non-zero "timeout"; without a
    // timeout the timer follows the transceiver. Unchanged without meta.
    void getTransactionTimerAndRetries(int32_t& timer, int32_t& retries) const;
    // The transaction timer of a transceiver (ms); 512 for one that is not listed.
    static int32_t timerForTransceiver(int32_t xcvrId);
    // The channel's member limit of a transceiver; -1 for none.
    static int32_t maxMembersForTransceiver(int32_t xcvrId);
    // Writes "timeout", "retryCount" and "offlineDelay" as the transceiver gives them.
    void setTimingDefaults();
    // "maxMembers" becomes the transceiver's limit when it has one.
    void updateMaxMembers();

    // --- interface ---
    // The meta link "iface", else "niface", else empty.
    std::string getIfaceLink() const;
    // The interface name the channel's links resolve to; empty while the interface is
    // offline or in error.
    std::string getInterface(bool& isEthernet, bool& isIp70) const;
    // The subnet of the channel's NI or far router side; -1 without.
    int32_t getInterfaceSubnet() const;
    bool hasDeviceOfType(const std::string& type) const;
    // An interface document that is offline or in error serves nothing.
    static bool isUsableInterface(const schema::Object::Meta& meta);
    // On an IP-70 channel an address names the local interface that holds it, when one does.
    static void toLocalInterface(std::string& address);
    driver::NetworkInterface* getNetworkInterface() override;
    const driver::NetworkInterface* getNetworkInterface() const override;
    // Devices whose interface is no longer `name` start again after a second.
    void restartAllDevices(const std::string& name);
    void stopAllDevices();

    // --- life cycle ---
    // The handle is checked before the key index files it, so a channel that brings the
    // handle of another does not take it from that one.
    void afterCreate() override;
    void afterUpdate() override;
    void inheritProperties(const schema::Object& previous) override;
    void onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                               const base::JsonSchema& document) override;
    void onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType) override;
    void stripCfgForCompare(schema::Object& copy) override;
    void onCreate() override;
    void onUpdate() override;
    void onDelete() override;

private:
    void onIfaceChanged();

    OwnedHandle _handle;
};

} // namespace lon_driver
} // namespace kest
