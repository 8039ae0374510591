// What the node sends: the frames of its transactions, which the engine
// builds and times, and the service pin; each reaches the traffic observer.
#include "platform/lonstack/engine/LonTalkNode.h"

#include "platform/lonstack/engine/NodePorts.h"
#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/TimerService.h"
#include "platform/lonstack/wire/LtFrame.h"

#include <cstring>

namespace lonstack {

namespace {

// First APDU byte of the service pin message; servicePin puts the unique id and then the program
// id right after it.
constexpr int kServicePinCode = 0x7F;

// What the observer is told of a frame the node sends.
LtTrafficEvent trafficOf(const LtFrame& f)
{
    LtTrafficEvent event;
    event.kind = LtTrafficEvent::TRANSMITTED;
    // Stays -1 for acknowledgements, reminders, responses and authentication PDUs, which set pdu
    // instead. Only a PDU that carries a message of its own gets a service in the second switch.
    event.service = -1;
    // An APDU may be empty, as in a bare acknowledgement, so -1 stands for "no code" and apdu[0]
    // is read only when there is a byte to read.
    event.code = f.apduLength > 0 ? f.apdu[0] : -1;
    event.tid = f.tid;
    event.priority = f.priority;
    event.sourceSubnet = f.sourceSubnet;
    event.sourceNode = f.sourceNode;
    event.apdu = f.apduLength > 0 ? f.apdu : nullptr;
    event.apduLength = f.apduLength;
    event.destinationSubnet = f.destinationSubnet;
    switch (f.addressFormat) {
    case LT_FRAME_BROADCAST: event.destinationType = LT_ADDRESS_BROADCAST; break;
    case LT_FRAME_GROUP:
        event.destinationType = LT_ADDRESS_GROUP;
        event.destinationNode = f.group;
        break;
    case LT_FRAME_SUBNET_NODE:
        // A group member's answer travels in the subnet/node format too; the groupResponse flag is
        // what tells it from an ordinary subnet/node message.
        event.destinationType = f.groupResponse ? LT_ADDRESS_GROUP_ACK : LT_ADDRESS_SUBNET_NODE;
        event.destinationNode = f.destinationNode;
        break;
    default:
        event.destinationType = LT_ADDRESS_UNIQUE_ID;
        event.destinationId = f.uniqueId;
        break;
    }
    switch (f.pduFormat) {
    case LT_PDU_APDU: event.service = LT_UNACKD; break;
    case LT_PDU_TPDU:
        if (f.pduType == LT_TPDU_ACK) event.pdu = LtTrafficEvent::ACK;
        else if (f.pduType == LT_TPDU_REMINDER) event.pdu = LtTrafficEvent::REMINDER;
        else event.service = f.pduType == LT_TPDU_UNACKD_RPT ? LT_UNACKD_RPT : LT_ACKD;
        break;
    case LT_PDU_SPDU:
        if (f.pduType == LT_SPDU_RESPONSE) event.pdu = LtTrafficEvent::RESPONSE;
        else if (f.pduType == LT_SPDU_REMINDER) event.pdu = LtTrafficEvent::REMINDER;
        else event.service = LT_REQUEST;
        break;
    // What remains is taken as authentication: a PDU type other than the challenge is reported as
    // the reply.
    default: event.pdu = f.pduType == LT_AUTH_CHALLENGE ? LtTrafficEvent::CHALLENGE : LtTrafficEvent::AUTH_REPLY; break;
    }
    return event;
}

// Sets only the domain id and its length. Source subnet and node are left to the caller, because a
// frame to ourselves and a frame to others fill the addresses differently.
void copyDomain(const LtDomainConfiguration& d, LtFrame& f)
{
    f.domainLength = d.getDomain().getLength();
    std::memcpy(f.domain, d.getDomain().getData(), static_cast<size_t>(f.domainLength));
}

} // namespace

// The deadline is absolute: with the clock at 5000 and ms at 96 the timer is due at 5096. The
// callback does not touch the transactions itself but posts to the strand, so that expired runs
// there in turn with the node's other work; priority and serial come back to it unchanged.
uint64_t LonTalkNode::TxPort::startTimer(int ms, int priority, uint64_t serial)
{
    // A weak pointer, so that a pending timer does not keep the strand alive. If the strand is
    // gone when the timer fires, lock() gives null, nothing is posted and the raw node pointer is
    // never used.
    std::weak_ptr<Strand> strand = _node._strand;
    LonTalkNode* node = &_node;
    return TimerService::instance().schedule(LtPlatform::getClock().monotonicMs() + static_cast<uint64_t>(ms),
                                             [node, strand, priority, serial] {
                                                 if (auto s = strand.lock())
                                                     s->post([node, priority, serial] {
                                                         node->_transactions.expired(priority, serial);
                                                     });
                                             });
}

void LonTalkNode::TxPort::cancelTimer(uint64_t id) { TimerService::instance().cancel(id); }

// Takes the node's mutex, which is not recursive, so it must not be called with that mutex held.
void LonTalkNode::TxPort::timedOut()
{
    std::lock_guard<std::mutex> lock(_node._mutex);
    _node._counters.setTransmitTimeouts(_node._counters.getTransmitTimeouts() + 1);
}

// Fills the domain and the source address of f and notes in tx which domain entry the transaction
// uses. Outside the turnaround case f.addressFormat must already be set, since it decides whether
// an entry not in use can carry the frame. False means the frame has no domain to go out in.
bool LonTalkNode::frameDomain(const LtOutgoingAddress& a, Transaction& tx, LtFrame& f)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (tx.turnaround) {
        // To ourselves: through our own first domain, or the flex domain
        // when we have none.
        tx.domainIndex = 0;
        const LtDomainConfiguration& d = _tables.domains[0];
        f.addressFormat = LT_FRAME_SUBNET_NODE;
        if (d.getDomain().inUse()) {
            copyDomain(d, f);
            f.sourceSubnet = f.destinationSubnet = d.getSubnet();
            f.sourceNode = f.destinationNode = d.getNode();
        } else {
            tx.domainIndex = LtIncomingAddress::FLEX_DOMAIN;
            f.addressFormat = LT_FRAME_UNIQUE_ID;
            LtUniqueId own;
            _readOnly.getUniqueId(own);
            std::memcpy(f.uniqueId, own.getData(), LtUniqueId::LENGTH);
        }
        return true;
    }
    const int index = a.getDomainIndex();
    // Checked as a signed number first; a negative index would become a huge one in the cast
    // below.
    if (index < 0 || index >= static_cast<int>(_tables.domains.size())) return false;
    const LtDomainConfiguration& d = _tables.domains[static_cast<size_t>(index)];
    tx.domainIndex = index;
    if (d.getDomain().inUse()) {
        copyDomain(d, f);
        f.sourceSubnet = d.getSubnet();
        f.sourceNode = d.getNode();
        return true;
    }
    // Group, broadcast and subnet/node addresses mean something only inside a configured domain; a
    // unique id names its node without one.
    if (f.addressFormat != LT_FRAME_UNIQUE_ID) return false;
    // [S?] a Neuron-ID message in an entry not in use goes out in the
    // zero-length domain: from our zero-length entry when we have one, else
    // from subnet 0, node 0, whose answers we take while the transaction lasts.
    f.domainLength = 0;
    // Provisional: the loop replaces it when the table holds a zero-length domain that is in use.
    tx.domainIndex = LtIncomingAddress::FLEX_DOMAIN;
    for (size_t i = 0; i < _tables.domains.size(); ++i) {
        const LtDomainConfiguration& z = _tables.domains[i];
        // In use and zero length are separate properties: an entry of length 0 can be a configured
        // domain, so both are tested.
        if (!z.getDomain().inUse() || z.getDomain().getLength() != 0) continue;
        tx.domainIndex = static_cast<int>(i);
        f.sourceSubnet = z.getSubnet();
        f.sourceNode = z.getNode();
        break;
    }
    // True only when the loop found no entry to send from.
    tx.fromNoAddress = tx.domainIndex == LtIncomingAddress::FLEX_DOMAIN;
    return true;
}

// Sorts a response by what asked for it: a variable poll goes on to nvPollResponse, an application
// message becomes an LtRespIn in an event, and other kinds are dropped.
void LonTalkNode::responseArrived(const Transaction& tx, const LtFrame& f)
{
    if (tx.item.kind == OutItem::NV_POLL) {
        nvPollResponse(tx, f);
        return;
    }
    if (tx.item.kind != OutItem::APP) return;
    auto* response = new LtRespIn;
    response->setCode(f.apdu[0]);
    // The first APDU byte is the code and the rest is data: an APDU of 5 bytes gives a code and 4
    // data bytes.
    response->setData(f.apdu + 1, f.apduLength - 1);
    LtIncomingAddress& address = response->getAddress();
    LtDomain domain;
    domain.setDomain(f.domain, f.domainLength);
    address.setDomain(domain);
    // Taken from the transaction, where frameDomain stored it, as the frame itself carries a
    // domain id but no table index.
    address.setDomainIndex(tx.domainIndex);
    address.setSource(f.sourceSubnet, f.sourceNode);
    address.setDestinationType(f.groupResponse ? LT_ADDRESS_GROUP_ACK : LT_ADDRESS_SUBNET_NODE);
    if (f.groupResponse) address.setGroup(f.group, f.member);
    // Raised before the event is posted, so the count already covers this response when the
    // application receives it.
    _unreleased.fetch_add(1);
    AppEvent event;
    event.kind = AppEvent::RESP_ARRIVES;
    event.tag = tx.item.message->getTag();
    event.respIn = response;
    postEvent(std::move(event));
}

// Ends one outgoing item. Application messages lead to a MSG_COMPLETES event, except
// unacknowledged ones that asked for no completion; network-variable items go to nvCompleted.
void LonTalkNode::completed(OutItem& item, bool success)
{
    switch (item.kind) {
    case OutItem::APP: {
        const LtMsgOut& message = *item.message;
        const bool unacknowledged =
            message.getServiceType() == LT_UNACKD || message.getServiceType() == LT_UNACKD_RPT;
        if (unacknowledged && !message.getCompletionWanted()) {
            // Nobody waits for it: the slot comes back here, not through the
            // application's queue.
            if (item.countsOutstanding) _transactions.release(message.getAllocationPool() == 1 ? 1 : 0);
            // No event will report this failure, so the counter is its only trace.
            if (!success) {
                std::lock_guard<std::mutex> lock(_mutex);
                _counters.setTransmitErrors(_counters.getTransmitErrors() + 1);
            }
            break;
        }
        AppEvent event;
        event.kind = AppEvent::MSG_COMPLETES;
        event.tag = item.message->getTag();
        event.success = success;
        // The slot is not released here: the event carries what is needed to give it back,
        // including which of the two pools it came from.
        event.countsOutstanding = item.countsOutstanding;
        event.outstandingPriority = item.message->getAllocationPool() == 1;
        postEvent(std::move(event));
        break;
    }
    case OutItem::NV_UPDATE:
    case OutItem::NV_POLL: nvCompleted(item, success); break;
    default: break;
    }
}

// The observer is told before the frame is sent, so it also sees frames whose sending then fails.
// A packet that does not decode is sent without being reported.
void LonTalkNode::transmit(const LtPacket& packet, bool loopToSelf)
{
    if (_observer) {
        LtFrame f;
        if (LtFrameCodec::decode(packet.data, packet.length, f)) _observer(trafficOf(f));
    }
    if (loopToSelf) {
        // Posted rather than called, so reception starts as a task of its own and not in the
        // middle of the sender's work. The packet is captured by value because the caller's
        // reference may be gone by then.
        post([this, packet] { receiveFrame(packet, true); });
        return;
    }
    if (!_lre->transmit(_client.get(), packet)) {
        std::lock_guard<std::mutex> lock(_mutex);
        _counters.setTransmitErrors(_counters.getTransmitErrors() + 1);
    }
}

// Works in two steps inside one posted task: the frames are built under the mutex, then sent after
// it is released. transmit locks the same mutex when sending fails, so calling it from the locked
// block would deadlock.
void LonTalkNode::servicePin()
{
    post([this] {
        std::vector<LtPacket> frames;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            byte apdu[1 + LtUniqueId::LENGTH + LtProgramId::LENGTH];
            apdu[0] = kServicePinCode;
            LtUniqueId id;
            _readOnly.getUniqueId(id);
            id.getData(apdu + 1);
            _programId.getData(apdu + 1 + LtUniqueId::LENGTH);
            LtFrame f;
            f.pduFormat = LT_PDU_APDU;
            f.addressFormat = LT_FRAME_BROADCAST;
            // Points at the local array, so each encode has to happen inside this block.
            f.apdu = apdu;
            f.apduLength = sizeof(apdu);
            // [S] in every domain in use, or in the zero-length domain when
            // there is none.
            bool any = false;
            for (const LtDomainConfiguration& d : _tables.domains) {
                if (!d.getDomain().inUse()) continue;
                any = true;
                // The same frame is reused for each domain; only domain and source change between
                // encodings.
                copyDomain(d, f);
                f.sourceSubnet = d.getSubnet();
                f.sourceNode = d.getNode();
                LtPacket packet;
                packet.length = LtFrameCodec::encode(f, packet.data, LtFrame::MAX_SIZE);
                // A frame that could not be encoded is left out, and the other domains still get
                // theirs.
                if (packet.length > 0) frames.push_back(packet);
            }
            if (!any) {
                f.domainLength = 0;
                f.sourceSubnet = 0;
                f.sourceNode = 0;
                LtPacket packet;
                packet.length = LtFrameCodec::encode(f, packet.data, LtFrame::MAX_SIZE);
                if (packet.length > 0) frames.push_back(packet);
            }
        }
        for (const LtPacket& packet : frames) transmit(packet, false);
    });
}

} // namespace lonstack
