/*
 * Sends one datagram over the listener's socket, shows it to the packet viewer when that log is
 * on, and releases the message reference only after a successful send.
 */
#include "OXA_driver/lon_ltip_config_server/CChannelIpLink.h"

#include "OXA_driver/lon_ltip_config_server/CAsyncSocket.h"
#include "OXA_driver/lon_ltip_config_server/CSReport.h"
#include "OXA_driver/lon_ltip_config_server/CfgSrvFlags.h"
#include "OXA_driver/lon_ltip_config_server/CsUtils.h"
#include "OXA_driver/lon_ltip_config_server/DebugLog.h"
#include "OXA_driver/lon_ltip_config_server/ProtocolViewer.h"

lonstack::LtSts CChannelIpLink::sendPacketTo(lonstack::LtMsgRef* reference, uint32_t address, uint16_t port,
                                             const lonstack::byte* data, int length)
{
    CS_TRACE(0, "Enter");
    // Loaded once, so the null test and the send use the same pointer even if SetSocket changes it
    // meanwhile.
    CAsyncSocket* socket = m_pSocket.load();
    // Nothing was sent: the segmentor must know, and it still owns the reference.
    if (socket == nullptr) return lonstack::LTSTS_LINK_DOWN;
    sockaddr_in to;
    MakeSockAddrIn(address, port, to);
    const int sent = socket->SendTo(data, length, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    lonstack::LtSts result = lonstack::LTSTS_OK;
    if (sent < 0) {
        CSReportError("UDP: Socket write error: %d", socket->GetLastError());
        result = lonstack::LTSTS_ERROR;
    }
    // A failed send is shown too, since the result is not tested here.
    if (kest::lon_ltip_config_server::CfgSrvFlags::packetLog)
        ProtocolViewer::instance().ShowPacket(true, reinterpret_cast<const sockaddr*>(&to),
                                              static_cast<uint32_t>(length), data);
    // A null reference is allowed; after an error the caller still owns it.
    if (result == lonstack::LTSTS_OK && reference != nullptr) reference->release();
    return result;
}
