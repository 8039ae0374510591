#pragma once

#include "platform/lonstack/channel/IpSigner.h"
#include "platform/lonstack/channel/IpStatistics.h"
#include "platform/lonstack/ip852/LtIpPktHeader.h"

#include <cstdint>
#include <map>
#include <utility>

namespace lonstack {

// What a channel keeps of one sender of data packets: its session, the
// highest sequence seen and the 64 before it, and whether it was heard
// since the statistics were cleared.
struct IpPeerWindow {
    uint32_t session = 0;
    uint32_t sequence = 0;
    uint64_t window = 0; // bit n: sequence - n seen
    bool known = false;
    bool heard = false;
};
using IpPeer = std::pair<uint32_t, uint16_t>; // address, port
using IpPeerWindows = std::map<IpPeer, IpPeerWindow>;

// Whether a packet of a received datagram is taken, and why not: a function
// of its header, its digest, the channel's members and the senders' windows,
// which holds no state of its own. [S/D]
class IpAdmission : public IpCounterNames {
public:
    static constexpr int TAKEN = -1;
    static constexpr uint32_t SEQUENCE_WINDOW = 64; // [D] sequences kept per sender

    // One packet at the front of what is left of a datagram.
    struct Framed {
        LtIpPktHeader header;
        int size = 0;              // the packet's own bytes
        int used = 0;              // with the digest after it
        bool otherVariant = false; // signed with the variant the channel does not use
    };

    // Its header, vendor and digest: TAKEN, or the Drop it is counted as.
    static int frame(const byte* data, int length, const IpSigner& signer, Framed& out);
    // A data packet from a sender: TAKEN, or dropped because the sender is
    // not a member, it is older than the channel time-out (0: no check), or
    // its sequence was seen. Only a packet taken enters the window.
    static int data(const LtIpPktHeader& header, const IpPeer& from, bool member, int channelTimeoutMs,
                    uint32_t nowStamp, IpPeerWindows& windows);
    // Whether the window saw the sequence; it does from now on. A new
    // session starts the window afresh.
    static bool duplicate(const LtIpPktHeader& header, IpPeerWindow& window);
    static bool stale(const LtIpPktHeader& header, int channelTimeoutMs, uint32_t nowStamp);
};

} // namespace lonstack
