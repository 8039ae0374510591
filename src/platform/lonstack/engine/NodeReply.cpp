// What the node sends back: acknowledgements, responses, and the frames of
// LonTalk authentication, challenges and replies.
#include "platform/lonstack/engine/LonTalkNode.h"

#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/ip852/LtMD5.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/TimerService.h"
#include "platform/lonstack/wire/LtFrame.h"

#include <cstring>

namespace lonstack {

namespace {

constexpr int kKeyBytes = 6; // [S] key bytes the transform uses

// [D] placeholder authentication transform: the first 8 bytes of HMAC-MD5
// keyed with the domain key over the challenge and the APDU.
void authTransform(const byte* key, const byte* challenge, const byte* apdu, int apduLength, byte* out)
{
    // Only the first kKeyBytes bytes of the block come from the key; the rest stay zero, which is
    // how HMAC pads a short key to MD5's 64-byte block.
    byte block[64] = {};
    std::memcpy(block, key, kKeyBytes);
    byte inner[64];
    byte outer[64];
    for (int i = 0; i < 64; ++i) {
        // A key byte 0x01 becomes 0x37 in the inner pad and 0x5D in the outer one; a padding byte
        // becomes 0x36 and 0x5C.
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
    // The inner digest has already been fed into the second hash, so its buffer can take the final
    // result.
    second.final(digest);
    std::memcpy(out, digest, LtFrame::AUTH_DATA_LENGTH);
}

// Collects the differing bits of all n bytes and tests them once at the end, so the loop runs its
// full length wherever the first mismatch lies. 0x12 against 0x13 leaves 0x01 in diff, and no
// later byte can clear it.
bool sameBytes(const byte* a, const byte* b, int n)
{
    byte diff = 0;
    for (int i = 0; i < n; ++i) diff = static_cast<byte>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

uint64_t nowMs() { return LtPlatform::getClock().monotonicMs(); }

} // namespace

// Takes _mutex itself, so the caller must not hold it. The buffer must have room for KEY_LENGTH
// bytes.
void LonTalkNode::domainKey(int domainIndex, byte* key) const
{
    std::memset(key, 0, LtDomainConfiguration::KEY_LENGTH);
    std::lock_guard<std::mutex> lock(_mutex);
    if (domainIndex >= 0 && domainIndex < static_cast<int>(_tables.domains.size()))
        _tables.domains[static_cast<size_t>(domainIndex)].getKey(key);
}

// Turns a received context round: its sender becomes the destination, and our own address in that
// domain becomes the source. The caller still has to set the PDU format, the type and any payload.
// Locks _mutex, so it must be called without it.
void LonTalkNode::fillReplyAddress(const RxContext& ctx, LtFrame& f) const
{
    f.priority = ctx.priority;
    f.addressFormat = LT_FRAME_SUBNET_NODE;
    f.destinationSubnet = ctx.sourceSubnet;
    f.destinationNode = ctx.sourceNode;
    // Group 0 counts as a real group; only a negative number means that the message was not sent
    // to a group.
    if (ctx.group >= 0) {
        // [S] form 2b: the member answers a group message with its number.
        f.groupResponse = true;
        f.group = ctx.group;
        f.member = ctx.member;
    }
    std::memcpy(f.domain, ctx.domain, sizeof(f.domain));
    f.domainLength = ctx.domainLength;
    // The peer matches a reply to its transaction by this number, as answerChallenge does on our
    // side, so it is echoed unchanged.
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

// pduFormat is that of the message being challenged, not of this frame. It goes into authFormat as
// 1 for an SPDU and 0 for anything else, and answerChallenge copies that value into its reply. The
// frame goes straight to transmit and is not cached as a reply.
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

// Last step of the exchange on the receiving side. The reply brings only the transaction number
// and the proof; the message itself is decoded again from the packet kept in the receive record.
// The transform is worked out over that message's APDU with our own key, and on a match the stored
// message, not the reply, goes on to acceptProven.
void LonTalkNode::handleAuthReply(const LtFrame& f, RxContext& ctx)
{
    ReceiveRecords::Record* record = _records.challenged(ctx.key, f.tid);
    if (record == nullptr) return;
    // A local copy keeps the packet's bytes in place until acceptProven returns, whatever becomes
    // of the record meanwhile.
    const LtPacket original = record->original;
    LtFrame message;
    if (!LtFrameCodec::decode(original.data, original.length, message)) return;
    byte key[LtDomainConfiguration::KEY_LENGTH];
    domainKey(ctx.domainIndex, key);
    byte expected[LtFrame::AUTH_DATA_LENGTH];
    authTransform(key, record->challenge, message.apdu, message.apduLength, expected);
    if (!sameBytes(expected, f.authData, LtFrame::AUTH_DATA_LENGTH)) {
        // Wrong key: forget it, so that a retry is challenged afresh.
        _records.forget(ctx.key);
        return;
    }
    // The service is worked out from the stored message, since the frame in hand is an
    // authentication reply. It matters later: respond sends nothing unless the service is
    // LT_REQUEST.
    ctx.service = message.pduFormat == LT_PDU_SPDU ? LT_REQUEST
                                                   : (message.pduType == LT_TPDU_UNACKD_RPT ? LT_UNACKD_RPT : LT_ACKD);
    acceptProven(message, ctx);
}

// Sending side of the exchange: proves that we sent the message by running the transform over its
// APDU with the key of the domain it went out in. A challenge that fits no active authenticated
// transaction of the same priority and number is ignored.
void LonTalkNode::answerChallenge(const LtFrame& f)
{
    const Transaction* tx = _transactions.active(f.priority);
    if (tx == nullptr || tx->tid != f.tid || !tx->authenticated) return;
    byte apdu[LtFrame::MAX_APDU_LENGTH];
    // The APDU is built again from the message, and must come out byte for byte as it was sent,
    // because the receiver computes its value over the packet it kept.
    const int length = tx->item.message->toLonTalk(apdu, sizeof(apdu));
    if (length < 1) return;
    byte key[LtDomainConfiguration::KEY_LENGTH];
    domainKey(tx->domainIndex, key);
    byte reply[LtFrame::AUTH_DATA_LENGTH];
    authTransform(key, f.authData, apdu, length, reply);
    // A context filled by hand lets fillReplyAddress do the addressing: the challenge's source
    // becomes the reply's destination.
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

// Caches the finished packet in the receive record and then transmits it, at once or after a delay
// fault. A delay of zero or less counts as none.
void LonTalkNode::sendReply(const RxContext& ctx, const LtPacket& packet, const LtFault& fault)
{
    if (fault.kind != LtFault::DELAY || fault.value <= 0) {
        _records.cacheReply(ctx.key, ctx.record, packet);
        transmit(packet, ctx.fromSelf);
        return;
    }
    // Until it leaves, a repeat finds nothing to answer with.
    std::weak_ptr<Strand> strand = _strand;
    // The due time is absolute: a delay of 250 at clock 1000 is due at 1250. The context and
    // packet are captured by value because the caller's are gone by then. The timer only posts to
    // the strand, and if the strand no longer exists the reply is dropped.
    TimerService::instance().schedule(nowMs() + static_cast<uint64_t>(fault.value), [this, strand, ctx, packet] {
        if (auto s = strand.lock())
            s->post([this, ctx, packet] {
                _records.cacheReply(ctx.key, ctx.record, packet);
                transmit(packet, ctx.fromSelf);
            });
    });
}

// Builds the response APDU, the code byte followed by the data, and hands it to sendReply. A
// length outside 0 to LT_MAX_APDU_DATA gives no response at all, not a shortened one.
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
        // With 4 data bytes, a wanted length of 6 adds two zero bytes and makes apduLength 7,
        // while 2 drops the last two and makes it 3. A negative value leaves the code byte alone.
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

// Answers a request after its receive context is gone, by rebuilding one from the address and the
// reference and passing it to respond.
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
    // For other address types the group keeps its default, and fillReplyAddress reads its sign to
    // choose the reply's form.
    if (address.getDestinationType() == LT_ADDRESS_GROUP) ctx.group = address.getGroup();
    ctx.member = ref.member;
    ctx.tid = ref.tid;
    ctx.fromSelf = ref.fromSelf;
    ctx.record = ref.record;
    // The key is derived from the context, so it is taken once the fields above are filled in.
    ctx.key = ctx.senderKey();
    respond(ctx, code, data, length);
}

} // namespace lonstack
