#pragma once

#include "platform/lonstack/ip852/CIpLink.h"

#include <atomic>

class CAsyncSocket;

// The link through which the stack's segmentor sends a channel's segments over the listener's
// socket. It has no transmit slots of its own and holds no receive buffers.
class CChannelIpLink : public lonstack::CIpLink {
public:
    CChannelIpLink() = default;
    ~CChannelIpLink() override = default;

    // Null until the listener's thread runs.
    void SetSocket(CAsyncSocket* socket) { m_pSocket = socket; }

    lonstack::LtSts getTransmitStatus() override { return lonstack::LTSTS_NOSLOT; }
    void releaseNetworkBuffers() override {}
    // LTSTS_OK: sent, the reference released. Otherwise the caller keeps the reference:
    // LTSTS_ERROR when the send failed, LTSTS_LINK_DOWN when there is no socket yet.
    lonstack::LtSts sendPacketTo(lonstack::LtMsgRef* reference, uint32_t address, uint16_t port,
                                 const lonstack::byte* data, int length) override;

private:
    std::atomic<CAsyncSocket*> m_pSocket{nullptr};
};
