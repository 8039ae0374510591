#pragma once

#include "OXA_driver/LonMessage.h"

namespace kest {
namespace lon_ltip_config_server {

// The base of the configuration server's messages to the driver's task.
class ConfigServerMessage : public lon_driver::LonMessage {
public:
    ConfigServerMessage() = default;
    ~ConfigServerMessage() override = default;
};

} // namespace lon_ltip_config_server
} // namespace kest
