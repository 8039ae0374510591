// The receiving half of the engine: domain and address matching, duplicate
// detection through the receive records, and the hand-over of messages to
// the server, the variables or the application.
#include "platform/lonstack/engine/LonTalkNode.h"

#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/wire/LtFrame.h"

#include <cstring>

namespace lonstack {

namespace {

constexpr int kServicePinCode = 0x7F; // [S]

uint64_t nowMs() { return LtPlatform::getClock().monotonicMs(); }

} // namespace

// Builds one traffic event and hands it to the observer, if there is one. Without a ctx, the
// destination fields and the fault keep their defaults; without an apdu, the code is -1 and the
// length 0.
void LonTalkNode::observe(LtTrafficEvent::Kind kind, int service, int tid, bool priority, int subnet, int node,
                          const byte* apdu, int length, const RxContext* ctx)
{
    if (!_observer) return;
    LtTrafficEvent event;
    event.kind = kind;
    event.service = service;
    event.code = apdu != nullptr && length > 0 ? apdu[0] : -1;
    event.tid = tid;
    event.priority = priority;
    event.sourceSubnet = subnet;
    event.sourceNode = node;
    event.apdu = apdu;
    event.apduLength = apdu != nullptr ? length : 0;
    // Declared out here because event.destinationId points into it and it must live until the
    // observer returns. For the same reason an observer may not keep that pointer past the call.
    LtUniqueId mine;
    if (ctx != nullptr) {
        event.destinationType = ctx->destinationType;
        event.destinationSubnet = ctx->destinationSubnet;
        // For a group message this field carries the group number in place of a node number.
        event.destinationNode = ctx->group >= 0 ? ctx->group : ctx->destinationNode;
        if (ctx->destinationType == LT_ADDRESS_UNIQUE_ID) {
            mine = uniqueId();
            event.destinationId = mine.getData();
        }
        event.fault = ctx->fault.kind;
    }
    _observer(event);
}

// Finds the domain a frame belongs to and stores its position in ctx.domainIndex, which
// matchAddress relies on. flex is set when the frame is taken without a matching domain entry.
bool LonTalkNode::matchDomain(const LtFrame& f, RxContext& ctx, bool& flex) const
{
    flex = false;
    std::memcpy(ctx.domain, f.domain, sizeof(ctx.domain));
    ctx.domainLength = f.domainLength;
    std::lock_guard<std::mutex> lock(_mutex);
    for (size_t i = 0; i < _tables.domains.size(); ++i) {
        const LtDomain& d = _tables.domains[i].getDomain();
        // The lengths must agree before the bytes are compared: over 0 bytes memcmp reports
        // equality, so a zero-length domain would otherwise match every frame.
        if (d.inUse() && d.getLength() == f.domainLength &&
            std::memcmp(d.getData(), f.domain, static_cast<size_t>(f.domainLength)) == 0) {
            ctx.domainIndex = static_cast<int>(i);
            return true;
        }
    }
    // [S] flex domain: a node without a configuration takes Neuron-ID
    // addressed messages and broadcasts of any domain.
    const bool unconfigured =
        _tables.state == LtStatus::STATE_UNCONFIGURED || _tables.state == LtStatus::STATE_APPLICATIONLESS;
    // With receive-all-broadcasts on, a service pin message is taken from an unknown domain even
    // by a configured node; other broadcasts are not.
    const bool servicePin = f.pduFormat == LT_PDU_APDU && f.addressFormat == LT_FRAME_BROADCAST && f.apduLength > 0 &&
                            f.apdu[0] == kServicePinCode;
    if ((unconfigured && (f.addressFormat == LT_FRAME_UNIQUE_ID || f.addressFormat == LT_FRAME_BROADCAST)) ||
        (servicePin && _receiveAllBroadcasts.load())) {
        flex = true;
        ctx.domainIndex = LtIncomingAddress::FLEX_DOMAIN;
        return true;
    }
    return false;
}

// Decides whether a frame of a matched domain is meant for this node and fills in the destination
// part of ctx. It must run after matchDomain has returned true, as it indexes the domains with
// ctx.domainIndex.
bool LonTalkNode::matchAddress(const LtFrame& f, RxContext& ctx, bool flex) const
{
    ctx.destinationSubnet = f.destinationSubnet;
    std::lock_guard<std::mutex> lock(_mutex);
    // Null for a flex frame, whose domainIndex is no position in the table; the cases below test
    // flex before they use d.
    const LtDomainConfiguration* d = flex ? nullptr : &_tables.domains[static_cast<size_t>(ctx.domainIndex)];
    switch (f.addressFormat) {
    case LT_FRAME_BROADCAST:
        ctx.destinationType = LT_ADDRESS_BROADCAST;
        // Subnet 0 addresses the whole domain; another number must be our own subnet, unless all
        // broadcasts are wanted.
        return flex || f.destinationSubnet == 0 || f.destinationSubnet == d->getSubnet() ||
               _receiveAllBroadcasts.load();
    case LT_FRAME_GROUP:
        if (flex) return false;
        for (const auto& entry : _tables.addresses) {
            const LtAddressConfiguration& a = entry.second;
            // The domain has to match as well as the number, since group 5 of one domain is not
            // group 5 of another.
            if (a.getAddressType() == LT_ADDRESS_GROUP && a.getDomainIndex() == ctx.domainIndex &&
                a.getGroup() == f.group) {
                ctx.destinationType = LT_ADDRESS_GROUP;
                ctx.group = f.group;
                ctx.member = a.getMember();
                // A receive timer in the address entry replaces the node's default; 0 leaves the
                // default in force.
                if (a.getRcvTimer() > 0) ctx.receiveTimerMs = a.getRcvTimer();
                return true;
            }
        }
        return false;
    case LT_FRAME_SUBNET_NODE:
        ctx.destinationType = f.groupResponse ? LT_ADDRESS_GROUP_ACK : LT_ADDRESS_SUBNET_NODE;
        ctx.destinationNode = f.destinationNode;
        // Node number 0 means no address has been assigned, so it does not match even a frame sent
        // to node 0.
        return !flex && f.destinationSubnet == d->getSubnet() && f.destinationNode == d->getNode() && d->getNode() != 0;
    default: {
        ctx.destinationType = LT_ADDRESS_UNIQUE_ID;
        LtUniqueId mine;
        _readOnly.getUniqueId(mine);
        return std::memcmp(mine.getData(), f.uniqueId, LtUniqueId::LENGTH) == 0;
    }
    }
}

// Entry point for frames from the network and for the node's own looped-back ones (fromSelf). It
// decodes, matches domain and address, lets a router half forward the frame, and passes on what is
// meant for this node.
void LonTalkNode::receiveFrame(const LtPacket& packet, bool fromSelf)
{
    LtFrame f;
    if (!LtFrameCodec::decode(packet.data, packet.length, f)) {
        std::lock_guard<std::mutex> lock(_mutex);
        _counters.setMissedMessages(_counters.getMissedMessages() + 1);
        return;
    }
    if (nowMs() < _silentUntilMs) return; // resetting
    RxContext ctx;
    ctx.priority = f.priority;
    ctx.sourceSubnet = f.sourceSubnet;
    ctx.sourceNode = f.sourceNode;
    ctx.tid = f.tid;
    ctx.fromSelf = fromSelf;
    ctx.receiveTimerMs = _receiveTimerMs.load();
    bool flex = false;
    // The order counts: matchAddress runs only if matchDomain has set domainIndex and flex.
    const bool matched = matchDomain(f, ctx, flex) && matchAddress(f, ctx, flex);
    if (_routerHalf && !fromSelf) {
        // Broadcasts and group messages do not count as for this half alone, even when it takes
        // them itself, because others may need them too.
        const bool toMe = matched && (f.addressFormat == LT_FRAME_SUBNET_NODE || f.addressFormat == LT_FRAME_UNIQUE_ID);
        routerForward(f, packet, toMe);
    }
    if (matched) {
        // Taken after the match has filled in ctx; the receive records are searched by this key.
        ctx.key = ctx.senderKey();
        takeFrame(f, packet, ctx);
    } else if (isAnswerToNoAddress(f)) {
        if (f.pduFormat == LT_PDU_TPDU)
            _transactions.acknowledged(f);
        else
            _transactions.responded(f);
    }
}

// Sorts a frame by its PDU type: plain messages go to dispatch, those with a transaction to
// acceptMessage, answers to the transaction engine, and authentication frames to their handlers.
// What breaks out of the switch is a bare reminder.
void LonTalkNode::takeFrame(const LtFrame& f, const LtPacket& packet, RxContext& ctx)
{
    // True for frames that carry a message to handle. Acknowledgements, responses, bare reminders
    // and authentication frames are left out, so the fault hook does not see them.
    const bool message = f.pduFormat == LT_PDU_APDU ||
                         (f.pduFormat == LT_PDU_TPDU && f.pduType != LT_TPDU_ACK && f.pduType != LT_TPDU_REMINDER) ||
                         (f.pduFormat == LT_PDU_SPDU && (f.pduType == LT_SPDU_REQUEST || f.pduType == LT_SPDU_REM_MSG));
    if (_faultHook && message && f.apduLength > 0) {
        ctx.fault = _faultHook(f.apdu, f.apduLength);
        if (ctx.fault.kind == LtFault::DROP) {
            observe(LtTrafficEvent::DROPPED, -1, f.tid, f.priority, f.sourceSubnet, f.sourceNode, f.apdu, f.apduLength,
                    &ctx);
            return;
        }
    }
    switch (f.pduFormat) {
    case LT_PDU_APDU:
        // An unacknowledged message opens no receive record, so a second copy of it is handled
        // like a new message.
        ctx.service = LT_UNACKD;
        dispatch(f.apdu, f.apduLength, ctx);
        return;
    case LT_PDU_TPDU:
        if (f.pduType == LT_TPDU_ACK) return _transactions.acknowledged(f);
        if (f.pduType != LT_TPDU_ACKD && f.pduType != LT_TPDU_REM_MSG && f.pduType != LT_TPDU_UNACKD_RPT)
            break; // a reminder alone
        // A reminder with a message counts as acknowledged service: if the first copy arrived,
        // acceptMessage finds it as a repeat, and if it was lost, this one is handled in its
        // place.
        ctx.service = f.pduType == LT_TPDU_UNACKD_RPT ? LT_UNACKD_RPT : LT_ACKD;
        return acceptMessage(f, packet, ctx);
    case LT_PDU_SPDU:
        if (f.pduType == LT_SPDU_RESPONSE) return _transactions.responded(f);
        if (f.pduType != LT_SPDU_REQUEST && f.pduType != LT_SPDU_REM_MSG) break; // a reminder alone
        ctx.service = LT_REQUEST;
        return acceptMessage(f, packet, ctx);
    default:
        if (f.pduType == LT_AUTH_CHALLENGE) return answerChallenge(f);
        return handleAuthReply(f, ctx);
    }
    // A reminder: the sender missed our answer; give it again.
    if (const LtPacket* reply = _records.cachedReply(ctx.key, f.tid, nowMs())) transmit(*reply, ctx.fromSelf);
}

void LonTalkNode::acceptMessage(const LtFrame& f, const LtPacket& packet, RxContext& ctx)
{
    const uint64_t now = nowMs();
    ReceiveRecords::Record* known = nullptr;
    if (ReceiveRecords::Record* repeat = _records.repeatOf(ctx.key, ctx.tid, now, known)) {
        // A repeat of a transaction already taken: answered from the cache,
        // never handled twice.
        ctx.fault = repeat->fault;
        observe(LtTrafficEvent::DUPLICATE, ctx.service, ctx.tid, ctx.priority, ctx.sourceSubnet, ctx.sourceNode, f.apdu,
                f.apduLength, &ctx);
        // The stored challenge goes out again, not a new one, so a reply to either copy is checked
        // against the same value. A repeat whose reply is not ready yet gets nothing.
        if (repeat->authPending)
            sendChallenge(ctx, repeat->challenge, f.pduFormat);
        else if (repeat->hasReply)
            transmit(repeat->reply, ctx.fromSelf);
        return;
    }
    ReceiveRecords::Record* record = _records.open(ctx, now, known);
    // No record is available, so the message is neither acknowledged nor handled, just counted;
    // without a record its repeats could not be told apart.
    if (record == nullptr) {
        std::lock_guard<std::mutex> lock(_mutex);
        _counters.setReceiveTransactionFulls(_counters.getReceiveTransactionFulls() + 1);
        return;
    }
    // Looped-back messages are not challenged and go on marked as not authenticated.
    if (f.authenticated && !ctx.fromSelf) {
        // The message counts only once the sender proves the key.
        _records.challenge(*record, packet);
        sendChallenge(ctx, record->challenge, f.pduFormat);
        return;
    }
    ctx.authenticated = false;
    ctx.record = record->id;
    // The acknowledgement goes out before the message is handled, so it does not wait for the
    // work. Requests are answered through respond instead, and repeated unacknowledged messages
    // not at all.
    if (ctx.service == LT_ACKD && ctx.fault.kind != LtFault::SILENCE) sendAck(ctx);
    dispatch(f.apdu, f.apduLength, ctx);
}

// Takes up a message that acceptMessage held back for a challenge, once the sender has proved the
// key: it is acknowledged and dispatched as there, but marked authenticated. Without a record
// waiting on a challenge for this sender and tid, nothing happens.
void LonTalkNode::acceptProven(const LtFrame& f, RxContext& ctx)
{
    ReceiveRecords::Record* record = _records.challenged(ctx.key, ctx.tid);
    if (record == nullptr) return;
    ReceiveRecords::proven(*record, nowMs());
    ctx.authenticated = true;
    // Brings back the fault decided when the message first arrived.
    ctx.fault = record->fault;
    ctx.record = record->id;
    if (ctx.service == LT_ACKD && ctx.fault.kind != LtFault::SILENCE) sendAck(ctx);
    dispatch(f.apdu, f.apduLength, ctx);
}

// Common end of the receive path: reports the message, applies an injected fault and picks the
// handler by the code.
void LonTalkNode::dispatch(const byte* apdu, int length, RxContext& ctx)
{
    if (apdu == nullptr || length < 1) return;
    observe(LtTrafficEvent::RECEIVED, ctx.service, ctx.tid, ctx.priority, ctx.sourceSubnet, ctx.sourceNode, apdu,
            length, &ctx);
    const int code = apdu[0];
    // Tested after the observer was told, so a silenced message still shows up in the traffic.
    if (ctx.fault.kind == LtFault::SILENCE) return;
    if (ctx.fault.kind == LtFault::FAIL_CODE) {
        // Keeping the low five bits turns the request code into its failure code: 0x6D gives 0x0D.
        respond(ctx, code & 0x1F, nullptr, 0); // [S] the failure code
        return;
    }
    // Codes from 0x80 are network variables, 0x50 to 0x7E network management. The rest goes to the
    // application, including 0x7F, the service pin, which the second range stops short of.
    if (code >= 0x80)
        nvMessage(apdu, length, ctx);
    else if (code >= 0x50 && code <= 0x7E)
        serveNm(apdu, length, ctx);
    else
        deliverToApplication(apdu, length, ctx);
}

// Wraps the message for the application and posts it as an event. The caller has made sure that
// there is at least the code byte; a message of one byte arrives with empty data.
void LonTalkNode::deliverToApplication(const byte* apdu, int length, const RxContext& ctx)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // An offline or unconfigured node passes nothing to its application;
        // a service pin heard through receive-all-broadcasts still gets there.
        const bool online = _tables.state == LtStatus::STATE_CONFIGURED && !_softOffline;
        if (!online && !(apdu[0] == kServicePinCode && _receiveAllBroadcasts.load())) return;
    }
    auto* message = new LtMsgIn;
    message->setCode(apdu[0]);
    message->setData(apdu + 1, length - 1);
    message->setServiceType(ctx.service);
    message->setAuthenticated(ctx.authenticated);
    message->setPriority(ctx.priority);
    message->getAddress() = incomingAddress(ctx);
    if (ctx.service == LT_REQUEST) {
        // Ties the application's later response to the request: the record is named by its id, not
        // by a pointer, as it may be gone by the time the response comes.
        LtRequestRef ref;
        ref.valid = true;
        ref.fromSelf = ctx.fromSelf;
        ref.tid = ctx.tid;
        ref.member = ctx.member;
        ref.record = ctx.record;
        message->setRequestRef(ref);
    }
    // Counted before the event is posted, so the count already includes the message when the
    // application gets to see it.
    _unreleased.fetch_add(1);
    AppEvent event;
    event.kind = AppEvent::MSG_ARRIVES;
    event.msgIn = message;
    postEvent(std::move(event));
}

LtIncomingAddress LonTalkNode::incomingAddress(const RxContext& ctx)
{
    LtIncomingAddress address;
    LtDomain domain;
    domain.setDomain(ctx.domain, ctx.domainLength);
    address.setDomain(domain);
    address.setDomainIndex(ctx.domainIndex);
    address.setSource(ctx.sourceSubnet, ctx.sourceNode);
    address.setDestinationType(ctx.destinationType);
    address.setDestination(ctx.destinationSubnet, 0);
    // matchAddress sets the group only for group messages; a value below 0 means there is none.
    if (ctx.group >= 0) address.setGroup(ctx.group, ctx.member);
    return address;
}

// Recognises answers to a message this node sent while it had no address. They come to subnet 0,
// node 0 in the zero-length domain, which matchAddress turns down, so receiveFrame asks here
// before it drops a frame.
bool LonTalkNode::isAnswerToNoAddress(const LtFrame& f) const
{
    const bool answer = (f.pduFormat == LT_PDU_TPDU && f.pduType == LT_TPDU_ACK) ||
                        (f.pduFormat == LT_PDU_SPDU && f.pduType == LT_SPDU_RESPONSE);
    if (!answer || f.domainLength != 0 || f.addressFormat != LT_FRAME_SUBNET_NODE || f.destinationSubnet != 0 ||
        f.destinationNode != 0)
        return false;
    // Such an answer names no particular node, so it is taken only while the active transaction of
    // the same priority was itself sent without an address.
    const Transaction* tx = _transactions.active(f.priority);
    return tx != nullptr && tx->fromNoAddress;
}

} // namespace lonstack
