#pragma once

#include "platform/lonstack/engine/LtLre.h"
#include "platform/lonstack/engine/RxContext.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace lonstack {

// The receive records of one node: the last transaction each sender had
// with it, so that a repeat is answered again from what was cached and
// never handled twice. [S] One record per RxKey; it lasts for its receive
// timer and each repeat renews it.
// Owned by the node's strand: every call is made there.
class ReceiveRecords {
public:
    static constexpr size_t MAX_RECORDS = 1024; // [D] per node
    static constexpr size_t PRUNE_ABOVE = 64;   // expired records are swept past this many
    static constexpr int CHALLENGE_LENGTH = 8;  // [S]

    struct Record {
        uint64_t id = 0;         // which transaction of the sender this is
        int tid = 0;
        uint64_t expiresMs = 0;
        int lifetimeMs = kDefaultReceiveTimerMs;
        bool hasReply = false;   // the acknowledgement or response is cached
        LtPacket reply;
        bool authPending = false;
        byte challenge[CHALLENGE_LENGTH] = {};
        LtPacket original;       // the frame waiting for its authentication reply
        LtFault fault;           // applied to the transaction's answer
    };

    // The sender's record; with an id, only while it still is that transaction's.
    Record* find(const RxKey& key, uint64_t id = 0);
    // A repeat: the same id from the sender while its record lasts. The
    // record, renewed; null for a transaction not seen. found is the
    // sender's record either way (null for none), for open.
    Record* repeatOf(const RxKey& key, int tid, uint64_t nowMs, Record*& found);
    Record* repeatOf(const RxKey& key, int tid, uint64_t nowMs)
    {
        Record* found = nullptr;
        return repeatOf(key, tid, nowMs, found);
    }
    // A fresh record for the new transaction of ctx (its key, id, receive
    // timer and fault), in place of found, the sender's record; null when
    // the node keeps as many as it may.
    Record* open(const RxContext& ctx, uint64_t nowMs, Record* found);
    Record* open(const RxContext& ctx, uint64_t nowMs) { return open(ctx, nowMs, find(ctx.key)); }
    // The message counts only once the sender proves the key: random bytes
    // to challenge it with, and the frame kept until the reply.
    void challenge(Record& record, const LtPacket& original);
    // The record whose challenge a reply with tid answers; null when none
    // waits. The caller checks the reply, then calls proven.
    Record* challenged(const RxKey& key, int tid);
    // The challenge was met: no longer pending, and renewed.
    static void proven(Record& record, uint64_t nowMs);
    // What a reminder from the sender is answered with: the cached answer of
    // its transaction tid while the record lasts; null for none.
    const LtPacket* cachedReply(const RxKey& key, int tid, uint64_t nowMs);
    // Keeps the answer of the transaction for its repeats; nothing when the
    // record has gone to a newer transaction meanwhile.
    void cacheReply(const RxKey& key, uint64_t id, const LtPacket& reply);
    // The fault of the transaction's record, else fallback.
    LtFault faultOf(const RxKey& key, uint64_t id, const LtFault& fallback);
    void forget(const RxKey& key) { _records.erase(key); }
    void clear() { _records.clear(); }
    size_t size() const { return _records.size(); }

private:
    std::unordered_map<RxKey, Record, RxKeyHash> _records;
    uint64_t _nextId = 1;
    uint64_t _randomState = 0;
};

} // namespace lonstack
