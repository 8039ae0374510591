#pragma once

#include "OXA_driver/lon_ltip_config_server/DriverTaskSink.h"
#include "OXA_driver/lon_ltip_config_server/IpV4NetworkScanner.h"
#include "OXA_driver/lon_ltip_config_server/JobHandler.h"
#include "OXA_driver/lon_ltip_config_server/ProgressCalculator.h"
#include "OXA_driver/lon_ltip_config_server/ScannerSettings.h"
#include "OXA_driver/lon_ltip_config_server/Status.h"
#include "kest/base/Timer.h"
#include "platform/lonstack/values/LtUniqueId.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CChannelListener;
class CLtipChannel;
class CLtipDev;

namespace kest {
namespace driver {
class Fb;
}
namespace lon_driver {
class LonDriver;
}
namespace schema {
class Niface;
}
namespace lon_ltip_config_server {

class CfgSrvDriverDevice;
class LonIpScanner;
class UpdateMsg;

// One IP-852 channel the driver's configuration server serves, joined to the driver: its
// channel model and listener set from the scanner block's settings, the member jobs, the IP
// range scan, and the model saved into "configurationDump" and read back from it. Runs on the
// driver task; the listen thread shares the model under its channel lock.
class CfgSrvDriverChannel : public JobHandler,
                            public base::ITimerListener,
                            public IpV4NetworkScanner,
                            public util::ProgressCalculator {
public:
    static constexpr int32_t restartDelayMs = 500;
    static constexpr int32_t afterScanDelayMs = 5000;
    static constexpr int32_t storeDelayMs = 15000;
    static constexpr uint16_t defaultPort = 1629;

    // hostAddress: network byte order, 0 for the local address.
    CfgSrvDriverChannel(lon_driver::LonDriver* driver, CLtipChannel* orphans, uint32_t hostAddress);
    ~CfgSrvDriverChannel() override;

    // --- jobs ---
    void deleteDevice(int32_t id) override;
    void disableDevice(int32_t id) override;
    void enableDevice(int32_t id) override;
    bool isListenerIdle() override;
    void timeSync() override;
    void timeSyncDev(int32_t id) override;
    void checkDeviceConfig(int32_t id) override;
    void triggerJobTimer() override;

    // --- life cycle ---
    virtual void onCreate();
    virtual void onDelete();
    virtual void onUpdate();
    void startChannel();
    void stopChannel();
    bool isStarted() const { return _started != 0; }

    // --- scan ---
    virtual void startScan(const std::string& scannerType);
    virtual void cancelScan(const std::string& scannerType);
    void scanNetwork(const std::string& first, const std::string& last, uint32_t firstPort, uint32_t lastPort);
    void newIpDevice(const std::string& address, bool ignore);
    void postEvent(Event& event) override;
    bool isScanRunning() const { return _scanRunning != 0; }

    // --- members ---
    void createNewRouter(const UpdateMsg& message);
    // Creates "Test Router" documents, one a second, 256 in all.
    void startTestRouters();
    void setCmdForDev(uint32_t command, int32_t id);
    // The last member with the device id; null without a model or listener.
    CLtipDev* getDeviceById(int32_t id);
    bool getDeviceStatus(int32_t id, Status& status);
    // The member's last reported statistics and their cleared flag; false without the member.
    bool getDeviceStatistics(int32_t id, std::vector<uint32_t>& values, bool& cleared);
    void markDeviceDisabled(int32_t id);
    void doDeleteDevice(int32_t id);
    void deleteBlackHoleDevices();
    // The member table follows the device documents of the channel's companions.
    void syncDevices();
    void updateCSDeviceTable(CfgSrvDriverDevice& companion);
    void addAllDevicesToCSDeviceTable();
    void deleteDeviceFromBlackHole(CfgSrvDriverDevice& companion);
    // Where a member is known by a host name, the host is asked to delete the other documents
    // of its address that name it by the dotted address.
    void deleteDoubleDevices(CfgSrvDriverDevice& companion);

    // --- configuration ---
    // Applies the scanner's settings to the model; true when it changed, and then a running
    // listener is replaced.
    bool updateConfiguration();
    // The address and netmask of the channel's host interface.
    bool updateConfig(const schema::Niface& niface);
    void setHostAddress(uint32_t address) { _hostAddress = address; }
    uint32_t getHostAddress() const { return _hostAddress; }
    bool checkConfigServerMode();
    // In the modes without NAT support two members may not share an address: every later
    // installed, enabled member of an address already seen becomes incompatible.
    void disableDoubleIpAddress();
    // Enables the members made incompatible for want of the extended mode. False.
    bool resetIncompatibleMode();
    void saveConfig();
    // A loaded model becomes the active one: the old listener ends first, and the new model
    // takes the scanner's settings (its key too) and a listener of its own. False without a
    // driver or a model.
    bool replaceModel(std::unique_ptr<CLtipChannel> model);
    void triggerStartChannelTimer(int32_t ms);
    void triggerStoreConfigTimer();
    void triggerScanStopTimer();

    // The model's configuration-server address (host order) and UDP port; 0 without a model.
    uint32_t getConfigServerAddress() const;
    uint16_t getChannelPort() const;
    CLtipChannel* getModel() const { return _model.get(); }
    // The model read from "configurationDump" at the last onCreate; null without.
    CLtipChannel* getSavedModel() const { return _saved.get(); }
    CLtipChannel* getOrphanChannel() const { return _orphans; }
    // The network interface's configuration-server scanner; null without.
    LonIpScanner* getLonIpScanner() const;

    void onTimer(base::Timer& timer) override;
    base::Timer& getJobTimer() { return _jobTimer; }
    base::Timer& getStartChannelTimer() { return _startChannelTimer; }
    base::Timer& getStoreTimer() { return _storeTimer; }
    base::Timer& getProgressTimer() { return _progressTimer; }
    base::Timer& getTestRouterTimer() { return _testRouterTimer; }
    base::Timer& getScannerDefaultsTimer() { return _scannerDefaultsTimer; }
    base::Timer& getScanStopTimer() { return _scanStopTimer; }

protected:
    void onProgressTimer(uint32_t period, uint32_t argument) override;
    void onProgressReport(float percent, float ratePerSecond, uint64_t totalMs, int64_t remainingMs, uint32_t current,
                          bool done) override;

private:
    // What a member takes from its device document.
    struct MemberSource {
        std::string name;
        int32_t documentId = 0;
        uint32_t address = 0; // host order
        bool resolved = false;
        uint16_t port = 0;
        bool disabled = false;
        bool restart = false;
        uint32_t natAddress = 0; // host order; 0: none
        lonstack::LtUniqueId uniqueId;
    };
    static MemberSource memberSourceOf(const CfgSrvDriverDevice& companion);

    CChannelListener* listener() const;
    void startChannelListner();
    void replaceListener();
    bool listenerRunning() const;
    void closeCommandQueue(bool closed);
    bool commandQueueClosed() const;
    void endScan(const char* status);
    void probeAddress(const std::string& address, bool ignore);
    void createTestRouter();
    void applyScannerDefaults();

    lon_driver::LonDriver* _driver;
    // The listener's way to the driver task; it outlives the model that holds the listener.
    DriverTaskSink _driverTask;
    CLtipChannel* _orphans;
    uint32_t _hostAddress;
    uint32_t _netmask = 0;
    base::Timer _jobTimer;
    base::Timer _startChannelTimer;
    base::Timer _storeTimer;
    base::Timer _progressTimer;
    base::Timer _testRouterTimer;
    base::Timer _scannerDefaultsTimer;
    base::Timer _scanStopTimer;
    uint16_t _listenerPort = defaultPort;
    std::unique_ptr<CLtipChannel> _model;
    std::unique_ptr<CLtipChannel> _saved;
    uint32_t _scanFirst = 0, _scanLast = 0;
    uint16_t _scanFirstPort = 0, _scanLastPort = 0;
    uint8_t _scanRunning = 0;
    uint8_t _started = 0;
    int32_t _testRouters = 0;
    // The model holds a key taken from "authenticationKey".
    bool _hasKey = false;
};

} // namespace lon_ltip_config_server
} // namespace kest
