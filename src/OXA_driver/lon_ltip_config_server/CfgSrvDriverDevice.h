#pragma once

#include <cstdint>
#include <string>

namespace kest {
namespace base {
class JsonSchema;
}
}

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
    // A document the device links to changed or went: counted until the server follows them.
    virtual void onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                                       const base::JsonSchema& document);
    virtual void onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType);
    int32_t getRelatedUpdates() const { return _relatedUpdates; }
    int32_t getRelatedDeletes() const { return _relatedDeletes; }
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
    int32_t _relatedUpdates = 0;
    int32_t _relatedDeletes = 0;
};

} // namespace lon_ltip_config_server
} // namespace kest
