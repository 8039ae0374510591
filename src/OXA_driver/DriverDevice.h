#pragma once

#include "OXA_driver/DriverDeviceBinding.h"
#include "OXA_driver/DriverDeviceProperties.h"
#include "OXA_driver/FileTransferContext.h"
#include "kest/driver/Device.h"

#include <cstdint>
#include <deque>
#include <string>

namespace kest {
namespace lon_driver {

class LonDriver;

// The live document of one LON device: the network interface, remote interfaces, router
// sides, internal devices and field devices on the bus.
class DriverDevice : public driver::Device, public DriverDeviceProperties, public DriverDeviceBinding {
public:
    static const std::string str_router; // "router", the meta link to the other side of a router
    static const std::string str_niface; // "niface"
    // The LON node state as statuses: at most one of them is true.
    static const std::string statusUnconfigured;    // "unconfigured"
    static const std::string statusApplicationless; // "applicationless"
    static const std::string statusConfigured;      // "configured"
    static const std::string statusHardOffline;     // "hardOffline"
    static const std::string statusSoftOffline;     // "softOffline"
    static const std::string cmdCommission;          // "commission"
    static const std::string cmdApplicationState;    // "applicationState"
    static const std::string cmdApplicationDownload; // "applicationDownload"
    static const std::string cmdQueryStatus;         // "queryStatus"

    DriverDevice();
    ~DriverDevice() override;

    LonDriver* getLonDriver() const;

    // --- kinds ---
    // The meta type.
    const std::string& getDeviceType() const { return getType(); }
    // Runs inside the driver: an "interface" meta, a local host or a "niface" link.
    bool hasInterface() const;
    bool isNi() const { return hasInterface() && isNetworkInterface(); }
    // By program id: valid, its bytes 3 and 4 both 01.
    bool isRouter() const;
    // True when the address key "routerSide" reads "Far".
    bool getRouterSide() const { return DriverDeviceProperties::getRouterSide() == RS_Far; }
    // The LON device the meta link "router" names; null without.
    DriverDevice* getRouterFar() const;

    // --- texts for log lines ---
    // The label, " type: " and the device type; empty without a label.
    std::string getLogName() const;
    std::string getLabel() const;

    // --- state ---
    // The LON node state as statuses; with goOnline the device goes online.
    void setStatus(int32_t state, bool goOnline);
    // Reads the router type of a router device from the device.
    void checkExternalRouterType();
    // Set while the device waits for its delayed start.
    bool isStartPending() const { return _startPending; }
    void setStartPending(bool pending) { _startPending = pending; }

    // --- files ---
    // The context of the file index; with create a new one is made when none exists.
    // Null for a negative index or when there is none.
    FileTransferContext* findFileTransfer(int32_t fileIndex, bool create = false);

    void onServiceCommand(driver::Command& command) override;

private:
    bool hasStatus(const std::string& name) const;

    bool _startPending = false;
    // A deque: contexts hold running timers and are found by pointer, so they never move.
    std::deque<FileTransferContext> _fileTransfers;
};

} // namespace lon_driver
} // namespace kest
