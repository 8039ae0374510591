/*
 * Names the update kinds for the debug log and passes messages to a router with a clear owner at
 * each step.
 */
#include "OXA_driver/lon_ltip_config_server/UpdateMsg.h"

#include "OXA_driver/lon_ltip_config_server/DebugLog.h"

namespace kest {
namespace lon_ltip_config_server {

const char* UpdateMsg::KindName(uint32_t kind)
{
    switch (kind) {
    case eNewRouter: return "eNewRouter";
    case eUpdateRouterName: return "eUpdateRouterName";
    case eUpdateRouterNid: return "eUpdateRouterNid";
    case eUpdateRouterIP: return "eUpdateRouterIP";
    case eTimeSyncDevice: return "eTimeSyncDevice";
    case eUpdateDeviceStatus: return "eUpdateDeviceStatus";
    case eDeleteRouter: return "eDeleteRouter";
    case eUpdateRouterCS: return "eUpdateRouterCS";
    case eCheckRouterConfig: return "eCheckRouterConfig";
    case eUpdateChannel: return "eUpdateChannel";
    default: return "";
    }
}

bool UpdateMsg::Post(base::MessageRouter* sink, std::unique_ptr<UpdateMsg> message)
{
    // The trace comes before the hand-over, because after a successful send the message belongs to
    // the sink and may no longer be read here.
    if (!message) return false;
    CS_TRACE(0, "%s", KindName(message->m_nKind));
    if (sink == nullptr) return false;
    // send takes a raw pointer, so ownership is given up first and a refusal needs the explicit
    // delete.
    UpdateMsg* handed = message.release();
    if (sink->send(handed)) return true;
    delete handed;
    return false;
}

} // namespace lon_ltip_config_server
} // namespace kest
