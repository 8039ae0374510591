#pragma once

#include "platform/lonstack/channel/LtLink.h"
#include "platform/lonstack/ip852/LtPktInfo.h"

namespace lonstack {

// The UDP side of an IP-852 channel: sends one datagram to an address (host
// order) and port. On LTSTS_OK the link has released the reference; on any
// other result the caller still owns it.
class CIpLink : public LtLinkBase {
public:
    virtual LtSts sendPacketTo(LtMsgRef* reference, uint32_t address, uint16_t port, const byte* data, int length) = 0;
};

} // namespace lonstack
