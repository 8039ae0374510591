// Router halves: which frames received on this side go out of the other.
#include "platform/lonstack/engine/LonTalkNode.h"

#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/wire/LtFrame.h"

#include <cstring>

namespace lonstack {

void LonTalkNode::routerForward(const LtFrame& f, const LtPacket& packet, bool toMe)
{
    bool forward = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_partner == nullptr) return;
        if (toMe) return; // [S] frames for the half itself stay here
        // [S?] an unconfigured half acts as a repeater.
        const bool unconfigured = _tables.state != LtStatus::STATE_CONFIGURED;
        if (_tables.routerType == ROUTER_REPEATER || unconfigured) {
            forward = true;
        } else {
            int domain = -1;
            for (size_t i = 0; i < _tables.domains.size() && i < NodeTables::MAX_DOMAINS; ++i) {
                const LtDomain& d = _tables.domains[i].getDomain();
                if (d.inUse() && d.getLength() == f.domainLength &&
                    std::memcmp(d.getData(), f.domain, static_cast<size_t>(f.domainLength)) == 0)
                    domain = static_cast<int>(i);
            }
            if (domain < 0) return; // not one of our domains
            forward = forwardsIn(domain, f);
        }
    }
    observe(forward ? LtTrafficEvent::FORWARDED : LtTrafficEvent::HELD, -1, f.tid, f.priority, f.sourceSubnet,
            f.sourceNode, f.apdu, f.apduLength);
    if (forward) forwardOut(packet);
}

bool LonTalkNode::forwardsIn(int domain, const LtFrame& f)
{
    const LtRoutingMap& route = _tables.routes[domain];
    // The destination subnet of the frame; 0 reaches the whole domain.
    const int subnet = f.addressFormat == LT_FRAME_GROUP ? -1 : f.destinationSubnet;
    switch (_tables.routerType) {
    case ROUTER_BRIDGE: return true;
    case ROUTER_LEARNING:
        // [S] learn where sources are; keep frames for subnets that live on
        // this side.
        _learned[domain][f.sourceSubnet] = LtPlatform::getClock().monotonicMs();
        return subnet <= 0 || _learned[domain].count(subnet) == 0;
    default: // configured
        if (f.addressFormat == LT_FRAME_GROUP) return route.hasGroup(f.group);
        return subnet == 0 || route.hasSubnet(subnet);
    }
}

void LonTalkNode::forwardOut(const LtPacket& packet)
{
    LonTalkNode* partner = nullptr;
    std::shared_ptr<Strand> far;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        partner = _partner;
        far = _partnerStrand;
    }
    if (!far || partner == nullptr) return;
    LtPacket out = packet;
    out.data[0] = static_cast<byte>(out.data[0] & 0xC0); // [S] unchanged but for the delta backlog
    far->post([partner, out] { partner->transmit(out, false); });
}

} // namespace lonstack
