#pragma once

#include <cstdint>
#include <string>

namespace kest {
namespace base {
class JsonSchema;
}
namespace driver {
class Command;
}
namespace lon_driver {
class LonDriver;
}
namespace lon_ltip_config_server {

class ConfigServerMessage;

// The IP-852 configuration server's side of the LON driver, embedded in it. For now it
// counts what the driver hands it.
class CfgSrvDriver {
public:
    explicit CfgSrvDriver(lon_driver::LonDriver& driver);
    ~CfgSrvDriver();
    CfgSrvDriver(const CfgSrvDriver&) = delete;
    CfgSrvDriver& operator=(const CfgSrvDriver&) = delete;

    void onDriverInitialized();
    void processMessage(ConfigServerMessage& message);
    void onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                               const base::JsonSchema& document);
    void onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType);
    // The driver document's service commands the driver does not know: done and answered.
    void onServiceCommand(driver::Command& command);

    lon_driver::LonDriver& getDriver() { return _driver; }
    int32_t getInitializedCount() const { return _initialized; }
    int32_t getMessageCount() const { return _messages; }
    int32_t getRelatedUpdateCount() const { return _relatedUpdates; }
    int32_t getRelatedDeleteCount() const { return _relatedDeletes; }
    int32_t getServiceCommandCount() const { return _serviceCommands; }

private:
    lon_driver::LonDriver& _driver;
    int32_t _initialized = 0;
    int32_t _messages = 0;
    int32_t _relatedUpdates = 0;
    int32_t _relatedDeletes = 0;
    int32_t _serviceCommands = 0;
};

} // namespace lon_ltip_config_server
} // namespace kest
