#pragma once

#include <cstdint>

namespace kest {
namespace lon_driver {
class DriverDevice;
}
namespace lon_ltip_config_server {

class CfgSrvDriverChannel;

// The configuration server's view of one LON device. Registering with the channel and the
// status list come with the server itself: what the driver asks of it is counted.
class CfgSrvDriverDevice {
public:
    explicit CfgSrvDriverDevice(lon_driver::DriverDevice& device);
    virtual ~CfgSrvDriverDevice();
    CfgSrvDriverDevice(const CfgSrvDriverDevice&) = delete;
    CfgSrvDriverDevice& operator=(const CfgSrvDriverDevice&) = delete;

    virtual void onCreate();
    virtual void onDelete();
    // Registers the device with the configuration-server channel again.
    virtual void onUpdate();
    // Empties the status list and reports the change.
    void clearStatus();
    // The device's "disabled" address key reads "true".
    bool isDisabled() const;
    // The configuration-server channel the device's driver serves; null without.
    CfgSrvDriverChannel* getCfgSrvDriverChannel() const;

    lon_driver::DriverDevice& getDevice() const { return _device; }
    int32_t getUpdates() const { return _updates; }
    int32_t getStatusClears() const { return _statusClears; }

private:
    lon_driver::DriverDevice& _device;
    int32_t _updates = 0;
    int32_t _statusClears = 0;
};

} // namespace lon_ltip_config_server
} // namespace kest
