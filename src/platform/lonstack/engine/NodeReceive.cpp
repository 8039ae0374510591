// The receiving half of the engine: domain and address matching, duplicate
// detection with cached acknowledgements and responses, authentication, and
// the hand-over of messages to the server, the variables or the application.
#include "platform/lonstack/engine/LonTalkNode.h"

#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/ip852/LtMD5.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/TimerService.h"
#include "platform/lonstack/wire/LtFrame.h"

#include <cstring>
#include <random>

namespace lonstack {

namespace {

constexpr size_t kMaxRecords = 1024;     // [D] receive records per node
constexpr size_t kPruneAbove = 64;
constexpr int kKeyBytes = 6;             // [S] key bytes the transform uses
constexpr int kServicePinCode = 0x7F;    // [S]

uint64_t nowMs() { return LtPlatform::getClock().monotonicMs(); }

// [D] placeholder authentication transform: the first 8 bytes of HMAC-MD5
// keyed with the domain key over the challenge and the APDU.
void authTransform(const byte* key, const byte* challenge, const byte* apdu, int apduLength, byte* out)
{
    byte block[64] = {};
    std::memcpy(block, key, kKeyBytes);
    byte inner[64];
    byte outer[64];
    for (int i = 0; i < 64; ++i) {
        inner[i] = static_cast<byte>(block[i] ^ 0x36);
        outer[i] = static_cast<byte>(block[i] ^ 0x5C);
    }
    byte digest[LtMD5::DIGEST_LENGTH];
    LtMD5 first;
    first.update(inner, 64);
    first.update(challenge, LtFrame::AUTH_DATA_LENGTH);
    first.update(apdu, apduLength);
    first.final(digest);
    LtMD5 second;
    second.update(outer, 64);
    second.update(digest, LtMD5::DIGEST_LENGTH);
    second.final(digest);
    std::memcpy(out, digest, LtFrame::AUTH_DATA_LENGTH);
}

bool sameBytes(const byte* a, const byte* b, int n)
{
    byte diff = 0;
    for (int i = 0; i < n; ++i) diff = static_cast<byte>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

} // namespace

bool LonTalkNode::RxKey::operator==(const RxKey& o) const
{
    return domainLength == o.domainLength && std::memcmp(domain, o.domain, static_cast<size_t>(domainLength)) == 0 &&
           subnet == o.subnet && node == o.node && priority == o.priority;
}

size_t LonTalkNode::RxKeyHash::operator()(const RxKey& k) const
{
    size_t h = static_cast<size_t>(k.subnet) * 131u + static_cast<size_t>(k.node) * 7u + (k.priority ? 1u : 0u);
    for (int i = 0; i < k.domainLength; ++i) h = h * 31u + k.domain[i];
    return h;
}

LonTalkNode::RxKey LonTalkNode::keyOf(const RxContext& ctx)
{
    RxKey key{};
    std::memcpy(key.domain, ctx.domain, sizeof(key.domain));
    key.domainLength = ctx.domainLength;
    key.subnet = ctx.sourceSubnet;
    key.node = ctx.sourceNode;
    key.priority = ctx.priority;
    return key;
}

LonTalkNode::RxRecord* LonTalkNode::findRecord(const RxKey& key, uint64_t id)
{
    auto it = _records.find(key);
    if (it == _records.end()) return nullptr;
    if (id != 0 && it->second.id != id) return nullptr;
    return &it->second;
}

void LonTalkNode::onPacket(const LtPacket& packet) { receiveFrame(packet, false); }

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
    LtUniqueId mine;
    if (ctx != nullptr) {
        event.destinationType = ctx->destinationType;
        event.destinationSubnet = ctx->destinationSubnet;
        event.destinationNode = ctx->group >= 0 ? ctx->group : ctx->destinationNode;
        if (ctx->destinationType == LT_ADDRESS_UNIQUE_ID) {
            mine = uniqueId();
            event.destinationId = mine.getData();
        }
        event.fault = ctx->fault.kind;
    }
    _observer(event);
}

LtFault LonTalkNode::faultOf(const RxContext& ctx)
{
    if (RxRecord* record = findRecord(ctx.key, ctx.record)) return record->fault;
    return ctx.fault;
}

bool LonTalkNode::matchDomain(const LtFrame& f, RxContext& ctx, bool& flex) const
{
    flex = false;
    std::memcpy(ctx.domain, f.domain, sizeof(ctx.domain));
    ctx.domainLength = f.domainLength;
    std::lock_guard<std::mutex> lock(_mutex);
    for (size_t i = 0; i < _tables.domains.size(); ++i) {
        const LtDomain& d = _tables.domains[i].getDomain();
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

bool LonTalkNode::matchAddress(const LtFrame& f, RxContext& ctx, bool flex) const
{
    ctx.destinationSubnet = f.destinationSubnet;
    std::lock_guard<std::mutex> lock(_mutex);
    const LtDomainConfiguration* d = flex ? nullptr : &_tables.domains[static_cast<size_t>(ctx.domainIndex)];
    switch (f.addressFormat) {
    case LT_FRAME_BROADCAST:
        ctx.destinationType = LT_ADDRESS_BROADCAST;
        return flex || f.destinationSubnet == 0 || f.destinationSubnet == d->getSubnet() ||
               _receiveAllBroadcasts.load();
    case LT_FRAME_GROUP:
        if (flex) return false;
        for (const auto& entry : _tables.addresses) {
            const LtAddressConfiguration& a = entry.second;
            if (a.getAddressType() == LT_ADDRESS_GROUP && a.getDomainIndex() == ctx.domainIndex &&
                a.getGroup() == f.group) {
                ctx.destinationType = LT_ADDRESS_GROUP;
                ctx.group = f.group;
                ctx.member = a.getMember();
                if (a.getRcvTimer() > 0) ctx.receiveTimerMs = a.getRcvTimer();
                return true;
            }
        }
        return false;
    case LT_FRAME_SUBNET_NODE:
        ctx.destinationType = f.groupResponse ? LT_ADDRESS_GROUP_ACK : LT_ADDRESS_SUBNET_NODE;
        ctx.destinationNode = f.destinationNode;
        return !flex && f.destinationSubnet == d->getSubnet() && f.destinationNode == d->getNode() && d->getNode() != 0;
    default: {
        ctx.destinationType = LT_ADDRESS_UNIQUE_ID;
        LtUniqueId mine;
        _readOnly.getUniqueId(mine);
        return std::memcmp(mine.getData(), f.uniqueId, LtUniqueId::LENGTH) == 0;
    }
    }
}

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
    const bool matched = matchDomain(f, ctx, flex) && matchAddress(f, ctx, flex);
    if (_routerHalf && !fromSelf) {
        const bool toMe = matched && (f.addressFormat == LT_FRAME_SUBNET_NODE || f.addressFormat == LT_FRAME_UNIQUE_ID);
        routerForward(f, packet, toMe);
    }
    if (!matched) {
        if (isAnswerToNoAddress(f)) {
            if (f.pduFormat == LT_PDU_TPDU)
                handleAck(f);
            else
                handleResponse(f);
        }
        return;
    }
    ctx.key = keyOf(ctx);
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
        ctx.service = LT_UNACKD;
        dispatch(f.apdu, f.apduLength, ctx);
        return;
    case LT_PDU_TPDU:
        switch (f.pduType) {
        case LT_TPDU_ACKD:
        case LT_TPDU_REM_MSG:
            ctx.service = LT_ACKD;
            acceptMessage(f, packet, ctx, false);
            return;
        case LT_TPDU_UNACKD_RPT:
            ctx.service = LT_UNACKD_RPT;
            acceptMessage(f, packet, ctx, false);
            return;
        case LT_TPDU_ACK: handleAck(f); return;
        default: break; // a reminder alone
        }
        break;
    case LT_PDU_SPDU:
        switch (f.pduType) {
        case LT_SPDU_REQUEST:
        case LT_SPDU_REM_MSG:
            ctx.service = LT_REQUEST;
            acceptMessage(f, packet, ctx, false);
            return;
        case LT_SPDU_RESPONSE: handleResponse(f); return;
        default: break; // a reminder alone
        }
        break;
    default:
        if (f.pduType == LT_AUTH_CHALLENGE)
            handleChallenge(f);
        else
            handleAuthReply(f, ctx);
        return;
    }
    // A reminder: the sender missed our answer; give it again.
    RxRecord* record = findRecord(ctx.key);
    if (record != nullptr && record->tid == f.tid && record->hasReply && record->expiresMs > nowMs())
        transmit(record->reply, fromSelf);
}

void LonTalkNode::acceptMessage(const LtFrame& f, const LtPacket& packet, RxContext& ctx, bool authenticatedNow)
{
    const uint64_t now = nowMs();
    RxRecord* record = findRecord(ctx.key);
    if (!authenticatedNow && record != nullptr && record->tid == ctx.tid && record->expiresMs > now) {
        // A repeat of a transaction already taken: answered from the cache,
        // never handled twice.
        record->expiresMs = now + static_cast<uint64_t>(record->lifetimeMs);
        ctx.fault = record->fault;
        observe(LtTrafficEvent::DUPLICATE, ctx.service, ctx.tid, ctx.priority, ctx.sourceSubnet, ctx.sourceNode, f.apdu,
                f.apduLength, &ctx);
        if (record->authPending)
            sendChallenge(ctx, record->challenge, f.pduFormat);
        else if (record->hasReply)
            transmit(record->reply, ctx.fromSelf);
        return;
    }
    if (authenticatedNow) {
        if (record == nullptr || !record->authPending || record->tid != ctx.tid) return;
        record->authPending = false;
        record->expiresMs = now + static_cast<uint64_t>(record->lifetimeMs);
        ctx.authenticated = true;
        ctx.fault = record->fault;
    } else {
        if (record == nullptr) {
            if (_records.size() > kPruneAbove)
                for (auto it = _records.begin(); it != _records.end();)
                    it = it->second.expiresMs <= now ? _records.erase(it) : std::next(it);
            if (_records.size() >= kMaxRecords) {
                std::lock_guard<std::mutex> lock(_mutex);
                _counters.setReceiveTransactionFulls(_counters.getReceiveTransactionFulls() + 1);
                return;
            }
            record = &_records[ctx.key];
        }
        *record = RxRecord();
        record->id = _nextRecord++;
        record->tid = ctx.tid;
        record->lifetimeMs = ctx.receiveTimerMs;
        record->expiresMs = now + static_cast<uint64_t>(record->lifetimeMs);
        record->request = ctx.service == LT_REQUEST;
        record->fault = ctx.fault;
        if (f.authenticated && !ctx.fromSelf) {
            // The message counts only once the sender proves the key.
            record->authPending = true;
            if (_randomState == 0) _randomState = (static_cast<uint64_t>(std::random_device()()) << 32) | 1u;
            for (byte& b : record->challenge) {
                _randomState = _randomState * 6364136223846793005ull + 1442695040888963407ull;
                b = static_cast<byte>(_randomState >> 56);
            }
            record->original = packet;
            sendChallenge(ctx, record->challenge, f.pduFormat);
            return;
        }
        ctx.authenticated = false;
    }
    ctx.record = record->id;
    if (ctx.service == LT_ACKD && ctx.fault.kind != LtFault::SILENCE)
        sendAck(ctx);
    else if (ctx.service == LT_UNACKD_RPT)
        record->done = true;
    dispatch(f.apdu, f.apduLength, ctx);
}

void LonTalkNode::domainKey(int domainIndex, byte* key) const
{
    std::memset(key, 0, LtDomainConfiguration::KEY_LENGTH);
    std::lock_guard<std::mutex> lock(_mutex);
    if (domainIndex >= 0 && domainIndex < static_cast<int>(_tables.domains.size()))
        _tables.domains[static_cast<size_t>(domainIndex)].getKey(key);
}

void LonTalkNode::fillReplyAddress(const RxContext& ctx, LtFrame& f) const
{
    f.priority = ctx.priority;
    f.addressFormat = LT_FRAME_SUBNET_NODE;
    f.destinationSubnet = ctx.sourceSubnet;
    f.destinationNode = ctx.sourceNode;
    if (ctx.group >= 0) {
        // [S] form 2b: the member answers a group message with its number.
        f.groupResponse = true;
        f.group = ctx.group;
        f.member = ctx.member;
    }
    std::memcpy(f.domain, ctx.domain, sizeof(f.domain));
    f.domainLength = ctx.domainLength;
    f.tid = ctx.tid;
    std::lock_guard<std::mutex> lock(_mutex);
    if (ctx.domainIndex >= 0 && ctx.domainIndex < static_cast<int>(_tables.domains.size())) {
        const LtDomainConfiguration& d = _tables.domains[static_cast<size_t>(ctx.domainIndex)];
        f.sourceSubnet = d.getSubnet();
        f.sourceNode = d.getNode();
    } else {
        f.sourceSubnet = 0; // [S] flex domain: no address of our own
        f.sourceNode = 0;
    }
}

void LonTalkNode::sendChallenge(const RxContext& ctx, const byte* challenge, int pduFormat)
{
    LtFrame f;
    fillReplyAddress(ctx, f);
    f.pduFormat = LT_PDU_AUTH;
    f.pduType = LT_AUTH_CHALLENGE;
    f.authFormat = pduFormat == LT_PDU_SPDU ? 1 : 0;
    f.authData = challenge;
    LtPacket packet;
    packet.length = LtFrameCodec::encode(f, packet.data, LtFrame::MAX_SIZE);
    if (packet.length > 0) transmit(packet, ctx.fromSelf);
}

void LonTalkNode::handleAuthReply(const LtFrame& f, RxContext& ctx)
{
    RxRecord* record = findRecord(ctx.key);
    if (record == nullptr || !record->authPending || record->tid != f.tid) return;
    const LtPacket original = record->original;
    LtFrame message;
    if (!LtFrameCodec::decode(original.data, original.length, message)) return;
    byte key[LtDomainConfiguration::KEY_LENGTH];
    domainKey(ctx.domainIndex, key);
    byte expected[LtFrame::AUTH_DATA_LENGTH];
    authTransform(key, record->challenge, message.apdu, message.apduLength, expected);
    if (!sameBytes(expected, f.authData, LtFrame::AUTH_DATA_LENGTH)) {
        // Wrong key: forget it, so that a retry is challenged afresh.
        _records.erase(ctx.key);
        return;
    }
    ctx.service = message.pduFormat == LT_PDU_SPDU ? LT_REQUEST
                                                   : (message.pduType == LT_TPDU_UNACKD_RPT ? LT_UNACKD_RPT : LT_ACKD);
    acceptMessage(message, original, ctx, true);
}

void LonTalkNode::handleChallenge(const LtFrame& f)
{
    const int p = f.priority ? 1 : 0;
    Transaction* tx = _active[p].get();
    if (tx == nullptr || tx->tid != f.tid || !tx->authenticated) return;
    byte apdu[LtFrame::MAX_APDU_LENGTH];
    const int length = tx->item.message->toLonTalk(apdu, sizeof(apdu));
    if (length < 1) return;
    byte key[LtDomainConfiguration::KEY_LENGTH];
    domainKey(tx->domainIndex, key);
    byte reply[LtFrame::AUTH_DATA_LENGTH];
    authTransform(key, f.authData, apdu, length, reply);
    RxContext ctx;
    ctx.priority = f.priority;
    ctx.sourceSubnet = f.sourceSubnet;
    ctx.sourceNode = f.sourceNode;
    ctx.domainIndex = tx->domainIndex;
    std::memcpy(ctx.domain, f.domain, sizeof(ctx.domain));
    ctx.domainLength = f.domainLength;
    ctx.tid = f.tid;
    LtFrame out;
    fillReplyAddress(ctx, out);
    out.pduFormat = LT_PDU_AUTH;
    out.pduType = LT_AUTH_REPLY;
    out.authFormat = f.authFormat;
    out.authData = reply;
    LtPacket packet;
    packet.length = LtFrameCodec::encode(out, packet.data, LtFrame::MAX_SIZE);
    if (packet.length > 0) transmit(packet, tx->turnaround);
}

void LonTalkNode::dispatch(const byte* apdu, int length, RxContext& ctx)
{
    if (apdu == nullptr || length < 1) return;
    observe(LtTrafficEvent::RECEIVED, ctx.service, ctx.tid, ctx.priority, ctx.sourceSubnet, ctx.sourceNode, apdu,
            length, &ctx);
    const int code = apdu[0];
    if (ctx.fault.kind == LtFault::SILENCE) return;
    if (ctx.fault.kind == LtFault::FAIL_CODE) {
        respond(ctx, code & 0x1F, nullptr, 0); // [S] the failure code
        return;
    }
    if (code >= 0x80)
        nvMessage(apdu, length, ctx);
    else if (code >= 0x50 && code <= 0x7E)
        serveNm(apdu, length, ctx);
    else
        deliverToApplication(apdu, length, ctx);
}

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
        LtRequestRef ref;
        ref.valid = true;
        ref.fromSelf = ctx.fromSelf;
        ref.tid = ctx.tid;
        ref.member = ctx.member;
        ref.record = ctx.record;
        message->setRequestRef(ref);
    }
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
    if (ctx.group >= 0) address.setGroup(ctx.group, ctx.member);
    return address;
}

void LonTalkNode::sendAck(const RxContext& ctx)
{
    LtFrame f;
    fillReplyAddress(ctx, f);
    f.pduFormat = LT_PDU_TPDU;
    f.pduType = LT_TPDU_ACK;
    LtPacket packet;
    packet.length = LtFrameCodec::encode(f, packet.data, LtFrame::MAX_SIZE);
    if (packet.length <= 0) return;
    sendReply(ctx, packet, faultOf(ctx));
}

void LonTalkNode::cacheReply(const RxContext& ctx, const LtPacket& packet)
{
    if (RxRecord* record = findRecord(ctx.key, ctx.record)) {
        record->reply = packet;
        record->hasReply = true;
        record->done = true;
    }
}

void LonTalkNode::sendReply(const RxContext& ctx, const LtPacket& packet, const LtFault& fault)
{
    if (fault.kind != LtFault::DELAY || fault.value <= 0) {
        cacheReply(ctx, packet);
        transmit(packet, ctx.fromSelf);
        return;
    }
    // Until it leaves, a repeat finds nothing to answer with.
    std::weak_ptr<Strand> strand = _strand;
    TimerService::instance().schedule(nowMs() + static_cast<uint64_t>(fault.value), [this, strand, ctx, packet] {
        if (auto s = strand.lock())
            s->post([this, ctx, packet] {
                cacheReply(ctx, packet);
                transmit(packet, ctx.fromSelf);
            });
    });
}

void LonTalkNode::respond(const RxContext& ctx, int code, const byte* data, int length)
{
    if (ctx.service != LT_REQUEST) return; // [S] only requests are answered
    const LtFault fault = faultOf(ctx);
    if (fault.kind == LtFault::SILENCE) return;
    byte apdu[LtFrame::MAX_APDU_LENGTH];
    if (length < 0 || length > LT_MAX_APDU_DATA) return;
    apdu[0] = static_cast<byte>(code);
    if (length > 0) std::memcpy(apdu + 1, data, static_cast<size_t>(length));
    if (fault.kind == LtFault::LENGTH) {
        const int wanted = fault.value < 0 ? 0 : (fault.value > LT_MAX_APDU_DATA ? LT_MAX_APDU_DATA : fault.value);
        if (wanted > length) std::memset(apdu + 1 + length, 0, static_cast<size_t>(wanted - length));
        length = wanted;
    }
    LtFrame f;
    fillReplyAddress(ctx, f);
    if (fault.kind == LtFault::ACK_ONLY) {
        f.pduFormat = LT_PDU_TPDU;
        f.pduType = LT_TPDU_ACK;
    } else {
        f.pduFormat = LT_PDU_SPDU;
        f.pduType = LT_SPDU_RESPONSE;
        f.apdu = apdu;
        f.apduLength = 1 + length;
    }
    LtPacket packet;
    packet.length = LtFrameCodec::encode(f, packet.data, LtFrame::MAX_SIZE);
    if (packet.length <= 0) return;
    sendReply(ctx, packet, fault);
}

void LonTalkNode::respondRef(const LtIncomingAddress& address, bool priority, const LtRequestRef& ref, int code,
                             const byte* data, int length)
{
    if (!ref.valid) return;
    RxContext ctx;
    ctx.service = LT_REQUEST;
    ctx.priority = priority;
    ctx.domainIndex = address.getDomainIndex();
    const LtDomain& domain = address.getDomain();
    std::memcpy(ctx.domain, domain.getData(), sizeof(ctx.domain));
    ctx.domainLength = domain.getLength();
    ctx.sourceSubnet = address.getSourceSubnet();
    ctx.sourceNode = address.getSourceNode();
    if (address.getDestinationType() == LT_ADDRESS_GROUP) ctx.group = address.getGroup();
    ctx.member = ref.member;
    ctx.tid = ref.tid;
    ctx.fromSelf = ref.fromSelf;
    ctx.record = ref.record;
    ctx.key = keyOf(ctx);
    respond(ctx, code, data, length);
}

bool LonTalkNode::isAnswerToNoAddress(const LtFrame& f) const
{
    const bool answer = (f.pduFormat == LT_PDU_TPDU && f.pduType == LT_TPDU_ACK) ||
                        (f.pduFormat == LT_PDU_SPDU && f.pduType == LT_SPDU_RESPONSE);
    if (!answer || f.domainLength != 0 || f.addressFormat != LT_FRAME_SUBNET_NODE || f.destinationSubnet != 0 ||
        f.destinationNode != 0)
        return false;
    const Transaction* tx = _active[f.priority ? 1 : 0].get();
    return tx != nullptr && tx->fromNoAddress;
}

void LonTalkNode::handleAck(const LtFrame& f)
{
    const int p = f.priority ? 1 : 0;
    Transaction* tx = _active[p].get();
    if (tx == nullptr || tx->service != LT_ACKD || tx->tid != f.tid) return;
    if (tx->unicast) {
        complete(p, true);
        return;
    }
    const int who = f.groupResponse ? 0x10000 | f.member : (f.sourceSubnet << 8) | f.sourceNode;
    for (int seen : tx->replied)
        if (seen == who) return;
    tx->replied.push_back(who);
    if (tx->wanted > 0 && static_cast<int>(tx->replied.size()) >= tx->wanted) complete(p, true);
}

void LonTalkNode::handleResponse(const LtFrame& f)
{
    const int p = f.priority ? 1 : 0;
    Transaction* tx = _active[p].get();
    if (tx == nullptr || tx->service != LT_REQUEST || tx->tid != f.tid || f.apduLength < 1) return;
    const int who = f.groupResponse ? 0x10000 | f.member : (f.sourceSubnet << 8) | f.sourceNode;
    for (int seen : tx->replied)
        if (seen == who) return; // the same responder again
    tx->replied.push_back(who);
    if (tx->item.kind == OutItem::APP) {
        auto* response = new LtRespIn;
        response->setCode(f.apdu[0]);
        response->setData(f.apdu + 1, f.apduLength - 1);
        LtIncomingAddress& address = response->getAddress();
        LtDomain domain;
        domain.setDomain(f.domain, f.domainLength);
        address.setDomain(domain);
        address.setDomainIndex(tx->domainIndex);
        address.setSource(f.sourceSubnet, f.sourceNode);
        address.setDestinationType(f.groupResponse ? LT_ADDRESS_GROUP_ACK : LT_ADDRESS_SUBNET_NODE);
        if (f.groupResponse) address.setGroup(f.group, f.member);
        _unreleased.fetch_add(1);
        AppEvent event;
        event.kind = AppEvent::RESP_ARRIVES;
        event.tag = tx->item.message->getTag();
        event.respIn = response;
        postEvent(std::move(event));
    } else if (tx->item.kind == OutItem::NV_POLL) {
        nvPollResponse(*tx, f);
    }
    if (tx->unicast || (tx->wanted > 0 && static_cast<int>(tx->replied.size()) >= tx->wanted)) complete(p, true);
}

void LonTalkNode::transmit(const LtPacket& packet, bool loopToSelf)
{
    if (_observer) {
        LtFrame f;
        if (LtFrameCodec::decode(packet.data, packet.length, f)) {
            LtTrafficEvent event;
            event.kind = LtTrafficEvent::TRANSMITTED;
            event.service = -1;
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
            default:
                event.pdu = f.pduType == LT_AUTH_CHALLENGE ? LtTrafficEvent::CHALLENGE : LtTrafficEvent::AUTH_REPLY;
                break;
            }
            _observer(event);
        }
    }
    if (loopToSelf) {
        post([this, packet] { receiveFrame(packet, true); });
        return;
    }
    if (!_lre->transmit(_client.get(), packet)) {
        std::lock_guard<std::mutex> lock(_mutex);
        _counters.setTransmitErrors(_counters.getTransmitErrors() + 1);
    }
}

} // namespace lonstack
