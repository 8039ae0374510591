#pragma once

#include "kest/base/Timer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CLtipChannel;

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

class LonIpScanner;

// One IP-852 channel the driver's configuration server serves, joined to the driver: its
// channel model, started and stopped by the scanner block's "enable". The member table,
// the listener and the IP range scan come later: scans and interface changes are only
// recorded.
class CfgSrvDriverChannel : public base::ITimerListener {
public:
    static constexpr int32_t restartDelayMs = 500;
    static constexpr uint16_t defaultPort = 1629;

    // hostAddress: network byte order, 0 for the local address.
    CfgSrvDriverChannel(lon_driver::LonDriver* driver, CLtipChannel* orphans, uint32_t hostAddress);
    ~CfgSrvDriverChannel() override;
    CfgSrvDriverChannel(const CfgSrvDriverChannel&) = delete;
    CfgSrvDriverChannel& operator=(const CfgSrvDriverChannel&) = delete;

    // Sets the channel model up from the scanner's settings / tears it down.
    virtual void onCreate();
    virtual void onDelete();

    void startChannel();
    void stopChannel();
    bool isStarted() const { return _started; }
    void triggerStartChannelTimer(int32_t ms);

    void startScan(const std::string& scannerType);
    void cancelScan(const std::string& scannerType);
    // The address and netmask of the channel's host interface.
    bool updateConfig(const schema::Niface& niface);
    void setHostAddress(uint32_t address) { _hostAddress = address; }
    uint32_t getHostAddress() const { return _hostAddress; }

    // The model's configuration-server address (host order) and UDP port; 0 without a model.
    uint32_t getConfigServerAddress() const;
    uint16_t getChannelPort() const;
    CLtipChannel* getModel() const { return _model.get(); }
    CLtipChannel* getOrphanChannel() const { return _orphans; }
    // The network interface's configuration-server scanner; null without.
    LonIpScanner* getLonIpScanner() const;

    void onTimer(base::Timer& timer) override;
    base::Timer& getStartChannelTimer() { return _startChannelTimer; }

    // What later parts act on.
    struct RecordedCalls {
        int32_t channelStarts = 0;
        int32_t configUpdates = 0;
        std::vector<std::string> scans; // "start" or "cancel"
    };
    const RecordedCalls& getRecordedCalls() const { return _recorded; }

private:
    lon_driver::LonDriver* _driver;
    CLtipChannel* _orphans;
    uint32_t _hostAddress;
    std::unique_ptr<CLtipChannel> _model;
    bool _started = false;
    base::Timer _startChannelTimer;
    RecordedCalls _recorded;
};

} // namespace lon_ltip_config_server
} // namespace kest
