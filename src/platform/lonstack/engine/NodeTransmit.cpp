// The sending half of the engine: one transaction at a time per priority,
// with its transaction id, retries and transmit timer, and the completion
// that always follows.
#include "platform/lonstack/engine/LonTalkNode.h"

#include "platform/lonstack/engine/Strand.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/TimerService.h"
#include "platform/lonstack/wire/LtFrame.h"

#include <cstring>

namespace lonstack {

namespace {

constexpr int kMinTxTimerMs = 16;   // [S] the shortest transmit timer code
constexpr int kMaxTid = 15;         // [S] 4-bit ids; 0 is not used [S?]
constexpr int kServicePinCode = 0x7F;
constexpr uint64_t kBroadcastKey = uint64_t{3} << 56;
constexpr uint64_t kGroupKeys = uint64_t{128} << 56;

uint64_t nowMs() { return LtPlatform::getClock().monotonicMs(); }

uint64_t destinationKey(const LtOutgoingAddress& a)
{
    const uint64_t domain = static_cast<uint64_t>(a.getDomainIndex() & 0xFF) << 48;
    switch (a.getAddressType()) {
    case LT_ADDRESS_SUBNET_NODE:
        return (uint64_t{1} << 56) | domain | static_cast<uint64_t>((a.getSubnet() << 8) | a.getNode());
    case LT_ADDRESS_UNIQUE_ID: {
        uint64_t id = 0;
        for (int i = 0; i < LtUniqueId::LENGTH; ++i) id = (id << 8) | static_cast<uint64_t>(a.getUniqueId().getData()[i]);
        return (uint64_t{2} << 56) | id;
    }
    case LT_ADDRESS_GROUP:
    case LT_ADDRESS_GROUP_ACK: return kGroupKeys | domain | static_cast<uint64_t>(a.getGroup());
    default: return kBroadcastKey;
    }
}

} // namespace

void LonTalkNode::enqueue(OutItem item)
{
    const int p = item.message->getPriority() ? 1 : 0;
    _queue[p].push_back(std::move(item));
    startNext(p);
}

int LonTalkNode::chooseTid(int p, const LtOutgoingAddress& address)
{
    // A receiver remembers the last id it took from us; the next one it sees
    // must differ for as long as it may remember.
    const int lifetime = _tidLifetimeMs.load() > 0 ? _tidLifetimeMs.load() : DEFAULT_RECEIVE_TIMER_MS;
    const uint64_t now = nowMs();
    const uint64_t key = destinationKey(address);
    const bool multicast = key == kBroadcastKey || (key >> 56) == (kGroupKeys >> 56);
    auto& uses = _tidUses[p];
    auto conflicts = [&](int tid) {
        for (const auto& use : uses) {
            if (use.second.tid != tid || now - use.second.atMs >= static_cast<uint64_t>(lifetime)) continue;
            const uint64_t kind = use.first >> 56;
            if (multicast || use.first == key || use.first == kBroadcastKey || kind == (kGroupKeys >> 56)) return true;
        }
        return false;
    };
    int tid = _nextTid[p];
    for (int tries = 0; tries < kMaxTid && conflicts(tid); ++tries) tid = tid % kMaxTid + 1;
    _nextTid[p] = tid % kMaxTid + 1;
    if (uses.size() > 64)
        for (auto it = uses.begin(); it != uses.end();)
            it = now - it->second.atMs >= static_cast<uint64_t>(lifetime) ? uses.erase(it) : std::next(it);
    uses[key] = {tid, now};
    return tid;
}

bool LonTalkNode::buildTransaction(Transaction& tx)
{
    LtMsgOut& m = *tx.item.message;
    const LtOutgoingAddress& a = m.getAddress();
    tx.priority = m.getPriority();
    tx.service = m.getServiceType();
    tx.authenticated = m.getAuthenticated();
    if (tx.service < LT_ACKD || tx.service > LT_REQUEST) return false;
    LtFrame f;
    f.priority = tx.priority;
    f.authenticated = tx.authenticated;
    switch (a.getAddressType()) {
    case LT_ADDRESS_SUBNET_NODE:
        f.addressFormat = LT_FRAME_SUBNET_NODE;
        f.destinationSubnet = a.getSubnet();
        f.destinationNode = a.getNode();
        break;
    case LT_ADDRESS_UNIQUE_ID:
        f.addressFormat = LT_FRAME_UNIQUE_ID;
        f.destinationSubnet = a.getSubnet();
        std::memcpy(f.uniqueId, a.getUniqueId().getData(), LtUniqueId::LENGTH);
        break;
    case LT_ADDRESS_BROADCAST:
    case LT_ADDRESS_BROADCAST_GROUP:
        f.addressFormat = LT_FRAME_BROADCAST;
        f.destinationSubnet = a.getSubnet();
        tx.unicast = false;
        // [S] an acknowledged broadcast completes with the first
        // acknowledgement; a request with its response limit, or when the
        // retries run out.
        tx.wanted = tx.service == LT_ACKD ? 1 : (a.getAddressType() == LT_ADDRESS_BROADCAST_GROUP ? a.getResponseLimit() : 0);
        break;
    case LT_ADDRESS_GROUP:
    case LT_ADDRESS_GROUP_ACK:
        f.addressFormat = LT_FRAME_GROUP;
        f.group = a.getGroup();
        tx.unicast = false;
        tx.groupAddressed = true;
        // [S] the sender is one of the group: size - 1 others answer. A group
        // of unknown size behaves like a broadcast.
        tx.wanted = a.getGroupSize() > 1 ? a.getGroupSize() - 1 : (tx.service == LT_ACKD ? 1 : 0);
        break;
    case LT_ADDRESS_TURNAROUND:
    case LT_ADDRESS_LOCAL:
        tx.turnaround = true;
        break;
    default: return false;
    }

    int domainIndex = a.getDomainIndex();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const int domains = static_cast<int>(_tables.domains.size());
        if (tx.turnaround) {
            // To ourselves: through our own first domain, or the flex
            // domain when we have none.
            domainIndex = 0;
            const LtDomainConfiguration& d = _tables.domains[0];
            f.addressFormat = LT_FRAME_SUBNET_NODE;
            if (d.getDomain().inUse()) {
                f.domainLength = d.getDomain().getLength();
                std::memcpy(f.domain, d.getDomain().getData(), static_cast<size_t>(f.domainLength));
                f.sourceSubnet = f.destinationSubnet = d.getSubnet();
                f.sourceNode = f.destinationNode = d.getNode();
            } else {
                domainIndex = LtIncomingAddress::FLEX_DOMAIN;
                f.addressFormat = LT_FRAME_UNIQUE_ID;
                LtUniqueId own;
                _readOnly.getUniqueId(own);
                std::memcpy(f.uniqueId, own.getData(), LtUniqueId::LENGTH);
            }
        } else {
            if (domainIndex < 0 || domainIndex >= domains) return false;
            const LtDomainConfiguration& d = _tables.domains[static_cast<size_t>(domainIndex)];
            if (d.getDomain().inUse()) {
                f.domainLength = d.getDomain().getLength();
                std::memcpy(f.domain, d.getDomain().getData(), static_cast<size_t>(f.domainLength));
                f.sourceSubnet = d.getSubnet();
                f.sourceNode = d.getNode();
            } else if (f.addressFormat == LT_FRAME_UNIQUE_ID) {
                // [S?] a Neuron-ID message in an entry not in use goes out in
                // the zero-length domain: from our zero-length entry when we
                // have one, else from subnet 0, node 0, whose answers we take
                // while the transaction lasts.
                f.domainLength = 0;
                domainIndex = LtIncomingAddress::FLEX_DOMAIN;
                for (size_t i = 0; i < _tables.domains.size(); ++i) {
                    const LtDomainConfiguration& z = _tables.domains[i];
                    if (!z.getDomain().inUse() || z.getDomain().getLength() != 0) continue;
                    domainIndex = static_cast<int>(i);
                    f.sourceSubnet = z.getSubnet();
                    f.sourceNode = z.getNode();
                    break;
                }
                tx.fromNoAddress = domainIndex == LtIncomingAddress::FLEX_DOMAIN;
            } else {
                return false;
            }
        }
    }
    tx.domainIndex = domainIndex;

    byte apdu[LtFrame::MAX_APDU_LENGTH];
    const int apduLength = m.toLonTalk(apdu, sizeof(apdu));
    if (apduLength < 1) return false;
    f.apdu = apdu;
    f.apduLength = apduLength;
    switch (tx.service) {
    case LT_ACKD:
        f.pduFormat = LT_PDU_TPDU;
        f.pduType = LT_TPDU_ACKD;
        break;
    case LT_UNACKD_RPT:
        f.pduFormat = LT_PDU_TPDU;
        f.pduType = LT_TPDU_UNACKD_RPT;
        break;
    case LT_REQUEST:
        f.pduFormat = LT_PDU_SPDU;
        f.pduType = LT_SPDU_REQUEST;
        break;
    default: f.pduFormat = LT_PDU_APDU; break;
    }
    if (f.pduFormat != LT_PDU_APDU) f.tid = chooseTid(tx.priority ? 1 : 0, a);
    tx.tid = f.tid;
    tx.frame.length = LtFrameCodec::encode(f, tx.frame.data, LtFrame::MAX_SIZE);
    if (tx.frame.length <= 0) return false;
    tx.attemptsLeft = a.getRetries() < 0 ? 0 : a.getRetries();
    tx.txTimerMs = a.getTxTimer() < kMinTxTimerMs ? kMinTxTimerMs : a.getTxTimer();
    return true;
}

void LonTalkNode::startNext(int p)
{
    while (!_active[p] && !_queue[p].empty() && !_flushing) {
        auto tx = std::unique_ptr<Transaction>(new Transaction);
        tx->item = std::move(_queue[p].front());
        _queue[p].pop_front();
        tx->serial = _nextSerial++;
        if (!buildTransaction(*tx)) {
            _active[p] = std::move(tx);
            complete(p, false);
            continue;
        }
        _active[p] = std::move(tx);
        Transaction& active = *_active[p];
        const bool once = active.service == LT_UNACKD || (active.service == LT_UNACKD_RPT && active.attemptsLeft == 0);
        // The timer runs from the moment the frame leaves; it is armed first,
        // so that whoever sees the frame may count on it.
        if (!once) armTimer(active);
        transmit(active.frame, active.turnaround);
        if (once) complete(p, true);
    }
}

void LonTalkNode::armTimer(Transaction& tx)
{
    std::weak_ptr<Strand> strand = _strand;
    const int p = tx.priority ? 1 : 0;
    const uint64_t serial = tx.serial;
    tx.timerId = TimerService::instance().schedule(nowMs() + static_cast<uint64_t>(tx.txTimerMs),
                                                   [this, strand, p, serial] {
                                                       if (auto s = strand.lock())
                                                           s->post([this, p, serial] { onTimer(p, serial); });
                                                   });
}

void LonTalkNode::onTimer(int p, uint64_t serial)
{
    Transaction* tx = _active[p].get();
    if (tx == nullptr || tx->serial != serial) return;
    tx->timerId = 0;
    if (tx->attemptsLeft > 0) {
        // [S] no reminders: a retry sends the whole message again.
        --tx->attemptsLeft;
        const bool last = tx->service == LT_UNACKD_RPT && tx->attemptsLeft == 0;
        if (!last) armTimer(*tx);
        transmit(tx->frame, tx->turnaround);
        if (last) complete(p, true);
        return;
    }
    bool success = false;
    if (tx->service == LT_REQUEST && !tx->unicast) success = !tx->replied.empty();
    if (!success) {
        std::lock_guard<std::mutex> lock(_mutex);
        _counters.setTransmitTimeouts(_counters.getTransmitTimeouts() + 1);
    }
    complete(p, success);
}

void LonTalkNode::complete(int p, bool success)
{
    std::unique_ptr<Transaction> tx = std::move(_active[p]);
    if (!tx) return;
    if (tx->timerId != 0) TimerService::instance().cancel(tx->timerId);
    OutItem& item = tx->item;
    switch (item.kind) {
    case OutItem::APP: {
        AppEvent event;
        event.kind = AppEvent::MSG_COMPLETES;
        event.tag = item.message->getTag();
        event.success = success;
        event.countsOutstanding = item.countsOutstanding;
        event.outstandingPriority = item.message->getAllocationPool() == 1;
        postEvent(std::move(event));
        break;
    }
    case OutItem::NV_UPDATE:
    case OutItem::NV_POLL: nvCompleted(item, success); break;
    default: break;
    }
    tx.reset();
    startNext(p);
}

void LonTalkNode::failAll()
{
    for (int p = 0; p < 2; ++p) {
        // Everything waiting fails too; nothing is started meanwhile.
        const bool flushing = _flushing;
        _flushing = true;
        complete(p, false);
        while (!_queue[p].empty()) {
            auto tx = std::unique_ptr<Transaction>(new Transaction);
            tx->item = std::move(_queue[p].front());
            _queue[p].pop_front();
            _active[p] = std::move(tx);
            complete(p, false);
        }
        _flushing = flushing;
    }
}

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
            f.apdu = apdu;
            f.apduLength = sizeof(apdu);
            // [S] in every domain in use, or in the zero-length domain when
            // there is none.
            bool any = false;
            for (const LtDomainConfiguration& d : _tables.domains) {
                if (!d.getDomain().inUse()) continue;
                any = true;
                f.domainLength = d.getDomain().getLength();
                std::memcpy(f.domain, d.getDomain().getData(), static_cast<size_t>(f.domainLength));
                f.sourceSubnet = d.getSubnet();
                f.sourceNode = d.getNode();
                LtPacket packet;
                packet.length = LtFrameCodec::encode(f, packet.data, LtFrame::MAX_SIZE);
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
