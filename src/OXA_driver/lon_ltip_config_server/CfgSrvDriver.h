#pragma once

#include <cstdint>

namespace kest {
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

    lon_driver::LonDriver& getDriver() { return _driver; }
    int32_t getInitializedCount() const { return _initialized; }
    int32_t getMessageCount() const { return _messages; }

private:
    lon_driver::LonDriver& _driver;
    int32_t _initialized = 0;
    int32_t _messages = 0;
};

} // namespace lon_ltip_config_server
} // namespace kest
