#pragma once

#include "OXA_driver/OwnedHandle.h"
#include "kest/base/Timer.h"
#include "kest/driver/Channel.h"

#include <cstdint>
#include <string>

namespace kest {
namespace lon_driver {

class LonDriver;
class LonScanner;

// A LON channel document: its kind, handle, interface, transaction timing and scans.
class DriverChannel : public driver::Channel, public base::ITimerListener {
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

    // --- scans (DriverChannelScan.cpp) ---
    static constexpr long firstQueryMs = 5000;
    static constexpr long nextQueryMs = 200;
    // Between the two domains of one cycle.
    static constexpr long betweenDomainsMs = 1;
    // The scan ends after this many cycles in a row without an answer.
    static constexpr int32_t emptyCyclesToEnd = 3;
    // A found device's Neuron ID and program id.
    static constexpr int identitySize = 14;
    // Every device is told to answer Query ID (in the zero-length and in the own domain, as
    // the scanner's flags say); the cycles start after firstQueryMs. An IP-852 scanner's scan
    // goes to its configuration-server channel.
    void onScanDevicesStart(driver::app::ScannerApp& scanner) override;
    void onScanDevicesStop(driver::app::ScannerApp& scanner) override;
    // Query ID in the domains asked for (the zero-length one first); true when a device
    // answered.
    bool queryNextDevice(bool zeroLengthDomain, bool ownDomain);
    // The device of a Query ID answer or a service pin, proposed to the scanner: only by its
    // Neuron ID when the driver holds it, else with what the driver reads of it.
    void deviceFound(const uint8_t* identity);
    // The driver's devices, checked and told not to answer the scan's queries.
    void checkExistingDevices();
    void setZeroLengthDomain();
    void resetZeroLengthDomain();
    LonScanner* getLonScanner();
    base::Timer& getScanTimer() { return _scanTimer; }
    int32_t getFailedQueries() const { return _failedQueries; }
    void onTimer(base::Timer& timer) override;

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
    base::Timer _scanTimer;
    int32_t _failedQueries = 0;
    // The cycle's own domain is asked at the next timer event; what the cycle found so far.
    bool _ownDomainNext = false;
    bool _cycleFound = false;
};

} // namespace lon_driver
} // namespace kest
