#pragma once

#include "kest/driver/app/ScannerApp.h"

#include <cstdint>
#include <ctime>
#include <set>
#include <string>

namespace kest {
namespace lon_driver {

// The scanner block of the LON network interface ("/~/type/fb/LON/scanner"). The host
// starts and stops scans through its data points; the channel runs the Query ID cycles
// and reads the flags and moves the progress on through this block.
class LonScanner : public driver::app::ScannerApp {
public:
    static const std::string dpName_unconfiguredOnly;     // "unconfiguredOnly"
    static const std::string dpName_zeroLengthDomain;     // "zeroLengthDomain"
    static const std::string dpName_ownDomain;            // "ownDomain"
    static const std::string dpName_createFromISIDRUM;    // "createFromISIDRUM"
    static const std::string dpName_createFromServicePin; // "createFromServicePin"
    static const std::string dpName_servicePinMessages;   // "servicePinMessages"

    LonScanner();
    ~LonScanner() override;

    // Each flag takes the boolean of its data point; a point without one is given the
    // flag's first value.
    void readCreateFlags();
    void restartProgress();
    // Past 95 the percent falls back by 20 before the step, so only the end shows 100.
    void addProgress(uint32_t count);
    // "duration" in whole seconds since the start, "status" "done" or "pending".
    void reportScanProgress(bool done);

    bool isUnconfiguredOnly() const { return _unconfiguredOnly; }
    bool isZeroLengthDomain() const { return _zeroLengthDomain; }
    bool isOwnDomain() const { return _ownDomain; }
    bool isCreateFromISIDRUM() const { return _createFromISIDRUM; }
    bool isCreateFromServicePin() const { return _createFromServicePin; }
    // The flag as its data point holds it now: a service pin may come before any scan.
    bool createsFromServicePin();
    uint32_t getFoundCount() const { return _foundCount; }
    float getPercent() const { return _percent; }
    const timespec& getScanStart() const { return _scanStart; }
    void setScanStart(const timespec& start) { _scanStart = start; }

    void onDpDatUpdate(const std::string& dpId, driver::Dp& dp) override;
    // A block the host creates with "scan" true asks for a scan; it starts once the network
    // interface's host node is on the bus.
    void afterCreate() override;
    // The scan asked for at creation, if any, starts now.
    void startRequestedScan();
    // The driver's devices on every channel, but no configuration-server device.
    void getDeviceIds(std::set<int32_t>& ids) override;
    // By domain: an empty one with the zero-length flag, the driver's with the own one.
    AllowCreation createAllowed(const std::string& identifier, const schema::Device& device) override;
    bool forceExtendedMode() override { return true; }

private:
    void readFlag(const std::string& name, bool& flag);

    bool _unconfiguredOnly = false;
    bool _zeroLengthDomain = true;
    bool _ownDomain = true;
    bool _createFromISIDRUM = false;
    bool _createFromServicePin = false;
    bool _scanRequested = false;
    uint32_t _foundCount = 0;
    float _percent = 0;
    timespec _scanStart{};
};

} // namespace lon_driver
} // namespace kest
