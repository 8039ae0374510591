#pragma once

#include "platform/lonstack/engine/LtLre.h"
#include "platform/lonstack/values/LtMsgIn.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace lonstack {

struct LtFrame;

// What goes out: an application's message, an update or poll of a variable,
// or a message of the node's own.
struct OutItem {
    enum Kind : int { APP, NV_UPDATE, NV_POLL, INTERNAL };
    std::unique_ptr<LtMsgOut> message;
    Kind kind = APP;
    int nvIndex = -1;
    int arrayIndex = 0;
    bool countsOutstanding = false;
};

// One message under way, from its first frame to its completion.
struct Transaction {
    OutItem item;
    bool priority = false;
    int service = 0;
    int tid = 0;
    int domainIndex = 0;
    LtPacket frame;
    int attemptsLeft = 0;
    int txTimerMs = 0;
    uint64_t timerId = 0;
    uint64_t serial = 0;
    bool unicast = true;
    bool groupAddressed = false;
    int wanted = 0;           // acknowledgements or responses that complete it; 0: all that come
    std::vector<int> replied; // who has answered
    bool turnaround = false;
    bool authenticated = false;
    bool fromNoAddress = false;
};

// The sending half of a node: one transaction at a time per priority, with
// its transaction id, retries and transmit timer, and the completion that
// always follows. [S]
// Owned by the node's strand: every call is made there, but for the
// outstanding-message bound and the id lifetime, which are atomics any
// thread may use.
class TransactionEngine {
public:
    static constexpr int MIN_TX_TIMER_MS = 16; // [S] the shortest transmit timer code
    static constexpr int MAX_TID = 15;         // [S] 4-bit ids; 0 is not used [S?]
    static constexpr int DEFAULT_MESSAGE_LIMIT = 16;

    // What the engine needs of its node.
    class Host {
    public:
        virtual ~Host() = default;
        // The frame's domain and source for the message's address, and its
        // destination when it goes to the node itself; sets the
        // transaction's domain index. False when it cannot go.
        virtual bool frameDomain(const LtOutgoingAddress& address, Transaction& tx, LtFrame& frame) = 0;
        virtual void transmit(const LtPacket& frame, bool loopToSelf) = 0;
        // expired(priority, serial) on the strand after ms; an id to cancel.
        virtual uint64_t startTimer(int ms, int priority, uint64_t serial) = 0;
        virtual void cancelTimer(uint64_t id) = 0;
        // A response from a responder not heard before in this transaction.
        virtual void responseArrived(const Transaction& tx, const LtFrame& response) = 0;
        // The transaction ended: once per item, whatever happened to it.
        virtual void completed(OutItem& item, bool success) = 0;
        // Its retries ran out unanswered.
        virtual void timedOut() = 0;
    };

    explicit TransactionEngine(Host& host);
    TransactionEngine(const TransactionEngine&) = delete;
    TransactionEngine& operator=(const TransactionEngine&) = delete;

    // --- Any thread -----------------------------------------------------------
    // A slot for one more outstanding message; false at the maximum.
    bool reserve(bool priority);
    void release(int pool) { _outstanding[pool].fetch_sub(1); }
    void setLimits(int normal, int priority);
    // How long a receiver may remember an id of ours; 0: the default receive timer.
    void setTidLifetimeMs(int ms) { _tidLifetimeMs.store(ms < 0 ? 0 : ms); }

    // --- The node's strand ----------------------------------------------------
    void enqueue(OutItem item);
    // While on, nothing new starts; off starts what waits.
    void setFlush(bool on);
    void expired(int priority, uint64_t serial);
    void acknowledged(const LtFrame& ack);
    void responded(const LtFrame& response);
    // Everything under way and waiting completes false.
    void failAll();
    // The transaction under way at a priority; null for none.
    const Transaction* active(bool priority) const { return _active[priority ? 1 : 0].get(); }
    // Timers cancelled, everything dropped without a completion: the node stops.
    void drop();

private:
    // The destination-independent part of the frame; false for a service or
    // address type that cannot go.
    static bool addressFrame(const LtOutgoingAddress& address, Transaction& tx, LtFrame& f);
    bool build(Transaction& tx);
    bool encode(Transaction& tx, LtFrame& f);
    int chooseTid(int priority, const LtOutgoingAddress& address);
    void startNext(int priority);
    void armTimer(Transaction& tx);
    void complete(int priority, bool success);
    // Whether who is a new answer; the transaction then counts it.
    static bool firstFrom(Transaction& tx, const LtFrame& answer);

    Host& _host;
    std::deque<OutItem> _queue[2];
    std::unique_ptr<Transaction> _active[2];
    uint64_t _nextSerial = 1;
    int _nextTid[2] = {1, 1};
    struct TidUse {
        int tid;
        uint64_t atMs;
    };
    std::map<uint64_t, TidUse> _tidUses[2]; // by destination
    bool _flushing = false;

    std::atomic<int> _tidLifetimeMs{0};
    std::atomic<int> _outstanding[2] = {};
    std::atomic<int> _outstandingLimit[2];
};

} // namespace lonstack
