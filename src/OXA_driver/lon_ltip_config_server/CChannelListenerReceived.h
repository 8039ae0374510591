#pragma once

// What the listener knows of the datagram it handles; shared by its packet handlers.

#include "OXA_driver/lon_ltip_config_server/CChannelListener.h"
#include "platform/lonstack/ip852/LtIpPackets.h"

#include <memory>

struct CChannelListener::Received {
    const uint8_t* data = nullptr;
    int length = 0;
    sockaddr_in from{};
    // Host order.
    uint32_t address = 0;
    uint16_t port = 0;
    // The member's port: the source port, or the one a packet through a NAT box states.
    uint16_t usedPort = 0;
    CString sender;
    lonstack::LtIpPktHeader header;
    int type = 0;
    // Types 3 and 113.
    lonstack::LtIpDevRegister reg;
    bool regParsed = false;
    // From a disabled member: most types are not acted on.
    bool ignored = false;
    // The member was made for this packet.
    bool justCreated = false;
    // A packet put together from segments.
    std::vector<uint8_t> reassembled;
};
