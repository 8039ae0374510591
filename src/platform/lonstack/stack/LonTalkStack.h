#pragma once

#include "platform/lonstack/channel/LtLink.h"
#include "platform/lonstack/engine/LonTalkNode.h"

namespace lonstack {

// A node on a channel, as the device stacks build on it.
class LonTalkStack : public LonTalkNode {
public:
    // The native link of the node's channel; null on an IP-852 channel.
    LtLinkBase* getLink() const;
    // [D] the node-state byte: bits 2-0 the state, bit 3 soft offline, so that
    // (value & 0x0F) == 4 means configured and online.
    int getModeAndState() const { return nodeStateByte(); }

protected:
    explicit LonTalkStack(LtLogicalChannel* channel) : LonTalkNode(channel) {}
};

} // namespace lonstack
