/*
 * Defines the server's three diagnostic switches, which stay off until other code sets them.
 */
#include "OXA_driver/lon_ltip_config_server/CfgSrvFlags.h"

namespace kest {
namespace lon_ltip_config_server {

std::atomic<bool> CfgSrvFlags::packetDump{false};
std::atomic<bool> CfgSrvFlags::packetLog{false};
std::atomic<bool> CfgSrvFlags::apiLog{false};

} // namespace lon_ltip_config_server
} // namespace kest
