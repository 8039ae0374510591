/*
 * Sends outgoing messages one at a time for each priority, index 0 for normal and 1 for priority,
 * and repeats them until answers or the retry count end them. enqueue queues an item, and
 * startNext takes it once the slot is free, has build make its frame, arms the timer and
 * transmits. From then on expired, acknowledged and responded move the active transaction along.
 * They finish it through complete, which reports to the host and starts the next. The outstanding
 * counters stand apart from this: they are atomics that limit how many reservations are held.
 */
#include "platform/lonstack/engine/TransactionEngine.h"

#include "platform/lonstack/engine/RxContext.h"
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/wire/LtFrame.h"

#include <cstring>

namespace lonstack {

namespace {

constexpr uint64_t kBroadcastKey = uint64_t{3} << 56;
constexpr uint64_t kGroupKeys = uint64_t{128} << 56;

uint64_t nowMs() { return LtPlatform::getClock().monotonicMs(); }

// Packs a destination into one number: the kind in the top byte, the domain index in the next and
// the address below. Subnet 1, node 5 in domain 0 gives kind 1 and 0x105. A unique id carries no
// domain, and address types without a case of their own share the broadcast key.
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

TransactionEngine::TransactionEngine(Host& host) : _host(host)
{
    _outstandingLimit[0].store(DEFAULT_MESSAGE_LIMIT);
    _outstandingLimit[1].store(DEFAULT_MESSAGE_LIMIT);
}

// Takes a place in the pool without a lock. When another thread changes the counter first, the
// exchange reloads current and the limit is checked again, so two callers cannot both take the
// last place.
bool TransactionEngine::reserve(bool priority)
{
    const int pool = priority ? 1 : 0;
    int current = _outstanding[pool].load();
    do {
        if (current >= _outstandingLimit[pool].load()) return false;
    } while (!_outstanding[pool].compare_exchange_weak(current, current + 1));
    return true;
}

// Lowering a limit takes nothing back: with 5 outstanding and a new limit of 3, reserve refuses
// until the count has dropped below 3. The floor of 1 keeps a pool from being shut for good.
void TransactionEngine::setLimits(int normal, int priority)
{
    _outstandingLimit[0].store(normal < 1 ? 1 : normal);
    _outstandingLimit[1].store(priority < 1 ? 1 : priority);
}

void TransactionEngine::enqueue(OutItem item)
{
    const int p = item.message->getPriority() ? 1 : 0;
    _queue[p].push_back(std::move(item));
    startNext(p);
}

// Flushing holds back only new starts; an active transaction keeps its timer and retries. Both
// queues are restarted when it ends, the priority one first.
void TransactionEngine::setFlush(bool on)
{
    _flushing = on;
    if (!on) {
        startNext(1);
        startNext(0);
    }
}

int TransactionEngine::chooseTid(int p, const LtOutgoingAddress& address)
{
    // A receiver remembers the last id it took from us; the next one it sees
    // must differ for as long as it may remember.
    const int lifetime = _tidLifetimeMs.load() > 0 ? _tidLifetimeMs.load() : kDefaultReceiveTimerMs;
    const uint64_t now = nowMs();
    const uint64_t key = destinationKey(address);
    const bool multicast = key == kBroadcastKey || (key >> 56) == (kGroupKeys >> 56);
    auto& uses = _tidUses[p];
    // An id conflicts if a receiver of this message may still remember it. A broadcast or group
    // message may reach any node, so a recent use anywhere counts; likewise an earlier broadcast
    // or group use counts against every destination. Otherwise only a use for the same key
    // matters, so two nodes may be sent the same id.
    auto conflicts = [&](int tid) {
        for (const auto& use : uses) {
            if (use.second.tid != tid || now - use.second.atMs >= static_cast<uint64_t>(lifetime)) continue;
            const uint64_t kind = use.first >> 56;
            if (multicast || use.first == key || use.first == kBroadcastKey || kind == (kGroupKeys >> 56)) return true;
        }
        return false;
    };
    int tid = _nextTid[p];
    // Ids run from 1 to MAX_TID and wrap to 1. If each one conflicts, the loop comes back round to
    // the id it began with and that one is used.
    for (int tries = 0; tries < MAX_TID && conflicts(tid); ++tries) tid = tid % MAX_TID + 1;
    _nextTid[p] = tid % MAX_TID + 1;
    // Uses older than the lifetime can no longer conflict, so dropping them changes no choice and
    // only bounds the map.
    if (uses.size() > 64)
        for (auto it = uses.begin(); it != uses.end();)
            it = now - it->second.atMs >= static_cast<uint64_t>(lifetime) ? uses.erase(it) : std::next(it);
    uses[key] = {tid, now};
    return tid;
}

// Fills in the destination and decides how the transaction will end. wanted is the number of
// different responders that complete it; 0 means no count does, and it runs until its retries are
// used up. tx.service must be set before the call, since wanted depends on it.
bool TransactionEngine::addressFrame(const LtOutgoingAddress& a, Transaction& tx, LtFrame& f)
{
    switch (a.getAddressType()) {
    case LT_ADDRESS_SUBNET_NODE:
        f.addressFormat = LT_FRAME_SUBNET_NODE;
        f.destinationSubnet = a.getSubnet();
        f.destinationNode = a.getNode();
        return true;
    case LT_ADDRESS_UNIQUE_ID:
        f.addressFormat = LT_FRAME_UNIQUE_ID;
        f.destinationSubnet = a.getSubnet();
        std::memcpy(f.uniqueId, a.getUniqueId().getData(), LtUniqueId::LENGTH);
        return true;
    case LT_ADDRESS_BROADCAST:
    case LT_ADDRESS_BROADCAST_GROUP:
        f.addressFormat = LT_FRAME_BROADCAST;
        f.destinationSubnet = a.getSubnet();
        tx.unicast = false;
        // [S] an acknowledged broadcast completes with the first
        // acknowledgement; a request with its response limit, or when the
        // retries run out.
        tx.wanted = tx.service == LT_ACKD ? 1 : (a.getAddressType() == LT_ADDRESS_BROADCAST_GROUP ? a.getResponseLimit() : 0);
        return true;
    case LT_ADDRESS_GROUP:
    case LT_ADDRESS_GROUP_ACK:
        f.addressFormat = LT_FRAME_GROUP;
        f.group = a.getGroup();
        tx.unicast = false;
        tx.groupAddressed = true;
        // [S] the sender is one of the group: size - 1 others answer. A group
        // of unknown size behaves like a broadcast.
        tx.wanted = a.getGroupSize() > 1 ? a.getGroupSize() - 1 : (tx.service == LT_ACKD ? 1 : 0);
        return true;
    case LT_ADDRESS_TURNAROUND:
    case LT_ADDRESS_LOCAL: tx.turnaround = true; return true;
    default: return false;
    }
}

bool TransactionEngine::build(Transaction& tx)
{
    LtMsgOut& m = *tx.item.message;
    tx.priority = m.getPriority();
    tx.service = m.getServiceType();
    tx.authenticated = m.getAuthenticated();
    // Relies on LT_ACKD and LT_REQUEST being the lowest and highest service values.
    if (tx.service < LT_ACKD || tx.service > LT_REQUEST) return false;
    LtFrame f;
    f.priority = tx.priority;
    f.authenticated = tx.authenticated;
    // The order matters: addressing and domain go into f first, because encode turns f into the
    // final bytes.
    return addressFrame(m.getAddress(), tx, f) && _host.frameDomain(m.getAddress(), tx, f) && encode(tx, f);
}

bool TransactionEngine::encode(Transaction& tx, LtFrame& f)
{
    const LtMsgOut& m = *tx.item.message;
    byte apdu[LtFrame::MAX_APDU_LENGTH];
    const int apduLength = m.toLonTalk(apdu, sizeof(apdu));
    if (apduLength < 1) return false;
    // f only points at this local buffer, so the frame has to be encoded before the function
    // returns. Retries use the encoded bytes in tx.frame.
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
    // Only the transport and session formats take a transaction id. It is chosen once, here, so a
    // retry carries the same id and the receiver can recognise it as a repeat.
    if (f.pduFormat != LT_PDU_APDU) f.tid = chooseTid(tx.priority ? 1 : 0, m.getAddress());
    tx.tid = f.tid;
    tx.frame.length = LtFrameCodec::encode(f, tx.frame.data, LtFrame::MAX_SIZE);
    if (tx.frame.length <= 0) return false;
    const LtOutgoingAddress& a = m.getAddress();
    // Retries count the sendings after the first: 3 retries make up to 4 frames.
    tx.attemptsLeft = a.getRetries() < 0 ? 0 : a.getRetries();
    tx.txTimerMs = a.getTxTimer() < MIN_TX_TIMER_MS ? MIN_TX_TIMER_MS : a.getTxTimer();
    return true;
}

void TransactionEngine::startNext(int p)
{
    while (!_active[p] && !_queue[p].empty() && !_flushing) {
        auto tx = std::unique_ptr<Transaction>(new Transaction);
        tx->item = std::move(_queue[p].front());
        _queue[p].pop_front();
        tx->serial = _nextSerial++;
        // A message that cannot be built still passes through the active slot, so that complete
        // reports its failure to the host like any other.
        if (!build(*tx)) {
            _active[p] = std::move(tx);
            complete(p, false);
            continue;
        }
        _active[p] = std::move(tx);
        Transaction& active = *_active[p];
        // Nothing is awaited after such a send, so it completes with success as soon as the frame
        // is handed over.
        const bool once = active.service == LT_UNACKD || (active.service == LT_UNACKD_RPT && active.attemptsLeft == 0);
        // The timer runs from the moment the frame leaves; it is armed first,
        // so that whoever sees the frame may count on it.
        if (!once) armTimer(active);
        _host.transmit(active.frame, active.turnaround);
        if (once) complete(p, true);
    }
}

void TransactionEngine::armTimer(Transaction& tx)
{
    tx.timerId = _host.startTimer(tx.txTimerMs, tx.priority ? 1 : 0, tx.serial);
}

void TransactionEngine::expired(int p, uint64_t serial)
{
    Transaction* tx = _active[p].get();
    // The serial tells a timer of an earlier transaction from one of the current, so a late expiry
    // cannot use up a retry of its successor.
    if (tx == nullptr || tx->serial != serial) return;
    // The timer has fired, so complete must find no timer to cancel.
    tx->timerId = 0;
    if (tx->attemptsLeft > 0) {
        // [S] no reminders: a retry sends the whole message again.
        --tx->attemptsLeft;
        // The last repeat of an unacknowledged message has no answer to wait for. With 2 retries,
        // the first expiry sends and arms the timer again, the second sends and completes.
        const bool last = tx->service == LT_UNACKD_RPT && tx->attemptsLeft == 0;
        if (!last) armTimer(*tx);
        _host.transmit(tx->frame, tx->turnaround);
        if (last) complete(p, true);
        return;
    }
    bool success = false;
    // A group or broadcast request that got at least one response counts as a success, even if
    // fewer came than wanted.
    if (tx->service == LT_REQUEST && !tx->unicast) success = !tx->replied.empty();
    if (!success) _host.timedOut();
    complete(p, success);
}

void TransactionEngine::complete(int p, bool success)
{
    // The slot is emptied before the host is told, so a message the host enqueues from completed
    // can start at once; startNext below then finds the slot taken and leaves it.
    std::unique_ptr<Transaction> tx = std::move(_active[p]);
    if (!tx) return;
    if (tx->timerId != 0) _host.cancelTimer(tx->timerId);
    _host.completed(tx->item, success);
    tx.reset();
    startNext(p);
}

bool TransactionEngine::firstFrom(Transaction& tx, const LtFrame& f)
{
    // The extra bit keeps group members apart from subnet and node pairs: member 5 is 0x10005,
    // subnet 2 node 5 is 0x205.
    const int who = f.groupResponse ? 0x10000 | f.member : (f.sourceSubnet << 8) | f.sourceNode;
    for (int seen : tx.replied)
        if (seen == who) return false;
    tx.replied.push_back(who);
    return true;
}

void TransactionEngine::acknowledged(const LtFrame& f)
{
    const int p = f.priority ? 1 : 0;
    Transaction* tx = _active[p].get();
    if (tx == nullptr || tx->service != LT_ACKD || tx->tid != f.tid) return;
    if (tx->unicast) {
        complete(p, true);
        return;
    }
    // A retry makes receivers that already answered acknowledge again; counting them twice would
    // complete the transaction before the others had answered.
    if (!firstFrom(*tx, f)) return;
    if (tx->wanted > 0 && static_cast<int>(tx->replied.size()) >= tx->wanted) complete(p, true);
}

void TransactionEngine::responded(const LtFrame& f)
{
    const int p = f.priority ? 1 : 0;
    Transaction* tx = _active[p].get();
    if (tx == nullptr || tx->service != LT_REQUEST || tx->tid != f.tid || f.apduLength < 1) return;
    if (!firstFrom(*tx, f)) return; // the same responder again
    // The host gets the response while the transaction is still active; complete destroys it.
    _host.responseArrived(*tx, f);
    if (tx->unicast || (tx->wanted > 0 && static_cast<int>(tx->replied.size()) >= tx->wanted)) complete(p, true);
}

void TransactionEngine::failAll()
{
    for (int p = 0; p < 2; ++p) {
        // Everything waiting fails too; nothing is started meanwhile.
        const bool flushing = _flushing;
        // complete calls startNext, which would otherwise send the next queued message instead of
        // letting it fail. The earlier flush state is put back afterwards.
        _flushing = true;
        complete(p, false);
        while (!_queue[p].empty()) {
            auto tx = std::unique_ptr<Transaction>(new Transaction);
            tx->item = std::move(_queue[p].front());
            _queue[p].pop_front();
            // Queued items were never built and have no timer; the slot is used only so that
            // complete can report them.
            _active[p] = std::move(tx);
            complete(p, false);
        }
        _flushing = flushing;
    }
}

// Unlike failAll, this tells the host nothing about the items; it only cancels the running timers
// and discards what is active or queued.
void TransactionEngine::drop()
{
    for (auto& active : _active) {
        if (active && active->timerId != 0) _host.cancelTimer(active->timerId);
        active.reset();
    }
    for (auto& queue : _queue) queue.clear();
}

} // namespace lonstack
