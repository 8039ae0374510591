#pragma once

#include <atomic>

namespace kest {
namespace lon_ltip_config_server {

// The switches of the configuration server's service commands; every thread of the server
// reads them.
struct CfgSrvFlags {
    // Dumps of the parsed packets.
    static std::atomic<bool> packetDump;
    // Every sent and received packet through the protocol viewer.
    static std::atomic<bool> packetLog;
    // The extra lines of the document handlers.
    static std::atomic<bool> apiLog;
};

} // namespace lon_ltip_config_server
} // namespace kest
