#pragma once

#include "kest/base/KestApi.h"
#include "kest/driver/Fb.h"
#include "kest/driver/ScanAPI.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace kest {
namespace driver {
namespace app {

class ScannerAppImpl;

// The scanner function block of a network-interface device. The host starts and stops
// scans and chooses how detected devices are treated through its data points; the
// scanner lists what it finds in "found", keeps "blacklist" and "existing" and creates
// the devices the host enables. A plug-in derives its scanners from it and overrides
// the hooks that decide what is created.
class KEST_API ScannerApp : public Fb, public ScanAPI {
public:
    enum AllowCreation : int32_t {
        AC_Denied = 0,
        AC_Allowed = 1,
        AC_Async = 2,
    };

    static const std::string dpName_scan;       // "scan"
    static const std::string dpName_found;      // "found"
    static const std::string dpName_blacklist;  // "blacklist"
    static const std::string dpName_existing;   // "existing"
    static const std::string dpName_autoMember; // "autoMember"
    static const std::string dpName_automode;   // "automode"
    static const std::string dpName_count;      // "count"
    static const std::string dpName_error;      // "error"
    static const std::string dpName_executing;  // "executing"
    static const std::string dpName_population; // "population"
    static const std::string dpName_progress;   // "progress"
    static const std::string dpName_ready;      // "ready"
    static const std::string fbName;            // "scanner"
    static const std::string str_installed;     // "installed"
    static const std::string str_autoinstall;   // "autoinstall"
    static const std::string str_autoBlacklisted; // "autoBlacklisted"

    ScannerApp();
    ~ScannerApp() override;

    // --- function block ---
    void setDevice(Device* device) override;
    void onDpDatUpdate(const std::string& dpId, Dp& dp) override;
    void afterCreate() override;
    void beforeDelete() override;

    // --- hooks of a plug-in's scanner ---
    // The ids of the driver's confirmed devices on the scanner's channel.
    virtual void getDeviceIds(std::set<int32_t>& ids);
    virtual AllowCreation createAllowed(const std::string& identifier, const schema::Device& device);
    virtual bool scannerEnabled();
    // Devices detected outside a scan are created whatever "autoMember" says.
    virtual bool forceCreate();
    // "autoMember" "true" counts as "extended".
    virtual bool forceExtendedMode();

    // --- scan interface ---
    bool isScanning(const std::string& scannerType) override;
    void deviceDetected(const std::string& identifier, schema::Device* device, const std::string& scannerType) override;
    void setScanProgress(int percent, const json::Value* details, const std::string& scannerType) override;
    void scanComplete(const std::string& scannerType) override;
    void scanError(const std::string& error, const std::string& scannerType) override;

    ScannerAppImpl* getImpl() { return _impl.get(); }
    const ScannerAppImpl* getImpl() const { return _impl.get(); }
    bool getIsAutoMemberMode();
    // Scan-log entries keep the driver's generic device type.
    void setDriverTypeAllowed(bool allowed);
    // Detected devices are not bound to the scanner's channel.
    void setEmptyChannelAllowed(bool allowed);
    void cleanupNonexistingDeviceId();

private:
    friend class ScannerAppImpl;

    bool getScanning() const { return _scanning; }
    void setScanning(bool scanning) { _scanning = scanning; }

    std::unique_ptr<ScannerAppImpl> _impl;
    bool _scanning = false;
};

} // namespace app
} // namespace driver
} // namespace kest
