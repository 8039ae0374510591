#pragma once

#include "OXA_driver/lon_ltip_config_server/ConfigServerMessage.h"
#include "kest/base/MessageRouter.h"
#include "platform/lonstack/values/LtUniqueId.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kest {
namespace lon_ltip_config_server {

// What a channel's listener learnt about a member and the driver's documents must show; the
// driver task applies it.
class UpdateMsg : public ConfigServerMessage {
public:
    enum EUpdateType : uint32_t {
        eNewRouter = 1,
        eUpdateRouterName = 2,
        eUpdateRouterNid = 3,
        eUpdateRouterIP = 4,
        eTimeSyncDevice = 5,
        eUpdateDeviceStatus = 6,
        eDeleteRouter = 7,
        eUpdateRouterCS = 8,
        eCheckRouterConfig = 9,
        eUpdateChannel = 10,
    };

    UpdateMsg() = default;
    UpdateMsg(const UpdateMsg&) = default;
    UpdateMsg& operator=(const UpdateMsg&) = default;
    ~UpdateMsg() override = default;

    // The kind's name ("eNewRouter" ...), also its debug-log text; "" for any other kind.
    static const char* KindName(uint32_t kind);

    // Hands the message to the sink, which owns it from then on; without a sink, or when the
    // sink refuses it, it is deleted. True when the sink took it.
    static bool Post(base::MessageRouter* sink, std::unique_ptr<UpdateMsg> message);

    uint32_t m_nKind = 0;
    uint32_t m_nChannelId = 0;
    // The member's device document; 0 while it has none.
    int m_nDeviceId = 0;
    std::string m_strName;
    // Host order.
    uint32_t m_u32IpAddress = 0;
    // Carried with new routers; not read by the driver.
    uint32_t m_u32NatAddress = 0;
    uint16_t m_u16Port = 0;
    lonstack::LtUniqueId m_uniqueId;
    // The server the router reports as its own.
    uint32_t m_u32CsAddress = 0;
    uint32_t m_u32CsPort = 0;
};

} // namespace lon_ltip_config_server
} // namespace kest
